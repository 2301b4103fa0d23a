// The tool end to end where files could be lost: files swapped between the find and the action,
// an interrupted copy, a list written onto a full disk, paths longer than PATH_MAX, and a copy
// made by a user without privileges.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../support/fixture.h"
#include "../support/run_process.h"

namespace quelvane {
namespace {

namespace fs = std::filesystem;
using namespace quelvane::testing;

const std::string kCli = QUELVANE_CLI_PATH;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The tool started in the background: its standard input is a terminal the test types into
// (a pseudo-terminal, so that the tool asks its questions), its standard output and error go to
// files.
class Running {
 public:
  Running(const std::vector<std::string>& args, const std::string& scratch)
      : m_out(scratch + "/stdout"), m_err(scratch + "/stderr") {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    ::grantpt(master);
    ::unlockpt(master);
    const std::string terminal = ::ptsname(master);
    m_pid = ::fork();
    if (m_pid == 0) {
      const int in = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
      ::dup2(in, 0);
      ::close(in);
      ::close(master);
      int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(kCli.c_str())};
      for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(kCli.c_str(), argv.data());
      ::_exit(127);
    }
    m_in = master;
  }
  ~Running() {
    if (m_in >= 0) ::close(m_in);
    if (m_pid > 0 && m_status == -2) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  pid_t Pid() const { return m_pid; }
  void Answer(const std::string& text) { (void)!::write(m_in, text.data(), text.size()); }
  std::string Err() const { return ReadFile(m_err); }
  std::string Out() const { return ReadFile(m_out); }

  // Polls until `ready` holds or the tool has ended; false when it ended first.
  template <typename Ready>
  bool WaitFor(Ready ready) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      if (ready()) return true;
      if (Ended()) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }
  bool Ended() {
    if (m_status != -2) return true;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return true;
  }
  int Wait() {
    if (m_status == -2) {
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    return m_status;
  }

 private:
  std::string m_out, m_err;
  pid_t m_pid = -1;
  int m_in = -1;
  int m_status = -2;
};

// The files a process holds open, as /proc shows their names.
std::vector<std::string> OpenFiles(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    std::error_code error;
    fs::path target = fs::read_symlink(e.path(), error);
    if (!error) names.push_back(target.string());
  }
  return names;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Between the find and the deletion (while the tool asks), what was listed is swapped for
// something else: the tool leaves that alone, says why, and exits 1.
TEST(CliSafety, DeleteLeavesAloneWhatWasSwappedWhileItAsked) {
  struct Case {
    const char* what;
    void (*swap)(const TempDir& dir);
    std::string reason;
    const char* survivor;  // the file that must still hold "outside" or "other bytes"
  };
  const Case cases[] = {
      {"the folder swapped for a link to a folder outside the tree",
       [](const TempDir& dir) {
         fs::rename(dir / "src/sub", dir / "sub-away");
         fs::create_directory_symlink(dir / "outside", dir / "src/sub");
       },
       "Not a directory", "outside/a.txt"},
      {"the file replaced by another of the same name and size",
       [](const TempDir& dir) {
         WriteFile(dir / "new.txt", "other bytes");
         fs::rename(dir / "new.txt", dir / "src/sub/a.txt");
       },
       "文件在列出后已被修改", "src/sub/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "src/sub/a.txt", "listed byte");
    WriteFile(dir / "outside/a.txt", "outside");
    Running tool({"-e", "txt", "-q", "--delete-checked", dir / "src"}, dir.path());
    ASSERT_TRUE(tool.WaitFor([&] { return Contains(tool.Err(), "[y/n]"); })) << tool.Err();
    c.swap(dir);
    tool.Answer("y\n");
    EXPECT_EQ(tool.Wait(), 1);
    EXPECT_TRUE(Contains(tool.Err(), "quelvane-cli: " + dir / "src/sub/a.txt" + ": " + c.reason))
        << tool.Err();
    EXPECT_TRUE(Contains(tool.Err(), "完成删除任务，共删除文件：0个。另有1个未能删除。"));
    const std::string kept = ReadFile(dir / c.survivor);
    EXPECT_TRUE(kept == "outside" || kept == "other bytes") << kept;
  }
}

// Ctrl-C or SIGTERM while a large file is being copied: the copy stops within the file, nothing
// carries the final name, nothing is left in the target, the summary is printed, and the exit
// status is the signal's.
TEST(CliSafety, InterruptedCopyLeavesNothingInTheTarget) {
  const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& [signal, status] : signals) {
    SCOPED_TRACE(signal);
    TempDir dir;
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "out");
    {
      // Real bytes (no holes), so the copy has to move every one of them.
      const std::string block = Content(1 << 20, 3);
      FILE* f = std::fopen((dir / "src/big.bin").c_str(), "wb");
      for (int i = 0; i < 1024; ++i)
        std::fwrite(block.data(), 1, block.size(), f);
      std::fclose(f);
    }
    Running tool({"-e", "bin", "-q", "--copy-to", dir / "out", dir / "src"}, dir.path());
    // The copy is under way once the tool holds a file open in the target.
    const bool copying = tool.WaitFor([&] {
      for (const std::string& name : OpenFiles(tool.Pid())) {
        if (name.rfind(dir / "out/", 0) == 0) return true;
      }
      return false;
    });
    if (!copying) GTEST_SKIP() << "the copy ended before it could be interrupted";
    ::kill(tool.Pid(), signal);
    EXPECT_EQ(tool.Wait(), status) << tool.Err();
    EXPECT_TRUE(Names(dir / "out").empty());
    EXPECT_TRUE(Contains(tool.Err(), "任务已停止。复制任务完成，共完成复制对象：0个。其中有重名的：0个。"))
        << tool.Err();
    EXPECT_EQ(fs::file_size(dir / "src/big.bin"), 1u << 30);
  }
}

// The first Ctrl-C during the duplicate search stops the search alone: the list found so far
// is written in full, the stopped summary follows, no delete runs, and the status is 130.
TEST(CliSafety, CtrlCDuringTheSearchKeepsTheList) {
  TempDir dir;
  constexpr int kFiles = 48;
  for (int i = 0; i < kFiles; ++i) {
    // Pairs of equal files, all of one size: every file is read whole.
    WriteFile(dir / ("src/f" + std::to_string(i) + ".bin"), Content(4 << 20, i / 2));
  }
  Running tool({"-e", "bin", "-q", "--dupes", "--no-cache", "-j", "1", "--delete-dupes", "-y",
                dir / "src"},
               dir.path());
  // The pass is under way once the tool holds a file of the tree open.
  const bool hashing = tool.WaitFor([&] {
    for (const std::string& name : OpenFiles(tool.Pid())) {
      if (name.rfind(dir / "src/", 0) == 0) return true;
    }
    return false;
  });
  if (!hashing) GTEST_SKIP() << "the search ended before it could be interrupted";
  ::kill(tool.Pid(), SIGINT);
  EXPECT_EQ(tool.Wait(), 130) << tool.Err();
  const std::string out = tool.Out();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kFiles + 1) << out;  // and the titles
  EXPECT_TRUE(Contains(tool.Err(), "查找已停止，共找到" + std::to_string(kFiles) + "项文件。"))
      << tool.Err();
  EXPECT_EQ(Names(dir / "src").size(), static_cast<size_t>(kFiles));  // nothing deleted
}

