#include "dupes/duplicate_candidates.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace quelvane {

namespace {

// Sorts (byte count, index) pairs by byte count, stably: a least-significant-digit radix sort
// a byte at a time, skipping the bytes every count shares (byte counts of one tree mostly
// differ in their low bytes only).
void SortBySize(std::vector<std::pair<uint64_t, uint32_t>>& keyed) {
  const size_t n = keyed.size();
  if (n < 2) return;
  std::array<std::array<uint32_t, 256>, 8> counts{};
  for (const auto& [bytes, index] : keyed) {
    for (size_t d = 0; d < 8; ++d)
      ++counts[d][(bytes >> (8 * d)) & 0xFF];
  }
  std::vector<std::pair<uint64_t, uint32_t>> other(n);
  for (size_t d = 0; d < 8; ++d) {
    std::array<uint32_t, 256>& count = counts[d];
    if (std::find(count.begin(), count.end(), static_cast<uint32_t>(n)) != count.end()) continue;
    uint32_t at = 0;
    for (uint32_t& c : count) {
      const uint32_t here = c;
      c = at;
      at += here;
    }
    for (const auto& entry : keyed)
      other[count[(entry.first >> (8 * d)) & 0xFF]++] = entry;
    keyed.swap(other);
  }
}

// Finds the files that an earlier file of the same byte count already names (its device and
// inode: a hard link, or the same file reached twice). One table serves every byte count: a
// match needs the byte count too, so a file that grew between the looks at two of its names is
// told apart as it would be by a table per byte count. A file without a known inode is never
// taken for another's. Open addressing over positions in the list; nothing is allocated per
// file.
class SameFileFinder {
 public:
  explicit SameFileFinder(size_t files)
      : m_slots(std::bit_ceil(std::max<size_t>(16, files + files / 2)), kEmpty),
        m_mask(m_slots.size() - 1) {}

  // Asks the processor to fetch the slot where the look for `file` begins.
  void Prefetch(const FoundFile& file) const {
    if (file.inode != 0) __builtin_prefetch(&m_slots[Hash(file.Device(), file.inode) & m_mask]);
  }

  // True when an earlier file (one passed before) is the same file as `file`.
  bool Repeated(const FoundFile& file, uint32_t position,
                const std::vector<const FoundFile*>& by_position) {
    if (file.inode == 0) return false;
    const uint64_t device = file.Device();
    for (size_t at = Hash(device, file.inode) & m_mask;; at = (at + 1) & m_mask) {
      const uint32_t other = m_slots[at];
      if (other == kEmpty) {
        m_slots[at] = position;
        return false;
      }
      const FoundFile& seen = *by_position[other];
      if (seen.inode == file.inode && seen.bytes == file.bytes && seen.Device() == device) {
        return true;
      }
    }
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static size_t Hash(uint64_t device, uint64_t inode) {
    const uint64_t h = (inode ^ (device * 0x9E3779B97F4A7C15ULL)) * 0xD6E8FEB86659FD93ULL;
    return static_cast<size_t>(h ^ (h >> 32));
  }
  std::vector<uint32_t> m_slots;
  size_t m_mask;
};

}  // namespace

HashTarget HashTargetOf(RowId id, const FoundFile& file) {
  HashTarget target;
  target.id = id;
  target.file = &file;
  return target;
}

HashTarget HashTargetOf(const ResultList& list, int row) {
  const FoundFile* file = list.FileAt(row);
  if (file == nullptr) return {};
  return HashTargetOf(list.IdAt(row), *file);
}

CandidatePlan PlanCandidates(const RowFiles& rows) {
  const size_t n = rows.rows.size();
  std::vector<const FoundFile*> listed(n);
  std::vector<RowId> ids(n);
  rows.rows.ForEach([&](size_t k, RowId id, const FoundFile* file) {
    ids[k] = id;
    listed[k] = file;
  });
  // A file is a repeat when an earlier row names it with the same byte count. The size order
  // below is stable, so the earlier row comes first in its byte count's run too: the repeats
  // are found in list order, where the files' records lie one after another.
  std::vector<uint8_t> repeated(n, 0);
  {
    SameFileFinder same_file(n);
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) same_file.Prefetch(*listed[i + kAhead]);
      repeated[i] = same_file.Repeated(*listed[i], static_cast<uint32_t>(i), listed);
    }
  }
  std::vector<std::pair<uint64_t, uint32_t>> keyed(n);
  for (uint32_t i = 0; i < n; ++i)
    keyed[i] = {listed[i]->Bytes(), i};
  SortBySize(keyed);
  CandidatePlan plan;
  plan.size_order.resize(n);
  for (size_t k = 0; k < n; ++k)
    plan.size_order[k] = ids[keyed[k].second];
  CandidateSet& set = plan.set;
  // Candidates by their place in the list, which is their identity's order after a find.
  std::vector<uint8_t> candidate(n, 0);
  set.files.reserve(n);
  size_t row = 0;
  while (row < n) {
    // One run of rows with the same byte count.
    const uint64_t bytes = keyed[row].first;
    size_t end = row + 1;
    while (end < n && keyed[end].first == bytes)
      ++end;
    if (end - row >= 2) {
      size_t members = 0;
      for (size_t r = row; r < end; ++r)
        members += repeated[keyed[r].second] ? 0 : 1;
      set.same_file_rows += static_cast<int64_t>(end - row - members);
      if (members >= 2) {
        set.groups.push_back(SizeGroup{static_cast<uint32_t>(set.files.size()), 0});
        for (size_t r = row; r < end; ++r) {
          const uint32_t at = keyed[r].second;
          if (repeated[at]) continue;
          set.files.push_back(HashTargetOf(plan.size_order[r], *listed[at]));
          candidate[at] = 1;
          ++set.groups.back().count;
        }
      }
    }
    row = end;
  }
  // The marks are made row by row in the order the rows were added: by identity.
  plan.candidates.reserve(set.files.size());
  for (size_t i = 0; i < n; ++i) {
    if (candidate[i]) plan.candidates.push_back(ids[i]);
  }
  if (!std::is_sorted(plan.candidates.begin(), plan.candidates.end()))
    std::sort(plan.candidates.begin(), plan.candidates.end());
  return plan;
}

bool ApplyCandidateMarks(ResultList& list, const CandidatePlan& plan) {
  // One repaint for the whole marking, unless the caller holds the list still already.
  const bool lock = !list.RedrawLocked();
  if (lock) list.LockRedraw();
  const bool arranged = list.ArrangeRows(plan.size_order);
  if (arranged) list.MarkCandidates(plan.candidates);
  if (lock) list.UnlockRedraw();
  return arranged;
}

CandidateSet MarkDuplicateCandidates(ResultList& list) {
  CandidatePlan plan = PlanCandidates(list.FilesSnapshot());
  ApplyCandidateMarks(list, plan);
  return std::move(plan.set);
}

}  // namespace quelvane
