// The ways the command line removes files besides deleting them for good: --trash (read back by
// trash-cli, and put back by --undo in a later run), --link-dupes, --dedupe-dupes, their dry-run
// lines, and the options that do not go with them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/vfs.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/fixture.h"
#include "../support/run_process.h"
#include "../support/trash_home.h"

namespace quelvane {
namespace {

namespace fs = std::filesystem;
using namespace quelvane::testing;

const std::string kCli = QUELVANE_CLI_PATH;
const std::string kTrashList = "/usr/bin/trash-list";
const std::string kNothingToUndo = "没有可以撤销的移到回收站操作。\n";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What a file is on disk: inode, link count, modification time and bytes; "" when it is gone.
std::string FileState(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_ino) + " " + std::to_string(st.st_nlink) + " " +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
         ReadFile(path);
}

uint64_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Lines of standard error that hold a tab: a dry run's plan lines.
std::set<std::string> PlanLines(const std::string& err) {
  std::set<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (Contains(line, "\t")) lines.insert(line);
  }
  return lines;
}

// A search tree with one group of three equal files (a/x.txt, the shortest path, stays under
// --keep shortest-path) and a file of its own; HOME, the trash and the undo record live beside
// the tree, in folders of the test.
class CliRemovalModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& rel : kGroup)
      WriteFile(Tree(rel), "the same bytes");
    WriteFile(Tree("u.txt"), "bytes of its own");
  }

  std::string Tree(const std::string& rel) const { return m_root + "/tree/" + rel; }

  // The tool on the tree with -e txt -q and these options.
  ProcessResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-e", "txt", "-q"});
    args.push_back(m_root + "/tree");
    return RunProcess(kCli, args);
  }

  // The state of every file of the tree, by path relative to it.
  std::map<std::string, std::string> TreeState() const {
    std::map<std::string, std::string> state;
    for (const std::string& rel : FilesUnder(m_root + "/tree"))
      state[rel] = FileState(Tree(rel));
    return state;
  }

  // The original paths trash-list reports for files of the tree.
  std::set<std::string> InTrash() const {
    const ProcessResult r = RunProcess(kTrashList, {});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> paths;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(" " + m_root + "/tree/");
      if (at != std::string::npos) paths.insert(line.substr(at + 1));
    }
    return paths;
  }

  const std::vector<std::string> kGroup = {"a/x.txt", "bb/x.txt", "bb/ccc/x.txt"};
  TrashHome m_home;
  const std::string& m_root = m_home.Root();
};

