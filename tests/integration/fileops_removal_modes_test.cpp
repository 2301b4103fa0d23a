// The delete commands in each removal mode: what they ask and say, what becomes of the files,
// and that a removal to the trash can be put back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "../support/fixture.h"
#include "../support/list_rows.h"
#include "../support/trash_home.h"
#include "fileops/delete_commands.h"
#include "fileops/row_commands.h"
#include "fileops/trash_undo.h"
#include "view/recording_view.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;
using V = std::vector<std::string>;

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A group of three copies (a is kept by the first rule) and a file of its own.
class RemovalModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a", "b", "c"})
      WriteFile(m_home / ("files/" + std::string(name)), "the same bytes");
    WriteFile(m_home / "files/lone", "alone");
    m_list.SetSearchRoot(m_home / "files");
    for (const char* name : {"a", "b", "c"})
      AddFileRow(m_list, m_home / ("files/" + std::string(name)), DupState::Group(1), false);
    AddFileRow(m_list, m_home / "files/lone", DupState::Of(DupKind::None), false);
  }
  KeptChoices Mode(RemovalMode mode) const {
    KeptChoices choices;
    choices.mode = mode;
    return choices;
  }
  bool Here(const char* name) const { return Exists(m_home / ("files/" + std::string(name))); }

  TrashHome m_home;
  ResultList m_list;
};

TEST_F(RemovalModesTest, TickedFilesGoToTheTrashAndComeBack) {
  m_list.SetRowChecked(1, true);
  m_list.SetRowChecked(3, true);
  RecordingView view;
  DeleteReport report = DeleteCheckedFiles(m_list, view, {}, Mode(RemovalMode::Trash));
  EXPECT_EQ(view.Messages(), (V{"确定要将列表框中选中的2项文件移到回收站？",
                                "完成移到回收站任务，共移到回收站：2个。"}));
  EXPECT_FALSE(Here("b"));
  EXPECT_FALSE(Here("lone"));
  EXPECT_TRUE(Exists(m_home.Trash() + "/files/lone"));
  EXPECT_EQ(report.finished.size(), 2u);
  EXPECT_EQ(PendingUndo(), 2);

  RecordingView undo;
  UndoReport back = UndoLastTrash(undo);
  EXPECT_EQ(back.restored, 2);
  EXPECT_EQ(undo.Messages().back(), "完成撤销，共恢复文件：2个。");
  EXPECT_EQ(ReadFile(m_home / "files/lone"), "alone");
  EXPECT_TRUE(Here("b"));
  EXPECT_EQ(PendingUndo(), 0);
}

// The record is of the last removal to the trash only.
TEST_F(RemovalModesTest, DuplicatesGoToTheTrashAndALaterRemovalReplacesTheRecord) {
  RecordingView view;
  DeleteDuplicateFiles(m_list, view, {}, Mode(RemovalMode::Trash));
  EXPECT_EQ(view.Messages(), (V{"您确认要将2个重复的文件移到回收站吗？",
                                "完成移到回收站任务，共移到回收站：2个。"}));
  EXPECT_TRUE(Here("a"));
  EXPECT_FALSE(Here("b"));
  EXPECT_EQ(PendingUndo(), 2);
  m_list.SetRowChecked(3, true);
  RecordingView later;
  DeleteCheckedFiles(m_list, later, {}, Mode(RemovalMode::Trash));
  EXPECT_EQ(PendingUndo(), 1);
  // A permanent delete leaves the record alone. Here it refuses, too: the copies that would
  // stay for a are in the trash, so a is the last one.
  m_list.SetRowChecked(3, false);
  m_list.SetRowChecked(0, true);
  RecordingView gone;
  DeleteCheckedFiles(m_list, gone, {}, Mode(RemovalMode::Permanent));
  EXPECT_EQ(gone.Messages().back(), "完成删除任务，共删除文件：0个。另有1个未能删除。");
  EXPECT_TRUE(Here("a"));
  EXPECT_EQ(PendingUndo(), 1);
}

