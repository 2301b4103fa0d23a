#include "fileops/copy_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <set>
#include <utility>

#include "fileops/clash_names.h"
#include "fileops/outcome_texts.h"
#include "fileops/removal_plan.h"
#include "platform/text.h"
#include "view/status_progress.h"

namespace quelvane {

namespace {

// Numbered clash names stop here; a target holding that many clashes of one name gets a failure.
constexpr int kMaxClashNumber = 10000;
// The width of the status bar's label pane while a copy or move runs.
constexpr int kLabelPaneWidth = 100;

struct CommandTexts {
  TransferKind kind;
  Control button;
  std::string running_caption;
  std::string idle_caption;
  std::string label;
  std::string final_pane;
};

const CommandTexts& TextsFor(TransferKind kind) {
  static const CommandTexts copy{TransferKind::Copy, Control::CopyButton, "复制中……",
                                 "复制到目标文件夹", "开始复制：", "复制完成。"};
  static const CommandTexts move{TransferKind::Move, Control::MoveButton, "移动中……",
                                 "剪切到目标文件夹", "开始剪切：", "剪切完成。"};
  return kind == TransferKind::Copy ? copy : move;
}

// The counts are of the files that went; failures and a stop are added after the text.
std::string SummaryText(TransferKind kind, const TransferReport& report) {
  const bool copy = kind == TransferKind::Copy;
  const std::string text =
      copy ? "复制任务完成，共完成复制对象：" + ToDecimal(report.done) + "个。其中有重名的：" +
                 ToDecimal(report.clashes) + "个。"
           : "移动文件任务完成，共完成移动文件：" + ToDecimal(report.done) +
                 "个。其中目标文件夹中有重名的：" + ToDecimal(report.clashes) + "个。";
  return WithStopNote(report.stopped, text + FailedNote(report.failed, copy ? "复制" : "移动") +
                                          ProtectedNote(report.protected_files));
}

// The names a file is offered in the target, in turn: its own, then the numbered clash names.
NameChoice ClashNames(const std::string& name) {
  return [name](int attempt) -> std::optional<std::string> {
    if (attempt == 0) return name;
    if (attempt > kMaxClashNumber) return std::nullopt;
    return NumberedClashName("", name, attempt);
  };
}

struct RowOutcome {
  bool clash = false;
  Failure failure;
};

// True when the listed file, unchanged, already lies in the target folder itself: moving it
// there would only give it a clash name beside itself.
bool AlreadyInTarget(FolderCache& sources, const std::string& source, const FileFacts& listed,
                     int target_fd) {
  FolderCache::Place place;
  if (!sources.Locate(source, place).ok()) return false;
  struct stat here {};
  struct stat there {};
  if (::fstat(place.Fd(), &here) != 0 || ::fstat(target_fd, &there) != 0) return false;
  if (here.st_dev != there.st_dev || here.st_ino != there.st_ino) return false;
  EntryFacts now;
  return StatEntry(place.Fd(), place.name.c_str(), now) == 0 && now.regular &&
         SameFile(listed, now.facts);
}

// One file into the target: its own name when free, else the clash names in turn. A name taken
// between the test and the operation is simply passed over.
RowOutcome TransferRow(TransferKind kind, FolderCache& sources, const std::string& source,
                       const FileFacts& facts, const std::string& name, const TargetFolder& target,
                       const RemovalStep* removal, const std::stop_token& stop) {
  if (!IsPlainFileName(name)) return {false, Failure::System(EINVAL, source)};
  RowOutcome outcome;
  if (kind == TransferKind::Move && AlreadyInTarget(sources, source, facts, target.Fd())) {
    return outcome;  // moved already: it stays where it is
  }
  // A duplicate leaves its place only while it still equals a copy of its group that stays.
  if (removal != nullptr) {
    outcome.failure = CheckAgainstStayingCopy(sources, *removal);
    if (!outcome.failure.ok()) return outcome;
  }
  outcome.clash = target.Taken(name);
  Landed landed;
  outcome.failure =
      kind == TransferKind::Copy
          ? CopyListedFile(sources, source, facts, target, ClashNames(name), &landed, stop)
          : MoveListedFile(sources, source, facts, target, ClashNames(name), &landed, stop);
  if (outcome.failure.ok() && landed.attempt > 0) outcome.clash = true;
  return outcome;
}

void RestoreButton(View& view, const CommandTexts& texts) {
  view.SetCaption(texts.button, texts.idle_caption);
  view.SetEnabled(texts.button, true);
}

int CountChecked(const ResultList& list) {
  int count = 0;
  for (int row = 0; row < list.RowCount(); ++row)
    count += list.IsRowChecked(row) ? 1 : 0;
  return count;
}

// For a move, the step of each ticked row that may leave its place; protected rows have none.
std::vector<const RemovalStep*> MoveSteps(const ResultList& list, const RemovalPlan& plan) {
  std::vector<const RemovalStep*> by_row(static_cast<size_t>(list.RowCount()), nullptr);
  for (const RemovalStep& step : plan.steps)
    by_row[static_cast<size_t>(step.row)] = &step;
  return by_row;
}

TransferReport RunTransfer(const ResultList& list, const std::string& target_path, View& view,
                           const CommandTexts& texts, const std::stop_token& stop,
                           const KeptChoices& choices) {
  TransferReport report;
  StatusProgress progress(view, texts.label, kLabelPaneWidth);
  std::optional<std::string> problem = TargetProblem(target_path);
  TargetFolder target;
  if (!problem && !target.Open(target_path).ok()) problem = "目标目录不存在！";
  if (problem) {
    view.ShowMessage(kMsgInfo, *problem);
    progress.SetLabel(texts.final_pane);
    return report;
  }
  report.ran = true;
  view.SetCaption(texts.button, texts.running_caption);
  view.SetEnabled(texts.button, false);
  const int checked = CountChecked(list);
  progress.Show(checked);
  FolderCache sources(list.SearchRoot());
  const bool move = texts.kind == TransferKind::Move;
  const RemovalPlan removal = move ? PlanRemoval(list, choices) : RemovalPlan{};
  const std::vector<const RemovalStep*> steps = move ? MoveSteps(list, removal)
                                                     : std::vector<const RemovalStep*>{};
  const int rows = list.RowCount();
  for (int row = 0; row < rows; ++row) {
    if (stop.stop_requested()) break;
    if (move && list.IsRowChecked(row) && steps[static_cast<size_t>(row)] == nullptr) {
      ++report.protected_files;  // under a protected folder: it stays where it is
    } else if (list.IsRowChecked(row)) {
      std::string source = list.CellText(row, ColPath);
      RowOutcome outcome =
          TransferRow(texts.kind, sources, source, list.FactsAt(row), list.CellText(row, ColName),
                      target, move ? steps[static_cast<size_t>(row)] : nullptr, stop);
      if (outcome.failure.reason == FailureReason::Cancelled) break;  // nothing was left behind
      ++report.checked;
      if (outcome.failure.ok()) {
        ++report.done;
        if (move) report.finished.push_back(list.IdAt(row));
        report.clashes += outcome.clash ? 1 : 0;  // a file that did not go took no clash name
      } else {
        ++report.failed;
        report.failures.push_back(std::move(outcome.failure));
      }
    }
    // The row's place in the list, ticked or not; past the maximum the bar just stays full.
    progress.SetPosition(row + 1);
  }
  report.stopped = stop.stop_requested();
  if (!report.stopped) report.checked = checked;
  // A copy gives its button back before the summary, a move only once the summary is closed.
  if (texts.kind == TransferKind::Copy) RestoreButton(view, texts);
  view.ShowMessage(kMsgInfo, SummaryText(texts.kind, report));
  if (texts.kind == TransferKind::Move) RestoreButton(view, texts);
  progress.SetLabel(texts.final_pane);
  return report;
}

// Why a row's file could not go at all, before any name is tried.
Failure SourceProblem(FolderCache& sources, const std::string& source, const FileFacts& facts,
                      const std::string& name) {
  if (!IsPlainFileName(name)) return Failure::System(EINVAL, source);
  UniqueFd probe;
  return OpenListedFile(sources, source, facts, probe);
}

}  // namespace

TransferReport CopyToTarget(const ResultList& list, const std::string& target, View& view,
                            std::stop_token stop) {
  return RunTransfer(list, target, view, TextsFor(TransferKind::Copy), stop, {});
}

TransferReport MoveToTarget(const ResultList& list, const std::string& target, View& view,
                            std::stop_token stop, const KeptChoices& choices) {
  return RunTransfer(list, target, view, TextsFor(TransferKind::Move), stop, choices);
}

std::optional<std::string> TargetProblem(const std::string& target) {
  if (target.empty()) return std::string("请设置目标目录！");
  if (!IsDirectory(target)) return std::string("目标目录不存在！");
  return std::nullopt;
}

namespace {

// What can be known without writing: the target is a folder on a file system mounted
// read-write, and this user may create names in it.
Failure TargetWritable(const std::string& target) {
  struct statvfs fs {};
  if (::statvfs(target.c_str(), &fs) != 0) return Failure::System(errno, target);
  if ((fs.f_flag & ST_RDONLY) != 0) return Failure::System(EROFS, target);
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return Failure::System(errno, target);
  }
  return Failure::Ok();
}

// The last part of a path, which must fit in a name.
bool NameFits(const std::string& path) {
  return path.size() - (path.rfind('/') + 1) <= NAME_MAX;
}

}  // namespace