// Both deletes send their files to the trash, where trash-cli finds them under their old
// paths; a later run's --undo renames the very same files back, and one more has nothing left.
TEST_F(CliRemovalModesTest, TrashedFilesComeBackWithUndo) {
  if (::access(kTrashList.c_str(), X_OK) != 0) GTEST_SKIP() << "trash-cli is not installed";
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> trashed;
    std::string done;
  };
  const std::vector<Case> cases = {
      {{"--delete-checked", "--trash", "-y"},
       {Tree("a/x.txt"), Tree("bb/x.txt"), Tree("bb/ccc/x.txt"), Tree("u.txt")},
       "完成移到回收站任务，共移到回收站：4个。"},
      {{"-d", "--keep", "shortest-path", "--delete-dupes", "--trash", "-y"},
       {Tree("bb/x.txt"), Tree("bb/ccc/x.txt")},
       "完成移到回收站任务，共移到回收站：2个。"},
  };
  for (const Case& c : cases) {
    const std::map<std::string, std::string> before = TreeState();
    const ProcessResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << Joined(c.args) << r.err;
    EXPECT_TRUE(Contains(r.err, c.done)) << r.err;
    EXPECT_EQ(InTrash(), c.trashed) << Joined(c.args);
    for (const std::string& path : c.trashed)
      EXPECT_FALSE(Exists(path)) << path;

    const ProcessResult undo = RunProcess(kCli, {"--undo", "-y", "-q"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.err, "完成撤销，共恢复文件：" + std::to_string(c.trashed.size()) + "个。\n");
    EXPECT_EQ(TreeState(), before) << Joined(c.args);  // the same inodes, times and bytes
    EXPECT_TRUE(InTrash().empty());

    const ProcessResult again = RunProcess(kCli, {"--undo", "-y"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, kNothingToUndo);
  }
}

// A file whose old name was taken meanwhile stays in the trash: the undo names it and exits 1,
// puts back the others, and a later undo (once the name is free) brings it back too.
TEST_F(CliRemovalModesTest, UndoThatCannotPutAFileBackFailsForThatFile) {
  const uint64_t blocked_inode = InodeOf(Tree("u.txt"));
  ASSERT_EQ(Run({"--delete-checked", "--trash", "-y"}).status, 0);
  WriteFile(Tree("u.txt"), "a new file by the old name");

  const ProcessResult undo = RunProcess(kCli, {"--undo", "-y"});
  EXPECT_EQ(undo.status, 1) << undo.err;
  EXPECT_TRUE(Contains(undo.err, "quelvane-cli: " + Tree("u.txt") + ": ")) << undo.err;
  EXPECT_EQ(ReadFile(Tree("u.txt")), "a new file by the old name");
  for (const std::string& rel : kGroup)
    EXPECT_EQ(ReadFile(Tree(rel)), "the same bytes") << rel;

  ASSERT_TRUE(fs::remove(Tree("u.txt")));
  const ProcessResult retry = RunProcess(kCli, {"--undo", "-y"});
  EXPECT_EQ(retry.status, 0) << retry.err;
  EXPECT_EQ(retry.err, "完成撤销，共恢复文件：1个。\n");
  EXPECT_EQ(InodeOf(Tree("u.txt")), blocked_inode);
  EXPECT_EQ(ReadFile(Tree("u.txt")), "bytes of its own");
}

// Every duplicate the rule lets go becomes another name of the copy that stays; the file of
// its own and the kept copy's bytes are untouched.
TEST_F(CliRemovalModesTest, LinkDupesLeavesEveryNameOnTheKeptInode) {
  const uint64_t kept = InodeOf(Tree("a/x.txt"));
  const std::string own = FileState(Tree("u.txt"));
  const ProcessResult r = Run({"-d", "--keep", "shortest-path", "--link-dupes", "-y"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "完成硬链接替换任务，共替换文件：2个。")) << r.err;
  for (const std::string& rel : kGroup) {
    EXPECT_EQ(InodeOf(Tree(rel)), kept) << rel;
    EXPECT_EQ(ReadFile(Tree(rel)), "the same bytes") << rel;
  }
  struct stat st {};
  ASSERT_EQ(::stat(Tree("a/x.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 3u);
  EXPECT_EQ(FileState(Tree("u.txt")), own);
  EXPECT_EQ(FilesUnder(m_root + "/tree").size(), 4u);
}

// ext4 and tmpfs cannot share blocks: each duplicate fails on its own, is named on standard
// error, and the status is 1; no file changes in any way.
TEST_F(CliRemovalModesTest, DedupeDupesWhereBlocksCannotBeSharedFailsPerFile) {
  struct statfs fsinfo {};
  ASSERT_EQ(::statfs(m_root.c_str(), &fsinfo), 0);
  constexpr long kBtrfs = 0x9123683E, kXfs = 0x58465342;
  if (fsinfo.f_type == kBtrfs || fsinfo.f_type == kXfs) {
    GTEST_SKIP() << "the temporary folder's file system may share blocks";
  }
  const std::map<std::string, std::string> before = TreeState();
  const ProcessResult r = Run({"-d", "--keep", "shortest-path", "--dedupe-dupes", "-y"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Contains(r.err, "另有2个未能共享数据块。")) << r.err;
  for (const char* rel : {"bb/x.txt", "bb/ccc/x.txt"})
    EXPECT_TRUE(Contains(r.err, "quelvane-cli: " + Tree(rel) + ": ")) << r.err;
  EXPECT_FALSE(Contains(r.err, Tree("a/x.txt") + ": ")) << r.err;
  EXPECT_EQ(TreeState(), before);
}

// The dry run names each file with what the mode would do to it and the copy that stays; it
// touches nothing, sends nothing to the trash and leaves nothing to undo.
TEST_F(CliRemovalModesTest, DryRunLinesNameTheMode) {
  const std::string a = Tree("a/x.txt"), b = Tree("bb/x.txt"), c = Tree("bb/ccc/x.txt");
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> lines;
  };
  const std::string keep = "--keep=shortest-path";
  const std::vector<Case> cases = {
      {{"-d", keep, "--link-dupes"}, {"link\t" + b + "\t" + a, "link\t" + c + "\t" + a}},
      {{"-d", keep, "--dedupe-dupes"}, {"dedupe\t" + b + "\t" + a, "dedupe\t" + c + "\t" + a}},
      {{"-d", keep, "--delete-dupes", "--trash"},
       {"trash\t" + b + "\t" + a, "trash\t" + c + "\t" + a}},
      {{"-d", keep, "--delete-dupes"}, {"delete\t" + b + "\t" + a, "delete\t" + c + "\t" + a}},
      {{"--delete-checked", "--trash"},
       {"trash\t" + a, "trash\t" + b, "trash\t" + c, "trash\t" + Tree("u.txt")}},
      {{"-d", keep, "--link-dupes", "--keep-in", m_root + "/tree/bb/ccc"},
       {"link\t" + a + "\t" + c, "link\t" + b + "\t" + c}},
  };
  const std::map<std::string, std::string> before = TreeState();
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 0) << Joined(args) << r.err;
    EXPECT_EQ(PlanLines(r.err), c.lines) << Joined(args) << r.err;
    EXPECT_EQ(TreeState(), before) << Joined(args);
  }
  EXPECT_FALSE(Exists(m_home.Trash() + "/files"));
  EXPECT_EQ(RunProcess(kCli, {"--undo", "-y"}).err, kNothingToUndo);
}

// Each refused combination exits 2 with one line that says why, before any search: the tree
// stays as it is, and the file a --trash run left in the trash is not put back by a refused
// --undo.
TEST_F(CliRemovalModesTest, OptionsThatDoNotGoTogetherAreRefused) {
  ASSERT_EQ(Run({"-d", "--keep", "shortest-path", "--delete-dupes", "--trash", "-y"}).status, 0);
  const std::map<std::string, std::string> before = TreeState();
  const std::string tree = m_root + "/tree";
  const std::string alone = "quelvane-cli: --undo goes alone (only -y and -q go with it), not with ";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--undo", "-y", tree}, alone + "DIR\n"},
      {{"--undo", "-y", "-e", "txt"}, alone + "--ext\n"},
      {{"--undo", "-y", "--dry-run"}, alone + "--dry-run\n"},
      {{"--undo", "-y", "--trash"}, alone + "--trash\n"},
      {{"--undo", "-y", "--delete-checked"}, alone + "--delete-checked\n"},
      {{"--undo", "-q"},
       "quelvane-cli: --undo asks for confirmation: give --yes when standard input is not a "
       "terminal\n"},
      {{"-e", "txt", "-y", "--delete-checked"}, "quelvane-cli: give DIR, the folder to search\n"},
      {{"-e", "txt", "--trash", tree},
       "quelvane-cli: --trash goes with --delete-checked or --delete-dupes\n"},
      {{"-e", "txt", "-d", "--link-dupes", "--trash", "-y", tree},
       "quelvane-cli: --trash goes with --delete-checked or --delete-dupes\n"},
      {{"-e", "txt", "-d", "--dedupe-dupes", "--trash", "-y", tree},
       "quelvane-cli: --trash goes with --delete-checked or --delete-dupes\n"},
      {{"-e", "txt", "--link-dupes", "-y", tree}, "quelvane-cli: --link-dupes needs --dupes\n"},
      {{"-e", "txt", "--dedupe-dupes", "-y", tree}, "quelvane-cli: --dedupe-dupes needs --dupes\n"},
      {{"-e", "txt", "-d", "--link-dupes", "--dedupe-dupes", "-y", tree},
       "quelvane-cli: give at most one of --copy-to, --move-to, --delete-checked, --delete-dupes, "
       "--link-dupes, --dedupe-dupes\n"},
      {{"-e", "txt", "-d", "--delete-dupes", "--link-dupes", "-y", tree},
       "quelvane-cli: give at most one of --copy-to, --move-to, --delete-checked, --delete-dupes, "
       "--link-dupes, --dedupe-dupes\n"},
      {{"-e", "txt", "-d", "--link-dupes", tree},
       "quelvane-cli: --link-dupes asks for confirmation: give --yes when standard input is not a "
       "terminal\n"},
      {{"-e", "txt", "-d", "--dedupe-dupes", tree},
       "quelvane-cli: --dedupe-dupes asks for confirmation: give --yes when standard input is not "
       "a terminal\n"},
      {{"-e", "txt", "--delete-checked", "--trash", tree},
       "quelvane-cli: --delete-checked asks for confirmation: give --yes when standard input is "
       "not a terminal\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = RunProcess(kCli, c.args);
    EXPECT_EQ(r.status, 2) << Joined(c.args);
    EXPECT_EQ(r.err, c.err) << Joined(c.args);
    EXPECT_EQ(r.out, "") << Joined(c.args);
    EXPECT_EQ(TreeState(), before) << Joined(c.args);
  }
  EXPECT_FALSE(Exists(Tree("bb/x.txt")));
  EXPECT_EQ(RunProcess(kCli, {"--undo", "-y"}).status, 0);
  EXPECT_TRUE(Exists(Tree("bb/x.txt")));
}

}  // namespace
}  // namespace quelvane
