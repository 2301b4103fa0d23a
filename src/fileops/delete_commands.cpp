#include "fileops/delete_commands.h"

#include <set>
#include <utility>

#include "fileops/outcome_texts.h"
#include "fileops/removal_plan.h"
#include "fileops/row_commands.h"
#include "platform/text.h"

namespace quelvane {

namespace {

void Count(DeleteReport& report, Failure result, RowId id) {
  if (result.ok()) {
    ++report.deleted;
    report.finished.push_back(id);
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
      steps.push_back({list.CellText(row, ColPath), list.FactsAt(row), {}, {}, list.IdAt(row)});
    }
  }
  return steps;
}

std::vector<DeleteStep> PlanDeleteDuplicates(const ResultList& list, const KeptChoices& choices) {
  std::vector<DeleteStep> steps;
  const KeepPlan plan = PlanKeep(list, choices.rule, ProtectedFolders(choices.protected_folders));
  for (int row : plan.RemovableRows()) {
    const int kept_row = plan.rows[static_cast<size_t>(row)].compare_row;
    steps.push_back({list.CellText(row, ColPath), list.FactsAt(row),
                     list.CellText(kept_row, ColPath), list.FactsAt(kept_row), list.IdAt(row)});
  }
  return steps;
}

DeleteReport DeleteCheckedFiles(const ResultList& list, View& view, std::stop_token stop,
                                const KeptChoices& choices) {
  DeleteReport report;
  view.RemoveAllPanes();
  const RemovalPlan plan = PlanRemoval(list, choices);
  report.listed = plan.ticked;
  std::string question = "确定要删除列表框中选中的" + ToDecimal(report.listed) + "项文件？";
  if (plan.emptied_groups > 0) {
    question += "其中" + ToDecimal(plan.emptied_groups) + "组重复文件将一个不留。";
  }
  if (view.ShowMessage(kMsgWarning, question, "删除文件") != Answer::Ok) return report;
  report.confirmed = true;
  report.protected_files = plan.protected_files;
  FolderCache sources(list.SearchRoot());
  for (const RemovalStep& step : plan.steps) {
    if (stop.stop_requested()) break;
    Failure result = CheckAgainstStayingCopy(sources, step);
    if (result.ok()) result = DeleteListedFile(sources, step.path, step.facts);
    Count(report, std::move(result), step.id);
  }
  report.stopped = stop.stop_requested();
  view.ShowMessage(kMsgInfo, WithStopNote(report.stopped,
                                          "完成删除任务，共删除文件：" + ToDecimal(report.deleted) +
                                              "个。" + FailedNote(report.failed, "删除") +
                                              ProtectedNote(report.protected_files)));
  return report;
}

DeleteReport DeleteDuplicateFiles(const ResultList& list, View& view, std::stop_token stop,
                                  const KeptChoices& choices) {
  DeleteReport report;
  std::vector<DeleteStep> steps = PlanDeleteDuplicates(list, choices);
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
    Count(report,
          is_kept ? Failure::Of(FailureReason::SameFile, step.path)
                  : DeleteCheckedDuplicate(sources, step),
          step.id);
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

DeleteReport DeleteCurrentFile(const ResultList& list, View& view, const KeptChoices& choices) {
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
  const RemovalPlan plan = now ? PlanRemovalOfRow(list, *now, choices) : RemovalPlan{};
  report.protected_files = plan.protected_files;
  FolderCache sources(list.SearchRoot());
  Failure result = Failure::System(ENOENT, now ? list.CellText(*now, ColPath) : std::string());
  if (!plan.steps.empty()) {
    const RemovalStep& step = plan.steps.front();
    result = CheckAgainstStayingCopy(sources, step);
    if (result.ok()) result = DeleteListedFile(sources, step.path, step.facts);
  }
  const bool deleted = result.ok();
  if (plan.protected_files == 0) Count(report, std::move(result), id);
  if (plan.protected_files > 0) {
    view.ShowMessage(kMsgInfo, "删除失败：" + name + "。" + ProtectedNote(plan.protected_files));
  } else if (!deleted) {
    view.ShowMessage(kMsgInfo, "删除失败：" + name);
  }
  return report;
}

}  // namespace quelvane