// A list going to a pipe that nobody reads blocks the tool; Ctrl-C still ends it at once.
TEST(CliSafety, CtrlCEndsAToolBlockedOnAPipe) {
  TempDir dir;
  for (int i = 0; i < 2000; ++i)
    WriteFile(dir / ("src/a-rather-long-file-name-" + std::to_string(i) + ".txt"), "x");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execl(kCli.c_str(), kCli.c_str(), "-e", "txt", "-q", (dir / "src").c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // The list (more than a pipe holds) fills the pipe; then the tool waits for a reader.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(pid, SIGINT);
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::close(out[0]);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the tool did not end on SIGINT";
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
}

class CliOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    for (int i = 0; i < 200; ++i)
      WriteFile(m_dir / ("src/file" + std::to_string(i) + ".txt"), "x");
  }
  TempDir m_dir;
};

TEST_F(CliOutput, AFullDiskLeavesTheOldListAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string mount_point = m_dir / "small";
  fs::create_directory(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "mount refused: " << std::strerror(errno);
  }
  const std::string list = mount_point + "/list.tsv";
  WriteFile(list, "the old list\n");
  // The list of 200 rows is larger than what is left.
  auto r = RunProcess(kCli, {"-e", "txt", "-q", "-o", list, m_dir / "src"});
  const std::vector<std::string> left = Names(mount_point);
  const std::string kept = ReadFile(list);
  ::umount2(mount_point.c_str(), MNT_DETACH);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "查找完成，共找到200项文件。\nquelvane-cli: 无法写入" + list + "：磁盘空间不足\n");
  EXPECT_EQ(kept, "the old list\n");
  EXPECT_EQ(left, std::vector<std::string>{"list.tsv"});  // no temporary file either
}

