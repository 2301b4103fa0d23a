/*
 * Runs the delete and row commands against real files in temporary folders, with a ResultList as
 * the found list and a RecordingView that logs each message, clipboard text, open and reveal as
 * one string. Message log entries take the form "message|code|title|text". Where a test sets
 * message_answers, the view gives those answers to the confirmations. Before deleting, the delete
 * commands check each file again, so a name that now leads to a different file is reported as
 * failed and left alone. Tests that call several commands in turn on one list depend on the disk
 * state the earlier calls leave behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fileops/delete_commands.h"
#include "fileops/row_commands.h"
#include "results/result_list.h"
#include "view/recording_view.h"

#include "../support/fixture.h"
#include "../support/list_rows.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;

// Gives a name a new file: written beside it and renamed over it, so the inode is new.
void Replace(const std::string& path, const std::string& bytes) {
  // Renaming a freshly written file over the name gives that name a new inode, which the delete
  // commands' check before deleting must notice.
  WriteFile(path + ".new", bytes);
  ::rename((path + ".new").c_str(), path.c_str());
}

// Defaults to a ticked row with no duplicate group.
int AddRow(ResultList& list, const std::string& path, DupState state = DupState::Of(DupKind::None),
           bool checked = true) {
  return AddFileRow(list, path, state, checked);
}

// Only the three ticked rows are counted. b was replaced after it was listed, so it stays and
// counts as failed, and unticked d is not touched.
TEST(DeleteCheckedFiles, DeletesOnlyTheFilesThatWereFound) {
  TempDir dir;
  for (const char* name : {"a", "b", "c", "d"})
    WriteFile(dir / name, name);
  ResultList list;
  for (const char* name : {"a", "b", "c"})
    AddRow(list, dir / name);
  AddRow(list, dir / "d", DupState::Of(DupKind::None), false);
  Replace(dir / "b", "another file under the same name");
  RecordingView view;
  DeleteReport report = DeleteCheckedFiles(list, view);
  EXPECT_EQ(view.log, (std::vector<std::string>{
                          "panes-clear", "message|49|删除文件|确定要删除列表框中选中的3项文件？",
                          "message|64|信息：|完成删除任务，共删除文件：2个。另有1个未能删除。"}));
  EXPECT_FALSE(Exists(dir / "a"));
  EXPECT_EQ(ReadFile(dir / "b"), "another file under the same name");
  EXPECT_FALSE(Exists(dir / "c"));
  EXPECT_TRUE(Exists(dir / "d"));
  EXPECT_EQ(report.deleted, 2);
  EXPECT_EQ(report.failed, 1);
  EXPECT_EQ(list.RowCount(), 4);  // rows stay
}

TEST(DeleteCheckedFiles, AllDeletedAndNothingTicked) {
  TempDir dir;
  WriteFile(dir / "a", "a");
  ResultList list;
  AddRow(list, dir / "a");
  RecordingView view;
  DeleteCheckedFiles(list, view);
  EXPECT_EQ(view.Messages().back(), "完成删除任务，共删除文件：1个。");
  // With the only row unticked, the command still asks and reports, but about 0 files.
  list.SetRowChecked(0, false);
  RecordingView none;
  DeleteReport report = DeleteCheckedFiles(list, none);
  EXPECT_EQ(none.Messages(), (std::vector<std::string>{"确定要删除列表框中选中的0项文件？",
                                                       "完成删除任务，共删除文件：0个。"}));
  EXPECT_EQ(report.listed, 0);
}

TEST(DeleteCommands, CancelDeletesNothing) {
  TempDir dir;
  WriteFile(dir / "a1", "same");
  WriteFile(dir / "a2", "same");
  ResultList list;
  AddRow(list, dir / "a1", DupState::Group(1));
  AddRow(list, dir / "a2", DupState::Group(1));
  list.SetSelectedRow(1);
  using Command = std::function<DeleteReport(const ResultList&, View&)>;
  // All three commands ask first, and a Cancel answer must stop each one after that single
  // message. Row 1 is selected so DeleteCurrentFile has a file to ask about.
  const Command commands[] = {
      [](const ResultList& l, View& v) { return DeleteCheckedFiles(l, v); },
      [](const ResultList& l, View& v) { return DeleteDuplicateFiles(l, v); },
      [](const ResultList& l, View& v) { return DeleteCurrentFile(l, v); }};
  for (const Command& command : commands) {
    RecordingView view;
    view.message_answers = {Answer::Cancel};
    DeleteReport report = command(list, view);
    EXPECT_EQ(view.Messages().size(), 1u);
    EXPECT_FALSE(report.confirmed);
  }
  EXPECT_TRUE(Exists(dir / "a1"));
  EXPECT_TRUE(Exists(dir / "a2"));
}

using Step = void (*)(const TempDir& dir);
void Nothing(const TempDir&) {}

struct DupeCase {
  const char* what;
  Step before_find;                    // how the files stand when they are found
  Step after_find;                     // what happens to them between the find and the delete
  std::vector<std::string> survivors;  // of g1..g3 (group 1: g1 kept; g2, g3 duplicates)
};

// Group 1 (g1 kept, g2 and g3 listed) is disturbed in each case; group 2 (h1 kept, h2 listed)
// is left alone and is always deleted as planned.
TEST(DeleteDuplicateFiles, ReChecksEachFileJustBeforeDeleting) {
  // When the kept file g1 is gone or is no longer exactly as listed, none of its duplicates may
  // go. A duplicate that changed, or that shares the kept file's inode, is skipped on its own. For
  // example, when g1 is removed, g2 and g3 both survive and 3 - 0 = 3 are reported as not deleted,
  // except that h2 is deleted, so that case reports 1 deleted and 2 failed.
  const DupeCase cases[] = {
      {"nothing changed", Nothing, Nothing, {"g1"}},
      {"duplicate is a hard link of the kept file when found",
       [](const TempDir& d) {
         ::unlink((d / "g2").c_str());
         ::link((d / "g1").c_str(), (d / "g2").c_str());
       },
       Nothing,
       {"g1", "g2"}},
      {"kept file removed",
       Nothing,
       [](const TempDir& d) { ::unlink((d / "g1").c_str()); },
       {"g2", "g3"}},
      {"kept file replaced by an equal copy",
       Nothing,
       [](const TempDir& d) { Replace(d / "g1", "group one"); },
       {"g1", "g2", "g3"}},
      {"kept file changed in place",
       Nothing,
       [](const TempDir& d) { WriteFile(d / "g1", "group 0ne"); },
       {"g1", "g2", "g3"}},
      {"duplicate changed, same size",
       Nothing,
       [](const TempDir& d) { WriteFile(d / "g2", "group onE"); },
       {"g1", "g2"}},
      {"duplicate grew",
       Nothing,
       [](const TempDir& d) { WriteFile(d / "g3", "group one!"); },
       {"g1", "g3"}},
      // A new link changes the kept file's change time: the kept file is no longer exactly
      // what was listed, so nothing of its group goes.
      {"duplicate replaced by a hard link of the kept file",
       Nothing,
       [](const TempDir& d) {
         ::unlink((d / "g2").c_str());
         ::link((d / "g1").c_str(), (d / "g2").c_str());
       },
       {"g1", "g2", "g3"}},
      {"duplicate replaced by a symbolic link to the kept file",
       Nothing,
       [](const TempDir& d) {
         ::unlink((d / "g3").c_str());
         ::symlink((d / "g1").c_str(), (d / "g3").c_str());
       },
       {"g1", "g3"}},
  };
  // Each case starts from a fresh folder, so the cases do not affect one another.
  for (const DupeCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const char* name : {"g1", "g2", "g3"})
      WriteFile(dir / name, "group one");
    for (const char* name : {"h1", "h2"})
      WriteFile(dir / name, "group two");
    WriteFile(dir / "single", "alone");
    c.before_find(dir);
    ResultList list;
    for (const char* name : {"g1", "g2", "g3"})
      AddRow(list, dir / name, DupState::Group(1));
    AddRow(list, dir / "single", DupState::Of(DupKind::None));
    for (const char* name : {"h1", "h2"})
      AddRow(list, dir / name, DupState::Group(2));
    c.after_find(dir);
    RecordingView view;
    DeleteReport report = DeleteDuplicateFiles(list, view);
    ASSERT_EQ(view.log.size(), 2u);
    EXPECT_EQ(view.log[0],
              "message|33|信息：|您确认要删除3个重复的文件吗？删除后您可以重新查找确认已删除。");
    // The duplicates listed are g2, g3 and h2, so the confirmation always says 3, and each one not
    // deleted counts as a failure.
    int skipped = 3 - report.deleted;
    EXPECT_EQ(view.log[1], skipped == 0
                               ? "message|64|信息：|删除成功！"
                               : "message|64|信息：|已删除" + std::to_string(report.deleted) +
                                     "个重复文件。另有" + std::to_string(skipped) +
                                     "个未能删除。");
    EXPECT_EQ(report.failed, skipped);
    std::vector<std::string> present;
    for (const char* name : {"g1", "g2", "g3"}) {
      if (Exists(dir / name)) present.push_back(name);
    }
    EXPECT_EQ(present, c.survivors);
    EXPECT_TRUE(Exists(dir / "h1"));
    EXPECT_FALSE(Exists(dir / "h2"));
    EXPECT_TRUE(Exists(dir / "single"));
  }
}

// A stop request (Ctrl-C in the tool, closing the window) ends a run between files; the summary
// gives what was done, and never claims success for files still there.
TEST(DeleteCommands, AStopEndsTheRunAndTheSummarySaysWhatWasDone) {
  // With stop already requested, neither command deletes anything. The one view collects both
  // runs, so back() is the message from the later call.
  TempDir dir;
  for (const char* name : {"a1", "a2", "a3"})
    WriteFile(dir / name, "same");
  ResultList list;
  for (const char* name : {"a1", "a2", "a3"})
    AddRow(list, dir / name, DupState::Group(1));
  std::stop_source stop;
  stop.request_stop();
  RecordingView view;
  DeleteReport dupes = DeleteDuplicateFiles(list, view, stop.get_token());
  EXPECT_TRUE(dupes.stopped);
  EXPECT_EQ(dupes.deleted, 0);
  EXPECT_EQ(view.Messages().back(), "任务已停止。已删除0个重复文件。");
  DeleteReport checked = DeleteCheckedFiles(list, view, stop.get_token());
  EXPECT_TRUE(checked.stopped);
  EXPECT_EQ(view.Messages().back(), "任务已停止。完成删除任务，共删除文件：0个。");
  for (const char* name : {"a1", "a2", "a3"})
    EXPECT_TRUE(Exists(dir / name)) << name;
}

// The same file listed as the kept one of a group and as a duplicate of another is never
// deleted: each deletion must leave a copy that stays.
TEST(DeleteDuplicateFiles, AKeptFileIsNeverDeletedElsewhere) {
  // x is kept in group 1 and listed as a duplicate in group 2, and y the other way round. Deleting
  // either one would remove a kept copy, so neither is deleted.
  TempDir dir;
  for (const char* name : {"x", "y"})
    WriteFile(dir / name, "same");
  ResultList list;
  AddRow(list, dir / "x", DupState::Group(1));
  AddRow(list, dir / "y", DupState::Group(1));
  AddRow(list, dir / "y", DupState::Group(2));
  AddRow(list, dir / "x", DupState::Group(2));
  RecordingView view;
  DeleteReport report = DeleteDuplicateFiles(list, view);
  EXPECT_EQ(report.deleted, 0);
  EXPECT_TRUE(Exists(dir / "x"));
  EXPECT_TRUE(Exists(dir / "y"));
}

// A Candidate row is not in a group, so the count is 0 and the success message is still shown.
TEST(DeleteDuplicateFiles, NoGroupsAsksAboutNothing) {
  TempDir dir;
  WriteFile(dir / "a", "a");
  ResultList list;
  AddRow(list, dir / "a", DupState::Of(DupKind::Candidate));
  RecordingView view;
  DeleteDuplicateFiles(list, view);
  EXPECT_EQ(view.Messages(),
            (std::vector<std::string>{
                "您确认要删除0个重复的文件吗？删除后您可以重新查找确认已删除。", "删除成功！"}));
  EXPECT_TRUE(Exists(dir / "a"));
}

// Without a selected row, the command shows the empty-selection message and does nothing more.
TEST(DeleteCurrentFile, AsksByNameDeletesByPath) {
  TempDir dir;
  WriteFile(dir / "a.txt", "a");
  WriteFile(dir / "b.txt", "b");
  ResultList list;
  AddRow(list, dir / "a.txt");
  AddRow(list, dir / "b.txt");
  RecordingView nothing;
  DeleteCurrentFile(list, nothing);
  EXPECT_EQ(nothing.log,
            std::vector<std::string>{"message|64|信息：|选中项内容为空，无法执行删除命令！"});

  list.SetSelectedRow(1);
  RecordingView view;
  DeleteReport report = DeleteCurrentFile(list, view);
  EXPECT_EQ(view.log, std::vector<std::string>{"message|49|信息：|确定要删除文件：  b.txt"});
  EXPECT_EQ(report.deleted, 1);
  EXPECT_FALSE(Exists(dir / "b.txt"));
  EXPECT_TRUE(Exists(dir / "a.txt"));

  // Deleting the now-missing file again is reported by name as a failure.
  RecordingView again;  // the file is gone now
  report = DeleteCurrentFile(list, again);
  EXPECT_EQ(again.Messages().back(), "删除失败：b.txt");
  EXPECT_EQ(report.failed, 1);

  list.SetSelectedRow(0);
  // The name now leads to a new inode, so the check before deleting refuses it and the new
  // contents stay.
  Replace(dir / "a.txt", "not the file that was found");
  RecordingView replaced;
  DeleteCurrentFile(list, replaced);
  EXPECT_EQ(replaced.Messages().back(), "删除失败：a.txt");
  EXPECT_EQ(ReadFile(dir / "a.txt"), "not the file that was found");
}

TEST(RowCommands, EmptySelectionMessages) {
  ResultList list;
  RowData data;
  // The row has a path but no name cell, and that is enough for every command to treat it as
  // empty.
  data.cells[ColPath] = "/no/name";  // a row without a name counts as empty
  list.AppendRow(data);
  using Command = void (*)(const ResultList&, View&);
  const std::pair<Command, const char*> cases[] = {
      {&CopyCurrentRow, "选中项内容为空，无法执行复制本行命令！"},
      {&CopyCurrentName, "选中项内容为空，无法执行复制文件名命令！"},
      {&CopyCurrentPath, "选中项内容为空，无法执行复制路径命令！"},
      {&OpenCurrentFolder, "选中项内容为空，无法执行打开所在文件夹命令！"}};
  // No selection and a selected row with no name both give the same message for each command.
  for (std::optional<int> selected : {std::optional<int>(), std::optional<int>(0)}) {
    list.SetSelectedRow(selected);
    for (const auto& [command, message] : cases) {
      RecordingView view;
      command(list, view);
      EXPECT_EQ(view.log, std::vector<std::string>{"message|64|信息：|" + std::string(message)});
    }
  }
}

TEST(RowCommands, ClipboardOpenAndReveal) {
  TempDir dir;
  WriteFile(dir / "a b.txt", "a");
  ResultList list;
  AddRow(list, dir / "x\xff.txt");
  AddRow(list, dir / "a b.txt");
  list.SetCellText(1, ColSize, "1 B");
  list.SetSelectedRow(1);
  RecordingView view;
  CopyCurrentRow(list, view);
  CopyCurrentName(list, view);
  CopyCurrentPath(list, view);
  OpenCurrentFile(list, view);
  OpenCurrentFolder(list, view);
  // The row copy is the row's cells joined by spaces, and the name and path copies are single
  // cells. Open and reveal receive the full path.
  EXPECT_EQ(view.log,
            (std::vector<std::string>{"clipboard|2 a b.txt " + (dir / "a b.txt") + " 1 B  ",
                                      "clipboard|a b.txt", "clipboard|" + (dir / "a b.txt"),
                                      "open|" + (dir / "a b.txt"), "reveal|" + (dir / "a b.txt")}));

  list.SetSelectedRow(0);  // its file is not there, and its name is not UTF-8
  RecordingView gone;
  OpenCurrentFile(list, gone);
  CopyCurrentName(list, gone);
  // Opening a missing file gives a message rather than an open entry. The copied name has the
  // invalid byte replaced, so the clipboard gets valid text.
  EXPECT_EQ(gone.log,
            (std::vector<std::string>{"message|64|信息：|该文件已不存在，是否移动了该文件？",
                                      "clipboard|x\xEF\xBF\xBD.txt"}));

  list.SetSelectedRow(std::nullopt);
  RecordingView beside;
  // Unlike the copy commands, opening with no selection logs nothing at all.
  OpenCurrentFile(list, beside);
  EXPECT_TRUE(beside.log.empty());
}

}  // namespace
}  // namespace quelvane
