#include "cli/cli_actions.h"

#include <iostream>

#include "cli/output.h"
#include "fileops/copy_move.h"
#include "fileops/delete_commands.h"
#include "fileops/removal_plan.h"
#include "fileops/trash_undo.h"

namespace quelvane {
namespace {

// The word that stands after the path of a file the dry run passes over.
const char* const kProtectedWord = "protected";

void PlanLine(std::initializer_list<std::string_view> fields) {
  std::string line;
  for (auto f : fields)
    line += (line.empty() ? "" : "\t") + TsvEscape(f);
  std::cerr << line << "\n";
}

// The first field of a dry-run line for a file the removal mode takes away or makes one with the
// copy that stays.
const char* RemovalWord(RemovalMode mode) {
  switch (mode) {
    case RemovalMode::Trash:
      return "trash";
    case RemovalMode::HardLink:
      return "link";
    case RemovalMode::SharedBlocks:
      return "dedupe";
    case RemovalMode::Permanent:
      break;
  }
  return "delete";
}

int ReportFailures(const std::vector<Failure>& failures) {
  for (const auto& f : failures) {
    std::cerr << "quelvane-cli: " << TsvEscape(f.path) << ": " << FailureText(f) << "\n";
  }
  return failures.empty() ? 0 : 1;
}

// The removal step of each ticked row that may go, by row; null for a row that is not ticked
// or lies under a protected folder.
std::vector<const RemovalStep*> StepsByRow(const ResultList& list, const RemovalPlan& plan) {
  std::vector<const RemovalStep*> by_row(static_cast<size_t>(list.RowCount()), nullptr);
  for (const RemovalStep& step : plan.steps)
    by_row[static_cast<size_t>(step.row)] = &step;
  return by_row;
}

// One line per ticked row: "keep" for a protected file, else "delete" (or "trash") with the copy
// that stays to compare it with, when it has one.
int DryRunDeleteChecked(const ResultList& list, const KeptChoices& choices) {
  const RemovalPlan plan = PlanRemoval(list, choices);
  const std::vector<const RemovalStep*> steps = StepsByRow(list, plan);
  for (int row = 0; row < list.RowCount(); ++row) {
    if (!list.IsRowChecked(row)) continue;
    const RemovalStep* step = steps[static_cast<size_t>(row)];
    if (step == nullptr) {
      PlanLine({"keep", list.CellText(row, ColPath), kProtectedWord});
    } else if (step->stays.empty()) {
      PlanLine({RemovalWord(choices.mode), step->path});
    } else {
      PlanLine({RemovalWord(choices.mode), step->path, step->stays});
    }
  }
  return 0;
}

// The plan of a copy or move: a move passes protected files over, and a moved duplicate shows
// the copy that stays to compare it with.
int DryRunTransfer(const CliOptions& o, const ResultList& list, CliView& view,
                   const KeptChoices& choices) {
  const bool copy = !o.copy_to.empty();
  const std::string& target = copy ? o.copy_to : o.move_to;
  if (auto problem = TargetProblem(target)) {
    view.ShowMessage(kMsgInfo, *problem, kDefaultCaption);
    return 1;
  }
  int failing = 0;
  for (const TransferStep& step :
       PlanTransfer(list, target, copy ? TransferKind::Copy : TransferKind::Move, choices)) {
    if (step.is_protected) {
      PlanLine({"keep", step.source, kProtectedWord});
    } else if (step.destination.empty()) {
      ++failing;
      PlanLine({"fail", step.source, FailureText(step.failure)});
    } else if (step.stays.empty() || step.destination == step.source) {
      PlanLine({copy ? "copy" : "move", step.source, step.destination});
    } else {
      PlanLine({"move", step.source, step.destination, step.stays});
    }
  }
  return failing ? 1 : 0;
}

int DryRun(const CliOptions& o, ResultList& list, CliView& view, const KeptChoices& choices) {
  if (!o.copy_to.empty() || !o.move_to.empty()) return DryRunTransfer(o, list, view, choices);
  if (o.delete_checked) return DryRunDeleteChecked(list, choices);
  for (const auto& step : PlanDeleteDuplicates(list, choices))
    PlanLine({RemovalWord(choices.mode), step.path, step.kept});
  return 0;
}

}  // namespace

int RunFileAction(const CliOptions& o, ResultList& list, CliView& view, std::stop_token stop) {
  const KeptChoices choices = ChoicesFromOptions(o);
  if (o.dry_run) return DryRun(o, list, view, choices);
  if (!o.copy_to.empty() || !o.move_to.empty()) {
    const bool copy = !o.copy_to.empty();
    const std::string& target = copy ? o.copy_to : o.move_to;
    TransferReport report = copy ? CopyToTarget(list, target, view, stop)
                                 : MoveToTarget(list, target, view, stop, choices);
    int status = ReportFailures(report.failures);
    return !report.ran || report.failed > 0 ? 1 : status;
  }
  // Deleting the duplicates, and linking or deduplicating them, differ only in the mode.
  if (o.delete_checked || o.delete_dupes || o.link_dupes || o.dedupe_dupes) {
    DeleteReport report = o.delete_checked ? DeleteCheckedFiles(list, view, stop, choices)
                                           : DeleteDuplicateFiles(list, view, stop, choices);
    int status = ReportFailures(report.failures);
    return report.failed > 0 ? 1 : status;
  }
  return 0;
}

int RunUndo(CliView& view, std::stop_token stop) {
  const UndoReport report = UndoLastTrash(view, stop);
  const int status = ReportFailures(report.failures);
  return report.failed > 0 ? 1 : status;
}

}  // namespace quelvane
