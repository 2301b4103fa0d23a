#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../support/fixture.h"
#include "../support/list_rows.h"
#include "fileops/file_command_runner.h"
#include "view/recording_view.h"
#include "view/thread_view.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;
using V = std::vector<std::string>;

class FileCommandRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_tmp.ok());
    std::filesystem::create_directories(m_tmp / "out");
  }
  // Runs one command to its end on the worker, draining the owning thread's queue meanwhile.
  void RunToEnd(FileCommand command) {
    bool done = false;
    m_runner.Run(command, m_list, {}, m_target, [&](const std::vector<RowId>& finished) {
      m_finished = finished;
      done = true;
    });
    m_loop.RunUntil([&] { return done; });
  }
  std::vector<std::string> Target() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_tmp / "out"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir m_tmp;
  const std::string m_target = m_tmp / "out";
  RecordingView m_view;
  EventLoop m_loop;
  ResultList m_list;
  std::vector<RowId> m_finished;  // what the last command run to its end reported
  FileCommandRunner m_runner{m_view, m_loop};
};

// The command runs over the list as it was when it started: rows cleared meanwhile do not
// change what it copies, and every list command is off until it ends.
TEST_F(FileCommandRunnerTest, CopiesFromItsOwnCopyOfTheListWithCommandsOff) {
  WriteFile(m_tmp / "a.txt", "A");
  WriteFile(m_tmp / "b.txt", "B");
  AddFileRow(m_list, m_tmp / "a.txt", DupState{}, true);
  AddFileRow(m_list, m_tmp / "b.txt", DupState{}, true);
  bool done = false;
  m_runner.Run(FileCommand::Copy, m_list, {}, m_target,
               [&](const std::vector<RowId>&) { done = true; });
  EXPECT_TRUE(m_runner.Busy());
  m_list.ClearRows();
  m_runner.Run(FileCommand::DeleteChecked, m_list);  // a second command waits its turn: nothing
  m_loop.RunUntil([&] { return done; });
  EXPECT_FALSE(m_runner.Busy());
  EXPECT_EQ(Target(), (V{"a.txt", "b.txt"}));
  EXPECT_TRUE(Exists(m_tmp / "a.txt"));

  // The list is held from before the command's first step until after its last.
  const V& log = m_view.log;
  EXPECT_EQ(
      V(log.begin(), log.begin() + 9),
      (V{"enabled|find-button|0", "enabled|move-button|0", "enabled|copy-button|0",
         "enabled|export-button|0", "enabled|delete-checked-button|0",
         "enabled|delete-dupes-button|0", "enabled|delete-file-entry|0",
         "enabled|tick-by-rule-button|0", "list-held|1"}));
  EXPECT_EQ(
      V(log.end() - 9, log.end()),
      (V{"list-held|0", "enabled|find-button|1", "enabled|move-button|1", "enabled|copy-button|1",
         "enabled|export-button|1", "enabled|delete-checked-button|1",
         "enabled|delete-dupes-button|1", "enabled|delete-file-entry|1",
         "enabled|tick-by-rule-button|1"}));
  EXPECT_EQ(m_view.LinesStartingWith("list-held|").size(), 2u);
  EXPECT_FALSE(m_view.list_held);
  // The command's own screen, in its order, between the two.
  EXPECT_EQ(m_view.Messages(), V{"复制任务完成，共完成复制对象：2个。其中有重名的：0个。"});
  EXPECT_EQ(m_view.LinesStartingWith("message|").size(), 1u);
}

// The worker asks its confirmation through the owning thread and waits for the answer.
TEST_F(FileCommandRunnerTest, ACancelledConfirmationDeletesNothing) {
  WriteFile(m_tmp / "a.txt", "A");
  AddFileRow(m_list, m_tmp / "a.txt", DupState{}, true);
  m_view.message_answers = {Answer::Cancel};
  RunToEnd(FileCommand::DeleteChecked);
  EXPECT_TRUE(Exists(m_tmp / "a.txt"));
  ASSERT_EQ(m_view.LinesStartingWith("message|").size(), 1u);
  EXPECT_TRUE(m_view.LinesStartingWith("message|")[0].starts_with("message|49|"));

  EXPECT_TRUE(m_finished.empty());

  m_view.message_answers = {Answer::Ok};
  RunToEnd(FileCommand::DeleteChecked);
  EXPECT_FALSE(Exists(m_tmp / "a.txt"));
  EXPECT_EQ(m_finished, std::vector<RowId>{m_list.IdAt(0)});  // the list's own row
}

// A stop while the worker waits for an answer that will never come (the window is closing)
// ends the command at once, with nothing done.
TEST_F(FileCommandRunnerTest, StopWhileWaitingForAnAnswerDoesNotHang) {
  WriteFile(m_tmp / "a.txt", "A");
  AddFileRow(m_list, m_tmp / "a.txt", DupState{}, true);
  m_runner.Run(FileCommand::DeleteChecked, m_list);
  // The owning thread never drains its queue, as when it is busy closing the window.
  m_runner.StopAndWait();
  EXPECT_FALSE(m_runner.Busy());
  EXPECT_TRUE(Exists(m_tmp / "a.txt"));
  // The question that was on its way is not shown once the window gets to it.
  m_loop.RunPending();
  EXPECT_TRUE(m_view.Messages().empty());
}

// Progress positions that pile up are merged, never reordered against other calls.
TEST(ThreadView, MergesPositionsButKeepsTheOrderOfCalls) {
  RecordingView target;
  EventLoop loop;
  std::stop_source stop;
  {
    ThreadView view(target, loop, stop.get_token());
    view.SetProgressRange(0, 10);
    for (int i = 1; i <= 10; ++i)
      view.SetProgressPosition(i);
    view.SetProgressRange(0, 100);
    view.SetProgressPosition(50);
    view.SetProgressPosition(100);
    view.SetPaneText(0, "done");
  }
  loop.RunPending();
  EXPECT_EQ(target.log, (V{"progress-range|0|10", "progress-pos|10", "progress-range|0|100",
                           "progress-pos|100", "pane-text|0|done"}));
}

}  // namespace
}  // namespace quelvane
