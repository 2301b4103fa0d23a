#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fileops/delete_commands.h"
#include "fileops/keep_rules.h"
#include "fileops/kept_choices.h"
#include "fileops/protected_folders.h"
#include "platform/file_replace.h"
#include "platform/ini_file.h"
#include "results/result_list.h"

#include "../support/fixture.h"
#include "../support/list_rows.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;

const DupState kNone = DupState::Of(DupKind::None);

void Link(const std::string& target, const std::string& name) {
  ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name;
}

// ColName of each row, top to bottom.
std::vector<std::string> Names(const ResultList& list, const std::vector<int>& rows) {
  std::vector<std::string> out;
  for (int row : rows)
    out.push_back(list.CellText(row, ColName));
  return out;
}

std::vector<std::string> KeptNames(const ResultList& list, const KeepPlan& plan) {
  std::vector<int> rows;
  for (int row = 0; row < static_cast<int>(plan.rows.size()); ++row)
    if (plan.rows[row].role == KeepRole::Kept) rows.push_back(row);
  return Names(list, rows);
}

// Each removable row's name with the name of the row it is to be compared with.
std::map<std::string, std::string> CompareNames(const ResultList& list, const KeepPlan& plan) {
  std::map<std::string, std::string> out;
  for (int row : plan.RemovableRows()) {
    const KeepEntry& entry = plan.rows[row];
    EXPECT_EQ(entry.compare_id, list.IdAt(entry.compare_row));
    EXPECT_EQ(plan.rows[entry.compare_row].role, KeepRole::Kept);
    out[list.CellText(row, ColName)] = list.CellText(entry.compare_row, ColName);
  }
  return out;
}

TEST(KeepRules, CaptionsAndNamesGoBothWays) {
  struct Case {
    KeepRule rule;
    std::string caption;
    std::string name;
  };
  const std::vector<Case> cases = {
      {KeepRule::First, "列表中第一个", "first"},
      {KeepRule::Newest, "修改时间最新", "newest"},
      {KeepRule::Oldest, "修改时间最早", "oldest"},
      {KeepRule::ShortestPath, "路径最短", "shortest-path"},
      {KeepRule::LongestPath, "路径最长", "longest-path"},
  };
  ASSERT_EQ(AllKeepRules().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(AllKeepRules()[i], c.rule);
    EXPECT_EQ(KeepRuleCaption(c.rule), c.caption);
    EXPECT_EQ(KeepRuleName(c.rule), c.name);
    EXPECT_EQ(KeepRuleFromCaption(c.caption), c.rule);
    EXPECT_EQ(KeepRuleFromName(c.name), c.rule);
    EXPECT_EQ(KeepRuleFromName(c.caption), std::nullopt);
    EXPECT_EQ(KeepRuleFromCaption(c.name), std::nullopt);
  }
  EXPECT_EQ(KeepRuleFromName("First"), std::nullopt);  // byte for byte
  EXPECT_EQ(KeepRuleFromName("newest "), std::nullopt);
  EXPECT_EQ(KeepRuleFromName(""), std::nullopt);
}