std::vector<TransferStep> PlanTransfer(const ResultList& list, const std::string& target,
                                       TransferKind kind, const KeptChoices& choices) {
  std::vector<TransferStep> steps;
  const Failure target_problem = TargetWritable(target);
  TargetFolder target_folder;
  const bool target_open = target_folder.Open(target).ok();
  std::set<std::string> taken_by_plan;  // names earlier rows would fill
  std::set<std::string> freed_by_plan;  // sources earlier moves would empty
  auto taken = [&](const std::string& path) {
    return taken_by_plan.count(path) > 0 || (PathExists(path) && freed_by_plan.count(path) == 0);
  };
  FolderCache sources(list.SearchRoot());
  const bool move = kind == TransferKind::Move;
  const RemovalPlan removal = move ? PlanRemoval(list, choices) : RemovalPlan{};
  const std::vector<const RemovalStep*> moving =
      move ? MoveSteps(list, removal) : std::vector<const RemovalStep*>{};
  for (int row = 0; row < list.RowCount(); ++row) {
    if (!list.IsRowChecked(row)) continue;
    TransferStep step;
    step.source = list.CellText(row, ColPath);
    if (move) {
      const RemovalStep* going = moving[static_cast<size_t>(row)];
      if (going == nullptr) {
        step.is_protected = true;  // it stays where it is and takes no name in the target
        steps.push_back(std::move(step));
        continue;
      }
      step.stays = going->stays;
    }
    std::string name = list.CellText(row, ColName);
    step.failure = SourceProblem(sources, step.source, list.FactsAt(row), name);
    if (!IsPlainFileName(name)) {
      if (step.failure.ok()) step.failure = Failure::System(EINVAL, step.source);
      steps.push_back(std::move(step));
      continue;
    }
    if (step.failure.ok() && kind == TransferKind::Move && target_open &&
        AlreadyInTarget(sources, step.source, list.FactsAt(row), target_folder.Fd())) {
      step.destination = step.source;  // it stays where it is
      steps.push_back(std::move(step));
      continue;
    }
    if (step.failure.ok() && !target_problem.ok()) step.failure = target_problem;
    std::string choice = JoinPath(target, name);
    step.clash = taken(choice);
    if (!step.failure.ok()) {
      steps.push_back(std::move(step));
      continue;
    }
    for (int number = 1; taken(choice) && number <= kMaxClashNumber; ++number) {
      choice = NumberedClashName(target, name, number);
    }
    if (taken(choice)) {
      step.failure = Failure::System(EEXIST, step.source);
    } else if (!NameFits(choice)) {
      step.failure = step.clash ? Failure::Of(FailureReason::ClashNameTooLong, step.source)
                                : Failure::System(ENAMETOOLONG, step.source);
    } else {
      step.destination = choice;
      taken_by_plan.insert(choice);
      freed_by_plan.erase(choice);
      if (kind == TransferKind::Move) freed_by_plan.insert(step.source);
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace quelvane
