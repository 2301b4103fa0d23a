/*
 * Integration tests for copying and moving the ticked result rows into a target folder. Each test
 * builds real files in a temporary folder and adds rows to a ResultList. It then runs CopyToTarget
 * or MoveToTarget with a RecordingView, which logs each screen call as one "|"-joined string. The
 * test compares that log, the TransferReport counts and the folder contents afterwards.
 * PlanTransfer is called on the same state to check that it names the same destinations and clash
 * flags that the run uses.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fileops/clash_names.h"
#include "fileops/copy_move.h"
#include "results/result_list.h"
#include "view/recording_view.h"

#include "../support/fixture.h"
#include "../support/list_rows.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;

// Expected clash names are built by concatenation. The cases below show the suffix goes before the
// last extension ("archive.tar" + S + ".gz") or at the end when there is none ("README" + S).
const std::string S(ClashSuffix);

// Everything a folder holds, as name -> bytes ("<dir>" for a folder).
std::map<std::string, std::string> Contents(const std::string& dir) {
  // A sorted map lets two listings compare equal whatever order directory_iterator yields. Only
  // one level is read; folders are marked "<dir>" and not entered.
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    out[name] = entry.is_directory() ? "<dir>" : ReadFile(entry.path().string());
  }
  return out;
}

// A ticked row for a file, as a find would add it.
int AddRow(ResultList& list, const std::string& path, bool checked = true) {
  // DupState{} gives the row a default duplicate state; the returned value is whatever AddFileRow
  // returns for the new row.
  return AddFileRow(list, path, DupState{}, checked);
}

TransferReport RunCommand(TransferKind kind, const ResultList& list, const std::string& target,
                          RecordingView& view) {
  // Choosing the command by kind lets one loop run both commands on the same setup; the stop-token
  // overloads are called directly in the stop test.
  return kind == TransferKind::Copy ? CopyToTarget(list, target, view)
                                    : MoveToTarget(list, target, view);
}

TEST(CopyToTarget, ExactScreenAndMessages) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A");
  WriteFile(dir / "src/b.txt", "B");
  // out/a.txt already exists, so a.txt clashes and lands under the clash name while "old" stays.
  WriteFile(dir / "out/a.txt", "old");
  ResultList list;
  AddRow(list, dir / "src/a.txt");
  // This unticked row names a file that is never created; it is passed over rather than failed, so
  // checked stays 2 and failed stays 0.
  AddRow(list, dir / "src/skip.txt", false);
  AddRow(list, dir / "src/b.txt");
  RecordingView view;
  TransferReport report = CopyToTarget(list, dir / "out", view);
  const std::vector<std::string> expected = {
      "caption|copy-button|复制中……",
      "enabled|copy-button|0",
      "panes-clear",
      "pane-add|开始复制：|100|noborder",
      "pane-add||-1|noborder",
      "progress-show|1",
      "progress-over|1",
      "progress-range|0|2",
      "progress-pos|0",
      "progress-pos|1",
      "progress-pos|2",
      "progress-pos|3",
      "caption|copy-button|复制到目标文件夹",
      "enabled|copy-button|1",
      "message|64|信息：|复制任务完成，共完成复制对象：2个。其中有重名的：1个。",
      "pane-text|0|复制完成。",
  };
  EXPECT_EQ(view.log, expected);
  EXPECT_EQ(report.checked, 2);
  EXPECT_EQ(report.clashes, 1);
  EXPECT_EQ(report.done, 2);
  EXPECT_EQ(report.failed, 0);
  EXPECT_EQ(ReadFile(dir / "out/a.txt"), "old");
  EXPECT_EQ(ReadFile(dir / ("out/a" + S + ".txt")), "A");
  EXPECT_EQ(ReadFile(dir / "src/a.txt"), "A");
  // The path column still shows the source after the copy.
  EXPECT_EQ(list.CellText(0, ColPath), dir / "src/a.txt");  // rows are not changed
}

// A file moved into the folder it already lies in stays as it is and counts as moved, not as a
// clash; a copy into its own folder is a copy under the clash name.
TEST(MoveToTarget, AFileAlreadyInTheTargetStaysAndCountsAsMoved) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A");
  WriteFile(dir / "src/b.txt", "B");
  ResultList list;
  AddRow(list, dir / "src/a.txt");
  AddRow(list, dir / "src/b.txt");
  // Move runs first and leaves both files where they are. Copy then finds each name taken and adds
  // one clash copy per file, giving the four entries checked below.
  for (TransferKind kind : {TransferKind::Move, TransferKind::Copy}) {
    const bool move = kind == TransferKind::Move;
    SCOPED_TRACE(move ? "move" : "copy");
    // The plan is taken before the run, so its destinations describe the folder as the run will
    // find it.
    std::vector<TransferStep> plan = PlanTransfer(list, dir / "src", kind);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].destination, move ? dir / "src/a.txt" : dir / ("src/a" + S + ".txt"));
    EXPECT_EQ(plan[0].clash, !move);
    RecordingView view;
    TransferReport report = RunCommand(kind, list, dir / "src", view);
    EXPECT_EQ(report.done, 2);
    EXPECT_EQ(report.failed, 0);
    EXPECT_EQ(report.clashes, move ? 0 : 2);
  }
  // The move left both files alone; the copy then added one clash-named copy of each.
  EXPECT_EQ(ReadFile(dir / "src/a.txt"), "A");
  EXPECT_EQ(ReadFile(dir / ("src/b" + S + ".txt")), "B");
  // 2 originals + 2 clash copies = 4; a move that made clash copies would leave more.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "src"),
                          std::filesystem::directory_iterator()),
            4);
}

TEST(MoveToTarget, ExactScreenAndMessages) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A");
  WriteFile(dir / "out/keep", "");
  ResultList list;
  AddRow(list, dir / "src/a.txt");
  RecordingView view;
  // Even with the trailing slash, the file still lands at out/a.txt.
  MoveToTarget(list, dir / "out/", view);  // a trailing slash is not doubled
  // In the move run the summary message comes before the button caption is restored; in the copy
  // run it comes after.
  const std::vector<std::string> expected = {
      "caption|move-button|移动中……",
      "enabled|move-button|0",
      "panes-clear",
      "pane-add|开始剪切：|100|noborder",
      "pane-add||-1|noborder",
      "progress-show|1",
      "progress-over|1",
      "progress-range|0|1",
      "progress-pos|0",
      "progress-pos|1",
      "message|64|信息：|移动文件任务完成，共完成移动文件：1个。其中目标文件夹中有重名的：0个。",
      "caption|move-button|剪切到目标文件夹",
      "enabled|move-button|1",
      "pane-text|0|剪切完成。",
  };
  EXPECT_EQ(view.log, expected);
  // The move removes the source.
  EXPECT_FALSE(Exists(dir / "src/a.txt"));
  EXPECT_EQ(ReadFile(dir / "out/a.txt"), "A");
  EXPECT_EQ(list.CellText(0, ColPath), dir / "src/a.txt");
}

// One table row drives both commands. landed names are relative to out/, and clashes is the
// expected report count.
struct ClashCase {
  const char* what;
  std::vector<std::string> sources;           // under src/, one ticked row each, in order
  std::map<std::string, std::string> target;  // what the target holds beforehand
  std::vector<std::string> landed;            // where each source ends up, in order
  int clashes;
};

// In "two rows of one name" the target starts empty, yet the second row clashes with where the
// first just landed. In "third clash" a.txt and the first clash name are taken, so the rows take
// numbers (2) and (3) in row order. A folder with the file's name also counts as a clash.
std::vector<ClashCase> ClashCases() {
  return {
      {"plain", {"report.doc"}, {}, {"report.doc"}, 0},
      {"report.doc", {"report.doc"}, {{"report.doc", "x"}}, {"report" + S + ".doc"}, 1},
      {"archive.tar.gz",
       {"archive.tar.gz"},
       {{"archive.tar.gz", "x"}},
       {"archive.tar" + S + ".gz"},
       1},
      {"README", {"README"}, {{"README", "x"}}, {"README" + S}, 1},
      {"two rows of one name", {"1/a.txt", "2/a.txt"}, {}, {"a.txt", "a" + S + ".txt"}, 1},
      {"third clash",
       {"1/a.txt", "2/a.txt"},
       {{"a.txt", "x"}, {"a" + S + ".txt", "y"}},
       {"a" + S + "(2).txt", "a" + S + "(3).txt"},
       2},
      {"a directory named like the file", {"a.txt"}, {{"a.txt", "<dir>"}}, {"a" + S + ".txt"}, 1},
  };
}

// Both commands, every clash case: the plan names the same places the run uses, nothing that
// was in the target changes, and each file lands whole.
TEST(TransferToTarget, ClashNamesNeverReplaceAnything) {
  for (TransferKind kind : {TransferKind::Copy, TransferKind::Move}) {
    for (const ClashCase& c : ClashCases()) {
      SCOPED_TRACE(std::string(c.what) + (kind == TransferKind::Copy ? " (copy)" : " (move)"));
      TempDir dir;
      // out is made even when the case puts nothing in it, so the target is always usable.
      std::filesystem::create_directories(dir / "out");
      for (const auto& [name, bytes] : c.target) {
        if (bytes == "<dir>") {
          std::filesystem::create_directories(dir / ("out/" + name));
        } else {
          WriteFile(dir / ("out/" + name), bytes);
        }
      }
      ResultList list;
      for (const std::string& source : c.sources) {
        WriteFile(dir / ("src/" + source), "content of " + source);
        AddRow(list, dir / ("src/" + source));
      }
      // The plan is taken on the untouched folder, so it must agree with where the run then puts
      // each file.
      std::vector<TransferStep> plan = PlanTransfer(list, dir / "out", kind);
      RecordingView view;
      TransferReport report = RunCommand(kind, list, dir / "out", view);
      EXPECT_EQ(report.clashes, c.clashes);
      EXPECT_EQ(report.failed, 0);
      ASSERT_EQ(plan.size(), c.sources.size());
      std::map<std::string, std::string> after = Contents(dir / "out");
      // Every entry present beforehand, folders included, must be unchanged.
      for (const auto& [name, bytes] : c.target)
        EXPECT_EQ(after[name], bytes) << name;
      for (size_t i = 0; i < c.sources.size(); ++i) {
        EXPECT_EQ(after[c.landed[i]], "content of " + c.sources[i]);
        EXPECT_EQ(plan[i].destination, dir / ("out/" + c.landed[i]));
        // The clash flag is expected exactly when the landed name differs from the source's base
        // name. For "1/a.txt" that base is "a.txt"; for "report.doc", rfind gives npos, +1 wraps
        // to 0, and the whole name is used.
        EXPECT_EQ(plan[i].clash, c.landed[i] != c.sources[i].substr(c.sources[i].rfind('/') + 1));
        // A copy keeps the source; a move removes it.
        EXPECT_EQ(Exists(dir / ("src/" + c.sources[i])), kind == TransferKind::Copy);
      }
      // Nothing extra lands: for "third clash", 2 old entries + 2 sources = 4.
      EXPECT_EQ(after.size(), c.target.size() + c.sources.size());
    }
  }
}

struct TargetCase {
  const char* target;  // under the temp folder; "" for an empty edit box
  const char* message;
};

TEST(TransferToTarget, UnusableTargetTouchesNothing) {
  // The empty box has its own message. A regular file, and a path below one, are reported the same
  // as a missing folder.
  const TargetCase cases[] = {{"", "请设置目标目录！"},
                              {"missing", "目标目录不存在！"},
                              {"a-file", "目标目录不存在！"},
                              {"a-file/sub", "目标目录不存在！"}};
  for (TransferKind kind : {TransferKind::Copy, TransferKind::Move}) {
    for (const TargetCase& c : cases) {
      SCOPED_TRACE(c.target);
      TempDir dir;
      WriteFile(dir / "src/a.txt", "A");
      WriteFile(dir / "a-file", "F");
      ResultList list;
      AddRow(list, dir / "src/a.txt");
      RecordingView view;
      // An empty box stays empty instead of becoming dir / "", which would name the usable temp
      // folder.
      const std::string target = std::string(c.target).empty() ? "" : dir / c.target;
      TransferReport report = RunCommand(kind, list, target, view);
      const std::string pane = kind == TransferKind::Copy ? "复制完成。" : "剪切完成。";
      // With an unusable target, only the message and the final pane text appear: no button, pane
      // or progress calls.
      EXPECT_EQ(view.log, (std::vector<std::string>{"message|64|信息：|" + std::string(c.message),
                                                    "pane-text|0|" + pane}));
      EXPECT_FALSE(report.ran);
      EXPECT_EQ(ReadFile(dir / "src/a.txt"), "A");
      EXPECT_EQ(ReadFile(dir / "a-file"), "F");
      // The temp folder still holds only src and a-file.
      EXPECT_EQ(Contents(dir.path()).size(), 2u);
      // TargetProblem gives the same text the commands show.
      EXPECT_EQ(TargetProblem(target), std::optional<std::string>(c.message));
    }
  }
}

TEST(TransferToTarget, FailuresAreCountedAndNamed) {
  TempDir dir;
  WriteFile(dir / "src/gone.txt", "G");
  WriteFile(dir / "src/b.txt", "B");
  WriteFile(dir / "elsewhere", "secret");
  std::filesystem::create_directories(dir / "out");
  ResultList list;
  AddRow(list, dir / "src/gone.txt");
  AddRow(list, dir / "src/b.txt");
  // The row is added before link.txt exists. After the unlink and symlink, gone.txt is missing and
  // link.txt is a symbolic link, which fails as NotRegular, so "secret" never reaches out.
  AddRow(list, dir / "src/link.txt");
  ::unlink((dir / "src/gone.txt").c_str());  // vanished after the find
  ::symlink((dir / "elsewhere").c_str(), (dir / "src/link.txt").c_str());
  RecordingView view;
  TransferReport report = CopyToTarget(list, dir / "out", view);
  // When failures are nonzero, their count is appended to the summary; the zero-failure summaries
  // above lack that clause.
  EXPECT_EQ(view.Messages().back(),
            "复制任务完成，共完成复制对象：1个。其中有重名的：0个。另有2个未能复制。");
  EXPECT_EQ(report.done, 1);
  ASSERT_EQ(report.failures.size(), 2u);
  EXPECT_EQ(report.failures[0].path, dir / "src/gone.txt");
  EXPECT_EQ(report.failures[0].error, ENOENT);
  EXPECT_EQ(FailureText(report.failures[0]), "文件不存在");
  EXPECT_EQ(report.failures[1].path, dir / "src/link.txt");
  // Only b.txt arrived; neither failed row left anything in out.
  EXPECT_EQ(Contents(dir / "out"), (std::map<std::string, std::string>{{"b.txt", "B"}}));

  // This plan is taken after the run, so b.txt is now in out and is planned under its clash name.
  // A failed step has an empty destination.
  std::vector<TransferStep> plan = PlanTransfer(list, dir / "out", TransferKind::Copy);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].failure.error, ENOENT);
  EXPECT_TRUE(plan[0].destination.empty());
  EXPECT_TRUE(plan[1].clash);  // b.txt is in the target now
  EXPECT_EQ(plan[1].destination, dir / ("out/b" + S + ".txt"));
  EXPECT_EQ(plan[2].failure.reason, FailureReason::NotRegular);
}

// Moving the same rows a second time: every name is in the target, every source is gone.
TEST(MoveToTarget, SecondRunCountsClashesAndFailsWithoutHarm) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A");
  WriteFile(dir / "src/b.txt", "B");
  std::filesystem::create_directories(dir / "out");
  ResultList list;
  AddRow(list, dir / "src/a.txt");
  AddRow(list, dir / "src/b.txt");
  RecordingView first;
  // The first move empties src, so on the second run every source is missing. Those rows count as
  // failures, not clashes, though both names are in out.
  MoveToTarget(list, dir / "out", first);
  RecordingView second;
  TransferReport report = MoveToTarget(list, dir / "out", second);
  EXPECT_EQ(
      second.Messages().back(),
      "移动文件任务完成，共完成移动文件：0个。其中目标文件夹中有重名的：0个。另有2个未能移动。");
  EXPECT_EQ(report.failed, 2);
  EXPECT_EQ(Contents(dir / "out"),
            (std::map<std::string, std::string>{{"a.txt", "A"}, {"b.txt", "B"}}));
}

TEST(TransferToTarget, NoTickedRows) {
  TempDir dir;
  std::filesystem::create_directories(dir / "out");
  WriteFile(dir / "src/a.txt", "A");
  ResultList list;
  AddRow(list, dir / "src/a.txt", false);
  for (TransferKind kind : {TransferKind::Copy, TransferKind::Move}) {
    RecordingView view;
    RunCommand(kind, list, dir / "out", view);
    // Even with nothing ticked, the range is set to 0..0 and a zero-count summary is shown.
    EXPECT_EQ(view.LinesStartingWith("progress-range"),
              std::vector<std::string>{"progress-range|0|0"});
    EXPECT_EQ(view.Messages().back(),
              kind == TransferKind::Copy
                  ? "复制任务完成，共完成复制对象：0个。其中有重名的：0个。"
                  : "移动文件任务完成，共完成移动文件：0个。其中目标文件夹中有重名的：0个。");
  }
  EXPECT_TRUE(Contents(dir / "out").empty());
  EXPECT_TRUE(Exists(dir / "src/a.txt"));
}

TEST(TransferToTarget, NameThatIsNotUtf8) {
  TempDir dir;
  // The name holds raw bytes that are not valid UTF-8; the clash name is built from them
  // unchanged.
  const std::string name = "r\xe9sum\xe9.doc";
  WriteFile(dir / ("src/" + name), "R");
  WriteFile(dir / ("out/" + name), "old");
  ResultList list;
  AddRow(list, dir / ("src/" + name));
  RecordingView view;
  TransferReport report = MoveToTarget(list, dir / "out", view);
  EXPECT_EQ(report.clashes, 1);
  EXPECT_EQ(ReadFile(dir / ("out/r\xe9sum\xe9" + S + ".doc")), "R");
  EXPECT_EQ(ReadFile(dir / ("out/" + name)), "old");
}

TEST(CopyToTarget, KeepsTheModificationTime) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A");
  // The first entry sets the access time and the second the modification time; only the second is
  // checked.
  const struct timespec times[2] = {{1000000000, 0}, {1234567890, 250000000}};
  ::utimensat(AT_FDCWD, (dir / "src/a.txt").c_str(), times, 0);
  std::filesystem::create_directories(dir / "out");
  ResultList list;
  AddRow(list, dir / "src/a.txt");
  RecordingView view;
  CopyToTarget(list, dir / "out", view);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out/a.txt").c_str(), &st), 0);
  // The copy keeps the modification time to the nanosecond, not only to the second.
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
}

// A stop request ends a run between files: nothing more is copied or moved, and the summary
// counts what was handled so far.
TEST(CopyToTarget, AStopEndsTheRunWithTheCountsSoFar) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A");
  WriteFile(dir / "src/b.txt", "B");
  std::filesystem::create_directories(dir / "out");
  ResultList list;
  AddRow(list, dir / "src/a.txt");
  AddRow(list, dir / "src/b.txt");
  std::stop_source stop;
  // The stop is requested before either run starts, so each run ends before its first file; one
  // source serves both kinds.
  stop.request_stop();
  for (TransferKind kind : {TransferKind::Copy, TransferKind::Move}) {
    RecordingView view;
    const std::string target = dir / "out";
    TransferReport report = kind == TransferKind::Copy
                                ? CopyToTarget(list, target, view, stop.get_token())
                                : MoveToTarget(list, target, view, stop.get_token());
    EXPECT_TRUE(report.stopped);
    // checked counts the rows handled before the stop, here none.
    EXPECT_EQ(report.checked, 0);
    EXPECT_EQ(view.Messages().back(),
              kind == TransferKind::Copy
                  ? "任务已停止。复制任务完成，共完成复制对象：0个。其中有重名的：0个。"
                  : "任务已停止。移动文件任务完成，共完成移动文件：0个。其中目标文件夹中有重名的："
                    "0个。");
  }
  // out is empty and a.txt is still in src, so neither the copy nor the move touched a file.
  EXPECT_TRUE(Contents(dir / "out").empty());
  EXPECT_EQ(ReadFile(dir / "src/a.txt"), "A");
}

}  // namespace
}  // namespace quelvane
