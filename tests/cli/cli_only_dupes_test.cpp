// --only-dupes narrows copy, move and delete-checked to the files the keep rule would remove,
// and a duplicate search says how much space removing them would free.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "../support/fixture.h"
#include "../support/run_process.h"
#include "platform/text.h"

namespace quelvane {
namespace {

namespace fs = std::filesystem;
using namespace quelvane::testing;

const std::string kCli = QUELVANE_CLI_PATH;

// Two groups and a file in none. By the newest rule g1/b.bin stays and g1/a.bin may go; in the
// second group the protected p/c.bin stays, so g2/c.bin and g2/d.bin may go even though d is
// the newest. p/c.bin shares a name with g2/c.bin: had it been taken along, the target would
// show a clash name.
class CliOnlyDupesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_tmp.ok()); }
  void MakeTree() {
    fs::remove_all(m_tree);
    fs::remove_all(m_out);
    fs::create_directory(m_out);
    struct File {
      std::string rel;
      uint32_t bytes_seed;  // equal seeds, equal bytes
      time_t modified;
    };
    const File files[] = {{"g1/a.bin", 1, 1'000'000},
                          {"g1/b.bin", 1, 2'000'000},
                          {"p/c.bin", 2, 1'000'000},
                          {"g2/c.bin", 2, 1'500'000},
                          {"g2/d.bin", 2, 3'000'000}};
    for (const File& f : files) {
      WriteFile(m_tree + "/" + f.rel, Content(100, f.bytes_seed));
      ASSERT_TRUE(SetModified(m_tree + "/" + f.rel, f.modified));
    }
    WriteFile(m_tree + "/u.bin", Content(100, 3));
  }
  TempDir m_tmp;
  std::string m_tree = m_tmp / "tree";
  std::string m_out = m_tmp / "out";
};

TEST_F(CliOnlyDupesTest, ActionsTakeExactlyTheRemovableFiles) {
  const std::set<std::string> all = {"g1/a.bin", "g1/b.bin", "p/c.bin",
                                     "g2/c.bin", "g2/d.bin", "u.bin"};
  const std::set<std::string> left = {"g1/b.bin", "p/c.bin", "u.bin"};
  const std::set<std::string> removable = {"a.bin", "c.bin", "d.bin"};
  struct Case {
    std::vector<std::string> action;
    std::set<std::string> tree;
    std::set<std::string> out;
  };
  const std::vector<Case> cases = {
      {{"--copy-to", m_out}, all, removable},
      {{"--move-to", m_out}, left, removable},
      {{"--delete-checked", "-y"}, left, {}},
  };
  for (const Case& c : cases) {
    MakeTree();
    std::vector<std::string> args = {"-d",     "-e",        "bin",         "-q",          "--keep",
                                     "newest", "--keep-in", m_tree + "/p", "--only-dupes"};
    args.insert(args.end(), c.action.begin(), c.action.end());
    args.push_back(m_tree);
    const ProcessResult r = RunProcess(kCli, args);
    EXPECT_EQ(r.status, 0) << Joined(args) << r.err;
    EXPECT_EQ(FilesUnder(m_tree), c.tree) << Joined(args);
    EXPECT_EQ(FilesUnder(m_out), c.out) << Joined(args);
    // The list still holds every row: a title line and six files.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 7) << r.out;
  }
}

// a.bin has two copies; h.bin's copy under hard/ has a second name outside the search folder,
// so removing it gives nothing back.
class CliFreedSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_tmp.ok());
    const std::string a = Content(3000, 1), h = Content(700, 2);
    WriteFile(m_tree + "/a.bin", a);
    WriteFile(m_tree + "/d1/a.bin", a);
    WriteFile(m_tree + "/dir2/a.bin", a);
    WriteFile(m_tree + "/h.bin", h);
    WriteFile(m_tree + "/hard/h.bin", h);
    fs::create_directory(m_tmp / "outside");
    fs::create_hard_link(m_tree + "/hard/h.bin", m_tmp / "outside/h.bin");
    WriteFile(m_tree + "/u.bin", Content(500, 3));
  }
  // What removing these files frees: the bytes of those that have no other name.
  uint64_t FreedBy(const std::set<std::string>& removed) const {
    uint64_t bytes = 0;
    for (const std::string& rel : removed) {
      if (fs::hard_link_count(m_tree + "/" + rel) == 1) bytes += fs::file_size(m_tree + "/" + rel);
    }
    return bytes;
  }
  TempDir m_tmp;
  std::string m_tree = m_tmp / "tree";
};

TEST_F(CliFreedSpaceTest, TheLineAndTheJsonGiveWhatTheRuleWouldFree) {
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> removable;
  };
  const std::vector<Case> cases = {
      {{"--keep", "shortest-path"}, {"d1/a.bin", "dir2/a.bin", "hard/h.bin"}},
      // A group with a protected file keeps it, and the rule's own choice may go.
      {{"--keep", "shortest-path", "--keep-in", m_tree + "/hard"},
       {"d1/a.bin", "dir2/a.bin", "h.bin"}},
      {{"--keep", "longest-path"}, {"a.bin", "d1/a.bin", "h.bin"}},
      {{"--keep-in", m_tree}, {}},
  };
  const std::string json = m_tmp / "list.json";
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-d", "-e", "bin", "-f", "json", "-o", json};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(m_tree);
    const ProcessResult r = RunProcess(kCli, args);
    EXPECT_EQ(r.status, 0) << Joined(args) << r.err;
    const uint64_t freed = FreedBy(c.removable);
    EXPECT_NE(r.err.find("\n可释放空间：" + FormatSizeText(freed) + "\n"), std::string::npos)
        << Joined(args) << r.err;
    EXPECT_NE(ReadFile(json).find(", \"freed_bytes\": " + std::to_string(freed) + ", "),
              std::string::npos)
        << Joined(args) << ReadFile(json);
  }
  EXPECT_EQ(FilesUnder(m_tree).size(), 6u);  // nothing was removed
}

// -q leaves the line out but not the JSON list's count, which is worked out for it alone.
TEST_F(CliFreedSpaceTest, AQuietJsonListStillGivesWhatTheRuleWouldFree) {
  const std::string json = m_tmp / "list.json";
  const ProcessResult r = RunProcess(
      kCli, {"-d", "-q", "-e", "bin", "--keep", "longest-path", "-f", "json", "-o", json, m_tree});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("可释放空间"), std::string::npos) << r.err;
  const uint64_t freed = FreedBy({"a.bin", "d1/a.bin", "h.bin"});
  EXPECT_NE(ReadFile(json).find(", \"freed_bytes\": " + std::to_string(freed) + ", "),
            std::string::npos)
      << ReadFile(json);
}

TEST_F(CliFreedSpaceTest, QuietOrNoDuplicateSearchSaysNothingOfIt) {
  const std::string json = m_tmp / "list.json";
  const ProcessResult quiet = RunProcess(kCli, {"-d", "-q", "-e", "bin", "-o", json, m_tree});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("可释放空间"), std::string::npos) << quiet.err;
  const ProcessResult plain = RunProcess(kCli, {"-e", "bin", "-f", "json", "-o", json, m_tree});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("可释放空间"), std::string::npos) << plain.err;
  EXPECT_EQ(ReadFile(json).find("freed_bytes"), std::string::npos);
}

}  // namespace
}  // namespace quelvane
