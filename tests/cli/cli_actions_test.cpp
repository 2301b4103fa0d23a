/*
 * Runs the built command-line tool as a child process against a small temporary tree and checks
 * its exit status, standard error and the files left behind, for dry runs, copy, move, delete and
 * export. Each test gets a fresh fixture: src holds two files named a.txt in different folders,
 * and out already holds an a.txt, so every copy or move into out clashes by name. Messages and
 * plan lines are compared byte for byte, so any change to their wording or order in the tool must
 * be matched here.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../support/fixture.h"
#include "../support/run_process.h"

namespace quelvane {
namespace {

namespace fs = std::filesystem;
using namespace quelvane::testing;

// The tool under test, as the macro names it at build time; every test runs it as a separate
// process.
const std::string kCli = QUELVANE_CLI_PATH;

class CliActionsTest : public ::testing::Test {
 protected:
  // The fixture aborts the test if the temporary folder could not be made; the clash cases rest on
  // out/a.txt existing before each run.
  void SetUp() override {
    ASSERT_TRUE(m_tmp.ok());
    fs::create_directories(m_dir + "/src/sub");
    fs::create_directories(m_dir + "/out");
    Write("src/a.txt", "first");
    Write("src/sub/a.txt", "second");
    Write("out/a.txt", "already there");
  }
  void Write(const std::string& rel, const std::string& bytes) { WriteFile(m_tmp / rel, bytes); }
  TempDir m_tmp;
  // Built from m_tmp, which is declared first and so is constructed first; swapping the two
  // members would read the path of an unbuilt object.
  std::string m_dir = m_tmp.path();
};

TEST_F(CliActionsTest, DryRunPrintsThePlanAndChangesNothing) {
  auto r = RunProcess(
      kCli, {"-e", "txt", "-q", "--move-to", m_dir + "/out", "--dry-run", m_dir + "/src"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string out = m_dir + "/out/";
  // The plan follows the count line on standard error, one "move\tSRC\tDEST" line per row: the
  // first row takes the clash suffix alone, and the second gets "(2)" because the first row's
  // planned name is already claimed.
  EXPECT_EQ(r.err,
            "查找完成，共找到2项文件。\n"
            "move\t" +
                m_dir + "/src/a.txt\t" + out +
                "a（有重名的——Quelvane）.txt\n"
                "move\t" +
                m_dir + "/src/sub/a.txt\t" + out + "a（有重名的——Quelvane）(2).txt\n");
  EXPECT_TRUE(fs::exists(m_dir + "/src/a.txt"));
  // out still holds only its one original file, so the dry run created nothing there.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir + "/out"), fs::directory_iterator()), 1);
  EXPECT_NE(r.out.find("a.txt"), std::string::npos);  // the list still goes to standard output
}

// A dry run checks what it can: a name that the clash suffix makes too long is a plan line
// "fail SRC REASON", and the status says the plan cannot work.
TEST_F(CliActionsTest, DryRunNamesARowWhoseClashNameIsTooLong) {
  // 250 letters plus ".txt" is 254 bytes, under the 255-byte name limit of common Linux file
  // systems, but the multi-byte clash suffix pushes it over.
  const std::string long_name = std::string(250, 'n') + ".txt";
  Write("src/" + long_name, "new");
  Write("out/" + long_name, "old");
  auto r = RunProcess(
      kCli, {"-e", "txt", "-q", "--copy-to", m_dir + "/out", "--dry-run", m_dir + "/src/"});
  // One impossible row makes the status 1, yet the other rows still get their plan lines.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("fail\t" + m_dir + "/src/" + long_name + "\t加上重名后缀后文件名过长\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("copy\t" + m_dir + "/src/a.txt\t"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(m_dir + "/out/" + long_name), "old");
}

// A target on a file system mounted read-only (a read-only bind mount of an ordinary folder)
// makes every row of a dry run a "fail" line.
TEST_F(CliActionsTest, DryRunIntoAReadOnlyTargetFails) {
  const std::string target = m_dir + "/ro";
  fs::create_directory(target);
  // A bind mount needs privileges the test may lack, so a refusal skips instead of failing.
  if (::mount((m_dir + "/out").c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "mounting is refused here: " << std::strerror(errno);
  }
  // A bind mount is made read-only by a second remount call; on refusal the bind is detached first
  // so the temporary folder can still be removed.
  if (::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    ::umount2(target.c_str(), MNT_DETACH);
    GTEST_SKIP() << "a read-only remount is refused here: " << std::strerror(errno);
  }
  auto r = RunProcess(kCli, {"-e", "txt", "-q", "--move-to", target, "--dry-run", m_dir + "/src"});
  ::umount2(target.c_str(), MNT_DETACH);
  EXPECT_EQ(r.status, 1) << r.err;
  // Each row fails with the read-only reason, and no move line is printed at all.
  EXPECT_EQ(r.err,
            "查找完成，共找到2项文件。\n"
            "fail\t" +
                m_dir +
                "/src/a.txt\t文件系统为只读\n"
                "fail\t" +
                m_dir + "/src/sub/a.txt\t文件系统为只读\n");
  EXPECT_TRUE(fs::exists(m_dir + "/src/a.txt"));
}

TEST_F(CliActionsTest, CopyKeepsEveryFileAndReportsClashes) {
  auto r = RunProcess(kCli, {"-e", "txt", "-q", "--copy-to", m_dir + "/out", m_dir + "/src"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("复制任务完成，共完成复制对象：2个。其中有重名的：2个。"),
            std::string::npos);
  // The file already in out keeps its bytes; the copies take suffixed names, the second with
  // "(2)".
  EXPECT_EQ(ReadFile(m_dir + "/out/a.txt"), "already there");
  EXPECT_EQ(ReadFile(m_dir + "/out/a（有重名的——Quelvane）.txt"), "first");
  EXPECT_EQ(ReadFile(m_dir + "/out/a（有重名的——Quelvane）(2).txt"), "second");
}

TEST_F(CliActionsTest, MoveIntoMissingFolderFails) {
  auto r = RunProcess(kCli, {"-e", "txt", "-q", "--move-to", m_dir + "/nope", m_dir + "/src"});
  // A missing target folder gives status 1 before anything moves.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("目标目录不存在！"), std::string::npos);
  EXPECT_TRUE(fs::exists(m_dir + "/src/a.txt"));
}

TEST_F(CliActionsTest, DeleteCheckedWithYes) {
  // The delete plan line has only the path, with no second field.
  auto dry = RunProcess(kCli, {"-e", "txt", "-q", "--delete-checked", "--dry-run", m_dir + "/src"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_NE(dry.err.find("delete\t" + m_dir + "/src/sub/a.txt\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(m_dir + "/src/sub/a.txt"));
  // With --yes both files under src go, while out, which is not searched, keeps its file.
  auto r = RunProcess(kCli, {"-e", "txt", "-q", "--delete-checked", "--yes", m_dir + "/src"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("完成删除任务，共删除文件：2个。"), std::string::npos);
  EXPECT_FALSE(fs::exists(m_dir + "/src/a.txt"));
  EXPECT_TRUE(fs::exists(m_dir + "/out/a.txt"));
}

TEST_F(CliActionsTest, ExportWritesWorkbookOrFails) {
  // Both workbook extensions are accepted, whatever their letter case.
  for (const char* name : {"list.xls", "LIST.XLSX"}) {
    auto r = RunProcess(kCli, {"-e", "txt", "-q", "--export", m_dir + "/" + name, m_dir + "/src"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(fs::file_size(m_dir + "/" + name), 0u);
  }
  // A path through a regular file cannot be created; the system's "Not a directory" text follows
  // the message prefix, and the status is 1.
  auto bad =
      RunProcess(kCli, {"-e", "txt", "-q", "--export", m_dir + "/src/a.txt/x.xls", m_dir + "/src"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("导出失败：Not a directory\n"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace quelvane
