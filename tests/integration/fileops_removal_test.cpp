// The commands that remove or move files, with a keep rule and protected folders: nothing under
// a protected folder goes, a ticked duplicate goes only while it equals a copy of its group that
// stays, and a group ticked whole is said before it goes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/fixture.h"
#include "../support/list_rows.h"
#include "fileops/copy_move.h"
#include "fileops/delete_commands.h"
#include "fileops/keep_rules.h"
#include "fileops/row_commands.h"
#include "view/recording_view.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;
using V = std::vector<std::string>;

// Group 1: keep/a (protected), b, c; group 2: d, e with e's bytes changed in place before the
// list was made, so it is still the listed file but no copy of d; f is in no group.
class RemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    WriteFile(m_dir / "keep/a", "group one");
    WriteFile(m_dir / "b", "group one");
    WriteFile(m_dir / "c", "group one");
    WriteFile(m_dir / "d", "group two");
    WriteFile(m_dir / "e", "group 2!!");
    WriteFile(m_dir / "f", "alone");
    std::filesystem::create_directories(m_dir / "out");
    m_list.SetSearchRoot(m_dir.path());
    for (const char* name : {"keep/a", "b", "c"})
      AddFileRow(m_list, m_dir / name, DupState::Group(1), true);
    for (const char* name : {"d", "e"})
      AddFileRow(m_list, m_dir / name, DupState::Group(2), false);
    AddFileRow(m_list, m_dir / "f", DupState::Of(DupKind::None), false);
    m_choices.protected_folders = {m_dir / "keep"};
  }
  bool Here(const char* name) const { return Exists(m_dir / name); }

  TempDir m_dir;
  ResultList m_list;
  KeptChoices m_choices;
};

TEST_F(RemovalTest, DeleteCheckedPassesOverProtectedFilesAndEmptiesNoGroupUnsaid) {
  m_list.SetRowChecked(4, true);  // e: its group keeps d, whose bytes it does not hold
  RecordingView view;
  DeleteReport report = DeleteCheckedFiles(m_list, view, {}, m_choices);
  EXPECT_EQ(view.Messages(), (V{"确定要删除列表框中选中的4项文件？",
                                "完成删除任务，共删除文件：2个。另有1个未能删除。"
                                "其中受保护的文件：1个。"}));
  EXPECT_TRUE(Here("keep/a"));
  EXPECT_FALSE(Here("b"));
  EXPECT_FALSE(Here("c"));
  EXPECT_TRUE(Here("e"));
  EXPECT_EQ(report.protected_files, 1);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].reason, FailureReason::ContentDiffers);
}

TEST_F(RemovalTest, AGroupTickedWholeIsSaidAndGoesWithoutAProtectedFolder) {
  m_list.SetRowChecked(3, true);
  m_list.SetRowChecked(4, true);
  RecordingView view;
  DeleteCheckedFiles(m_list, view, {}, KeptChoices{});
  EXPECT_EQ(view.Messages(),
            (V{"确定要删除列表框中选中的5项文件？其中2组重复文件将一个不留。",
               "完成删除任务，共删除文件：5个。"}));
  for (const char* name : {"keep/a", "b", "c", "d", "e"})
    EXPECT_FALSE(Here(name)) << name;
}

TEST_F(RemovalTest, MoveLeavesProtectedFilesAndUnequalDuplicatesWhereTheyAre) {
  m_list.SetRowChecked(0, true);
  m_list.SetRowChecked(1, true);
  m_list.SetRowChecked(2, false);
  m_list.SetRowChecked(4, true);
  m_list.SetRowChecked(5, true);
  // The plan says what the move will do: the protected file stays, e is compared with d.
  const std::vector<TransferStep> plan =
      PlanTransfer(m_list, m_dir / "out", TransferKind::Move, m_choices);
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_TRUE(plan[0].is_protected);
  EXPECT_TRUE(plan[0].destination.empty());
  EXPECT_EQ(plan[1].destination, m_dir / "out/b");
  EXPECT_EQ(plan[1].stays, m_dir / "keep/a");
  EXPECT_EQ(plan[2].stays, m_dir / "d");
  EXPECT_TRUE(plan[3].stays.empty());
  RecordingView view;
  TransferReport report = MoveToTarget(m_list, m_dir / "out", view, {}, m_choices);
  EXPECT_EQ(view.Messages(), (V{"移动文件任务完成，共完成移动文件：2个。其中目标文件夹中有重名的："
                                "0个。另有1个未能移动。其中受保护的文件：1个。"}));
  EXPECT_TRUE(Here("keep/a"));
  EXPECT_TRUE(Here("out/b"));
  EXPECT_TRUE(Here("e"));
  EXPECT_TRUE(Here("out/f"));
  EXPECT_EQ(report.protected_files, 1);
  // A copy takes protected files like any other.
  RecordingView copy;
  EXPECT_EQ(CopyToTarget(m_list, m_dir / "out", copy).done, 2);
  EXPECT_TRUE(Here("out/a"));
}

