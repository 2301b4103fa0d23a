#include <gtest/gtest.h>

#include "../support/facts.h"
#include "results/result_list.h"

namespace quelvane {
namespace {

using quelvane::testing::FactsFor;

// A list whose column `column` holds the given texts, and whose ColName holds "r0", "r1", ...
ResultList ListWith(int column, const std::vector<std::string>& texts) {
  ResultList list;
  for (size_t i = 0; i < texts.size(); ++i) {
    RowData row;
    row.cells[ColName] = "r" + std::to_string(i);
    row.cells[column] = texts[i];
    list.AppendRow(row);
  }
  return list;
}

std::vector<std::string> Names(const ResultList& list) {
  std::vector<std::string> out;
  for (int r = 0; r < list.RowCount(); ++r)
    out.push_back(list.CellText(r, ColName));
  return out;
}

using V = std::vector<std::string>;

TEST(ResultList, CellsOutOfRangeReadEmptyAndIgnoreWrites) {
  ResultList list;
  int r = list.AppendRow();
  list.SetCellText(r, ColPath, "/a/b");
  list.SetCellText(r, ColCheck, "x");
  list.SetCellText(5, ColPath, "x");
  list.SetCellText(r, 9, "x");
  EXPECT_EQ(list.CellText(r, ColPath), "/a/b");
  EXPECT_EQ(list.CellText(r, ColCheck), "");
  EXPECT_EQ(list.CellText(-1, ColPath), "");
  EXPECT_EQ(list.CellText(r, 42), "");
  EXPECT_FALSE(list.IsRowChecked(7));
  list.SetCellText(r, ColSeq, "12345");
  list.SetCellText(r, ColSeq, "");
  EXPECT_EQ(list.CellText(r, ColPath), "/a/b");
  EXPECT_EQ(list.CellText(r, ColSeq), "");
}

TEST(ResultList, SortIsStableInBothDirections) {
  struct Case {
    int kind;
    V keys;
    bool ascending;
    V order;
  } cases[] = {
      {ByNumber, {"1", "2", "1"}, true, {"r0", "r2", "r1"}},
      {ByNumber, {"1", "2", "1"}, false, {"r1", "r0", "r2"}},
      {ByNumber, {"1", "3", "5", "3"}, true, {"r0", "r1", "r3", "r2"}},
      {ByText, {"a", "a", "a"}, true, {"r0", "r1", "r2"}},
      {ByText, {"a", "a", "a"}, false, {"r0", "r1", "r2"}},
      {ByNumber, {"１０", "9", "abc"}, true, {"r2", "r1", "r0"}},
      {7, {"b", "a"}, true, {"r1", "r0"}},  // unknown kinds sort as text
  };
  for (const auto& c : cases) {
    ResultList list = ListWith(ColDigest, c.keys);
    list.SortByColumn(ColDigest, c.kind, c.ascending);
    EXPECT_EQ(Names(list), c.order);
  }
}

// An order made elsewhere from the rows' identities applies only when it names every row once.
TEST(ResultList, ArrangeRowsTakesOnlyAnOrderOfExactlyItsRows) {
  ResultList list = ListWith(ColPath, {"a", "b", "c"});
  const RowId a = list.IdAt(0), b = list.IdAt(1), c = list.IdAt(2);
  const std::vector<std::vector<RowId>> refused = {{c, a}, {c, a, a}, {c, a, b, b}, {c, a, 999}};
  for (const auto& order : refused) {
    EXPECT_FALSE(list.ArrangeRows(order));
    EXPECT_EQ(Names(list), (V{"r0", "r1", "r2"}));
  }
  EXPECT_TRUE(list.ArrangeRows({c, a, b}));
  EXPECT_EQ(Names(list), (V{"r2", "r0", "r1"}));
  EXPECT_EQ(list.RowOf(b), 2);
}

// Where a row is, by its identity, as rows are added one by one, sorted and cleared.
TEST(ResultList, RowOfFollowsAppendsSortsAndClears) {
  ResultList list = ListWith(ColDigest, {"c", "a"});
  const RowId c = list.IdAt(0), a = list.IdAt(1);
  EXPECT_EQ(list.RowOf(c), 0);
  RowData row;
  row.cells[ColDigest] = "b";
  list.AppendRow(row);
  const RowId b = list.IdAt(2);
  EXPECT_EQ(list.RowOf(b), 2);
  for (RowId unknown : {RowId{0}, b + 1, b + 5000}) {
    EXPECT_EQ(list.RowOf(unknown), std::nullopt) << unknown;
  }
  list.SortByColumn(ColDigest, ByText, true);
  EXPECT_EQ(list.RowOf(a), 0);
  EXPECT_EQ(list.RowOf(b), 1);
  EXPECT_EQ(list.RowOf(c), 2);
  list.ClearRows();
  EXPECT_EQ(list.RowOf(a), std::nullopt);
  list.AppendRow(row);
  EXPECT_EQ(list.RowOf(list.IdAt(0)), 0);
  EXPECT_EQ(list.RowOf(b), std::nullopt);
}

// A row's "done" mark follows it through a sort and into a copy, and goes with the rows.
TEST(ResultList, DoneMarksFollowTheirRows) {
  ResultList list = ListWith(ColName, {"c", "a", "b"});
  list.MarkRowsDone({list.IdAt(0), RowId{0}, list.IdAt(0) + 99});  // c, and two unknown ids
  list.SortByColumn(ColName, ByText, true);
  EXPECT_FALSE(list.IsRowDone(0));
  EXPECT_FALSE(list.IsRowDone(1));
  EXPECT_TRUE(list.IsRowDone(2));
  EXPECT_FALSE(list.IsRowDone(3));
  EXPECT_TRUE(list.RowsSnapshot().IsRowDone(2));
  list.ClearRows();
  list.AppendRow();
  EXPECT_FALSE(list.IsRowDone(0));
}

TEST(ResultList, SizeColumnSortsByByteCount) {
  ResultList list;
  const std::pair<const char*, uint64_t> rows[] = {
      {"1.45 MB", 1520435}, {"512 B", 512}, {"1.45 KB", 1485}, {"1.45 KB", 1484}};
  for (const auto& [text, bytes] : rows) {
    RowData row;
    row.cells[ColSize] = text;
    row.cells[ColName] = std::to_string(bytes);
    row.facts.bytes = bytes;
    list.AppendRow(row);
  }
  list.SortByColumn(ColSize, ByNumber, true);
  EXPECT_EQ(Names(list), (V{"512", "1484", "1485", "1520435"}));
}

TEST(ResultList, TextOrderIsTheChineseCodePageOrder) {
  // Upper case before lower case, ASCII before Chinese, Chinese by pinyin (GBK order),
  // unconvertible (invalid UTF-8) texts last.
  ResultList list = ListWith(ColPath, {"\xFF"
                                       "bad",
                                       "不", "b", "啊", "B", "ab", "a"});
  list.SortByColumn(ColPath, ByText, true);
  V paths;
  for (int r = 0; r < list.RowCount(); ++r)
    paths.push_back(list.CellText(r, ColPath));
  EXPECT_EQ(paths, (V{"B", "a", "ab", "b", "啊", "不",
                      "\xFF"
                      "bad"}));
}

TEST(ResultList, DateSortPutsNonDatesFirst) {
  ResultList list = ListWith(ColModified, {"2019-09-27 08:05:03", "", "2019-09-27 08:05:02",
                                           "2001-01-01 00:00:00", "not a date"});
  list.SortByColumn(ColModified, ByDateTime, true);
  EXPECT_EQ(Names(list), (V{"r1", "r4", "r3", "r2", "r0"}));
}

TEST(ResultList, ChecksFactsAndIdentityMoveWithRowsColoursStay) {
  ResultList list = ListWith(ColDigest, {"c", "a", "b"});
  ResultList with_facts;
  for (int r = 0; r < 3; ++r) {
    RowData data;
    for (int c = 1; c < kColumnCount; ++c)
      data.cells[c] = list.CellText(r, c);
    if (r == 0) data.facts = FactsFor(10, 20, 30);
    with_facts.AppendRow(std::move(data));
  }
  list = std::move(with_facts);
  list.SetRowChecked(0, true);
  RowId id = list.IdAt(0);
  list.SetSelectedRow(0);
  list.SetCellColour(0, ColName, kColourRed);
  list.SortByColumn(ColDigest, ByText, true);
  EXPECT_EQ(Names(list), (V{"r1", "r2", "r0"}));
  EXPECT_TRUE(list.IsRowChecked(2));
  EXPECT_FALSE(list.IsRowChecked(0));
  EXPECT_EQ(list.FactsAt(2).inode, 30u);
  EXPECT_EQ(list.RowOf(id), 2);
  EXPECT_EQ(list.SelectedRows(), std::vector<int>{2});
  EXPECT_EQ(list.ColourOf(0, ColName).text, kColourRed);
  EXPECT_EQ(list.ColourOf(2, ColName).text, kListTextColour);
}

TEST(ResultList, CellColourTableSemantics) {
  ResultList list = ListWith(ColDigest, {"a"});
  list.SetCellColour(0, 1, kColourRed);
  list.SetCellColour(0, 2, kColourRed);
  list.SetCellColour(0, 1, kListTextColour);  // back to the list's own colours: removed
  ASSERT_EQ(list.CellColourTable().size(), 1u);
  list.SetCellColour(0, 1, kColourRed);  // added again at the end
  ASSERT_EQ(list.CellColourTable().size(), 2u);
  EXPECT_EQ(list.CellColourTable()[1].column, 1);
  EXPECT_EQ(list.CellColourTable()[1].background, kListBackgroundColour);
  list.SetCellColour(0, 3, kListTextColour, kListBackgroundColour);  // plain: nothing added
  EXPECT_EQ(list.CellColourTable().size(), 2u);
  // Cells outside the list take no colour.
  for (const auto& [row, column] : {std::pair{1, 1}, {-1, 1}, {0, -1}, {0, kColumnCount}}) {
    list.SetCellColour(row, column, kColourRed);
    EXPECT_EQ(list.ColourOf(row, column).text, kListTextColour) << row << "," << column;
  }
  EXPECT_EQ(list.CellColourTable().size(), 2u);
  // A row added later is painted too; removing an entry keeps the others found.
  list.AppendRow();
  list.SetCellColour(1, 4, kColourRed, 7);
  list.SetCellColour(0, 2, kListTextColour);
  EXPECT_EQ(list.ColourOf(0, 1).text, kColourRed);
  EXPECT_EQ(list.ColourOf(1, 4).background, 7u);
  EXPECT_EQ(list.ColourOf(0, 2).text, kListTextColour);
  EXPECT_EQ(list.CellColourTable().size(), 2u);
  list.ClearCellColours();
  EXPECT_TRUE(list.CellColourTable().empty());
}

TEST(ResultList, HeaderClickTogglesAndPaintsDuplicates) {
  // Only rows that are or may be duplicates turn red: a group's member and a candidate still
  // being compared. "无", "未能识别", "未完成" and rows no pass looked at keep the list's colours.
  const struct {
    DupState state;
    bool red;
  } rows[] = {
      {DupState::Of(DupKind::None), false},       {DupState::Group(1), true},
      {DupState::Of(DupKind::Unmarked), false},   {DupState::Of(DupKind::Unidentified), false},
      {DupState::Of(DupKind::Candidate), true},   {DupState::Of(DupKind::Unfinished), false},
  };
  ResultList list = ListWith(ColSeq, {"1", "2", "3", "4", "5", "6"});
  for (int r = 0; r < 6; ++r)
    list.SetDupState(r, rows[r].state);
  list.HeaderClick(ColCheck, true);  // column 0: nothing at all
  EXPECT_FALSE(list.SortToggle());
  list.HeaderClick(ColName, true);
  EXPECT_TRUE(list.SortToggle());
  EXPECT_EQ(Names(list), (V{"r0", "r1", "r2", "r3", "r4", "r5"}));
  EXPECT_TRUE(list.CellColourTable().empty());  // painted rows, not cells one by one
  for (int r = 0; r < 6; ++r) {
    for (int c = ColSeq; c <= ColDupState; ++c)
      EXPECT_EQ(list.ColourOf(r, c).text, rows[r].red ? kColourRed : kListTextColour) << r;
    EXPECT_EQ(list.ColourOf(r, ColDigest).text, kListTextColour) << r;
  }
  EXPECT_EQ(list.CellText(5, ColDupState), "未完成");
  list.HeaderClick(ColName, false);  // the shared toggle: now descending, no paint
  EXPECT_EQ(Names(list), (V{"r5", "r4", "r3", "r2", "r1", "r0"}));
  EXPECT_TRUE(list.CellColourTable().empty());
  EXPECT_EQ(list.DupStateAt(0), DupState::Of(DupKind::Unfinished));  // states move with rows
  EXPECT_EQ(list.CellText(2, ColDupState), "未能识别");
}

// ColDupState shows the row's state, unless a text was put there by hand; a new state shows
// again. The texts around it stay as they were, sorting and copies see what is shown.
TEST(ResultList, DupStateTextFollowsTheStateUnlessSetByHand) {
  ResultList list = ListWith(ColDigest, {"d0", "d1", "d2"});
  list.SetDupState(0, DupState::Group(12));
  list.SetDupState(1, DupState::Of(DupKind::Candidate));
  list.SetCellText(2, ColDupState, "by hand");
  EXPECT_EQ(list.DupStateAt(2), DupState{});
  const struct {
    int row;
    std::string shown;
  } before[] = {{0, "重复文件第12组"}, {1, "加入识别"}, {2, "by hand"}};
  for (const auto& c : before) {
    EXPECT_EQ(list.CellText(c.row, ColDupState), c.shown) << c.row;
    EXPECT_EQ(list.CellText(c.row, ColDigest), "d" + std::to_string(c.row)) << c.row;
  }
  list.SetCellText(1, ColDupState, "");  // only a text: the state stays
  EXPECT_EQ(list.CellText(1, ColDupState), "");
  EXPECT_EQ(list.DupStateAt(1), DupState::Of(DupKind::Candidate));
  list.SetDupState(2, DupState::Of(DupKind::None));
  EXPECT_EQ(list.CellText(2, ColDupState), "无");
  EXPECT_EQ(list.CellText(2, ColDigest), "d2");

  const ResultList copy = list.RowsSnapshot();
  list.ClearRows();
  EXPECT_EQ(copy.CellText(0, ColDupState), "重复文件第12组");
  ResultList sorted = copy.RowsSnapshot();
  sorted.SortByColumn(ColDupState, ByText, true);  // "", "无", "重复…" by their GB18030 bytes
  EXPECT_EQ(Names(sorted), (V{"r1", "r2", "r0"}));
}

TEST(ResultList, SelectAllAndEmptyList) {
  ResultList empty;
  empty.SetAllChecked(true);
  empty.SortByColumn(ColName, ByText, true);
  EXPECT_EQ(empty.RowCount(), 0);
  ResultList list = ListWith(ColName, {"x", "y"});
  list.SetAllChecked(true);
  EXPECT_TRUE(list.IsRowChecked(0) && list.IsRowChecked(1));
  list.SetAllChecked(false);
  EXPECT_FALSE(list.IsRowChecked(0) || list.IsRowChecked(1));
}

}  // namespace
}  // namespace quelvane
