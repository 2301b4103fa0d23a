// The export command end to end: the save dialog, the worker, the message through the loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../support/export_reader.h"
#include "fileops/export/export_command.h"
#include "view/event_loop.h"
#include "view/recording_view.h"

namespace quelvane {
namespace {

using testing::ExportTempDir;
using testing::ReadBack;
using Row = std::array<std::string, kColumnCount>;

// Only the cells are filled; every other field of RowData keeps its default.
RowData MakeRowData(const Row& cells) {
  RowData data;
  data.cells = cells;
  return data;
}

class ExportCommandTest : public ::testing::Test {
 protected:
  // Runs the command and the loop until the command reports back.
  ExportOutcome Run(ExportCommand& command) {
    // Run works for any queued dialog answer. The callback stores a copy of the outcome, and the
    // loop runs until that callback has been called.
    bool done = false;
    ExportOutcome outcome;
    command.ExportToExcel(m_list, [&](const ExportOutcome& o) {
      outcome = o;
      done = true;
    });
    m_loop.RunUntil([&] { return done; });
    return outcome;
  }

  ExportTempDir m_dir;
  RecordingView m_view;
  EventLoop m_loop;
  ResultList m_list;
};

TEST_F(ExportCommandTest, CancelledDialogWritesNothingAndSaysNothing) {
  // No save answer is queued, so the dialog comes back empty and counts as a cancel. The log line
  // carries only the filter list because a new command has no start name.
  m_list.AppendRow(MakeRowData({"", "1", "a.txt", "/a.txt", "1 B", "", "", "", ""}));
  ExportCommand command(m_view, m_loop);
  ExportOutcome outcome = Run(command);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(m_view.log, std::vector<std::string>{"ask-save|*.xls;*.xlsx"});
  EXPECT_TRUE(m_dir.Names().empty());
}

TEST_F(ExportCommandTest, WritesEveryRowInTheListsCurrentOrderFromASnapshot) {
  Row c = {"", "1", "c.mp4", "/v/c.mp4", "3 KB", "2020-01-01 00:00:00", "", "无", ""};
  Row a = {"",
           "2",
           "a.mp4",
           "/v/a.mp4",
           "12.5 KB",
           "",
           "2021-02-03 04:05:06",
           "重复文件第1组",
           "0123456789abcdef0123456789abcdef"};
  Row b = {"", "007", "b.mp4", "/v/b.mp4", "0", "", "", "无", ""};
  m_list.AppendRows({MakeRowData(c), MakeRowData(a), MakeRowData(b)});
  // Only the first appended row is checked, yet all three are written. The export ignores the tick
  // and follows the list's sorted order: a, b, then c.
  m_list.SetRowChecked(0, true);  // the others stay unchecked
  m_list.SortByColumn(ColName, ByText, true);
  // Filter index 1 with no extension in the name gives liste.xlsx, as outcome.path confirms.
  m_view.save_answers.push_back(SaveChoice{m_dir / "liste", 1});

  ExportCommand command(m_view, m_loop);
  bool done = false;
  ExportOutcome outcome;
  command.ExportToExcel(m_list, [&](const ExportOutcome& o) {
    outcome = o;
    done = true;
  });
  // The command is already busy before the loop has run once, so clearing the list next shows that
  // the worker writes its own snapshot.
  EXPECT_TRUE(command.Busy());
  m_list.ClearRows();  // the worker writes what the list held when the command ran
  m_loop.RunUntil([&] { return done; });

  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(outcome.path, m_dir / "liste.xlsx");
  EXPECT_TRUE(outcome.result.ok());
  EXPECT_FALSE(command.Busy());
  EXPECT_EQ(m_view.log, (std::vector<std::string>{
                            "ask-save|*.xls;*.xlsx", "enabled|export-button|0",
                            "enabled|export-button|1", "message|64|信息：|导出完成！"}));
  auto back = ReadBack(m_dir / "liste.xlsx", {{a, b, c}});
  EXPECT_TRUE(back.ok) << back.report;
}

TEST_F(ExportCommandTest, FailureIsReportedWithTheSystemsErrorText) {
  // A regular file named "file" makes "file/liste.xls" a path through a file, which the system
  // refuses with its own error text.
  std::ofstream(m_dir / "file") << "x";
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {m_dir / "missing/liste", "导出失败：文件不存在"},
      {m_dir / "file/liste.xls", "导出失败：Not a directory"},
  };
  ExportCommand command(m_view, m_loop);
  for (const auto& c : cases) {
    m_view.log.clear();
    m_view.save_answers.push_back(SaveChoice{c.path, 0});
    ExportOutcome outcome = Run(command);
    EXPECT_FALSE(outcome.result.ok());
    EXPECT_EQ(m_view.Messages(), std::vector<std::string>{c.message});
    // Every message line has the same prefix as the completion message, so a failure is shown with
    // that same message kind.
    EXPECT_EQ(m_view.LinesStartingWith("message|64|"), m_view.LinesStartingWith("message|"));
    EXPECT_EQ(m_view.enabled[Control::ExportButton], true);
  }
  // Neither failed export leaves anything behind beside the file made for the test.
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"file"});
}