// Two groups with ties under every rule, an ungrouped row in between. Names are chosen so that
// path lengths tie in pairs; times tie in pairs too, and the top two rows differ only in their
// nanoseconds.
TEST(KeepRules, EachRulePicksItsRowAndTiesGoToTheTop) {
  TempDir dir;
  struct File {
    std::string name;
    DupState dup;
    int64_t seconds;
    long nanoseconds;
  };
  const std::vector<File> files = {
      {"bb", DupState::Group(1), 300, 4},
      {"cc", DupState::Group(1), 300, 5},
      {"n", kNone, 999, 0},
      {"dd", DupState::Group(1), 100, 0},
      {"e", DupState::Group(1), 200, 0},
      {"fff", DupState::Group(1), 300, 5},
      {"g", DupState::Group(1), 100, 0},
      {"hhh", DupState::Group(1), 200, 0},
      {"pp", DupState::Group(2), 500, 0},
      {"q", DupState::Group(2), 600, 0},
  };
  ResultList list;
  for (const File& f : files) {
    WriteFile(dir / f.name, "same bytes");
    ASSERT_TRUE(SetModified(dir / f.name, f.seconds, f.nanoseconds));
    AddFileRow(list, dir / f.name, f.dup, true);
  }
  struct Case {
    KeepRule rule;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {KeepRule::First, {"bb", "pp"}},        {KeepRule::Newest, {"cc", "q"}},
      {KeepRule::Oldest, {"dd", "pp"}},       {KeepRule::ShortestPath, {"e", "q"}},
      {KeepRule::LongestPath, {"fff", "pp"}},
  };
  const ProtectedFolders none;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(KeepRuleName(c.rule)));
    const KeepPlan plan = PlanKeep(list, c.rule, none);
    EXPECT_EQ(plan.rule, c.rule);
    ASSERT_EQ(plan.rows.size(), files.size());
    EXPECT_EQ(KeptNames(list, plan), c.kept);
    EXPECT_EQ(plan.kept, 2);
    EXPECT_EQ(plan.removable, 7);
    EXPECT_EQ(plan.rows[2].role, KeepRole::Ungrouped);
    for (const auto& [removable, compare] : CompareNames(list, plan)) {
      const bool first_group = removable != "pp" && removable != "q";
      EXPECT_EQ(compare, c.kept[first_group ? 0 : 1]) << removable;
    }
    for (int row = 0; row < list.RowCount(); ++row)
      EXPECT_EQ(plan.rows[row].id, list.IdAt(row));
  }
}

