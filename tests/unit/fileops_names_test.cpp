/*
 * Tests the naming and planning helpers behind file commands on result rows. They cover splitting
 * a name into stem and extension, building clash names around ClashSuffix, joining paths, and
 * refusing names that are not a single component. They also cover turning a row's DupState into
 * its text, and planning deletions from ResultList rows by group state or by check mark. AddRow
 * builds rows with path cells and FactsFor facts, so each planned step can be traced by its path
 * and inode.
 */
#include <gtest/gtest.h>

#include <string>

#include "../support/facts.h"
#include "fileops/clash_names.h"
#include "fileops/delete_commands.h"
#include "fileops/row_commands.h"
#include "results/result_list.h"

namespace quelvane {
namespace {

using quelvane::testing::FactsFor;

struct NameCase {
  std::string name;
  std::string stem;
  std::string extension;
  // clash is the name for number 1; second adds "(2)" between the suffix and the extension.
  std::string clash;   // ClashTargetName in "/out"
  std::string second;  // the clash name numbered 2
};

// The extension starts at the last dot. So "archive.tar" stays the stem, a name with no dot has an
// empty extension, a trailing dot is an extension by itself, and a leading dot makes the whole
// name the extension.
TEST(ClashNames, StemExtensionAndClashNames) {
  const std::string s(ClashSuffix);
  const NameCase cases[] = {
      {"report.doc", "report", ".doc", "/out/report" + s + ".doc", "/out/report" + s + "(2).doc"},
      {"archive.tar.gz", "archive.tar", ".gz", "/out/archive.tar" + s + ".gz",
       "/out/archive.tar" + s + "(2).gz"},
      {"README", "README", "", "/out/README" + s, "/out/README" + s + "(2)"},
      {"notes.", "notes", ".", "/out/notes" + s + ".", "/out/notes" + s + "(2)."},
      {".bashrc", "", ".bashrc", "/out/" + s + ".bashrc", "/out/" + s + "(2).bashrc"},
      {"照片.JPG", "照片", ".JPG", "/out/照片" + s + ".JPG", "/out/照片" + s + "(2).JPG"},
      {"caf\xe9.txt", "caf\xe9", ".txt", "/out/caf\xe9" + s + ".txt",
       "/out/caf\xe9" + s + "(2).txt"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StemOf(c.name), c.stem);
    EXPECT_EQ(DotExtensionOf(c.name), c.extension);
    EXPECT_EQ(ClashTargetName("/out", c.name), c.clash);
    EXPECT_EQ(NumberedClashName("/out", c.name, 1), c.clash);
    EXPECT_EQ(NumberedClashName("/out", c.name, 2), c.second);
  }
  EXPECT_EQ(ClashSuffix, "（有重名的——Quelvane）");
  // Numbers above 1 are written in full, as "(13)".
  EXPECT_EQ(NumberedClashName("/out", "a.txt", 13), "/out/a" + s + "(13).txt");
}

// Only the part after the last '/' is split. A dot in a folder such as "v1.2" is no extension, and
// a path ending in '/' has an empty stem.
TEST(ClashNames, LastComponentOnly) {
  EXPECT_EQ(StemOf("/data/v1.2/readme"), "readme");
  EXPECT_EQ(DotExtensionOf("/data/v1.2/readme"), "");
  EXPECT_EQ(StemOf("/data/dir/"), "");
  EXPECT_EQ(DotExtensionOf("/data/x.y/a.b"), ".b");
}

// A slash is added only when the folder does not already end in one, so "/" and "/out/" give no
// double slash.
TEST(ClashNames, JoinWithOneSlash) {
  EXPECT_EQ(JoinPath("/out", "a.txt"), "/out/a.txt");
  EXPECT_EQ(JoinPath("/out/", "a.txt"), "/out/a.txt");
  EXPECT_EQ(JoinPath("/", "a.txt"), "/a.txt");
  EXPECT_EQ(ClashTargetName("/out/", "a.txt"), "/out/a" + std::string(ClashSuffix) + ".txt");
}

// A plain name is one non-empty component. "." and "..", any '/' and an embedded NUL byte are
// refused, while other all-dot names such as "..." pass.
TEST(ClashNames, PlainFileNames) {
  for (const char* good : {"a.txt", "README", ".hidden", "..."})
    EXPECT_TRUE(IsPlainFileName(good));
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".."), std::string("../a.txt"),
        std::string("a/b"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  }
}

// Each state shows one fixed text, and only the state decides what is written.
TEST(DupStates, TextsAreWrittenFromTheState) {
  // A default DupState shows empty text, and a group's number goes into its text. SetDupState also
  // fills the ColDupState cell, and DupStateAt returns the same state.
  const std::pair<DupState, std::string> cases[] = {
      {DupState{}, ""},
      {DupState::Of(DupKind::None), "无"},
      {DupState::Of(DupKind::Candidate), "加入识别"},
      {DupState::Group(1), "重复文件第1组"},
      {DupState::Group(12), "重复文件第12组"},
      {DupState::Of(DupKind::Unidentified), "未能识别"},
  };
  for (const auto& [state, text] : cases) {
    EXPECT_EQ(DupStateText(state), text);
    ResultList list;
    const int row = list.AppendRow();
    list.SetDupState(row, state);
    EXPECT_EQ(list.CellText(row, ColDupState), text);
    EXPECT_EQ(list.DupStateAt(row), state);
  }
}

int AddRow(ResultList& list, const std::string& path, DupState state, uint64_t inode) {
  RowData data;
  data.cells[ColName] = path.substr(path.rfind('/') + 1);
  data.cells[ColPath] = path;
  data.facts = FactsFor(10, 1, inode);
  const int row = list.AppendRow(data);
  list.SetDupState(row, state);
  return row;
}

// The first row of each group in list order is kept, and each later member becomes a step naming
// the kept path and both rows' facts. Rows of other states are skipped, even between members, and
// candidates are never planned.
TEST(DeletePlans, TopmostRowOfEachGroupIsKept) {
  ResultList list;
  AddRow(list, "/d/a1", DupState::Group(1), 1);
  AddRow(list, "/d/a2", DupState::Group(1), 2);
  AddRow(list, "/d/x", DupState::Of(DupKind::None), 3);  // passed over; the group goes on below it
  AddRow(list, "/d/a3", DupState::Group(1), 4);
  AddRow(list, "/d/b1", DupState::Group(2), 5);
  AddRow(list, "/d/b2", DupState::Group(2), 6);
  AddRow(list, "/d/c", DupState::Of(DupKind::Candidate), 7);
  std::vector<DeleteStep> plan = PlanDeleteDuplicates(list);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].path, "/d/a2");
  EXPECT_EQ(plan[0].kept, "/d/a1");
  EXPECT_EQ(plan[0].kept_facts.inode, 1u);
  EXPECT_EQ(plan[1].path, "/d/a3");
  EXPECT_EQ(plan[1].kept, "/d/a1");
  EXPECT_EQ(plan[2].path, "/d/b2");
  EXPECT_EQ(plan[2].kept, "/d/b1");
  EXPECT_EQ(plan[2].facts.inode, 6u);
  EXPECT_EQ(plan[2].facts.bytes, 10u);
}