// Delete-duplicates keeps what the rule picks, and every protected file of a group.
TEST_F(RemovalTest, DeleteDuplicatesFollowsTheRule) {
  ASSERT_TRUE(SetModified(m_dir / "b", 2000000000));
  ASSERT_TRUE(SetModified(m_dir / "d", 2000000000));
  m_list.ClearRows();
  for (const char* name : {"keep/a", "b", "c"})
    AddFileRow(m_list, m_dir / name, DupState::Group(1), false);
  WriteFile(m_dir / "e", "group two");  // now a true copy of d
  for (const char* name : {"d", "e"})
    AddFileRow(m_list, m_dir / name, DupState::Group(2), false);
  KeptChoices newest = m_choices;
  newest.rule = KeepRule::Newest;
  RecordingView view;
  DeleteReport report = DeleteDuplicateFiles(m_list, view, {}, newest);
  EXPECT_EQ(view.Messages(),
            (V{"您确认要删除3个重复的文件吗？删除后您可以重新查找确认已删除。", "删除成功！"}));
  EXPECT_EQ(report.deleted, 3);
  EXPECT_TRUE(Here("keep/a"));  // protected: stays, and b and c are its duplicates
  EXPECT_FALSE(Here("b"));
  EXPECT_FALSE(Here("c"));
  EXPECT_TRUE(Here("d"));  // the newest of its group
  EXPECT_FALSE(Here("e"));
}

TEST_F(RemovalTest, TheRowMenusDeleteNeverTakesAProtectedFile) {
  m_list.SetSelectedRow(0);
  RecordingView view;
  DeleteReport report = DeleteCurrentFile(m_list, view, m_choices);
  EXPECT_EQ(view.Messages(), (V{"确定要删除文件：  a", "删除失败：a。其中受保护的文件：1个。"}));
  EXPECT_TRUE(Here("keep/a"));
  EXPECT_EQ(report.deleted, 0);
  m_list.SetSelectedRow(4);  // e differs from d, the copy its group keeps
  RecordingView second;
  DeleteCurrentFile(m_list, second, m_choices);
  EXPECT_EQ(second.Messages().back(), "删除失败：e");
  EXPECT_TRUE(Here("e"));
}

// Ticks by rule, then the existing commands act on exactly the duplicates; when the copy the
// rule keeps changed after the search, no duplicate of it goes.
TEST(TickByRule, TheExistingCommandsThenActOnTheDuplicates) {
  enum class Command { DeleteChecked, Move, Copy };
  for (bool kept_changed : {false, true}) {
    for (Command command : {Command::DeleteChecked, Command::Move, Command::Copy}) {
      SCOPED_TRACE(std::to_string(kept_changed) + "/" + std::to_string(static_cast<int>(command)));
      TempDir dir;
      for (const char* name : {"long/path/p", "q", "r"})
        WriteFile(dir / ("src/" + std::string(name)), "copies");
      WriteFile(dir / "src/lone", "alone");
      std::filesystem::create_directories(dir / "out");
      ResultList list;
      list.SetSearchRoot(dir / "src");
      for (const char* name : {"long/path/p", "q", "r"})
        AddFileRow(list, dir / ("src/" + std::string(name)), DupState::Group(1), false);
      AddFileRow(list, dir / "src/lone", DupState::Of(DupKind::None), true);
      TickByRule(list, PlanKeep(list, KeepRule::LongestPath, ProtectedFolders()));
      EXPECT_EQ(PlanDeleteChecked(list).size(), 2u);
      if (kept_changed) WriteFile(dir / "src/long/path/p", "edited");
      RecordingView view;
      int done = 0;
      if (command == Command::DeleteChecked) done = DeleteCheckedFiles(list, view).deleted;
      if (command == Command::Move) done = MoveToTarget(list, dir / "out", view).done;
      if (command == Command::Copy) done = CopyToTarget(list, dir / "out", view).done;
      const bool copies_went = command != Command::Copy && !kept_changed;
      EXPECT_EQ(done, command == Command::Copy || !kept_changed ? 2 : 0);
      EXPECT_TRUE(Exists(dir / "src/long/path/p"));
      EXPECT_TRUE(Exists(dir / "src/lone"));
      EXPECT_EQ(Exists(dir / "src/q"), !copies_went);
      EXPECT_EQ(Exists(dir / "src/r"), !copies_went);
      EXPECT_EQ(Exists(dir / "out/q"), command != Command::DeleteChecked &&
                                           (command == Command::Copy || !kept_changed));
    }
  }
}

