#include "dupes/duplicate_candidates.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>

namespace quelvane {

namespace {

struct IdentityHash {
  size_t operator()(const FileIdentity& id) const {
    return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15ULL ^ id.device);
  }
};

// Marks the files of files[first, end) whose file an earlier one of the range already names.
// Two names of one file have one byte count, so within a run of equal byte counts is where
// they meet. A file without a known inode is never taken for another's.
class SameFileFinder {
 public:
  void MarkRun(const std::vector<const FoundFile*>& files, size_t first, size_t end,
               std::vector<bool>& repeated) {
    const bool big = end - first > 32;  // a long run is looked up by hash, a short one by scan
    m_seen.clear();
    if (big) m_big.clear();
    for (size_t i = first; i < end; ++i) {
      if (files[i]->inode == 0) continue;
      const FileIdentity id{files[i]->Device(), files[i]->inode};
      bool again = false;
      if (big) {
        again = !m_big.insert(id).second;
      } else {
        again = std::find(m_seen.begin(), m_seen.end(), id) != m_seen.end();
        if (!again) m_seen.push_back(id);
      }
      repeated[i - first] = again;
    }
  }

 private:
  std::vector<FileIdentity> m_seen;
  std::unordered_set<FileIdentity, IdentityHash> m_big;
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
  std::vector<std::pair<uint64_t, uint32_t>> keyed(n);
  for (uint32_t i = 0; i < n; ++i)
    keyed[i] = {rows.rows[i].second->Bytes(), i};
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  CandidatePlan plan;
  plan.size_order.resize(n);
  std::vector<const FoundFile*> files(n);
  for (size_t k = 0; k < n; ++k) {
    plan.size_order[k] = rows.rows[keyed[k].second].first;
    files[k] = rows.rows[keyed[k].second].second;
  }
  CandidateSet& set = plan.set;
  SameFileFinder same_file;
  std::vector<bool> repeated;
  size_t row = 0;
  while (row < n) {
    // One run of rows with the same byte count.
    const uint64_t bytes = keyed[row].first;
    size_t end = row + 1;
    while (end < n && keyed[end].first == bytes)
      ++end;
    if (end - row >= 2) {
      repeated.assign(end - row, false);
      same_file.MarkRun(files, row, end, repeated);
      const auto members = std::count(repeated.begin(), repeated.end(), false);
      set.same_file_rows += static_cast<int64_t>(end - row) - members;
      if (members >= 2) {
        set.groups.push_back(SizeGroup{static_cast<uint32_t>(set.files.size()), 0});
        for (size_t r = row; r < end; ++r) {
          if (repeated[r - row]) continue;
          set.files.push_back(HashTargetOf(plan.size_order[r], *files[r]));
          plan.candidates.push_back(plan.size_order[r]);
          ++set.groups.back().count;
        }
      }
    }
    row = end;
  }
  // The marks are made row by row in the order the rows were added: by identity.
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