TEST(KeepRules, ProtectedFilesStayAndTheRestOfTheirGroupGoes) {
  TempDir dir;
  // "keepsake" begins with the protected folder's name but is not inside it.
  const std::vector<std::pair<std::string, uint32_t>> files = {
      {"work/a1", 1}, {"keep/a2", 1},     {"work/a3", 1},     {"keep/sub/deep/a4", 1},
      {"keep/b1", 2}, {"keep/sub/b2", 2}, {"keepsake/c1", 3}, {"keepsake/c2", 3},
  };
  ResultList list;
  for (const auto& [name, group] : files) {
    WriteFile(dir / name, name);
    // Equal times but for a4, the newest of group 1.
    ASSERT_TRUE(SetModified(dir / name, name == "keep/sub/deep/a4" ? 4000000000 : 1000));
    AddFileRow(list, dir / name, DupState::Group(group), true);
  }
  const ProtectedFolders protect({dir / "keep", dir / "not-there"});
  EXPECT_EQ(protect.MissingFolders(), std::vector<std::string>{dir / "not-there"});
  EXPECT_FALSE(protect.ProtectsNothing());

  struct Case {
    KeepRule rule;
    std::string compare_a;  // the row group 1's removable rows are compared with
    std::string kept_c;
  };
  const std::vector<Case> cases = {
      {KeepRule::First, "a2", "c1"},       {KeepRule::Newest, "a4", "c1"},
      {KeepRule::Oldest, "a2", "c1"},      {KeepRule::ShortestPath, "a2", "c1"},
      {KeepRule::LongestPath, "a4", "c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(KeepRuleName(c.rule)));
    const KeepPlan plan = PlanKeep(list, c.rule, protect);
    EXPECT_EQ(KeptNames(list, plan), (std::vector<std::string>{"a2", "a4", "b1", "b2", c.kept_c}));
    const std::string gone_c = c.kept_c == "c1" ? "c2" : "c1";
    EXPECT_EQ(CompareNames(list, plan),
              (std::map<std::string, std::string>{
                  {"a1", c.compare_a}, {"a3", c.compare_a}, {gone_c, c.kept_c}}));
    for (int row = 0; row < list.RowCount(); ++row) {
      const bool inside = files[row].first.rfind("keep/", 0) == 0;
      EXPECT_EQ(plan.rows[row].is_protected, inside) << files[row].first;
    }
  }
}

// The search folder reached through a link, the protected folder named by its real path, and
// every other way round: the folders' identities decide, not their names.
TEST(ProtectedFolders, LinksOnEitherSideAreSeenThrough) {
  TempDir dir;
  TempDir elsewhere;
  WriteFile(dir / "store/real/photos/p1", "p");
  WriteFile(dir / "other/o1", "o");
  WriteFile(elsewhere / "x/f", "f");
  Link(dir / "store/real", dir / "link");
  Link(elsewhere.path(), dir / "out");
  struct Case {
    std::string file;
    std::string folder;
    bool is_protected;
  };
  const std::vector<Case> cases = {
      {dir / "link/photos/p1", dir / "store/real/photos", true},
      {dir / "store/real/photos/p1", dir / "link/photos", true},
      {dir / "link/photos/p1", dir / "store", true},  // a real parent of the link's target
      {dir / "link/photos/p1", dir / "link", true},
      {dir / "link/photos/p1", dir / "link/photos/", true},
      {dir / "link/photos/p1", dir / "other", false},
      {dir / "store/real/photos/p1", dir / "store/real/photos/p1", false},  // not a folder
      {dir / "out/x/f", dir.path(), true},     // its path passes through the folder
      {elsewhere / "x/f", dir.path(), false},  // the same file reached directly does not
      {elsewhere / "x/f", dir / "out/x", true},
      {dir / "other/gone/f", dir / "store", true},  // a folder that cannot be looked at
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " in " + c.folder);
    const ProtectedFolders protect({c.folder});
    EXPECT_EQ(protect.IsProtected(c.file), c.is_protected);
  }
  EXPECT_FALSE(ProtectedFolders({dir / "missing"}).IsProtected(dir / "other/gone/f"));
  EXPECT_FALSE(ProtectedFolders().IsProtected(dir / "store/real/photos/p1"));

  // In a plan: the rows were found through the link, the protected copy stays.
  WriteFile(dir / "store/real/photos/p2", "p");
  ResultList list;
  list.SetSearchRoot(dir / "link");
  AddFileRow(list, dir / "link/photos/p1", DupState::Group(1), true);
  AddFileRow(list, dir / "other/o1", DupState::Group(1), true);
  AddFileRow(list, dir / "link/photos/p2", DupState::Group(1), true);
  const ProtectedFolders real_photos({dir / "store/real/photos"});
  const KeepPlan plan = PlanKeep(list, KeepRule::First, real_photos);
  EXPECT_EQ(KeptNames(list, plan), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(CompareNames(list, plan), (std::map<std::string, std::string>{{"o1", "p1"}}));
}

TEST(ProtectedFolders, EachFolderIsLookedAtOnce) {
  TempDir dir;
  for (const char* folder : {"a", "b", "keep", "keep/c"})
    std::filesystem::create_directories(dir / folder);
  const ProtectedFolders protect({dir / "keep"});
  int protected_count = 0;
  for (int i = 0; i < 3000; ++i) {
    const char* folder = i % 3 == 0 ? "a" : i % 3 == 1 ? "b" : "keep/c";
    protected_count += protect.IsProtected(dir / (std::string(folder) + "/f" + std::to_string(i)));
  }
  EXPECT_EQ(protected_count, 1000);
  // The four folders under the test folder, and the test folder with those above it.
  const size_t depth = static_cast<size_t>(std::count(dir.path().begin(), dir.path().end(), '/'));
  EXPECT_LE(protect.FoldersExamined(), 4 + depth + 1);
}

// A sort has split group 1 into two runs: First keeps the top of each run, as the delete
// command always has; a rule that takes the group whole keeps one row of it.
TEST(KeepRules, SplitGroupKeepsOneRowPerRunOnlyUnderFirst) {
  TempDir dir;
  const std::vector<std::pair<std::string, DupState>> files = {
      {"c2", DupState::Group(1)},
      {"a1", DupState::Group(1)},
      {"b1", DupState::Group(2)},
      {"a2", DupState::Group(1)},
      {"ab", kNone},
      {"b2", DupState::Group(2)},
      {"c1", DupState::Group(1)},
      {"k/c3", DupState::Group(1)},
  };
  ResultList list;
  for (const auto& [name, dup] : files) {
    WriteFile(dir / name, "x");
    ASSERT_TRUE(SetModified(dir / name, name == "c2" ? 900 : 100));
    AddFileRow(list, dir / name, dup, true);
  }
  list.SortByColumn(ColName, ByText, true);  // a1 a2 ab b1 b2 c1 c2 c3
  const ProtectedFolders none;

  const KeepPlan first = PlanKeep(list, KeepRule::First, none);
  EXPECT_EQ(KeptNames(list, first), (std::vector<std::string>{"a1", "b1", "c1"}));
  EXPECT_EQ(
      CompareNames(list, first),
      (std::map<std::string, std::string>{{"a2", "a1"}, {"b2", "b1"}, {"c2", "c1"}, {"c3", "c1"}}));
  // The same choice as the delete-duplicates command makes from the list.
  std::map<std::string, std::string> deleted;
  for (const DeleteStep& step : PlanDeleteDuplicates(list))
    deleted[step.path.substr(step.path.rfind('/') + 1)] =
        step.kept.substr(step.kept.rfind('/') + 1);
  EXPECT_EQ(deleted, CompareNames(list, first));

  const KeepPlan newest = PlanKeep(list, KeepRule::Newest, none);
  EXPECT_EQ(KeptNames(list, newest), (std::vector<std::string>{"b1", "c2"}));
  EXPECT_EQ(CompareNames(list, newest),
            (std::map<std::string, std::string>{
                {"a1", "c2"}, {"a2", "c2"}, {"b2", "b1"}, {"c1", "c2"}, {"c3", "c2"}}));

  // First with a protected file in the lower run: within that run it stays alone.
  const KeepPlan guarded = PlanKeep(list, KeepRule::First, ProtectedFolders({dir / "k"}));
  EXPECT_EQ(KeptNames(list, guarded), (std::vector<std::string>{"a1", "b1", "c3"}));
  EXPECT_EQ(
      CompareNames(list, guarded),
      (std::map<std::string, std::string>{{"a2", "a1"}, {"b2", "b1"}, {"c1", "c3"}, {"c2", "c3"}}));
}

TEST(KeepRules, TickByRuleTicksExactlyTheRemovableRows) {
  TempDir dir;
  const std::vector<std::pair<std::string, DupState>> files = {
      {"a1", DupState::Group(1)},      {"keep/a2", DupState::Group(1)},
      {"a3", DupState::Group(1)},      {"solo", kNone},
      {"keep/b1", DupState::Group(2)}, {"keep/b2", DupState::Group(2)},
      {"c1", DupState::Group(3)},      {"c2", DupState::Group(3)},
  };
  ResultList list;
  for (const auto& [name, dup] : files) {
    WriteFile(dir / name, name);
    AddFileRow(list, dir / name, dup, name == "c2" || name == "solo");
  }
  const KeepPlan plan = PlanKeep(list, KeepRule::LongestPath, ProtectedFolders({dir / "keep"}));
  // A sort after planning: the ticks follow the rows.
  list.SortByColumn(ColName, ByText, false);
  TickByRule(list, plan);
  std::vector<std::string> ticked;
  for (const DeleteStep& step : PlanDeleteChecked(list))
    ticked.push_back(step.path.substr(dir.path().size() + 1));
  EXPECT_EQ(ticked, (std::vector<std::string>{"c2", "a3", "a1"}));
}

class FreedBytesTest : public ::testing::Test {
 protected:
  void Add(const std::string& name, uint32_t group) {
    AddFileRow(m_list, m_dir / name, DupState::Group(group), true);
  }
  void HardLink(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(m_dir / to).parent_path());
    ASSERT_EQ(::link((m_dir / from).c_str(), (m_dir / to).c_str()), 0);
  }
  TempDir m_dir;
  ResultList m_list;
};

