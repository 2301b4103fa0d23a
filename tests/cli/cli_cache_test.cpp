// The digest cache options of the command line: where the cache goes, --no-cache, and a cache
// that cannot be opened, which is said once and changes nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "../support/fixture.h"
#include "../support/run_process.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;

const std::string kCli = QUELVANE_CLI_PATH;
const std::string kUnavailable = "MD5缓存不可用，本次查找不使用缓存。\n";

// XDG_CACHE_HOME for the programs this test starts.
class CacheHome {
 public:
  explicit CacheHome(const std::string& value) {
    if (const char* old = std::getenv("XDG_CACHE_HOME")) m_old = old;
    ::setenv("XDG_CACHE_HOME", value.c_str(), 1);
  }
  ~CacheHome() {
    if (m_old) {
      ::setenv("XDG_CACHE_HOME", m_old->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
  }

 private:
  std::optional<std::string> m_old;
};

class CliCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_tmp.ok());
    WriteFile(m_tmp / "tree/a.jpg", Content(9000, 1));
    WriteFile(m_tmp / "tree/b.jpg", Content(9000, 1));
    WriteFile(m_tmp / "tree/c.jpg", Content(9000, 2));
  }
  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-e", "jpg", "-q"});
    args.push_back(m_tmp / "tree");
    return RunProcess(kCli, args);
  }
  std::string DefaultCache() const { return m_tmp / "xdg/quelvane/digests.sqlite3"; }

  TempDir m_tmp;
  CacheHome m_home{m_tmp / "xdg"};
};

TEST_F(CliCacheTest, DupesKeepTheCacheWhereAsked) {
  ProcessResult r = Run({"--dupes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find(kUnavailable), std::string::npos);
  EXPECT_TRUE(Exists(DefaultCache()));

  const std::string elsewhere = m_tmp / "elsewhere/cache.db";
  r = Run({"--dupes", "--cache", elsewhere});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Exists(elsewhere));
  struct stat st {};
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CliCacheTest, NoCacheOrNoDupesTouchesNoCache) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--dupes", "--no-cache"}, std::vector<std::string>{},
        std::vector<std::string>{"--cache", m_tmp / "unused.db"}}) {
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(kUnavailable), std::string::npos);
  }
  EXPECT_FALSE(Exists(m_tmp / "xdg"));
  EXPECT_FALSE(Exists(m_tmp / "unused.db"));
}

TEST_F(CliCacheTest, ACacheThatCannotBeOpenedIsSaidOnceAndChangesNothingElse) {
  const ProcessResult without = Run({"--dupes", "--no-cache"});
  ASSERT_EQ(without.status, 0) << without.err;
  WriteFile(m_tmp / "plain", "a file where a folder should be");
  {
    CacheHome home(m_tmp / "plain");
    const ProcessResult r = Run({"--dupes"});
    EXPECT_EQ(r.status, without.status);
    EXPECT_EQ(r.out, without.out);
    EXPECT_EQ(r.err, kUnavailable + without.err);
  }
  const ProcessResult r = Run({"--dupes", "--cache", m_tmp / "plain/digests.sqlite3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, without.out);
  EXPECT_EQ(r.err, kUnavailable + without.err);
}

TEST_F(CliCacheTest, CacheOptionsThatDoNotGoTogetherAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--dupes", "--no-cache", "--cache", m_tmp / "c.db"},
       "quelvane-cli: give at most one of --cache, --no-cache\n"},
      {{"--dupes", "--cache", ""}, "quelvane-cli: --cache needs a file name\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(Exists(m_tmp / "c.db"));
}

}  // namespace
}  // namespace quelvane