// Several ticked names of one file: each is handled. The first step changes the file's change
// time and link count; the command takes those facts, and only those, for the later names.
TEST(HardLinkedNames, EveryTickedNameOfOneFileIsHandled) {
  enum class Command { DeleteChecked, Move, Copy, DeleteDuplicates };
  for (Command command :
       {Command::DeleteChecked, Command::Move, Command::Copy, Command::DeleteDuplicates}) {
    SCOPED_TRACE(static_cast<int>(command));
    TempDir dir;
    WriteFile(dir / "src/kept", "linked bytes");
    WriteFile(dir / "src/x", "linked bytes");
    ASSERT_EQ(::link((dir / "src/x").c_str(), (dir / "src/y").c_str()), 0);
    ASSERT_EQ(::link((dir / "src/x").c_str(), (dir / "src/z").c_str()), 0);
    std::filesystem::create_directories(dir / "out");
    ResultList list;
    list.SetSearchRoot(dir / "src");
    AddFileRow(list, dir / "src/kept", DupState::Group(1), false);
    for (const char* name : {"x", "y", "z"})
      AddFileRow(list, dir / ("src/" + std::string(name)), DupState::Group(1), true);
    RecordingView view;
    int done = 0;
    size_t failures = 0;
    if (command == Command::DeleteChecked || command == Command::DeleteDuplicates) {
      DeleteReport r = command == Command::DeleteChecked ? DeleteCheckedFiles(list, view)
                                                         : DeleteDuplicateFiles(list, view);
      done = r.deleted;
      failures = r.failures.size();
    } else {
      TransferReport r = command == Command::Move ? MoveToTarget(list, dir / "out", view)
                                                  : CopyToTarget(list, dir / "out", view);
      done = r.done;
      failures = r.failures.size();
    }
    EXPECT_EQ(done, 3);
    EXPECT_EQ(failures, 0u);
    EXPECT_TRUE(Exists(dir / "src/kept"));
    for (const char* name : {"x", "y", "z"}) {
      EXPECT_EQ(Exists(dir / ("src/" + std::string(name))), command == Command::Copy) << name;
      const bool landed = command == Command::Move || command == Command::Copy;
      EXPECT_EQ(Exists(dir / ("out/" + std::string(name))), landed) << name;
    }
  }
}

// What a command's own step left stands for the listed file; any other change still does not.
TEST(HardLinkedNames, OnlyTheCommandsOwnStepIsAccepted) {
  TempDir dir;
  WriteFile(dir / "x", "bytes");
  ASSERT_EQ(::link((dir / "x").c_str(), (dir / "y").c_str()), 0);
  const FileFacts listed = *FactsOfPath(dir / "y");
  FolderCache sources(dir.path());
  ASSERT_TRUE(DeleteListedFile(sources, dir / "x", listed).ok());
  const FileFacts after = *FactsOfPath(dir / "y");
  EXPECT_FALSE(SameFile(listed, after));  // the unlink moved its change time
  EXPECT_TRUE(sources.IsListedFile(listed, after));
  FolderCache other(dir.path());
  EXPECT_FALSE(other.IsListedFile(listed, after));  // another command saw no such step
  ::chmod((dir / "y").c_str(), 0600);                // a change of someone else's
  EXPECT_FALSE(sources.IsListedFile(listed, *FactsOfPath(dir / "y")));
  EXPECT_FALSE(DeleteListedFile(sources, dir / "y", listed).ok());
  EXPECT_TRUE(Exists(dir / "y"));
}

}  // namespace
}  // namespace quelvane