TEST_F(FreedBytesTest, AFileIsFreedWithItsLastName) {
  const uint64_t a_size = 1000, b_size = 300, c_size = 70;
  for (const char* name : {"a1", "a2", "a3"})
    WriteFile(m_dir / name, Content(a_size, 1));
  for (const char* name : {"b1", "bb2"})
    WriteFile(m_dir / name, Content(b_size, 2));
  for (const char* name : {"c1", "c2"})
    WriteFile(m_dir / name, Content(c_size, 3));
  HardLink("a3", "outside/a3");  // a second name the list does not hold
  HardLink("bb2", "keep/b3");    // two listed names of one file
  for (const char* name : {"a1", "a2", "a3"})
    Add(name, 1);
  for (const char* name : {"b1", "bb2", "keep/b3"})
    Add(name, 2);
  Add("c1", 3);
  Add("c2", 3);

  // First keeps a1, b1, c1: a2 frees its bytes, a3 keeps its other name, bb2 and b3 go
  // together and free their one file once, c2 frees its bytes.
  const ProtectedFolders none;
  const KeepPlan first = PlanKeep(m_list, KeepRule::First, none);
  ASSERT_EQ(first.removable, 5);
  EXPECT_EQ(FreedBytes(m_list, first), a_size + b_size + c_size);

  // With b3 protected, bb2 goes alone: its file stays under the other name.
  const KeepPlan guarded = PlanKeep(m_list, KeepRule::First, ProtectedFolders({m_dir / "keep"}));
  ASSERT_EQ(guarded.removable, 5);                                   // a2, a3, b1, bb2, c2
  EXPECT_EQ(FreedBytes(m_list, guarded), a_size + b_size + c_size);  // b1 frees, bb2 does not

  // A removable file that is no longer the one listed frees nothing.
  WriteFile(m_dir / "c2.new", Content(c_size, 3));
  ASSERT_EQ(::rename((m_dir / "c2.new").c_str(), (m_dir / "c2").c_str()), 0);
  EXPECT_EQ(FreedBytes(m_list, first), a_size + b_size);

  // Only the second name of a twice-named file goes: nothing is freed for it.
  ResultList lone;
  AddFileRow(lone, m_dir / "b1", DupState::Group(1), true);
  AddFileRow(lone, m_dir / "keep/b3", DupState::Group(1), true);
  EXPECT_EQ(FreedBytes(lone, PlanKeep(lone, KeepRule::First, none)), 0u);
  AddFileRow(lone, m_dir / "bb2", DupState::Group(1), true);
  EXPECT_EQ(FreedBytes(lone, PlanKeep(lone, KeepRule::First, none)), b_size);
}

