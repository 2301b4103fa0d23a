#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dupes/digest_order.h"
#include "results/result_list.h"
#include "view/status_progress.h"
#include "view/view.h"

namespace quelvane {

// "重复文件第" + n + "组"
std::string GroupLabel(int number);

// The digest one candidate ended with, by row identity.
struct RowDigest {
  RowId id = 0;
  RowDigestBytes digest{};
};

// Rows in the grouped order: those with a digest first, by digest descending (as the list
// sorts ColDigest), the rest as they were; each kept in its earlier order. `runs` are the
// groups, in order from the top: each a run of two or more equal digests, as positions
// [first, first + count) of `order`; `with_digest` rows head the order.
struct GroupedOrder {
  std::vector<RowId> order;
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  uint32_t with_digest = 0;
  // Optional: every row's state, number, digest and paint once grouped, by ascending identity
  // (the pass works them out on its worker); applied in one pass over the rows instead of row
  // by row. An update with seq 0 stands for no row. When present, they say all the lists of
  // PassFindings would, and those may be left empty.
  std::vector<ResultList::RowUpdate> updates;
};
// A row with a digest, for OrderByDigest: its digest as numbers, and its place in the rows.
struct DigestKeyed {
  KeyOrder key;
  uint32_t at = 0;
};
// OrderByDigest once the rows are taken apart: `keyed` (in the rows' order) is sorted in place.
GroupedOrder OrderKeyedRows(const std::vector<RowId>& rows, std::vector<DigestKeyed>& keyed,
                            const std::vector<RowId>& without);

// Worked out from the rows' identities in their current order and each one's digest
// (digest_of(id): null for none); runs anywhere, a worker included.
template <class DigestOf>
GroupedOrder OrderByDigest(const std::vector<RowId>& rows, const DigestOf& digest_of) {
  std::vector<DigestKeyed> keyed;
  std::vector<RowId> without;
  keyed.reserve(rows.size());
  without.reserve(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    if (const RowDigestBytes* digest = digest_of(rows[k])) {
      keyed.push_back(DigestKeyed{OrderOf(*digest), static_cast<uint32_t>(k)});
    } else {
      without.push_back(rows[k]);
    }
  }
  return OrderKeyedRows(rows, keyed, without);
}

// What a pass found, handed to the list in one step.
struct PassFindings {
  std::vector<RowDigest> digests;
  std::vector<RowId> no_digest;     // "无": nothing else has its first bytes, or it is gone
  std::vector<RowId> unidentified;  // "未能识别": could not be read to its end, or changed
  std::vector<RowId> unfinished;    // "未完成": a stopped pass had not finished its byte count
  // The grouped order and groups, worked out on a worker from the list's order as the pass
  // began; used when it still names exactly the list's rows, else worked out here.
  std::optional<GroupedOrder> grouped;
};

// On the owning thread, once every candidate has ended: gives each row of `digests` its digest
// (ColDigest), marks the rows of no_digest "无", of unidentified "未能识别" and of unfinished
// "未完成" (those stay below the rows with a digest, in no group), puts the list in the
// grouped order, labels each run "重复文件第N组" (N = 1, 2, ... from the top) with red text in
// columns 1 to 7, gives a digest that matches nothing "无", and renumbers ColSeq 1..n.
// Returns the number of groups.
int GroupDuplicates(ResultList& list, const PassFindings& findings);

// Writes ColSeq 1..n from the top.
void RenumberRows(ResultList& list);

// The duplicate pass's progress display: "开始识别重复文件：" in pane 0, the bar over pane 1.
StatusProgress DuplicatePassProgress(View& view);
// The end of its bar's range: one step per candidate and three more.
int64_t DuplicatePassRange(int64_t candidates);

// The closing texts of a pass that hashed candidates: the bar full at
// DuplicatePassRange(candidates), "任务完成！" in pane 0, the summary label and the message
// with the group count, and the count of files that could not be identified when there are
// any, and of the folders the walk could not read. The find itself then ends
// (FindCommand::FinishFind brings the button back).
void ShowGroupedFinish(ResultList& list, View& view, int64_t candidates, int groups,
                       int64_t unidentified = 0, uint64_t unreadable = 0);

// The closing texts of a pass stopped on purpose that kept what it found: the bar at
// DuplicatePassRange(candidates), "任务已停止！" in pane 0, and StoppedSummary in the summary
// label and in an information box.
void ShowStoppedFinish(ResultList& list, View& view, int64_t candidates, int groups,
                       int64_t unfinished, uint64_t unreadable = 0);

// The closing of a find where no row has a candidate: ColSeq renumbered, the "no duplicates"
// summary and message.
void FinishWithoutCandidates(ResultList& list, View& view, uint64_t unreadable = 0);

// The texts of both endings.
std::string GroupedSummary(int rows, int groups, int64_t unidentified = 0, uint64_t unreadable = 0);
std::string NoDuplicatesSummary(int rows, uint64_t unreadable = 0);

// The summary of a stopped pass that kept what it found: StoppedFindText (find_command.h)
// for the rows, the groups found,
// the files left unfinished when there are any, and the folders the walk could not read.
std::string StoppedSummary(int rows, int groups, int64_t unfinished, uint64_t unreadable = 0);

// "已比较 " + done + " / " + total + "，约剩 " + time: the bytes a pass compared and will
// compare, and the time left at the rate so far ("12 秒", "3 分 20 秒", "1 小时 5 分").
// Before anything was read (no rate yet) the text ends after the sizes.
std::string ComparedProgressText(uint64_t done, uint64_t total, double seconds_elapsed);

// A pass's on_bytes that shows ComparedProgressText on the view's progress bar, timing the
// rate from its own first call (the pass posts its first progress soon after it starts).
std::function<void(uint64_t, uint64_t)> ProgressTextSink(View& view);
// The time part of it, for a whole number of seconds.
std::string TimeLeftText(uint64_t seconds);

}  // namespace quelvane
