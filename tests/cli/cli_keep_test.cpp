// The keep rule and the protected folders on the command line: which copy of a group survives
// --delete-dupes, what every command does with files under a --keep-in folder, the dry run's
// lines for them, and the options that do not go together.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "../support/fixture.h"
#include "../support/run_process.h"

namespace quelvane {
namespace {

namespace fs = std::filesystem;
using namespace quelvane::testing;

const std::string kCli = QUELVANE_CLI_PATH;

// The plan lines of a dry run (everything on standard error but the find's own messages).
std::set<std::string> PlanLines(const std::string& err) {
  std::set<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.find('\t') != std::string::npos) lines.insert(line);
  }
  return lines;
}

// One group of four equal files, each the best by one rule, and a file of the same size with
// other bytes that is in no group.
const std::string kShortest = "s/k.dat";
const std::string kLongest = "longest-folder-name/deeper/k.dat";
const std::string kNewest = "mid/newest.dat";
const std::string kOldest = "mid/oldest1.dat";

void MakeRuleTree(const std::string& root) {
  const std::string bytes = Content(4096, 7);
  const std::pair<std::string, time_t> group[] = {
      {kShortest, 2'000'000}, {kLongest, 2'100'000}, {kNewest, 3'000'000}, {kOldest, 1'000'000}};
  for (const auto& [rel, modified] : group) {
    WriteFile(root + "/" + rel, bytes);
    ASSERT_TRUE(SetModified(root + "/" + rel, modified));
  }
  WriteFile(root + "/u.dat", Content(4096, 8));
}

TEST(CliKeep, EachRuleDecidesWhichCopyOfAGroupSurvives) {
  struct Case {
    std::string rule;      // empty: no --keep
    std::string survivor;  // empty: the group's topmost row in the list
  };
  const Case cases[] = {{"", ""},
                        {"first", ""},
                        {"newest", kNewest},
                        {"oldest", kOldest},
                        {"shortest-path", kShortest},
                        {"longest-path", kLongest}};
  for (const Case& c : cases) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    MakeRuleTree(tmp.path());
    std::vector<std::string> args = {"-d", "-e", "dat", "-q", "--delete-dupes", "-y"};
    if (!c.rule.empty()) args.insert(args.end(), {"--keep", c.rule});
    args.push_back(tmp.path());
    const ProcessResult r = RunProcess(kCli, args);
    ASSERT_EQ(r.status, 0) << Joined(args) << r.err;
    EXPECT_NE(r.err.find("删除成功！"), std::string::npos) << r.err;
    std::string survivor = c.survivor;
    if (survivor.empty()) {
      size_t top = std::string::npos;
      for (const std::string& rel : {kShortest, kLongest, kNewest, kOldest}) {
        const size_t at = r.out.find("\t" + tmp.path() + "/" + rel + "\t");
        if (at < top) {
          top = at;
          survivor = rel;
        }
      }
    }
    EXPECT_EQ(FilesUnder(tmp.path()), (std::set<std::string>{survivor, "u.dat"})) << Joined(args);
  }
}

// A protected folder p holds a duplicate of q/x.txt and a file of its own; u.txt is in no
// group. The folder is named by its real path or through a symbolic link to the search folder,
// and the search goes through the real path or the link.
class CliProtectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_tmp.ok());
    MakeTree();
  }
  // The folders as at the start, whatever a command did to them.
  void MakeTree() {
    fs::remove_all(m_tree);
    fs::remove_all(m_out);
    fs::remove(m_link);
    WriteFile(m_tree + "/p/x.txt", "dup");
    WriteFile(m_tree + "/q/x.txt", "dup");
    WriteFile(m_tree + "/p/solo.txt", "solo");
    WriteFile(m_tree + "/u.txt", "unique");
    fs::create_directory(m_out);
    fs::create_directory_symlink(m_tree, m_link);
  }
  TempDir m_tmp;
  std::string m_tree = m_tmp / "tree";
  std::string m_link = m_tmp / "link";
  std::string m_out = m_tmp / "out";
};

struct PathForm {
  std::string search;  // relative to the temporary folder
  std::string protect;
};
const PathForm kPathForms[] = {{"tree", "tree/p"}, {"link", "tree/p"}, {"tree", "link/p"}};