// Removable files spread over more folders than are kept open at once, listed in an order that
// goes from folder to folder and back: each file is still counted by its own names alone.
// Group g holds f<g>/a (the oldest, kept), f<g+1>/b and f<g+2>/c; for every third group c is
// a second name of b, for the next b also has a name outside the list, and the rest are plain
// copies.
TEST_F(FreedBytesTest, FilesAllOverManyFoldersCountByTheirOwnNames) {
  constexpr int kGroups = 300;
  // The name of group g's file of a kind ('a', 'b' or 'c'), in the folder that kind goes to.
  auto name = [](int g, char kind) {
    std::string out = "f";
    out += std::to_string((g + (kind - 'a')) % kGroups);
    out += '/';
    out += kind;
    out += std::to_string(g);
    return out;
  };
  auto size_of = [](int g) { return static_cast<uint64_t>(10 + g); };
  uint64_t want = 0;
  for (int g = 0; g < kGroups; ++g) {
    const std::string bytes = Content(size_of(g), static_cast<uint32_t>(g));
    WriteFile(m_dir / name(g, 'a'), bytes);
    WriteFile(m_dir / name(g, 'b'), bytes);
    if (g % 3 == 0) {
      HardLink(name(g, 'b'), name(g, 'c'));
      want += size_of(g);  // b and c go together: one file
    } else {
      WriteFile(m_dir / name(g, 'c'), bytes);
      if (g % 3 == 1) {
        HardLink(name(g, 'b'), "outside/" + std::to_string(g));
        want += size_of(g);  // only c's file goes
      } else {
        want += 2 * size_of(g);
      }
    }
  }
  for (int g = 0; g < kGroups; ++g)
    ASSERT_TRUE(SetModified(m_dir / name(g, 'a'), 1'000'000));
  for (char kind : {'a', 'b', 'c'}) {
    for (int g = 0; g < kGroups; ++g) {
      AddFileRow(m_list, m_dir / name(g, kind), DupState::Group(static_cast<uint32_t>(g + 1)),
                 false);
    }
  }
  const KeepPlan plan = PlanKeep(m_list, KeepRule::Oldest, ProtectedFolders());
  ASSERT_EQ(plan.removable, 2 * kGroups);
  EXPECT_EQ(FreedBytes(m_list, plan), want);
}