TEST_F(CliOutput, DevicesAreWrittenDirectlyAndFailuresAreExplained) {
  auto null = RunProcess(kCli, {"-e", "txt", "-q", "-o", "/dev/null", m_dir / "src"});
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  auto to_stdout = RunProcess(kCli, {"-e", "txt", "-q", "-o", "/dev/stdout", m_dir / "src"});
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_TRUE(Contains(to_stdout.out, "file199.txt"));
  auto full = RunProcess(kCli, {"-e", "txt", "-q", "-o", "/dev/full", m_dir / "src"});
  EXPECT_EQ(full.status, 1);
  EXPECT_TRUE(Contains(full.err, "quelvane-cli: 无法写入/dev/full：磁盘空间不足\n")) << full.err;
  // A new name is written whole or not at all, and only a regular file is replaced.
  auto fresh = RunProcess(kCli, {"-e", "txt", "-q", "-o", m_dir / "list.tsv", m_dir / "src"});
  EXPECT_EQ(fresh.status, 0);
  EXPECT_TRUE(Contains(ReadFile(m_dir / "list.tsv"), "file199.txt"));
  auto folder = RunProcess(kCli, {"-e", "txt", "-q", "-o", m_dir / "src", m_dir / "src"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_TRUE(Contains(folder.err, "：不是普通文件\n")) << folder.err;
}

TEST_F(CliOutput, AClosedStandardOutputIsAFailureWithAReason) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int err = ::open((m_dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::close(1);
    ::execl(kCli.c_str(), kCli.c_str(), "-e", "txt", "-q", (m_dir / "src").c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(Contains(ReadFile(m_dir / "err"), "quelvane-cli: 无法写入标准输出："))
      << ReadFile(m_dir / "err");
}

// Counts the files left in the deepest folder (reached one component at a time).
int FilesIn(const std::string& root, size_t depth_components) {
  const std::string component(200, 'd');
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (size_t i = 0; i < depth_components; ++i) {
    int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  int count = 0;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    struct stat st {};
    count += ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
  }
  ::close(fd);
  return count;
}

TEST(CliSafety, PathsLongerThanThePathLimit) {
  TempDir dir;
  const std::string deep =
      DeepFolder(dir.path(), 4200,
                 {{"a.txt", "same bytes"}, {"b.txt", "same bytes"}, {"c.txt", "same bytes"}});
  ASSERT_GT(deep.size(), 4096u);
  const size_t depth = (deep.size() - dir.path().size()) / 201;
  auto found = RunProcess(kCli, {"-e", "txt", "-q", "-d", dir.path()});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_TRUE(Contains(found.err, "查找完成，共找到3项文件。其中发现重复文件：1组。")) << found.err;
  auto deleted = RunProcess(kCli, {"-e", "txt", "-q", "-d", "--delete-dupes", "-y", dir.path()});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_TRUE(Contains(deleted.err, "删除成功！")) << deleted.err;
  EXPECT_EQ(FilesIn(dir.path(), depth), 1);
}

TEST(CliSafety, CopyAsAnUnprivilegedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  WriteFile(dir / "src/a.txt", "copied by nobody");
  ::chmod((dir / "src").c_str(), 0755);
  ::chmod((dir / "src/a.txt").c_str(), 0644);
  fs::create_directory(dir / "out");
  ASSERT_EQ(::chown((dir / "out").c_str(), 65534, 65534), 0);
  auto probe = RunProcess("/usr/bin/setpriv",
                          {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"});
  if (probe.status != 0) GTEST_SKIP() << "setpriv cannot switch users here: " << probe.err;
  // A copy of the tool where that user can reach it.
  fs::copy_file(kCli, dir / "quelvane-cli");
  ::chmod((dir / "quelvane-cli").c_str(), 0755);
  auto r = RunProcess("/usr/bin/setpriv",
                      {"--reuid=65534", "--regid=65534", "--clear-groups", dir / "quelvane-cli",
                       "-e", "txt", "-q", "--copy-to", dir / "out", dir / "src"});
  if (r.status == 127 || Contains(r.err, "Permission denied")) {
    GTEST_SKIP() << "the tool cannot be run by that user from here: " << r.err;
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "out/a.txt"), "copied by nobody");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"a.txt"});
}

}  // namespace
}  // namespace quelvane
