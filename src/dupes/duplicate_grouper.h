#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "results/result_list.h"
#include "view/status_progress.h"
#include "view/view.h"

namespace quelvane {

// "重复文件第" + n + "组"
std::string GroupLabel(int number);

// The digest one candidate ended with, by row identity.
struct RowDigest {
  RowId id = 0;
  std::string digest;  // 32 lower-case hex characters
};

// On the owning thread, once every candidate has ended: writes each digest into ColDigest of
// its row (found by identity), marks every row in no_digest "无" and every row in unidentified
// "未能识别" (it could not be read to its end, or changed while read), sorts the
// list by ColDigest descending (stable; rows with a digest above rows without), labels each run
// of two or more equal digests "重复文件第N组" (N = 1, 2, ... from the top) with red text in
// columns 1 to 7, gives a digest that matches nothing "无", and renumbers ColSeq 1..n.
// Returns the number of groups.
// `order`, when given, is the sorted order computed elsewhere (a worker) from the rows'
// identities; it is used when it still names exactly the list's rows, else the list is sorted
// here. Every row in `unfinished` (a stopped pass had not finished its byte count) is marked
// "未完成" and stays below the rows with a digest, in no group.
int GroupDuplicates(ResultList& list, const std::vector<RowDigest>& digests,
                    const std::vector<RowId>& no_digest,
                    const std::vector<RowId>& unidentified = {},
                    const std::vector<RowId>* order = nullptr,
                    const std::vector<RowId>& unfinished = {});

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
std::string GroupedSummary(int rows, int groups, int64_t unidentified = 0,
                           uint64_t unreadable = 0);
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
