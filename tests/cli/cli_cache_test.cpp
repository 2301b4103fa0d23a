// The digest cache options of the command line: where the cache goes, --no-cache, and a cache
// that cannot be opened, which is said once and changes nothing else.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "../support/fixture.h"
#include "../support/run_process.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;

// The tool under test, as the macro names it at build time.
const std::string kCli = QUELVANE_CLI_PATH;
// The single line printed when the cache cannot be opened; the tests expect it ahead of the
// otherwise unchanged output.
const std::string kUnavailable = "MD5缓存不可用，本次查找不使用缓存。\n";

// XDG_CACHE_HOME for the programs this test starts.
class CacheHome {
 public:
  // The value is set in this process and so inherited by every tool started while the object
  // lives; the earlier value is saved first.
  explicit CacheHome(const std::string& value) {
    if (const char* old = std::getenv("XDG_CACHE_HOME")) m_old = old;
    ::setenv("XDG_CACHE_HOME", value.c_str(), 1);
  }
  // Restores the saved value, or unsets the variable if there was none, so no later test sees this
  // one's setting.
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
  // a and b are built by the same call and are equal, which the repeat test relies on; c comes
  // from another second argument.
  void SetUp() override {
    ASSERT_TRUE(m_tmp.ok());
    WriteFile(m_tmp / "tree/a.jpg", Content(9000, 1));
    WriteFile(m_tmp / "tree/b.jpg", Content(9000, 1));
    WriteFile(m_tmp / "tree/c.jpg", Content(9000, 2));
  }
  // Each test passes only the options it varies; the extension filter, -q and the tree are added
  // here, with the tree last.
  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-e", "jpg", "-q"});
    args.push_back(m_tmp / "tree");
    return RunProcess(kCli, args);
  }
  // Where the tool puts the cache by default under the XDG_CACHE_HOME that m_home sets.
  std::string DefaultCache() const { return m_tmp / "xdg/quelvane/digests.sqlite3"; }

  TempDir m_tmp;
  // Declared after m_tmp, so it is built from an existing path and destroyed before m_tmp,
  // restoring the variable first.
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
  // The cache file named with --cache is readable and writable by its owner only.
  struct stat st {};
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Entries in a cache file, read as another program would.
int64_t EntriesIn(const std::string& path) {
  // Returns -1 when opening, preparing or stepping fails; finalize and close run either way, and
  // SQLite treats a null handle in them as a no-op.
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  int64_t count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM digests", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    count = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return count;
}

TEST_F(CliCacheTest, ARepeatedSearchGivesTheSameListAndAChangedFileIsReadAgain) {
  // Files changed in the last two seconds are not kept (the file system's clock ticks coarsely).
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const ProcessResult first = Run({"--dupes"});
  ASSERT_EQ(first.status, 0) << first.err;
  // Each of the three files got its own entry.
  EXPECT_EQ(EntriesIn(DefaultCache()), 3) << first.err;
  const ProcessResult second = Run({"--dupes"});
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.err, first.err);
  // The second, answered whole by the cache, left its outcome, which the third takes.
  EXPECT_TRUE(Exists(DefaultCache() + ".outcome"));
  const ProcessResult third = Run({"--dupes"});
  EXPECT_EQ(third.out, first.out);
  EXPECT_EQ(third.err, first.err);

  // b keeps its size and first bytes but no longer equals a.
  std::string bytes = ReadFile(m_tmp / "tree/b.jpg");
  // Flipping a bit at offset 8000 keeps the size of 9000 and the leading bytes, so only a full
  // read can tell b from a.
  bytes[8000] ^= 1;
  WriteFile(m_tmp / "tree/b.jpg", bytes);
  // The run without a cache is the reference; the cached run matching it shows that b's stale
  // digest was not used.
  const ProcessResult fresh = Run({"--dupes", "--no-cache"});
  const ProcessResult cached = Run({"--dupes"});
  EXPECT_NE(fresh.out, first.out);
  EXPECT_EQ(cached.out, fresh.out);
  EXPECT_EQ(cached.err, fresh.err);
}

TEST_F(CliCacheTest, NoCacheOrNoDupesTouchesNoCache) {
  // Cache turned off, no duplicate search, and --cache without --dupes: none of them may print the
  // line or create the folder or file.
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
  // A regular file where the cache folder would go, so the default cache below it cannot be made.
  WriteFile(m_tmp / "plain", "a file where a folder should be");
  {
    // Scoped so the fixture's value is back in place when the block ends.
    CacheHome home(m_tmp / "plain");
    const ProcessResult r = Run({"--dupes"});
    EXPECT_EQ(r.status, without.status);
    EXPECT_EQ(r.out, without.out);
    EXPECT_EQ(r.err, kUnavailable + without.err);
  }
  // Naming a cache below the same file fails the same way and still only adds the single line.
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
  // Both options together, and an empty file name, are refused before any search runs.
  const std::vector<Case> cases = {
      {{"--dupes", "--no-cache", "--cache", m_tmp / "c.db"},
       "quelvane-cli: give at most one of --cache, --no-cache\n"},
      {{"--dupes", "--cache", ""}, "quelvane-cli: --cache needs a file name\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = Run(c.args);
    // Status 2, the one line on standard error and nothing on standard output; c.db is never
    // created.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(Exists(m_tmp / "c.db"));
}

}  // namespace
}  // namespace quelvane
