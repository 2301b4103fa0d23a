// The export's save dialog opens on the workbook name last confirmed while the command lives.
#include <gtest/gtest.h>

#include "../support/export_reader.h"
#include "fileops/export/export_command.h"
#include "view/event_loop.h"
#include "view/recording_view.h"

namespace quelvane {
namespace {

using testing::ExportTempDir;

TEST(ExportStartName, DialogOpensOnTheLastConfirmedName) {
  ExportTempDir dir;
  RecordingView view;
  EventLoop loop;
  ResultList list;
  ExportCommand command(view, loop);

  const std::string filters = "ask-save|*.xls;*.xlsx";
  struct Case {
    std::optional<SaveChoice> answer;  // nullopt: cancelled
    std::string asked;                 // the dialog's record: where it opened
  } cases[] = {
      {SaveChoice{dir / "liste", 1}, filters},  // the first export: no name yet
      {std::nullopt, filters + "|" + (dir / "liste.xlsx")},
      // A cancel forgets nothing; a failed export was confirmed all the same.
      {SaveChoice{dir / "missing/a.xls", 0}, filters + "|" + (dir / "liste.xlsx")},
      {SaveChoice{dir / "b", 0}, filters + "|" + (dir / "missing/a.xls")},
      {std::nullopt, filters + "|" + (dir / "b.xls")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    view.log.clear();
    view.save_answers.push_back(c.answer);
    bool done = false;
    command.ExportToExcel(list, [&](const ExportOutcome&) { done = true; });
    loop.RunUntil([&] { return done; });
    ASSERT_FALSE(view.log.empty());
    EXPECT_EQ(view.log.front(), c.asked);
  }
}

TEST(ExportStartName, EachCommandStartsWithoutAName) {
  ExportTempDir dir;
  RecordingView view;
  EventLoop loop;
  ResultList list;
  {
    ExportCommand first(view, loop);
    view.save_answers.push_back(SaveChoice{dir / "one.xls", 0});
    bool done = false;
    first.ExportToExcel(list, [&](const ExportOutcome&) { done = true; });
    loop.RunUntil([&] { return done; });
  }
  view.log.clear();
  ExportCommand second(view, loop);
  second.ExportToExcel(list);
  EXPECT_EQ(view.log, std::vector<std::string>{"ask-save|*.xls;*.xlsx"});
}

}  // namespace
}  // namespace quelvane
