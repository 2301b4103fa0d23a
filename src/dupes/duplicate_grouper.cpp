#include "dupes/duplicate_grouper.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

#include "dupes/digest_order.h"
#include "platform/text.h"
#include "search/find_command.h"

namespace quelvane {

namespace {

const std::string kDoneText = "任务完成！";
const std::string kPassLabel = "开始识别重复文件：";
constexpr int kPassLabelWidth = 150;
// Steps of the pass's bar beyond one per candidate.
constexpr int64_t kPassExtraSteps = 3;

// Suspends redrawing for a bulk update, unless a caller already did.
class RedrawLock {
 public:
  explicit RedrawLock(ResultList& list) : m_list(list), m_took(!list.RedrawLocked()) {
    if (m_took) m_list.LockRedraw();
  }
  ~RedrawLock() {
    if (m_took) m_list.UnlockRedraw();
  }
  RedrawLock(const RedrawLock&) = delete;
  RedrawLock& operator=(const RedrawLock&) = delete;

 private:
  ResultList& m_list;
  bool m_took;
};

}  // namespace

std::string GroupLabel(int number) {
  return DupStateText(DupState::Group(static_cast<uint32_t>(number)));
}

std::string GroupedSummary(int rows, int groups, int64_t unidentified, uint64_t unreadable) {
  std::string text =
      "共找到" + ToDecimal(rows) + "项文件。其中发现重复文件：" + ToDecimal(groups) + "组。";
  if (unidentified > 0) text += "其中未能识别的文件：" + ToDecimal(unidentified) + "个。";
  return text + UnreadableFoldersNote(unreadable);
}

std::string NoDuplicatesSummary(int rows, uint64_t unreadable) {
  return "共找到" + ToDecimal(rows) + "项文件。没有发现重复文件。" +
         UnreadableFoldersNote(unreadable);
}

std::string StoppedSummary(int rows, int groups, int64_t unfinished, uint64_t unreadable) {
  std::string text = StoppedFindText(rows) + "其中发现重复文件：" + ToDecimal(groups) + "组。";
  if (unfinished > 0) text += "其中未完成识别的文件：" + ToDecimal(unfinished) + "个。";
  return text + UnreadableFoldersNote(unreadable);
}

std::string TimeLeftText(uint64_t seconds) {
  if (seconds < 60) return ToDecimal(static_cast<int64_t>(seconds)) + " 秒";
  if (seconds < 3600) {
    return ToDecimal(static_cast<int64_t>(seconds / 60)) + " 分 " +
           ToDecimal(static_cast<int64_t>(seconds % 60)) + " 秒";
  }
  return ToDecimal(static_cast<int64_t>(seconds / 3600)) + " 小时 " +
         ToDecimal(static_cast<int64_t>(seconds % 3600 / 60)) + " 分";
}

std::string ComparedProgressText(uint64_t done, uint64_t total, double seconds_elapsed) {
  std::string text = "已比较 " + FormatSizeText(done) + " / " + FormatSizeText(total);
  // No rate before the first byte, nor from a clock that has not moved.
  if (done == 0 || !(seconds_elapsed > 0)) return text;
  const double left_bytes = total > done ? static_cast<double>(total - done) : 0.0;
  // Rounded up: "0 秒" only once nothing is left.
  const double seconds = std::ceil(left_bytes * seconds_elapsed / static_cast<double>(done));
  constexpr double kLongest = 1e9;  // some 30 years: beyond it the rate means nothing
  return text + "，约剩 " + TimeLeftText(static_cast<uint64_t>(std::min(seconds, kLongest)));
}

void RenumberRows(ResultList& list) {
  list.Renumber();
}

namespace {

// Sorts rows by digest, descending, keeping the order of equal digests (`keyed` comes in its
// rows' order): a stable radix sort on the digests' first eight bytes, which skips the bytes
// all of them share, and then each rare run whose first eight bytes agree while the digests do
// not is sorted on its own.
void SortByDigestDescending(std::vector<DigestKeyed>& keyed) {
  const auto before = [](const DigestKeyed& a, const DigestKeyed& b) {
    return a.key != b.key ? b.key < a.key : a.at < b.at;
  };
  constexpr size_t kFew = 64;
  if (keyed.size() <= kFew) {
    std::sort(keyed.begin(), keyed.end(), before);
    return;
  }
  uint64_t any = 0, all = ~uint64_t{0};
  for (const DigestKeyed& k : keyed) {
    any |= k.key.high;
    all &= k.key.high;
  }
  const uint64_t differ = any ^ all;
  std::vector<DigestKeyed> other(keyed.size());
  for (int shift = 0; shift < 64; shift += 8) {
    if (((differ >> shift) & 0xff) == 0) continue;
    // Bucket 255 - byte: the highest bytes first.
    std::array<size_t, 257> start{};
    for (const DigestKeyed& k : keyed)
      ++start[256 - ((k.key.high >> shift) & 0xff)];
    for (size_t b = 1; b < start.size(); ++b)
      start[b] += start[b - 1];
    for (const DigestKeyed& k : keyed)
      other[start[255 - ((k.key.high >> shift) & 0xff)]++] = k;
    keyed.swap(other);
  }
  for (size_t first = 0; first < keyed.size();) {
    size_t end = first + 1;
    bool mixed = false;
    while (end < keyed.size() && keyed[end].key.high == keyed[first].key.high) {
      mixed = mixed || keyed[end].key.low != keyed[first].key.low;
      ++end;
    }
    if (mixed) std::sort(keyed.begin() + first, keyed.begin() + end, before);
    first = end;
  }
}

}  // namespace

GroupedOrder OrderKeyedRows(const std::vector<RowId>& rows, std::vector<DigestKeyed>& keyed,
                            const std::vector<RowId>& without) {
  // Descending, as the list sorts its digest texts (lower-case hex orders as the bytes do; a
  // row without a digest has an empty text, below every digest), and stable: equal digests,
  // and the rows without one, keep their order. Only the rows with a digest are sorted.
  SortByDigestDescending(keyed);
  GroupedOrder grouped;
  grouped.order.reserve(rows.size());
  for (const DigestKeyed& k : keyed)
    grouped.order.push_back(rows[k.at]);
  grouped.order.insert(grouped.order.end(), without.begin(), without.end());
  const size_t top = keyed.size();
  grouped.with_digest = static_cast<uint32_t>(top);
  for (size_t first = 0; first < top;) {
    size_t end = first + 1;
    while (end < top && keyed[end].key == keyed[first].key)
      ++end;
    if (end - first >= 2) {
      grouped.runs.emplace_back(static_cast<uint32_t>(first), static_cast<uint32_t>(end - first));
    }
    first = end;
  }
  return grouped;
}

int GroupDuplicates(ResultList& list, const PassFindings& findings) {
  RedrawLock lock(list);
  if (findings.grouped && !findings.grouped->updates.empty() &&
      list.ArrangeRows(findings.grouped->order)) {
    list.ApplyRowUpdates(findings.grouped->updates);
    return static_cast<int>(findings.grouped->runs.size());
  }
  if (findings.grouped && !findings.grouped->updates.empty()) {
    // The rows changed since the pass began: each row's result comes from its update, and the
    // order is worked out again below.
    for (const ResultList::RowUpdate& u : findings.grouped->updates) {
      if (u.seq == 0) continue;  // no row of the pass had this identity
      const std::optional<int> row = list.RowOf(u.id);
      if (!row) continue;
      if (u.has_digest) list.SetDigest(*row, u.digest);
      if (u.state.kind == DupKind::Unfinished || u.state.kind == DupKind::Unidentified) {
        list.SetDupState(*row, u.state);
      } else if (!u.has_digest) {
        list.SetDupState(*row, DupState::Of(DupKind::None));
      }
    }
  }
  for (RowId id : findings.unfinished) {
    if (auto row = list.RowOf(id)) list.SetDupState(*row, DupState::Of(DupKind::Unfinished));
  }
  for (const RowDigest& d : findings.digests) {
    if (auto row = list.RowOf(d.id)) list.SetDigest(*row, d.digest);
  }
  for (RowId id : findings.no_digest) {
    if (auto row = list.RowOf(id)) list.SetDupState(*row, DupState::Of(DupKind::None));
  }
  for (RowId id : findings.unidentified) {
    if (auto row = list.RowOf(id)) list.SetDupState(*row, DupState::Of(DupKind::Unidentified));
  }
  const GroupedOrder* grouped = findings.grouped ? &*findings.grouped : nullptr;
  GroupedOrder here;
  if (grouped == nullptr || !list.ArrangeRows(grouped->order)) {
    std::vector<RowId> rows(static_cast<size_t>(list.RowCount()));
    for (int r = 0; r < list.RowCount(); ++r)
      rows[static_cast<size_t>(r)] = list.IdAt(r);
    here = OrderByDigest(rows, [&list](RowId id) {
      const std::optional<int> row = list.RowOf(id);
      return row ? list.DigestAt(*row) : nullptr;
    });
    list.ArrangeRows(here.order);
    grouped = &here;
  }
  // Every row with a digest matches nothing until it is found in a run.
  for (uint32_t k = 0; k < grouped->with_digest; ++k)
    list.SetDupState(static_cast<int>(k), DupState::Of(DupKind::None));
  int groups = 0;
  for (const auto& [first, count] : grouped->runs) {
    const DupState group = DupState::Group(static_cast<uint32_t>(++groups));
    for (uint32_t k = first; k < first + count; ++k) {
      list.SetDupState(static_cast<int>(k), group);
      list.PaintRowRed(static_cast<int>(k));
    }
  }
  list.Renumber();
  return groups;
}

StatusProgress DuplicatePassProgress(View& view) {
  return StatusProgress(view, kPassLabel, kPassLabelWidth);
}

int64_t DuplicatePassRange(int64_t candidates) {
  return candidates + kPassExtraSteps;
}

void ShowGroupedFinish(ResultList& list, View& view, int64_t candidates, int groups,
                       int64_t unidentified, uint64_t unreadable) {
  DuplicatePassProgress(view).ShowFull(DuplicatePassRange(candidates), kDoneText);
  const std::string summary = GroupedSummary(list.RowCount(), groups, unidentified, unreadable);
  view.SetSummary(summary);
  view.ShowMessage(kMsgInfo, "查找完成，" + summary);
}

void ShowStoppedFinish(ResultList& list, View& view, int64_t candidates, int groups,
                       int64_t unfinished, uint64_t unreadable) {
  DuplicatePassProgress(view).ShowFull(DuplicatePassRange(candidates), kStoppedPane);
  const std::string summary = StoppedSummary(list.RowCount(), groups, unfinished, unreadable);
  view.SetSummary(summary);
  view.ShowMessage(kMsgInfo, summary);
}

void FinishWithoutCandidates(ResultList& list, View& view, uint64_t unreadable) {
  {
    RedrawLock lock(list);
    RenumberRows(list);
  }
  const std::string summary = NoDuplicatesSummary(list.RowCount(), unreadable);
  view.SetSummary(summary);
  view.ShowMessage(kMsgInfo, "查找完成，" + summary);
}

std::function<void(uint64_t, uint64_t)> ProgressTextSink(View& view) {
  auto started = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [&view, started](uint64_t done, uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (!*started) *started = now - std::chrono::milliseconds(50);
    const double seconds = std::chrono::duration<double>(now - **started).count();
    view.SetProgressText(ComparedProgressText(done, total, seconds));
  };
}

}  // namespace quelvane