// Runs each test with XDG_CONFIG_HOME and HOME pointing into a fresh folder.
class KeepChoicesFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    Remember("XDG_CONFIG_HOME");
    Remember("HOME");
    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    ::setenv("HOME", (m_dir / "home").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void Remember(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  TempDir m_dir;
  std::map<std::string, std::optional<std::string>> m_saved;
};

TEST_F(KeepChoicesFileTest, PathFollowsTheConfigHome) {
  EXPECT_EQ(KeptChoicesPath(), m_dir / "config/quelvane/quelvane.ini");
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(KeptChoicesPath(), m_dir / "home/.config/quelvane/quelvane.ini");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(KeptChoicesPath(), m_dir / "home/.config/quelvane/quelvane.ini");
}

TEST_F(KeepChoicesFileTest, ChoicesComeBackExactlyAndOtherEntriesStay) {
  EXPECT_EQ(LoadKeptChoices(), KeptChoices{});  // no file yet: the defaults
  const std::string odd = m_dir / " a=b \xFF\xFE 照片 ";
  KeptChoices choices{KeepRule::ShortestPath, {m_dir / "one", odd, "/"}};
  ASSERT_TRUE(SaveKeptChoices(choices).ok());
  const std::string path = m_dir / "config/quelvane/quelvane.ini";
  struct stat st {};
  ASSERT_EQ(::stat((m_dir / "config/quelvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(LoadKeptChoices(), choices);

  // Another choice kept in the same file stays through a save; a shorter list leaves no
  // folder of the longer one behind.
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(path, bytes));
  IniFile ini = IniFile::Parse(bytes);
  ini.Set("removal", "mode", "trash");
  ASSERT_TRUE(ReplaceFileContents(path, ini.Serialize()).ok());
  choices = {KeepRule::Newest, {odd}};
  ASSERT_TRUE(SaveKeptChoices(choices).ok());
  EXPECT_EQ(LoadKeptChoices(), choices);
  ASSERT_TRUE(ReadWholeFile(path, bytes));
  EXPECT_EQ(IniFile::Parse(bytes).Read("removal", "mode"), "trash");
  EXPECT_EQ(IniFile::Parse(bytes).Read("keep", "rule"), "newest");
  EXPECT_EQ(IniFile::Parse(bytes).Read("protected", "folder1"), odd);
  EXPECT_EQ(bytes.find("folder2"), std::string::npos);

  // An unknown rule reads as the default; the folders still come.
  ini = IniFile::Parse(bytes);
  ini.Set("keep", "rule", "biggest");
  ASSERT_TRUE(ReplaceFileContents(path, ini.Serialize()).ok());
  EXPECT_EQ(LoadKeptChoices(), (KeptChoices{KeepRule::First, {odd}}));

  // The removal mode comes back too; an unknown one reads as the permanent delete.
  for (RemovalMode mode : AllRemovalModes()) {
    choices = {KeepRule::Oldest, {odd}, mode};
    ASSERT_TRUE(SaveKeptChoices(choices).ok());
    EXPECT_EQ(LoadKeptChoices(), choices);
  }
  ASSERT_TRUE(ReadWholeFile(path, bytes));
  ini = IniFile::Parse(bytes);
  ini.Set("keep", "mode", "shred");
  ASSERT_TRUE(ReplaceFileContents(path, ini.Serialize()).ok());
  EXPECT_EQ(LoadKeptChoices().mode, RemovalMode::Permanent);
}

TEST_F(KeepChoicesFileTest, WhatCannotBeKeptIsRefused) {
  // A folder with a line break cannot be one INI value: the others are kept, the save fails.
  const KeptChoices choices{KeepRule::Oldest, {"/a", "/b\nc", "/d"}};
  EXPECT_FALSE(SaveKeptChoices(choices).ok());
  EXPECT_EQ(LoadKeptChoices(), (KeptChoices{KeepRule::Oldest, {"/a", "/d"}}));

  // Something that is not a regular file is never replaced.
  const std::string folder = m_dir / "elsewhere/quelvane.ini";
  std::filesystem::create_directories(folder);
  EXPECT_FALSE(SaveKeptChoices(folder, choices).ok());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(LoadKeptChoices(folder), KeptChoices{});
  WriteFile(m_dir / "blocker", "a file where a folder should be");
  EXPECT_FALSE(SaveKeptChoices(m_dir / "blocker/quelvane/quelvane.ini", choices).ok());
}

}  // namespace
}  // namespace quelvane
