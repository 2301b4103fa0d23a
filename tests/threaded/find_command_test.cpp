/*
 * Tests FindCommand, which walks a folder on a worker thread, fills the ResultList and reports
 * back through the EventLoop to a RecordingView and the end callback's FindReport. Each test
 * writes files under a TempDir, adjusts the FilterSettings (the mp4 extension by default) and runs
 * a find, then drives the loop until the end callback fires. The checks cover three things: the
 * rows left in the list, the ordered log of view calls, and the report's flags and counts. The
 * cases are refused input, unreadable folders, the two kinds of stop, the order in which controls
 * are turned off and on, an empty result, the duplicate hand-off, and destroying the command
 * mid-walk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <fstream>

#include "../support/file_permissions.h"
#include "../support/filter_settings.h"
#include "../support/fixture.h"
#include "results/result_list.h"
#include "search/find_command.h"
#include "view/event_loop.h"
#include "view/recording_view.h"

namespace quelvane {
namespace {

namespace fs = std::filesystem;
using namespace quelvane::testing;

class FindCommandTest : public ::testing::Test {
 protected:
  // The fixture stops here if the temporary folder could not be made; every path below is built
  // under it.
  void SetUp() override {
    ASSERT_TRUE(m_tmp.ok());
  }
  void Write(const std::string& rel, const std::string& bytes) { WriteFile(m_tmp / rel, bytes); }
  // Runs one find to its end; returns how it ended and whether the hand-off ran.
  FindReport RunFind(bool* handed_off = nullptr) {
    FindCommand find(m_list, m_view, m_loop);
    bool done = false;
    FindReport report;
    auto end = [&](const FindReport& r) {
      report = r;
      done = true;
    };
    find.Run(
        m_search_dir, m_settings,
        [&](const FindReport& r, std::stop_token) {
          if (handed_off) *handed_off = true;
          end(r);
        },
        end);
    m_loop.RunUntil([&] { return done; });
    return report;
  }
  TempDir m_tmp;
  std::string m_dir = m_tmp.path();
  std::string m_search_dir = m_dir;  // the folder the front end hands the find
  RecordingView m_view;
  EventLoop m_loop;
  ResultList m_list;
  // Only the extension filter is set here. The find test below shows the match ignores case, since
  // a.MP4 is found.
  FilterSettings m_settings = Settings("mp4");
};

TEST_F(FindCommandTest, RefusalsKeepPreviousRows) {
  // The list starts with one row and one coloured cell, so every refusal can be checked for
  // keeping the row while dropping the colour table.
  m_list.AppendRow();
  m_list.SetCellColour(0, 1, kColourRed);
  struct Case {
    std::string dir, ext, message;
  } cases[] = {
      {"", "mp4", "请添加查找目录！"},
      {"*", "如需添加类型用,(半角逗号)隔开。",
       "请在左上角\"筛选设置\"图标进行设置，然后点击\"应用并关闭\"按钮。"},
      {"*", "", "请先点击左上方的筛选设置，进行设置！"},
      {"/nonexistent/quelvane", "mp4", "查找目录不存在！"},
      {"*file", "mp4", "查找目录不是文件夹！"},
      {"*locked", "mp4", "无法读取查找目录！"},
      {"*locked/inner", "mp4", "无法读取查找目录！"},
  };
  Write("plain.txt", "x");
  Write("locked/inner/a.mp4", "x");
  // The folder is made unreadable both for the locked case and for the folder inside it, which the
  // find cannot reach through its parent.
  fs::permissions(m_tmp / "locked", fs::perms::none);
  ObeyFilePermissions as_a_user;
  ASSERT_TRUE(as_a_user.ok());
  for (const auto& c : cases) {
    m_view.log.clear();
    // The marker is mapped to a path. "*" is the temp dir itself, "*file" is the plain file, and
    // any other "*" prefix is a subfolder of the temp dir. Anything else is used as written, such
    // as the empty path or the absolute path that does not exist.
    m_search_dir = c.dir == "*"             ? m_dir
                   : c.dir == "*file"       ? m_dir + "/plain.txt"
                   : c.dir.starts_with("*") ? m_dir + "/" + c.dir.substr(1)
                                            : c.dir;
    m_settings.ExtensionList = c.ext;
    FindReport report = RunFind();
    EXPECT_TRUE(report.refused);
    // A refusal logs exactly three calls: the panes are cleared, the progress bar is hidden and
    // the message is shown. No control is turned off before it.
    EXPECT_EQ(m_view.log, (std::vector<std::string>{"panes-clear", "progress-show|0",
                                                    "message|64|信息：|" + c.message}));
    EXPECT_EQ(m_list.RowCount(), 1);
    EXPECT_TRUE(m_list.CellColourTable().empty());
  }  fs::permissions(m_tmp / "locked", fs::perms::owner_all);
}

// A folder the walk cannot enter is named in the summary and the final message, not passed
// over in silence.
TEST_F(FindCommandTest, UnreadableFoldersAreCountedInTheSummary) {
  // Three mp4 files are written and one of them sits in the locked folder. A=a.mp4 and c.mp4 are
  // found (2) and one folder cannot be read (1), which are the two numbers in the summary.
  Write("a.mp4", "a");
  Write("locked/b.mp4", "b");
  Write("open/c.mp4", "c");
  fs::permissions(m_tmp / "locked", fs::perms::none);
  FindReport report;
  {
    ObeyFilePermissions as_a_user;
    ASSERT_TRUE(as_a_user.ok());
    report = RunFind();
  }
  // Permissions are restored as soon as the find is over, before the checks, so a failed
  // expectation does not leave the folder locked.
  fs::permissions(m_tmp / "locked", fs::perms::owner_all);
  EXPECT_EQ(report.unreadable_dirs, 1u);
  EXPECT_EQ(m_view.summary, "共找到2项文件。其中无法读取的文件夹：1个。");
  EXPECT_EQ(m_view.Messages(),
            std::vector<std::string>{"查找完成，共找到2项文件。其中无法读取的文件夹：1个。"});
}

// The person's stop during the walk keeps the rows found so far, ticked and black, and says
// so; the window closing (Stop) leaves the screen alone.
TEST_F(FindCommandTest, AStopDuringTheWalkKeepsTheRowsFound) {
  for (int i = 0; i < 40; ++i)
    Write("d" + std::to_string(i) + "/f.mp4", "x");
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    m_view.log.clear();
    m_view.summary.clear();
    FindCommand find(m_list, m_view, m_loop);
    std::latch reached(1), go(1);
    std::atomic<int> entries{0};
    // Only the first entry blocks. It signals reached, then waits on go, so the stop request is
    // made while the walk is held near its start, and the walk ends well short of the 40 files.
    find.SetEntryHook([&] {
      if (entries.fetch_add(1) == 0) {
        reached.count_down();
        go.wait();
      }
    });
    bool done = false;
    FindReport report;
    find.Run(m_search_dir, m_settings, {}, [&](const FindReport& r) {
      report = r;
      done = true;
    });
    reached.wait();
    if (keep) {
      // StopSearch keeps the rows and reports the stop on screen. Stop leaves the summary and the
      // messages empty, and both still set report.stopped and bring the find button back.
      find.StopSearch();
    } else {
      find.Stop();
    }
    go.count_down();
    m_loop.RunUntil([&] { return done; });
    EXPECT_TRUE(report.stopped);
    EXPECT_TRUE(m_view.enabled[Control::FindButton]);  // the find button is back
    if (keep) {
      ASSERT_GE(m_list.RowCount(), 1);
      EXPECT_LT(m_list.RowCount(), 40);
      for (int r = 0; r < m_list.RowCount(); ++r) {
        EXPECT_TRUE(m_list.IsRowChecked(r));
        EXPECT_EQ(m_list.DupStateAt(r).kind, DupKind::Unmarked);
      }
      const std::string text = "查找已停止，共找到" + std::to_string(m_list.RowCount()) + "项文件。";
      EXPECT_EQ(m_view.summary, text);
      EXPECT_EQ(m_view.Messages(), std::vector<std::string>{text});
      EXPECT_EQ(m_view.panes.at(0), "任务已停止！");
    } else {
      EXPECT_TRUE(m_view.Messages().empty());
      EXPECT_TRUE(m_view.summary.empty());
    }
  }
}

TEST_F(FindCommandTest, FindWithRowsTicksEverythingAndReports) {
  Write("b.mp4", "bb");
  // Four files are written and three pass the filter. Rows come out sorted by name (a.MP4, b.mp4,
  // c.mp4) with sequence numbers 1 to 3, and c.mp4 has 3 bytes, shown as "3 B".
  Write("a.MP4", "a");
  Write("sub/c.mp4", "ccc");
  Write("note.txt", "n");
  FindReport report = RunFind();
  EXPECT_FALSE(report.refused);
  EXPECT_EQ(report.rows, 3);
  ASSERT_EQ(m_list.RowCount(), 3);
  const char* names[] = {"a.MP4", "b.mp4", "c.mp4"};
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(m_list.CellText(r, ColSeq), std::to_string(r + 1));
    EXPECT_EQ(m_list.CellText(r, ColName), names[r]);
    EXPECT_TRUE(m_list.IsRowChecked(r));
  }
  EXPECT_EQ(m_list.CellText(2, ColPath), m_dir + "/sub/c.mp4");
  EXPECT_EQ(m_list.CellText(2, ColSize), "3 B");
  EXPECT_EQ(m_list.FactsAt(2).bytes, 3u);
  // The file commands wait for the whole find: off when it starts, on again just before the
  // find button comes back.
  std::vector<std::string> log;
  std::vector<std::string> file_commands;
  // Enable calls for every control except the find button are split from the rest of the log, so
  // the file commands' off/on pairs can be checked apart from the find's own sequence.
  for (const std::string& line : m_view.log) {
    const bool file_command = line.starts_with("enabled|") &&
                              !line.starts_with("enabled|find-button|");
    (file_command ? file_commands : log).push_back(line);
  }
  EXPECT_EQ(file_commands, (std::vector<std::string>{
                               "enabled|move-button|0", "enabled|copy-button|0",
                               "enabled|export-button|0", "enabled|delete-checked-button|0",
                               "enabled|delete-dupes-button|0", "enabled|delete-file-entry|0",
                               "enabled|tick-by-rule-button|0", "enabled|move-button|1",
                               "enabled|copy-button|1", "enabled|export-button|1",
                               "enabled|delete-checked-button|1", "enabled|delete-dupes-button|1",
                               "enabled|delete-file-entry|1", "enabled|tick-by-rule-button|1"}));
  // The last file-command enable line is third from the end, followed only by the find button's
  // enable and its caption, so the file commands are back just before the find button.
  EXPECT_EQ(m_view.log[m_view.log.size() - 3], "enabled|tick-by-rule-button|1");
  std::vector<std::string> head(log.begin(), log.begin() + 7);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "panes-clear", "progress-show|0", "caption|find-button|正在查找",
                      "enabled|find-button|0", "summary|", "pane-add| 开始查找：|100|noborder",
                      "pane-add||-1|noborder"}));
  std::vector<std::string> tail(log.end() - 8, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "select-all|1", "pane-remove|1", "pane-width|0|300",
                      "pane-text|0|  查找完成，共找到3项文件。", "summary|共找到3项文件。",
                      "message|64|信息：|查找完成，共找到3项文件。", "enabled|find-button|1",
                      "caption|find-button|查找文件"}));
  // The examined count reached pane 1 before the end.
  EXPECT_FALSE(m_view.LinesStartingWith("pane-text|1|4").empty());
}

// With no match the old row is still removed. No select-all is logged, and pane 1 is kept with the
// count of the one file examined, where a find with rows removes it.
TEST_F(FindCommandTest, EmptyFindKeepsPanesAndSelectAll) {
  Write("x.txt", "x");
  m_list.AppendRow();
  RunFind();
  EXPECT_EQ(m_list.RowCount(), 0);  // the previous rows are gone
  EXPECT_TRUE(m_view.LinesStartingWith("select-all|").empty());
  EXPECT_EQ(m_view.panes, (std::vector<std::string>{" 开始查找：", "1"}));
  EXPECT_EQ(m_view.Messages().back(), "查找完成，共找到0项文件。");
  EXPECT_EQ(m_view.summary, "共找到0项文件。");
}

TEST_F(FindCommandTest, DuplicatesHandOffLeavesButtonDisabled) {
  Write("a.mp4", "a");
  // With duplicates shown, the find passes its report to the hand-off instead of finishing. No
  // message appears, and the find button keeps its disabled state and the caption set when the
  // find began.
  m_settings.ShowDuplicates = true;
  bool handed_off = false;
  RunFind(&handed_off);
  EXPECT_TRUE(handed_off);
  EXPECT_TRUE(m_view.Messages().empty());
  // The find is not over until the duplicate pass ends it.
  EXPECT_FALSE(m_view.enabled[Control::FindButton]);
  EXPECT_EQ(m_view.captions[Control::FindButton], "正在查找");
}

TEST_F(FindCommandTest, DestroyedWhileWalkingStopsCleanly) {
  for (int i = 0; i < 200; ++i)
    Write("d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".mp4", "x");
  {
    FindCommand find(m_list, m_view, m_loop);
    // Both callbacks are empty, and the command goes out of scope right after Run, while the walk
    // over 200 files in 20 folders is still under way.
    find.Run(m_search_dir, m_settings, {}, {});
  }
  // Work the walk posted after the command was gone must do nothing.
  m_loop.RunPending();
  SUCCEED();
}

}  // namespace
}  // namespace quelvane
