/*
 * Runs the tool with the duplicate search on and checks its groups against an outside digest, its
 * message when no two files can be equal, the deletion of duplicates, and a candidate its user
 * cannot read. Files are written into a fresh temporary folder per test, and the tool is started
 * as a separate process whose status and output are compared. The JSON case hands the checking to
 * a Python script that calls md5sum, so it needs python3 and md5sum installed. The unreadable-file
 * case needs root and setpriv, and skips when either is missing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../support/fixture.h"
#include "../support/run_process.h"

namespace quelvane {
namespace {

namespace fs = std::filesystem;
using namespace quelvane::testing;

const std::string kCli = QUELVANE_CLI_PATH;

class CliDupesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_tmp.ok()); }
  void Write(const std::string& rel, const std::string& bytes) { WriteFile(m_tmp / rel, bytes); }
  TempDir m_tmp;
  std::string m_dir = m_tmp.path();
};

TEST_F(CliDupesTest, JsonGroupsMatchMd5sum) {
  std::string big(300000, '\0');
  // Byte i is i*131 mod 251, so neighbouring bytes differ; byte 2, for example, is 262 mod 251 =
  // 11.
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 131 % 251);
  Write("a/one.jpg", big);
  Write("b/two.jpg", big);
  std::string other = big;
  // Same size and first bytes as the pair, so only the full content separates it.
  other.back() ^= 1;
  Write("c/other.jpg", other);  // same size and prefix, another last byte
  Write("e1.jpg", "");
  Write("e2.jpg", "");
  // e3 is the same file as e1 under a second name, not a copy.
  fs::create_hard_link(m_dir + "/e1.jpg", m_dir + "/e3.jpg");
  std::string json_path = m_dir + "/out.json";
  auto r = RunProcess(
      kCli, {"--dupes", "-j", "2", "-e", "jpg", "-q", "-f", "json", "-o", json_path, m_dir});
  ASSERT_EQ(r.status, 0) << r.err;
  // Six files, and two groups: the 300000-byte pair and the empty pair.
  EXPECT_EQ(r.err, "查找完成，共找到6项文件。其中发现重复文件：2组。\n");
  // The script checks that group labels come in order, that each group's rows carry its label in
  // dup_state and appear in the order of its paths, that md5sum agrees, that the empty group has
  // the MD5 of zero bytes and only two paths, that seq runs 1 to 6 as strings, and that only e3
  // and other.jpg are left as "无".
  std::string script = R"PY(
import json, subprocess, sys
d = json.load(open(sys.argv[1], encoding='utf-8'))
groups = d['groups']
assert [g['label'] for g in groups] == ['重复文件第1组', '重复文件第2组'], groups
by_label = {}
for row in d['rows']:
    by_label.setdefault(row['dup_state'], []).append(row)
for g in groups:
    rows = by_label[g['label']]
    assert [r['path'] for r in rows] == g['paths']
    for p in g['paths']:
        md5 = subprocess.run(['md5sum', p], capture_output=True, text=True).stdout.split()[0]
        assert md5 == g['md5'], (p, md5, g['md5'])
sizes = sorted(g['bytes'] for g in groups)
assert sizes == [0, 300000], sizes
empty = [g for g in groups if g['bytes'] == 0][0]
assert empty['md5'] == 'd41d8cd98f00b204e9800998ecf8427e'
assert len(empty['paths']) == 2  # the hard link is one file, not a duplicate
assert [r['seq'] for r in d['rows']] == [str(i) for i in range(1, 7)]
none = [r for r in d['rows'] if r['dup_state'] == '无']
assert sorted(r['name'] for r in none) == ['e3.jpg', 'other.jpg'], none
)PY";
  std::ofstream(m_dir + "/check.py") << script;
  // A failed assert makes the script exit nonzero, which the status check catches.
  auto py = RunProcess("/usr/bin/python3", {m_dir + "/check.py", json_path});
  EXPECT_EQ(py.status, 0) << py.err;
}

TEST_F(CliDupesTest, NoCandidatesMessage) {
  // Sizes of 1 and 2 bytes differ, so no file has a candidate.
  Write("a.mp3", "1");
  Write("b.mp3", "22");
  auto r = RunProcess(kCli, {"-d", "-e", "mp3", "-q", m_dir});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "查找完成，共找到2项文件。没有发现重复文件。\n");
  EXPECT_NE(r.out.find("\t无\t\n"), std::string::npos);
}

TEST_F(CliDupesTest, DeleteDupesKeepsTheFirstOfEachGroup) {
  Write("a/keep.txt", "same bytes");
  Write("b/dup.txt", "same bytes");
  Write("c/dup2.txt", "same bytes");
  auto dry = RunProcess(kCli, {"-d", "-e", "txt", "-q", "--delete-dupes", "--dry-run", m_dir});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.err.find("delete\t" + m_dir + "/b/dup.txt\t" + m_dir + "/a/keep.txt\n"),
            std::string::npos)
      << dry.err;
  auto r = RunProcess(kCli, {"-d", "-e", "txt", "-q", "--delete-dupes", "-y", m_dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("删除成功！"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(m_dir + "/a/keep.txt"));
  EXPECT_FALSE(fs::exists(m_dir + "/b/dup.txt"));
  EXPECT_FALSE(fs::exists(m_dir + "/c/dup2.txt"));
}

// A candidate the user may not read is not claimed to have no duplicate: it shows "未能识别",
// the closing message counts it, standard error names it with its reason, and the status is 1.
TEST_F(CliDupesTest, AnUnreadableCandidateIsNamedAndTheStatusIsOne) {
  // Only root can switch to another user, and the check below also needs setpriv present and
  // allowed to drop to user 65534.
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  auto probe = RunProcess("/usr/bin/setpriv",
                          {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"});
  if (probe.status != 0) GTEST_SKIP() << "setpriv cannot switch users here: " << probe.err;
  ::chmod(m_dir.c_str(), 0755);
  for (const char* name : {"a.txt", "b.txt", "locked.txt"})
    Write(std::string("d/") + name, "the same bytes");
  ::chmod((m_dir + "/d").c_str(), 0755);
  ::chmod((m_dir + "/d/a.txt").c_str(), 0644);
  ::chmod((m_dir + "/d/b.txt").c_str(), 0644);
  ::chmod((m_dir + "/d/locked.txt").c_str(), 0);
  // A copy inside the temporary folder, with mode 0755, is one that user can reach and run.
  fs::copy_file(kCli, m_dir + "/quelvane-cli");
  ::chmod((m_dir + "/quelvane-cli").c_str(), 0755);
  auto r = RunProcess("/usr/bin/setpriv",
                      {"--reuid=65534", "--regid=65534", "--clear-groups", m_dir + "/quelvane-cli",
                       "-e", "txt", "-q", "--dupes", m_dir + "/d"});
  // Status 127 or a permission error means the tool itself could not start as that user, so
  // nothing about the tool is tested.
  if (r.status == 127 || r.err.find("Permission denied") != std::string::npos) {
    GTEST_SKIP() << "the tool cannot be run by that user from here: " << r.err;
  }
  EXPECT_EQ(r.status, 1) << r.err;
  // The unreadable file is named on standard error with its reason, and the closing count lists it
  // separately.
  EXPECT_NE(r.err.find("quelvane-cli: " + m_dir + "/d/locked.txt: 未能识别："), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("查找完成，共找到3项文件。其中发现重复文件：1组。其中未能识别的文件：1个。"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("locked.txt\t" + m_dir + "/d/locked.txt"), std::string::npos);
  // Its row shows "未能识别" instead of "无".
  EXPECT_NE(r.out.find("\t未能识别\t"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quelvane