TEST_F(RemovalModesTest, DuplicatesBecomeHardLinksToTheKeptFile) {
  RecordingView view;
  DeleteReport report = DeleteDuplicateFiles(m_list, view, {}, Mode(RemovalMode::HardLink));
  ASSERT_EQ(view.Messages().size(), 2u);
  EXPECT_TRUE(view.Messages()[0].starts_with("您确认要将2个重复的文件替换为指向保留文件的硬链接吗？"));
  EXPECT_EQ(view.Messages()[1], "完成硬链接替换任务，共替换文件：2个。");
  for (const char* name : {"b", "c"}) {
    EXPECT_EQ(InodeOf(m_home / ("files/" + std::string(name))), InodeOf(m_home / "files/a"));
  }
  EXPECT_EQ(ReadFile(m_home / "files/c"), "the same bytes");
  EXPECT_TRUE(report.finished.empty());  // every name stays: no row is done
  EXPECT_EQ(PendingUndo(), 0);
}

// A file system that cannot share blocks fails each duplicate and changes nothing.
TEST_F(RemovalModesTest, SharedBlocksWhereTheFileSystemCannotShareFailEachFile) {
  const ino_t before = InodeOf(m_home / "files/b");
  RecordingView view;
  DeleteReport report = DeleteDuplicateFiles(m_list, view, {}, Mode(RemovalMode::SharedBlocks));
  if (report.deleted > 0) GTEST_SKIP() << "this folder's file system shares blocks";
  EXPECT_EQ(view.Messages(), (V{"您确认要让2个重复的文件与保留的文件共享数据块吗？",
                                "完成共享数据块任务，共处理文件：0个。另有2个未能共享数据块。"}));
  EXPECT_EQ(report.failed, 2);
  EXPECT_EQ(InodeOf(m_home / "files/b"), before);
}

// The modes that keep every name need the copy each file is made one with: the commands on
// ticked or selected files refuse them, and touch nothing.
TEST_F(RemovalModesTest, TheLinkModesAreOnlyForDuplicates) {
  m_list.SetRowChecked(1, true);
  m_list.SetSelectedRow(1);
  for (RemovalMode mode : {RemovalMode::HardLink, RemovalMode::SharedBlocks}) {
    RecordingView checked;
    DeleteCheckedFiles(m_list, checked, {}, Mode(mode));
    RecordingView row;
    DeleteCurrentFile(m_list, row, Mode(mode));
    const std::string refusal =
        "“" + std::string(RemovalModeCaption(mode)) + "”只用于“一键删除重复文件”。";
    EXPECT_EQ(checked.Messages(), V{refusal});
    EXPECT_EQ(row.Messages(), V{refusal});
  }
  EXPECT_TRUE(Here("b"));
  RecordingView trash;
  DeleteCurrentFile(m_list, trash, Mode(RemovalMode::Trash));
  EXPECT_EQ(trash.Messages(), V{"确定要将文件移到回收站：  b"});
  EXPECT_FALSE(Here("b"));
  EXPECT_EQ(PendingUndo(), 1);
}

// Rows a stopped search left "未完成" belong to no group: no command that acts on groups
// touches them, whatever the mode.
TEST_F(RemovalModesTest, UnfinishedRowsAreNeverRemovedOrLinked) {
  for (int row = 0; row < 3; ++row)
    m_list.SetDupState(row, DupState::Of(DupKind::Unfinished));
  for (RemovalMode mode : AllRemovalModes()) {
    RecordingView view;
    DeleteReport report = DeleteDuplicateFiles(m_list, view, {}, Mode(mode));
    EXPECT_EQ(report.listed, 0);
    EXPECT_EQ(report.deleted, 0);
  }
  for (const char* name : {"a", "b", "c"})
    EXPECT_TRUE(Here(name)) << name;
  EXPECT_NE(InodeOf(m_home / "files/b"), InodeOf(m_home / "files/a"));
}

}  // namespace
}  // namespace quelvane
