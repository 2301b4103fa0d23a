#include "dupes/duplicate_grouper.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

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

void WriteDigests(ResultList& list, const std::vector<RowDigest>& digests,
                  const std::vector<RowId>& no_digest, const std::vector<RowId>& unidentified,
                  const std::vector<RowId>& unfinished) {
  for (RowId id : unfinished) {
    if (auto row = list.RowOf(id)) list.SetDupState(*row, DupState::Of(DupKind::Unfinished));
  }
  for (const RowDigest& d : digests) {
    if (auto row = list.RowOf(d.id)) list.SetCellText(*row, ColDigest, d.digest);
  }
  for (RowId id : no_digest) {
    if (auto row = list.RowOf(id)) list.SetDupState(*row, DupState::Of(DupKind::None));
  }
  for (RowId id : unidentified) {
    if (auto row = list.RowOf(id)) list.SetDupState(*row, DupState::Of(DupKind::Unidentified));
  }
}

// Labels the block of rows with a digest at the top of the sorted list.
int LabelRuns(ResultList& list) {
  const int n = list.RowCount();
  int top = 0;
  while (top < n && !list.CellView(top, ColDigest).empty())
    ++top;
  int groups = 0;
  list.ReserveCellColours(static_cast<size_t>(top) * (ColDupState - ColSeq + 1));
  for (int first = 0; first < top;) {
    const std::string digest = list.CellText(first, ColDigest);
    int end = first + 1;
    while (end < top && list.CellView(end, ColDigest) == digest)
      ++end;
    if (end - first >= 2) {
      const DupState group = DupState::Group(static_cast<uint32_t>(++groups));
      for (int r = first; r < end; ++r) {
        list.SetDupState(r, group);
        list.PaintRowRed(r);
      }
    } else {
      list.SetDupState(first, DupState::Of(DupKind::None));
    }
    first = end;
  }
  return groups;
}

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
  for (int row = 0; row < list.RowCount(); ++row)
    list.SetCellText(row, ColSeq, ToDecimal(row + 1));
}

int GroupDuplicates(ResultList& list, const std::vector<RowDigest>& digests,
                    const std::vector<RowId>& no_digest, const std::vector<RowId>& unidentified,
                    const std::vector<RowId>* order, const std::vector<RowId>& unfinished) {
  RedrawLock lock(list);
  WriteDigests(list, digests, no_digest, unidentified, unfinished);
  if (order == nullptr || !list.ArrangeRows(*order)) list.SortByColumn(ColDigest, ByText, false);
  const int groups = LabelRuns(list);
  RenumberRows(list);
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