// The extension is added after the dialog, so the dialog cannot have asked: the command asks
// before it replaces a file of the final name, and Cancel leaves that file as it was.
TEST_F(ExportCommandTest, AnExistingFileIsReplacedOnlyWhenConfirmed) {
  m_list.AppendRow(MakeRowData({"", "1", "a.txt", "/a.txt", "1 B", "", "", "", ""}));
  struct Case {
    const char* what;
    Answer answer;
    bool replaced;
  } cases[] = {{"confirmed", Answer::Ok, true}, {"cancelled", Answer::Cancel, false}};
  ExportCommand command(m_view, m_loop);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is rewritten on each pass, so the cancelled case starts from "kept" even after the
    // confirmed case replaced it.
    std::ofstream(m_dir / "keep.xls") << "kept";
    m_view.log.clear();
    m_view.save_answers.push_back(SaveChoice{m_dir / "keep", 0});
    m_view.message_answers.push_back(c.answer);
    ExportOutcome outcome = Run(command);
    ASSERT_GE(m_view.log.size(), 2u);
    // The replace question comes straight after the dialog line, with a message kind different
    // from the completion message.
    EXPECT_TRUE(m_view.log[1].starts_with("message|33|信息：|")) << m_view.log[1];
    EXPECT_EQ(outcome.cancelled, !c.replaced);
    std::vector<std::string> messages = {"文件已存在：" + (m_dir / "keep.xls") + "，是否替换？"};
    if (c.replaced) messages.push_back("导出完成！");
    EXPECT_EQ(m_view.Messages(), messages);
    std::ifstream in(m_dir / "keep.xls");
    std::string first((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(first == "kept", !c.replaced);
    // Whether the file was replaced or kept, the folder holds only keep.xls afterwards.
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"keep.xls"});  // no temporary left
  }
  // A new name is not asked about, and a folder under the name is still refused.
  std::filesystem::create_directory(m_dir / "folder.xlsx");
  for (const char* name : {"fresh", "folder.xlsx"}) {
    m_view.log.clear();
    m_view.save_answers.push_back(SaveChoice{m_dir / name, 1});
    Run(command);
    EXPECT_TRUE(m_view.LinesStartingWith("message|33|").empty()) << name;
  }
  // The log is cleared before each run, so this looks only at the last run on the folder's name.
  // That run ends in a single failure message and no replace question.
  EXPECT_EQ(m_view.Messages().size(), 1u);
  EXPECT_TRUE(m_view.Messages()[0].starts_with("导出失败：")) << m_view.Messages()[0];
}

TEST_F(ExportCommandTest, SecondRequestWhileBusyIsIgnored) {
  for (int i = 0; i < 20000; ++i)
    m_list.AppendRow(MakeRowData({"", std::to_string(i), "n", "/p", "1 B", "", "", "", ""}));
  m_view.save_answers.push_back(SaveChoice{m_dir / "one.xls", 0});
  m_view.save_answers.push_back(SaveChoice{m_dir / "two.xls", 0});
  ExportCommand command(m_view, m_loop);
  bool done = false;
  // Both calls come before the loop runs, so the second finds the command busy. It is dropped, and
  // its second save answer is never used.
  command.ExportToExcel(m_list, [&](const ExportOutcome&) { done = true; });
  command.ExportToExcel(m_list, [&](const ExportOutcome&) { ADD_FAILURE() << "second ran"; });
  m_loop.RunUntil([&] { return done; });
  EXPECT_EQ(m_view.LinesStartingWith("ask-save").size(), 1u);
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"one.xls"});
}

TEST_F(ExportCommandTest, ClosingDuringAnExportLeavesNoTemporaryFileAndNoMessage) {
  for (int i = 0; i < 200000; ++i)
    m_list.AppendRow(
        MakeRowData({"", std::to_string(i), "name " + std::to_string(i),
                     "/some/folder/name " + std::to_string(i), "1 KB", "", "", "", ""}));
  m_view.save_answers.push_back(SaveChoice{m_dir / "big.xlsx", 0});
  {
    ExportCommand command(m_view, m_loop);
    // No callback is given; the export starts and the command is destroyed while it is still
    // writing the 200000 rows.
    command.ExportToExcel(m_list);
  }  // stops the worker and waits for it
  // Whatever the worker posted before it stopped is run here and must show no message.
  m_loop.RunPending();
  EXPECT_TRUE(m_view.Messages().empty());
  // Any file left must carry the final name; nothing else may remain in the folder.
  for (const std::string& name : m_dir.Names())
    EXPECT_EQ(name, "big.xlsx");
}

}  // namespace
}  // namespace quelvane
