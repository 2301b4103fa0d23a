#include "fileops/delete_commands.h"

#include <set>
#include <utility>

#include "fileops/outcome_texts.h"
#include "fileops/row_commands.h"
#include "platform/text.h"

namespace quelvane {

namespace {

void Count(DeleteReport& report, Failure result) {
  if (result.ok()) {
    ++report.deleted;
  } else {
    ++report.failed;
    report.failures.push_back(std::move(result));
  }
}

// Deletes one listed duplicate only after checking it against the file its group keeps: both
// are still the files the rows were found as (before and after the comparison), they are two
// files, and they hold the same bytes. A digest match alone is not enough, as digests can be
// made to collide.
Failure DeleteCheckedDuplicate(FolderCache& sources, const DeleteStep& step) {
  Failure same = CompareListedFiles(sources, step.kept, step.kept_facts, step.path, step.facts);
  if (!same.ok()) return same.About(step.path);
  return DeleteListedFile(sources, step.path, step.facts);
}

}  // namespace

std::vector<DeleteStep> PlanDeleteChecked(const ResultList& list) {
  std::vector<DeleteStep> steps;
  for (int row = 0; row < list.RowCount(); ++row) {
    if (list.IsRowChecked(row)) {
      steps.push_back({list.CellText(row, ColPath), list.FactsAt(row), {}, {}});
    }
  }
  return steps;
}

std::vector<DeleteStep> PlanDeleteDuplicates(const ResultList& list) {
  std::vector<DeleteStep> steps;
  uint32_t group = 0;  // the group being walked; rows in no group leave it as it is
  int kept_row = -1;
  for (int row = 0; row < list.RowCount(); ++row) {
    const DupState state = list.DupStateAt(row);
    if (state.kind != DupKind::Grouped) continue;
    if (kept_row >= 0 && state.group == group) {
      steps.push_back({list.CellText(row, ColPath), list.FactsAt(row),
                       list.CellText(kept_row, ColPath), list.FactsAt(kept_row)});
    } else {
      group = state.group;
      kept_row = row;
    }
  }
  return steps;
}

DeleteReport DeleteCheckedFiles(const ResultList& list, View& view, std::stop_token stop) {
  DeleteReport report;
  view.RemoveAllPanes();
  std::vector<DeleteStep> steps = PlanDeleteChecked(list);
  report.listed = static_cast<int>(steps.size());
  if (view.ShowMessage(kMsgWarning,
                       "确定要删除列表框中选中的" + ToDecimal(report.listed) + "项文件？",
                       "删除文件") != Answer::Ok) {
    return report;
  }
  report.confirmed = true;
  FolderCache sources(list.SearchRoot());
  for (const DeleteStep& step : steps) {
    if (stop.stop_requested()) break;
    Count(report, DeleteListedFile(sources, step.path, step.facts));
  }
  report.stopped = stop.stop_requested();
  view.ShowMessage(kMsgInfo,
                   WithStopNote(report.stopped, "完成删除任务，共删除文件：" +
                                                    ToDecimal(report.deleted) + "个。" +
                                                    FailedNote(report.failed, "删除")));
  return report;
}

DeleteReport DeleteDuplicateFiles(const ResultList& list, View& view, std::stop_token stop) {
  DeleteReport report;
  std::vector<DeleteStep> steps = PlanDeleteDuplicates(list);
  report.listed = static_cast<int>(steps.size());
  if (view.ShowMessage(kMsgQuestion, "您确认要删除" + ToDecimal(report.listed) +
                                         "个重复的文件吗？删除后您可以重新查找确认已删除。") !=
      Answer::Ok) {
    return report;
  }
  report.confirmed = true;
  // A file kept for one group is never deleted as a member of another, so every deletion
  // leaves behind a copy that stays.
  std::set<std::pair<uint64_t, uint64_t>> kept;
  for (const DeleteStep& step : steps)
    kept.insert({step.kept_facts.device, step.kept_facts.inode});
  FolderCache sources(list.SearchRoot());
  for (const DeleteStep& step : steps) {
    if (stop.stop_requested()) break;
    bool is_kept = kept.count({step.facts.device, step.facts.inode}) > 0;
    Count(report, is_kept ? Failure::Of(FailureReason::SameFile, step.path)
                          : DeleteCheckedDuplicate(sources, step));
  }
  report.stopped = stop.stop_requested();
  // "删除成功！" only when every listed duplicate went.
  const std::string text = report.failed > 0 || report.stopped
                               ? "已删除" + ToDecimal(report.deleted) + "个重复文件。" +
                                     FailedNote(report.failed, "删除")
                               : std::string("删除成功！");
  view.ShowMessage(kMsgInfo, WithStopNote(report.stopped, text));
  return report;
}

DeleteReport DeleteCurrentFile(const ResultList& list, View& view) {
  DeleteReport report;
  std::optional<int> row = CurrentRow(list);
  std::string name = row ? list.CellText(*row, ColName) : std::string();
  if (name.empty()) {
    view.ShowMessage(kMsgInfo, "选中项内容为空，无法执行删除命令！");
    return report;
  }
  const RowId id = list.IdAt(*row);
  if (view.ShowMessage(kMsgWarning, "确定要删除文件：  " + name) != Answer::Ok) return report;
  report.confirmed = true;
  report.listed = 1;
  // The row is looked up again by its identity: whatever happened to the list meanwhile, the
  // path deleted is the one of the row the user was asked about.
  std::optional<int> now = list.RowOf(id);
  std::string path = now ? list.CellText(*now, ColPath) : std::string();
  FolderCache sources(list.SearchRoot());
  Failure result =
      now ? DeleteListedFile(sources, path, list.FactsAt(*now)) : Failure::System(ENOENT, path);
  const bool deleted = result.ok();
  Count(report, std::move(result));
  if (!deleted) view.ShowMessage(kMsgInfo, "删除失败：" + name);
  return report;
}

}  // namespace quelvane