TEST_F(CliProtectTest, EveryCommandPassesOverProtectedFiles) {
  struct Case {
    std::vector<std::string> args;  // the action; "OUT" stands for the target folder
    std::set<std::string> tree;     // what is left in the search folder
    std::set<std::string> out;      // what is in the target folder
    std::string message;            // a part of the final message
  };
  const std::set<std::string> all = {"p/x.txt", "q/x.txt", "p/solo.txt", "u.txt"};
  const std::set<std::string> only_protected = {"p/x.txt", "p/solo.txt"};
  const std::vector<Case> cases = {
      {{"-d", "--delete-dupes", "-y"}, {"p/x.txt", "p/solo.txt", "u.txt"}, {}, "删除成功！"},
      {{"--delete-checked", "-y"}, only_protected, {}, "其中受保护的文件：2个。"},
      {{"-d", "--delete-checked", "-y"}, only_protected, {}, "其中受保护的文件：2个。"},
      {{"-d", "--move-to", "OUT"}, only_protected, {"x.txt", "u.txt"}, "其中受保护的文件：2个。"},
      {{"--copy-to", "OUT"},
       all,
       {"x.txt", "x（有重名的——Quelvane）.txt", "solo.txt", "u.txt"},
       "共完成复制对象：4个。"},
  };
  for (const PathForm& form : kPathForms) {
    for (const Case& c : cases) {
      MakeTree();
      std::vector<std::string> args = {"-e", "txt", "-q", "--keep-in", m_tmp / form.protect};
      for (const std::string& a : c.args)
        args.push_back(a == "OUT" ? m_out : a);
      args.push_back(m_tmp / form.search);
      const ProcessResult r = RunProcess(kCli, args);
      EXPECT_EQ(r.status, 0) << Joined(args) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << Joined(args) << r.err;
      EXPECT_EQ(FilesUnder(m_tree), c.tree) << Joined(args);
      EXPECT_EQ(FilesUnder(m_out), c.out) << Joined(args);
      if (c.out.count("x.txt") > 0) {
        EXPECT_EQ(ReadFile(m_out + "/x.txt"), "dup");
      }
    }
  }
}

// The dry run names each protected file as kept and each duplicate that goes with the copy
// that stays to compare it with; it changes nothing. A protected file takes no name in the
// target, so q/x.txt gets x.txt itself.
TEST_F(CliProtectTest, DryRunShowsProtectedFilesAndTheCopiesCompared) {
  const std::string p = m_tree + "/p/", q = m_tree + "/q/";
  const std::string keep_x = "keep\t" + p + "x.txt\tprotected";
  const std::string keep_solo = "keep\t" + p + "solo.txt\tprotected";
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{"-d", "--delete-checked"},
       {keep_x, keep_solo, "delete\t" + q + "x.txt\t" + p + "x.txt",
        "delete\t" + m_tree + "/u.txt"}},
      {{"--delete-checked"},
       {keep_x, keep_solo, "delete\t" + q + "x.txt", "delete\t" + m_tree + "/u.txt"}},
      {{"-d", "--move-to", m_out},
       {keep_x, keep_solo, "move\t" + q + "x.txt\t" + m_out + "/x.txt\t" + p + "x.txt",
        "move\t" + m_tree + "/u.txt\t" + m_out + "/u.txt"}},
      {{"-d", "--delete-dupes"}, {"delete\t" + q + "x.txt\t" + p + "x.txt"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-e", "txt", "-q", "--dry-run", "--keep-in", m_tree + "/p"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(m_tree);
    const ProcessResult r = RunProcess(kCli, args);
    EXPECT_EQ(r.status, 0) << Joined(args) << r.err;
    EXPECT_EQ(PlanLines(r.err), c.lines) << Joined(args) << r.err;
    EXPECT_EQ(FilesUnder(m_tree).size(), 4u);
    EXPECT_TRUE(FilesUnder(m_out).empty());
  }
}

TEST_F(CliProtectTest, OptionsThatDoNotGoTogetherAreRefused) {
  WriteFile(m_tmp / "plain.txt", "not a folder");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--keep", "newest"}, "quelvane-cli: --keep needs --dupes\n"},
      {{"--only-dupes", "--delete-checked", "-y"}, "quelvane-cli: --only-dupes needs --dupes\n"},
      {{"-d", "--only-dupes"},
       "quelvane-cli: --only-dupes goes with --copy-to, --move-to or --delete-checked\n"},
      {{"-d", "--only-dupes", "--delete-dupes", "-y"},
       "quelvane-cli: --only-dupes goes with --copy-to, --move-to or --delete-checked\n"},
      {{"--delete-checked", "-y", "--keep-in", m_tmp / "missing"},
       "quelvane-cli: --keep-in " + m_tmp / "missing" +
           ": no such folder, it would protect "
           "nothing\n"},
      {{"--delete-checked", "-y", "--keep-in", m_tree + "/p", "--keep-in", m_tmp / "plain.txt"},
       "quelvane-cli: --keep-in " + m_tmp / "plain.txt" +
           ": no such folder, it would protect "
           "nothing\n"},
      {{"--delete-checked", "-y", "--keep-in", ""},
       "quelvane-cli: --keep-in needs a folder name\n"},
      {{"-d", "--keep", "largest"}, ""},  // the option parser's own line
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-e", "txt", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(m_tree);
    const ProcessResult r = RunProcess(kCli, args);
    EXPECT_EQ(r.status, 2) << Joined(args);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << Joined(args);
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << Joined(args) << r.err;
    EXPECT_EQ(r.out, "") << Joined(args);
    EXPECT_EQ(FilesUnder(m_tree).size(), 4u) << Joined(args);
  }
}

}  // namespace
}  // namespace quelvane
