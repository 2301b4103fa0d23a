#include "fileops/delete_commands.h"

#include <set>
#include <utility>

#include "fileops/outcome_texts.h"
#include "fileops/removal_texts.h"
#include "fileops/trash_undo.h"
#include "fileops/removal_plan.h"
#include "fileops/row_commands.h"
#include "platform/dedupe_ops.h"
#include "platform/text.h"
#include "platform/trash.h"

namespace quelvane {

namespace {

// A file made one with the copy that stays keeps its name: its row is not done.
void Count(DeleteReport& report, Failure result, RowId id, RemovalMode mode) {
  if (result.ok()) {
    ++report.deleted;
    if (!KeepsNames(mode)) report.finished.push_back(id);
  } else {
    ++report.failed;
    report.failures.push_back(std::move(result));
  }
}

// Removes one listed file the chosen way; a file sent to the trash is added to `trashed`.
Failure RemoveOne(FolderCache& sources, RemovalMode mode, const std::string& path,
                  const FileFacts& facts, const std::string& kept, const FileFacts& kept_facts,
                  std::vector<TrashedEntry>& trashed) {
  switch (mode) {
    case RemovalMode::Trash: {
      TrashedEntry entry;
      Failure sent = TrashListedFile(sources, path, facts, &entry);
      if (sent.ok()) trashed.push_back(std::move(entry));
      return sent;
    }
    case RemovalMode::HardLink:
      return ReplaceWithHardLink(sources, path, facts, kept, kept_facts);
    case RemovalMode::SharedBlocks:
      return ShareBlocks(sources, path, facts, kept, kept_facts);
    case RemovalMode::Permanent:
      break;
  }
  return DeleteListedFile(sources, path, facts);
}

// Removes one listed duplicate only after checking it against the file its group keeps: both
// are still the files the rows were found as (before and after the comparison), they are two
// files, and they hold the same bytes. A digest match alone is not enough, as digests can be
// made to collide. The link modes compare the two themselves, around their own steps.
Failure RemoveCheckedDuplicate(FolderCache& sources, RemovalMode mode, const DeleteStep& step,
                               std::vector<TrashedEntry>& trashed) {
  if (!KeepsNames(mode)) {
    Failure same = CompareListedFiles(sources, step.kept, step.kept_facts, step.path, step.facts);
    if (!same.ok()) return same.About(step.path);
  }
  return RemoveOne(sources, mode, step.path, step.facts, step.kept, step.kept_facts, trashed);
}

// The files a run sent to the trash become the one record an undo puts back; what the message
// adds when that record cannot be written.
std::string KeepForUndo(const std::vector<TrashedEntry>& trashed) {
  if (trashed.empty()) return {};
  const Failure saved = SaveTrashRecord(trashed);
  return saved.ok() ? std::string() : "无法保存撤销记录：" + FailureText(saved) + "。";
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
  if (KeepsNames(choices.mode)) {
    view.ShowMessage(kMsgInfo, OnlyForDuplicates(choices.mode));
    return report;
  }
  const RemovalPlan plan = PlanRemoval(list, choices);
  report.listed = plan.ticked;
  std::string question = CheckedQuestion(choices.mode, report.listed);
  if (plan.emptied_groups > 0) {
    question += "其中" + ToDecimal(plan.emptied_groups) + "组重复文件将一个不留。";
  }
  if (view.ShowMessage(kMsgWarning, question, "删除文件") != Answer::Ok) return report;
  report.confirmed = true;
  report.protected_files = plan.protected_files;
  FolderCache sources(list.SearchRoot());
  std::vector<TrashedEntry> trashed;
  for (const RemovalStep& step : plan.steps) {
    if (stop.stop_requested()) break;
    Failure result = CheckAgainstStayingCopy(sources, step);
    if (result.ok()) {
      result = RemoveOne(sources, choices.mode, step.path, step.facts, {}, {}, trashed);
    }
    Count(report, std::move(result), step.id, choices.mode);
  }
  report.stopped = stop.stop_requested();
  view.ShowMessage(kMsgInfo, WithStopNote(report.stopped,
                                          CheckedDone(choices.mode, report.deleted) +
                                              FailedNote(report.failed, RemovalVerb(choices.mode)) +
                                              ProtectedNote(report.protected_files) +
                                              KeepForUndo(trashed)));
  return report;
}

DeleteReport DeleteDuplicateFiles(const ResultList& list, View& view, std::stop_token stop,
                                  const KeptChoices& choices) {
  DeleteReport report;
  std::vector<DeleteStep> steps = PlanDeleteDuplicates(list, choices);
  report.listed = static_cast<int>(steps.size());
  if (view.ShowMessage(kMsgQuestion, DuplicatesQuestion(choices.mode, report.listed)) !=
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
  std::vector<TrashedEntry> trashed;
  for (const DeleteStep& step : steps) {
    if (stop.stop_requested()) break;
    bool is_kept = kept.count({step.facts.device, step.facts.inode}) > 0;
    Count(report,
          is_kept ? Failure::Of(FailureReason::SameFile, step.path)
                  : RemoveCheckedDuplicate(sources, choices.mode, step, trashed),
          step.id, choices.mode);
  }
  report.stopped = stop.stop_requested();
  // "删除成功！" only when every listed duplicate went for good.
  const bool all_went = report.failed == 0 && !report.stopped;
  const std::string text = all_went && choices.mode == RemovalMode::Permanent
                               ? std::string("删除成功！")
                               : DuplicatesDone(choices.mode, report.deleted) +
                                     FailedNote(report.failed, RemovalVerb(choices.mode));
  view.ShowMessage(kMsgInfo, WithStopNote(report.stopped, text + KeepForUndo(trashed)));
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
  if (KeepsNames(choices.mode)) {
    view.ShowMessage(kMsgInfo, OnlyForDuplicates(choices.mode));
    return report;
  }
  const RowId id = list.IdAt(*row);
  if (view.ShowMessage(kMsgWarning, RowQuestion(choices.mode, name)) != Answer::Ok) return report;
  report.confirmed = true;
  report.listed = 1;
  // The row is looked up again by its identity: whatever happened to the list meanwhile, the
  // path deleted is the one of the row the user was asked about.
  std::optional<int> now = list.RowOf(id);
  const RemovalPlan plan = now ? PlanRemovalOfRow(list, *now, choices) : RemovalPlan{};
  report.protected_files = plan.protected_files;
  FolderCache sources(list.SearchRoot());
  Failure result = Failure::System(ENOENT, now ? list.CellText(*now, ColPath) : std::string());
  std::vector<TrashedEntry> trashed;
  if (!plan.steps.empty()) {
    const RemovalStep& step = plan.steps.front();
    result = CheckAgainstStayingCopy(sources, step);
    if (result.ok()) {
      result = RemoveOne(sources, choices.mode, step.path, step.facts, {}, {}, trashed);
    }
  }
  const bool deleted = result.ok();
  if (plan.protected_files == 0) Count(report, std::move(result), id, choices.mode);
  const std::string undo_note = KeepForUndo(trashed);
  if (plan.protected_files > 0) {
    view.ShowMessage(kMsgInfo,
                     RowFailed(choices.mode, name) + "。" + ProtectedNote(plan.protected_files));
  } else if (!deleted) {
    view.ShowMessage(kMsgInfo, RowFailed(choices.mode, name));
  } else if (!undo_note.empty()) {
    view.ShowMessage(kMsgInfo, undo_note);
  }
  return report;
}

}  // namespace quelvane