// What a row shows in ColDupState plays no part: a text rewritten by hand neither makes a row a
// group member nor takes it out of its group, and rows keep their state through a sort.
TEST(DeletePlans, GroupsComeFromTheStateNotTheText) {
  ResultList list;
  AddRow(list, "/d/z", DupState::Of(DupKind::Unidentified), 1);
  AddRow(list, "/d/b", DupState::Group(1), 2);
  AddRow(list, "/d/a", DupState::Group(1), 3);
  AddRow(list, "/d/n", DupState::Of(DupKind::None), 4);
  list.SetCellText(0, ColDupState, "重复文件第1组");
  list.SetCellText(3, ColDupState, "重复文件第1组");
  list.SetCellText(1, ColDupState, "Group one");
  // After the sort "/d/a" comes first and is kept in group 1. The hand-written texts on z and n,
  // and "Group one" on b, change nothing.
  list.SortByColumn(ColName, ByText, true);  // a, b, n, z
  std::vector<DeleteStep> plan = PlanDeleteDuplicates(list);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].path, "/d/b");
  EXPECT_EQ(plan[0].kept, "/d/a");
}

// Only checked rows are planned, in row order, and none has a kept path. Row 1 is left unchecked
// by i != 1.
TEST(DeletePlans, CheckedRowsInOrder) {
  ResultList list;
  for (int i = 0; i < 3; ++i)
    list.SetRowChecked(AddRow(list, "/d/f" + std::to_string(i), DupState::Of(DupKind::None), i + 1),
                       i != 1);
  std::vector<DeleteStep> plan = PlanDeleteChecked(list);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].path, "/d/f0");
  EXPECT_EQ(plan[1].path, "/d/f2");
  EXPECT_TRUE(plan[1].kept.empty());
}

// The text takes cells 1 to 6, that is after the empty first cell and before the duplicate state
// and the digest. They are joined by single blanks, and blanks inside a cell stay.
TEST(RowCommands, RowTextIsSixCellsJoinedByOneBlank) {
  ResultList list;
  RowData data;
  data.cells = {"",
                "3",
                "a.txt",
                "/my files/a.txt",
                "12.5 KB",
                "2019-09-01 10:00:00",
                "2019-09-02 11:30:00",
                "重复文件第1组",
                "0123456789abcdef0123456789abcdef"};
  int row = list.AppendRow(data);
  EXPECT_EQ(RowClipboardText(list, row),
            "3 a.txt /my files/a.txt 12.5 KB 2019-09-01 10:00:00 2019-09-02 11:30:00");
}

// No row is current until one is selected, even when the list has rows. After that, CurrentRow
// gives the selected index.
TEST(RowCommands, CurrentRowIsTheSelectedOne) {
  ResultList list;
  EXPECT_FALSE(CurrentRow(list));
  for (int i = 0; i < 4; ++i)
    AddRow(list, "/d/f" + std::to_string(i), DupState::Of(DupKind::None), i + 1);
  EXPECT_FALSE(CurrentRow(list));
  list.SetSelectedRow(2);
  EXPECT_EQ(CurrentRow(list), 2);
}

}  // namespace
}  // namespace quelvane
