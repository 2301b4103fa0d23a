// The digest cache on real files: what it keeps, every way a file can change under an entry,
// damaged and locked cache files, two users of one file at once, and ageing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dupes/digest_cache.h"
#include "platform/failure.h"
#include "platform/file_facts.h"

#include "../support/fixture.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;
namespace fs = std::filesystem;

using Key16 = std::array<uint8_t, 16>;

Key16 Bytes16(uint8_t seed) {
  Key16 key{};
  for (size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<uint8_t>(seed * 31 + i);
  return key;
}

// Options for tests: short waits for locks, and files count as settled at once.
// Small transactions, so that the tests cross their bounds with few records.
constexpr size_t kTestBatch = 512;

DigestCache::Options Quick(int64_t today = 0) {
  DigestCache::Options options;
  options.busy_timeout_ms = 200;
  options.settle_seconds = 0;
  options.today = today;
  options.batch_rows = kTestBatch;
  return options;
}

// A failure as a test message shows it.
std::string Shown(const Failure& failure) {
  if (failure.ok()) return "no failure";
  return FailureText(failure) + " (errno " + std::to_string(failure.error) + "): " + failure.path;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The file system's clock moves in ticks; waiting a little makes the next change land in
// another tick, so that the change time moves as it would between two runs.
void NextTick() {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// A second connection to a cache file, as another program would open it.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  }
  ~RawConnection() { sqlite3_close(m_db); }
  int Exec(const std::string& sql) {
    return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  int64_t Int(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return value;
  }

 private:
  sqlite3* m_db = nullptr;
};

class DigestCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_tmp.ok()); }

  std::unique_ptr<DigestCache> OpenCache(const DigestCache::Options& options = Quick()) {
    Failure why;
    auto cache = DigestCache::Open(m_cache, &why, options);
    EXPECT_NE(cache, nullptr) << Shown(why);
    return cache;
  }
  // A key for a real file as it is now.
  CacheKey KeyOf(const std::string& path, uint32_t prefix = 4096,
                 PrefixKeyKind kind = PrefixKeyKind::Xxh3_128) {
    std::optional<FileFacts> facts = FactsOfPath(path);
    EXPECT_TRUE(facts.has_value()) << path;
    return CacheKey{path, facts.value_or(FileFacts{}), prefix, kind};
  }
  CachedDigests FindOne(DigestCache& cache, const CacheKey& key) {
    std::vector<CachedDigests> found = cache.Find(std::span<const CacheKey>(&key, 1));
    return found.at(0);
  }

  TempDir m_tmp;
  std::string m_cache = m_tmp / "cache/digests.sqlite3";
};

TEST_F(DigestCacheTest, KeepsWhatWasRecordedAcrossOpens) {
  // A name that is not UTF-8, a small file keyed by its MD5, a file with a prefix key only.
  const std::string big = m_tmp / "files/big\xff\xfe.bin";
  const std::string small = m_tmp / "files/small.txt";
  const std::string only_prefix = m_tmp / "files/prefix-only.bin";
  WriteFile(big, Content(10000, 1));
  WriteFile(small, "abc");
  WriteFile(only_prefix, Content(9000, 2));
  const CacheKey big_key = KeyOf(big);
  const CacheKey small_key = KeyOf(small, 4096, PrefixKeyKind::Md5WholeFile);
  const CacheKey prefix_key = KeyOf(only_prefix);
  {
    auto cache = OpenCache();
    ASSERT_NE(cache, nullptr);
    cache->RecordDigest(big_key, Bytes16(1), Bytes16(2));
    cache->RecordPrefixKey(small_key, Bytes16(3));
    cache->RecordPrefixKey(prefix_key, Bytes16(4));
    // What is queued is written before a lookup, so a lookup sees it.
    EXPECT_TRUE(FindOne(*cache, big_key).has_digest);
  }
  auto cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  const std::string unknown = m_tmp / "files/unknown";
  const std::vector<CacheKey> keys = {big_key, small_key, prefix_key,
                                      CacheKey{unknown, big_key.facts, 4096, big_key.kind}};
  const std::vector<CachedDigests> found = cache->Find(keys);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_TRUE(found[0].has_prefix_key && found[0].has_digest);
  EXPECT_EQ(found[0].prefix_key, Bytes16(1));
  EXPECT_EQ(found[0].digest, Bytes16(2));
  // The prefix key of a file not longer than the prefix is its MD5, and so its digest.
  EXPECT_TRUE(found[1].has_prefix_key && found[1].has_digest);
  EXPECT_EQ(found[1].prefix_key, Bytes16(3));
  EXPECT_EQ(found[1].digest, Bytes16(3));
  EXPECT_TRUE(found[2].has_prefix_key);
  EXPECT_FALSE(found[2].has_digest);
  EXPECT_EQ(found[2].prefix_key, Bytes16(4));
  EXPECT_FALSE(found[3].has_prefix_key || found[3].has_digest);
  EXPECT_FALSE(cache->Failed());
}

TEST_F(DigestCacheTest, PrefixKeyRecordedAgainKeepsTheDigestOnlyWhenItIsTheSame) {
  const std::string file = m_tmp / "f.bin";
  WriteFile(file, Content(10000, 3));
  const CacheKey key = KeyOf(file);
  auto cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  cache->RecordDigest(key, Bytes16(1), Bytes16(2));
  cache->RecordPrefixKey(key, Bytes16(1));
  CachedDigests hit = FindOne(*cache, key);
  EXPECT_TRUE(hit.has_digest);
  EXPECT_EQ(hit.digest, Bytes16(2));
  cache->RecordPrefixKey(key, Bytes16(9));
  hit = FindOne(*cache, key);
  EXPECT_TRUE(hit.has_prefix_key);
  EXPECT_EQ(hit.prefix_key, Bytes16(9));
  EXPECT_FALSE(hit.has_digest);
}

// Each way a file can change after its digests were kept: the key of what is there now misses.
struct Change {
  const char* name;
  // Changes the file at path; returns the path under which the file is now looked up.
  std::function<std::string(const std::string& path, const std::string& folder)> apply;
};

TEST_F(DigestCacheTest, EveryChangeOfTheFileMisses) {
  const std::vector<Change> changes = {
      {"rewritten, same size, times set back",
       [](const std::string& path, const std::string&) {
         const auto before = FactsOfPath(path);
         std::string bytes = ReadFile(path);
         bytes[100] ^= 1;
         WriteFile(path, bytes);
         const struct timespec times[2] = {
             {before->modified.seconds, static_cast<long>(before->modified.nanoseconds)},
             {before->modified.seconds, static_cast<long>(before->modified.nanoseconds)}};
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         EXPECT_EQ(FactsOfPath(path)->modified, before->modified);
         return path;
       }},
      {"only touched",
       [](const std::string& path, const std::string&) {
         ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
         return path;
       }},
      {"replaced under its name",
       [](const std::string& path, const std::string& folder) {
         WriteFile(folder + "/other", ReadFile(path));
         fs::rename(folder + "/other", path);
         return path;
       }},
      {"moved to another name",
       [](const std::string& path, const std::string& folder) {
         fs::rename(path, folder + "/moved");
         return folder + "/moved";
       }},
      {"truncated",
       [](const std::string& path, const std::string&) {
         fs::resize_file(path, 5000);
         return path;
       }},
      {"grown",
       [](const std::string& path, const std::string&) {
         std::ofstream(path, std::ios::binary | std::ios::app) << "more";
         return path;
       }},
      {"hard-linked",
       [](const std::string& path, const std::string& folder) {
         fs::create_hard_link(path, folder + "/link");
         return path;
       }},
      {"mode changed",
       [](const std::string& path, const std::string&) {
         ::chmod(path.c_str(), 0640);
         return path;
       }},
  };
  auto cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  int index = 0;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const std::string folder = m_tmp / ("case" + std::to_string(index++));
    const std::string path = folder + "/file.bin";
    WriteFile(path, Content(10000, index));
    const CacheKey before = KeyOf(path);
    // As a pass does: it looks up before it reads, and records what it read.
    ASSERT_FALSE(FindOne(*cache, before).has_prefix_key);
    cache->RecordDigest(before, Bytes16(1), Bytes16(2));
    ASSERT_TRUE(cache->Flush());
    ASSERT_TRUE(FindOne(*cache, before).has_digest);
    NextTick();
    const std::string now_path = change.apply(path, folder);
    const CacheKey after = KeyOf(now_path);
    EXPECT_FALSE(FindOne(*cache, after).has_prefix_key);
    // The entry is replaced by the next record of the path.
    cache->RecordPrefixKey(after, Bytes16(5));
    const CachedDigests again = FindOne(*cache, after);
    EXPECT_TRUE(again.has_prefix_key);
    EXPECT_FALSE(again.has_digest);
  }
  EXPECT_FALSE(cache->Failed());
}

TEST_F(DigestCacheTest, AnotherPrefixLengthOrKindMisses) {
  const std::string file = m_tmp / "f.bin";
  WriteFile(file, Content(10000, 4));
  const CacheKey key = KeyOf(file, 4096, PrefixKeyKind::Xxh3_128);
  auto cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  cache->RecordDigest(key, Bytes16(1), Bytes16(2));
  const std::vector<CacheKey> keys = {
      key,
      CacheKey{key.path, key.facts, 8192, PrefixKeyKind::Xxh3_128},
      CacheKey{key.path, key.facts, 4096, PrefixKeyKind::Md5WholeFile},
      CacheKey{key.path, key.facts, 0, PrefixKeyKind::Xxh3_128},
  };
  const std::vector<CachedDigests> found = cache->Find(keys);
  EXPECT_TRUE(found[0].has_digest);
  for (size_t i = 1; i < found.size(); ++i) {
    EXPECT_FALSE(found[i].has_prefix_key) << i;
  }
}

// A file changed shortly before its pass began (the latest Find) is not kept, however long
// the pass took to record it: a write in that same clock tick would leave its facts as seen.
TEST_F(DigestCacheTest, AFileChangedJustBeforeThePassBeganIsNotKept) {
  DigestCache::Options options = Quick();
  options.settle_seconds = 1;
  auto cache = OpenCache(options);
  ASSERT_NE(cache, nullptr);
  auto look_up = [&](const std::string& path) {
    const CacheKey key = KeyOf(path);
    return FindOne(*cache, key);
  };
  const std::string fresh = m_tmp / "fresh.bin";
  WriteFile(fresh, Content(10000, 5));
  // Recorded at once, without a lookup: too fresh.
  cache->RecordDigest(KeyOf(fresh), Bytes16(1), Bytes16(2));
  EXPECT_FALSE(look_up(fresh).has_prefix_key);

  const std::string early = m_tmp / "early.bin", late = m_tmp / "late.bin";
  WriteFile(early, Content(10000, 6));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  WriteFile(late, Content(10000, 7));
  look_up(late);  // the pass begins: early has settled, late has not
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  cache->RecordDigest(KeyOf(early), Bytes16(1), Bytes16(2));
  cache->RecordDigest(KeyOf(late), Bytes16(1), Bytes16(2));
  EXPECT_TRUE(look_up(early).has_digest);
  EXPECT_FALSE(look_up(late).has_prefix_key);
  EXPECT_EQ(cache->EntryCount(), 1);
}

TEST_F(DigestCacheTest, CreatesPrivateFoldersAndFile) {
  m_cache = m_tmp / "a/b/quelvane/digests.sqlite3";
  auto cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  for (const char* folder : {"a", "a/b", "a/b/quelvane"}) {
    EXPECT_EQ(ModeOf(m_tmp / folder), 0700u) << folder;
  }
  EXPECT_EQ(ModeOf(m_cache), 0600u);
  const std::string file = m_tmp / "f.bin";
  WriteFile(file, "x");
  cache->RecordPrefixKey(KeyOf(file, 4096, PrefixKeyKind::Md5WholeFile), Bytes16(1));
  ASSERT_TRUE(cache->Flush());
  // The journal beside it holds paths too.
  EXPECT_EQ(ModeOf(m_cache + "-wal"), 0600u);
  cache.reset();

  // A file that was readable by others is narrowed.
  ::chmod(m_cache.c_str(), 0644);
  cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(ModeOf(m_cache), 0600u);
}

TEST_F(DigestCacheTest, ADamagedFileIsMovedAsideAndStartedAfresh) {
  const std::string garbage = Content(8192, 6);
  WriteFile(m_cache, garbage);
  // What was kept beside it belongs to it.
  WriteFile(m_cache + ".image", "copy");
  WriteFile(m_cache + ".outcome", "outcome");
  auto cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(ReadFile(m_cache + ".corrupt"), garbage);
  EXPECT_FALSE(fs::exists(m_cache + ".image"));
  EXPECT_FALSE(fs::exists(m_cache + ".outcome"));
  const std::string file = m_tmp / "f.bin";
  WriteFile(file, Content(10000, 7));
  const CacheKey key = KeyOf(file);
  cache->RecordDigest(key, Bytes16(1), Bytes16(2));
  EXPECT_TRUE(cache->Flush());
  EXPECT_TRUE(FindOne(*cache, key).has_digest);
}

TEST_F(DigestCacheTest, UnusablePlacesGiveNoCacheAndAReason) {
  WriteFile(m_tmp / "plain", "a regular file");
  fs::create_directories(m_tmp / "folder");
  {
    RawConnection other(m_tmp / "foreign.db");
    other.Exec("CREATE TABLE notes(text)");
  }
  {
    // A cache of a later format: this one's marks, another version.
    RawConnection later(m_tmp / "later.db");
    later.Exec("PRAGMA application_id=1364608067; PRAGMA user_version=9; CREATE TABLE x(y)");
  }
  const std::string foreign_before = ReadFile(m_tmp / "foreign.db");
  const std::string later_before = ReadFile(m_tmp / "later.db");
  const struct {
    std::string path;
    Failure expected;
  } cases[] = {
      {m_tmp / "plain/digests.sqlite3", Failure::System(ENOTDIR, m_tmp / "plain")},
      {m_tmp / "plain/deeper/digests.sqlite3", Failure::System(ENOTDIR, m_tmp / "plain")},
      {m_tmp / "folder", Failure::Of(FailureReason::NotRegular, m_tmp / "folder")},
      {m_tmp / "foreign.db", Failure::System(EEXIST, m_tmp / "foreign.db")},
      {m_tmp / "later.db", Failure::System(EEXIST, m_tmp / "later.db")},
      {std::string(), Failure::System(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Failure why;
    EXPECT_EQ(DigestCache::Open(c.path, &why, Quick()), nullptr);
    EXPECT_EQ(why.reason, c.expected.reason) << Shown(why);
    EXPECT_EQ(why.error, c.expected.error) << Shown(why);
    EXPECT_EQ(why.path, c.expected.path);
  }
  // Another program's database, or a cache of another format, is not written into.
  EXPECT_EQ(ReadFile(m_tmp / "foreign.db"), foreign_before);
  EXPECT_EQ(ReadFile(m_tmp / "later.db"), later_before);
}

TEST_F(DigestCacheTest, ALockHeldByAnotherConnectionTurnsTheCacheOff) {
  const std::string file = m_tmp / "f.bin";
  WriteFile(file, Content(10000, 8));
  const CacheKey key = KeyOf(file);
  auto cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  cache->RecordDigest(key, Bytes16(1), Bytes16(2));
  ASSERT_TRUE(cache->Flush());

  RawConnection other(m_cache);
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  ASSERT_EQ(other.Exec("DELETE FROM digests"), SQLITE_OK);
  // Readers go on while a writer holds the file: the committed entry is still there.
  EXPECT_TRUE(FindOne(*cache, key).has_digest);
  // Nothing is old enough to drop: no write is tried.
  cache->DropUnseen();
  EXPECT_FALSE(cache->Failed()) << Shown(cache->Fault());
  cache->RecordDigest(KeyOf(m_tmp / "f.bin", 8192), Bytes16(3), Bytes16(4));
  EXPECT_FALSE(cache->Flush());
  EXPECT_TRUE(cache->Failed());
  // The lock outlasted the wait: the file is busy.
  EXPECT_EQ(cache->Fault().reason, FailureReason::System);
  EXPECT_EQ(cache->Fault().error, EBUSY) << Shown(cache->Fault());
  EXPECT_EQ(cache->Fault().path, m_cache);
  // Off for good: every lookup misses, records are dropped, nothing throws.
  EXPECT_FALSE(FindOne(*cache, key).has_prefix_key);
  cache->RecordDigest(key, Bytes16(1), Bytes16(2));
  cache->DropUnseen();
  EXPECT_FALSE(cache->Flush());
  other.Exec("ROLLBACK");
}

TEST_F(DigestCacheTest, AFileLockedInRollbackModeIsNotOpened) {
  fs::create_directories(m_tmp / "cache");
  RawConnection other(m_cache);
  ASSERT_EQ(other.Exec("PRAGMA journal_mode=DELETE"), SQLITE_OK);
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  ASSERT_EQ(other.Exec("CREATE TABLE held(x)"), SQLITE_OK);
  Failure why;
  EXPECT_EQ(DigestCache::Open(m_cache, &why, Quick()), nullptr);
  EXPECT_EQ(why.error, EBUSY) << Shown(why);
  other.Exec("ROLLBACK");
}

TEST_F(DigestCacheTest, TwoCachesOnOneFileFromSeveralThreads) {
  auto first = OpenCache(DigestCache::Options{.settle_seconds = 0});
  auto second = OpenCache(DigestCache::Options{.settle_seconds = 0});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const std::string file = m_tmp / "f.bin";
  WriteFile(file, Content(100, 9));
  const FileFacts facts = *FactsOfPath(file);
  constexpr int kPerThread = 6000;
  auto path_of = [&](int thread, int i) {
    return m_tmp / ("t" + std::to_string(thread) + "/" + std::to_string(i));
  };
  auto work = [&](DigestCache& cache, int thread) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string path = path_of(thread, i);
      FileFacts f = facts;
      f.inode = static_cast<uint64_t>(thread) * 1000000 + i;
      cache.RecordDigest(CacheKey{path, f, 4096, PrefixKeyKind::Xxh3_128},
                         Bytes16(static_cast<uint8_t>(i)), Bytes16(static_cast<uint8_t>(thread)));
      if (i % 500 == 0) {
        // Looks up what another thread may be writing at this moment.
        const std::string other = path_of(thread ^ 1, i);
        const CacheKey key{other, facts, 4096, PrefixKeyKind::Xxh3_128};
        cache.Find(std::span<const CacheKey>(&key, 1));
      }
    }
    cache.Flush();
  };
  {
    std::vector<std::thread> threads;
    threads.emplace_back(work, std::ref(*first), 0);
    threads.emplace_back(work, std::ref(*first), 1);
    threads.emplace_back(work, std::ref(*second), 2);
    threads.emplace_back(work, std::ref(*second), 3);
    for (auto& t : threads)
      t.join();
  }
  EXPECT_FALSE(first->Failed()) << Shown(first->Fault());
  EXPECT_FALSE(second->Failed()) << Shown(second->Fault());
  first.reset();
  second.reset();

  auto cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->EntryCount(), 4 * kPerThread);
  std::vector<std::string> paths;
  std::vector<CacheKey> keys;
  for (int thread = 0; thread < 4; ++thread) {
    for (int i = 0; i < kPerThread; ++i)
      paths.push_back(path_of(thread, i));
  }
  for (size_t n = 0; n < paths.size(); ++n) {
    FileFacts f = facts;
    f.inode = (n / kPerThread) * 1000000 + n % kPerThread;
    keys.push_back(CacheKey{paths[n], f, 4096, PrefixKeyKind::Xxh3_128});
  }
  const std::vector<CachedDigests> found = cache->Find(keys);
  int right = 0;
  for (size_t n = 0; n < found.size(); ++n) {
    right += found[n].has_digest &&
             found[n].prefix_key == Bytes16(static_cast<uint8_t>(n % kPerThread)) &&
             found[n].digest == Bytes16(static_cast<uint8_t>(n / kPerThread));
  }
  EXPECT_EQ(right, 4 * kPerThread);
}

TEST_F(DigestCacheTest, AFullBatchIsWrittenWithoutAFlush) {
  auto cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  const std::string file = m_tmp / "f.bin";
  WriteFile(file, "x");
  const FileFacts facts = *FactsOfPath(file);
  for (size_t i = 0; i < kTestBatch; ++i) {
    cache->RecordPrefixKey(
        CacheKey{m_tmp / std::to_string(i), facts, 4096, PrefixKeyKind::Md5WholeFile}, Bytes16(1));
  }
  RawConnection other(m_cache);
  EXPECT_EQ(other.Int("SELECT count(*) FROM digests"), static_cast<int64_t>(kTestBatch));
}

// Entries seen on day 1000 and 1030; what DropUnseen keeps on day 1060.
TEST_F(DigestCacheTest, DropUnseenDropsOnlyEntriesNotSeenForThatLong) {
  const std::string old_file = m_tmp / "old.bin", seen_file = m_tmp / "seen.bin";
  WriteFile(old_file, Content(10000, 10));
  WriteFile(seen_file, Content(10000, 11));
  const CacheKey old_key = KeyOf(old_file), seen_key = KeyOf(seen_file);
  {
    auto cache = OpenCache(Quick(1000));
    ASSERT_NE(cache, nullptr);
    cache->RecordDigest(old_key, Bytes16(1), Bytes16(2));
    cache->RecordDigest(seen_key, Bytes16(3), Bytes16(4));
  }
  {
    auto cache = OpenCache(Quick(1030));
    ASSERT_NE(cache, nullptr);
    EXPECT_TRUE(FindOne(*cache, seen_key).has_digest);  // seen again on day 1030
  }
  {
    auto cache = OpenCache(Quick(1060));
    ASSERT_NE(cache, nullptr);
    cache->DropUnseen(61);
    EXPECT_EQ(cache->EntryCount(), 2);
    cache->DropUnseen(60);
    EXPECT_EQ(cache->EntryCount(), 1);
    EXPECT_FALSE(FindOne(*cache, old_key).has_prefix_key);
    EXPECT_TRUE(FindOne(*cache, seen_key).has_digest);
    cache->DropUnseen(30);
    EXPECT_EQ(cache->EntryCount(), 0);
  }
}

// Keys whose path comes as folder and name are the keys of the joined paths: what they record
// is found by whole paths and by pieces, from the file and from the entries read ahead, and a
// lookup by pieces marks the right entries as seen.
TEST_F(DigestCacheTest, KeysInTwoPiecesAreTheKeysOfTheirWholePaths) {
  const std::vector<std::string> paths = {m_tmp / "a/x.bin", m_tmp / "a/y\xff.bin",
                                          m_tmp / "b/c/z.bin", m_tmp / "unseen.bin"};
  std::vector<CacheKey> whole, pieces;
  for (size_t i = 0; i < paths.size(); ++i) {
    WriteFile(paths[i], Content(9000, static_cast<int>(20 + i)));
    whole.push_back(KeyOf(paths[i]));
    CacheKey key = whole.back();
    const size_t slash = paths[i].rfind('/');
    key.folder = std::string_view(paths[i]).substr(0, slash + 1);
    key.path = std::string_view(paths[i]).substr(slash + 1);
    pieces.push_back(key);
  }
  {
    auto cache = OpenCache(Quick(1000));
    ASSERT_NE(cache, nullptr);
    for (size_t i = 0; i < pieces.size(); ++i)
      cache->RecordDigest(pieces[i], Bytes16(static_cast<uint8_t>(i)), Bytes16(static_cast<uint8_t>(40 + i)));
  }
  const std::span<const CacheKey> looked_up(pieces.data(), pieces.size() - 1);
  for (bool read_ahead : {false, true}) {
    SCOPED_TRACE(read_ahead ? "read ahead" : "from the file");
    auto cache = OpenCache(Quick(1030));
    ASSERT_NE(cache, nullptr);
    for (const auto& keys : {std::span<const CacheKey>(whole), std::span<const CacheKey>(pieces)}) {
      if (read_ahead) cache->Preload(m_tmp.path());
      const std::vector<CachedDigests> found = cache->Find(keys);
      ASSERT_EQ(found.size(), paths.size());
      for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(found[i].has_digest) << paths[i];
        EXPECT_EQ(found[i].digest, Bytes16(static_cast<uint8_t>(40 + i))) << paths[i];
      }
    }
  }
  {
    auto cache = OpenCache(Quick(1040));
    ASSERT_NE(cache, nullptr);
    cache->Preload(m_tmp.path());
    EXPECT_EQ(cache->Find(looked_up).size(), looked_up.size());
  }
  // Seen on day 1040 by their pieces: they stay; the one not looked up since day 1030 goes.
  auto cache = OpenCache(Quick(1065));
  ASSERT_NE(cache, nullptr);
  cache->DropUnseen(30);
  EXPECT_EQ(cache->EntryCount(), static_cast<int64_t>(looked_up.size()));
  EXPECT_FALSE(FindOne(*cache, whole.back()).has_prefix_key);
}

// More old entries than one slice, between entries seen since: exactly the old ones go. The
// day's work is kept in the file: another cache on the same day does not look again.
TEST_F(DigestCacheTest, DropUnseenGoesThroughEverySliceOnceADay) {
  const std::string file = m_tmp / "f.bin";
  WriteFile(file, "x");
  const FileFacts facts = *FactsOfPath(file);
  std::vector<CacheKey> seen_again;
  std::vector<std::string> paths;
  for (int i = 0; i < 4500; ++i)
    paths.push_back(m_tmp / ("p" + std::to_string(i)));
  {
    auto cache = OpenCache(Quick(1000));
    ASSERT_NE(cache, nullptr);
    for (const std::string& path : paths)
      cache->RecordPrefixKey(CacheKey{path, facts, 4096, PrefixKeyKind::Xxh3_128}, Bytes16(1));
  }
  for (size_t i = 0; i < paths.size(); i += 3)
    seen_again.push_back(CacheKey{paths[i], facts, 4096, PrefixKeyKind::Xxh3_128});
  {
    auto cache = OpenCache(Quick(1030));
    ASSERT_NE(cache, nullptr);
    cache->Find(seen_again);
  }
  auto cache = OpenCache(Quick(1061));
  ASSERT_NE(cache, nullptr);
  cache->DropUnseen(60);
  EXPECT_EQ(cache->EntryCount(), static_cast<int64_t>(seen_again.size()));
  for (const CachedDigests& found : cache->Find(seen_again)) {
    EXPECT_TRUE(found.has_prefix_key);
  }
  cache.reset();

  RawConnection other(m_cache);
  ASSERT_EQ(other.Exec(
                "INSERT INTO digests SELECT CAST('late' AS BLOB), entry, 900 FROM digests LIMIT 1"),
            SQLITE_OK);
  for (const auto& [day, left] : {std::pair<int64_t, int64_t>{1061, 1}, {1062, 0}}) {
    auto again = OpenCache(Quick(day));
    ASSERT_NE(again, nullptr);
    again->DropUnseen(60);
    EXPECT_EQ(other.Int("SELECT count(*) FROM digests WHERE path = CAST('late' AS BLOB)"), left)
        << day;
  }
}

// SQL text of bytes as a blob literal.
std::string BlobLiteral(std::string_view bytes) {
  static const char* const kHex = "0123456789abcdef";
  std::string text = "X'";
  for (unsigned char c : bytes) {
    text += kHex[c >> 4];
    text += kHex[c & 15];
  }
  return text + "'";
}
std::string BlobLiteral(const Key16& bytes) {
  return BlobLiteral(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A file of the first format (a value per column; the earliest of them also with an index by
// day and without the meta table) is rewritten when opened: its entries answer as they did,
// with their last-seen days; an entry no key could carry is left behind; the index goes and
// the meta table comes. Another program's writes are not needed for this: the format is
// written here as that version wrote it.
TEST_F(DigestCacheTest, AFileOfTheFirstFormatIsTakenOver) {
  const std::string with_digest = m_tmp / "files/with-digest.bin";
  const std::string key_only = m_tmp / "files/key-only\xff\xfe.bin";
  const std::string unfit = m_tmp / "files/unfit.bin";
  WriteFile(with_digest, Content(10000, 13));
  WriteFile(key_only, Content(9000, 14));
  WriteFile(unfit, Content(8000, 15));
  const CacheKey keys[] = {KeyOf(with_digest), KeyOf(key_only), KeyOf(unfit)};
  for (bool earliest : {false, true}) {
    SCOPED_TRACE(earliest ? "with the index by day, without meta" : "with meta");
    fs::remove_all(m_tmp / "cache");
    fs::create_directories(m_tmp / "cache");
    {
      RawConnection first(m_cache);
      std::string sql =
          "PRAGMA journal_mode=WAL; PRAGMA application_id=1364608067; PRAGMA user_version=1;"
          "CREATE TABLE digests(path BLOB PRIMARY KEY NOT NULL, device INTEGER NOT NULL,"
          " inode INTEGER NOT NULL, bytes INTEGER NOT NULL, mtime_s INTEGER NOT NULL,"
          " mtime_ns INTEGER NOT NULL, ctime_s INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,"
          " prefix_bytes INTEGER NOT NULL, key_kind INTEGER NOT NULL, prefix_key BLOB NOT NULL,"
          " md5 BLOB, seen_day INTEGER NOT NULL) WITHOUT ROWID;";
      sql += earliest ? "CREATE INDEX digests_by_day ON digests(seen_day);"
                      : "CREATE TABLE meta(name TEXT PRIMARY KEY NOT NULL,"
                        " value INTEGER NOT NULL) WITHOUT ROWID;";
      // The last one's nanoseconds lie beyond 32 bits: no file has such a time.
      const std::string md5s[] = {BlobLiteral(Bytes16(2)), "NULL", BlobLiteral(Bytes16(6))};
      for (int i = 0; i < 3; ++i) {
        const FileFacts& f = keys[i].facts;
        sql += "INSERT INTO digests VALUES(" + BlobLiteral(keys[i].path) + ", " +
               std::to_string(static_cast<int64_t>(f.device)) + ", " +
               std::to_string(static_cast<int64_t>(f.inode)) + ", " + std::to_string(f.bytes) +
               ", " + std::to_string(f.modified.seconds) + ", " +
               std::to_string(f.modified.nanoseconds + (i == 2 ? 4294967296 : 0)) + ", " +
               std::to_string(f.changed.seconds) + ", " + std::to_string(f.changed.nanoseconds) +
               ", 4096, " + std::to_string(static_cast<int>(keys[i].kind)) + ", " +
               BlobLiteral(Bytes16(static_cast<uint8_t>(2 * i + 1))) + ", " + md5s[i] + ", " +
               std::to_string(700 + i) + ");";
      }
      ASSERT_EQ(first.Exec(sql), SQLITE_OK);
    }
    auto cache = OpenCache(Quick(720));
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->EntryCount(), 2);
    RawConnection other(m_cache);
    // The last-seen days came along (checked before a lookup moves them on).
    EXPECT_EQ(other.Int("SELECT seen_day FROM digests WHERE path = " + BlobLiteral(keys[1].path)),
              701);
    const std::vector<CachedDigests> found = cache->Find(keys);
    EXPECT_TRUE(found[0].has_digest);
    EXPECT_EQ(found[0].prefix_key, Bytes16(1));
    EXPECT_EQ(found[0].digest, Bytes16(2));
    EXPECT_TRUE(found[1].has_prefix_key);
    EXPECT_FALSE(found[1].has_digest);
    EXPECT_EQ(found[1].prefix_key, Bytes16(3));
    EXPECT_FALSE(found[2].has_prefix_key);
    cache->DropUnseen();
    EXPECT_FALSE(cache->Failed()) << Shown(cache->Fault());
    EXPECT_EQ(other.Int("PRAGMA user_version"), 2);
    EXPECT_EQ(other.Int("SELECT count(*) FROM sqlite_schema WHERE name = 'digests_by_day'"), 0);
    EXPECT_EQ(other.Int("SELECT count(*) FROM meta"), 1);
    cache.reset();
    // Taken over once: it opens as it is from now on.
    auto again = OpenCache(Quick(720));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(FindOne(*again, keys[0]).has_digest);
  }
}

TEST_F(DigestCacheTest, LastSeenIsWrittenAtMostOnceADay) {
  const std::string file = m_tmp / "f.bin";
  WriteFile(file, Content(10000, 12));
  const CacheKey key = KeyOf(file);
  {
    auto cache = OpenCache(Quick(2000));
    ASSERT_NE(cache, nullptr);
    cache->RecordDigest(key, Bytes16(1), Bytes16(2));
  }
  RawConnection watcher(m_cache);
  const char* kSeenDay = "SELECT seen_day FROM digests";
  // data_version moves whenever another connection commits a change to the file.
  auto version = [&] { return watcher.Int("PRAGMA data_version"); };
  for (int64_t day : {2000, 2000, 2001, 2001, 2001}) {
    SCOPED_TRACE(day);
    const int64_t before = version();
    const int64_t stored = watcher.Int(kSeenDay);
    auto cache = OpenCache(Quick(day));
    ASSERT_NE(cache, nullptr);
    EXPECT_TRUE(FindOne(*cache, key).has_digest);
    EXPECT_TRUE(FindOne(*cache, key).has_digest);
    EXPECT_TRUE(cache->Flush());
    cache.reset();
    EXPECT_EQ(watcher.Int(kSeenDay), day);
    EXPECT_EQ(version() != before, stored != day);
  }
}

// More records and marks than one transaction takes: every one of them is written.
TEST_F(DigestCacheTest, ManyRecordsAndMarksAreAllWritten) {
  const std::string file = m_tmp / "f.bin";
  WriteFile(file, "x");
  const FileFacts facts = *FactsOfPath(file);
  const size_t count = kTestBatch * 2 + 100;
  std::vector<std::string> paths;
  for (size_t i = 0; i < count; ++i)
    paths.push_back(m_tmp / ("p" + std::to_string(i)));
  std::vector<CacheKey> keys;
  for (const std::string& path : paths) {
    keys.push_back(CacheKey{path, facts, 4096, PrefixKeyKind::Md5WholeFile});
  }
  {
    auto cache = OpenCache(Quick(3000));
    ASSERT_NE(cache, nullptr);
    for (const CacheKey& key : keys)
      cache->RecordPrefixKey(key, Bytes16(1));
  }
  auto cache = OpenCache(Quick(3001));
  ASSERT_NE(cache, nullptr);
  size_t hits = 0;
  for (const CachedDigests& found : cache->Find(keys))
    hits += found.has_digest;
  EXPECT_EQ(hits, count);
  ASSERT_TRUE(cache->Flush());
  RawConnection watcher(m_cache);
  EXPECT_EQ(watcher.Int("SELECT count(*) FROM digests WHERE seen_day = 3001"),
            static_cast<int64_t>(count));
}

// A lookup of many files at once walks their range of paths instead of looking each one up;
// it finds exactly what lookups one by one find: hits, misses by facts, paths without an
// entry between and around those with one, paths that differ only in a byte above 0x7f.
// Entries for every other one of many paths (in folders d0..d6 and d1's odd names), and keys
// for all of them, not in path order, every tenth with a fact the entry does not have.
class ManyEntriesTest : public DigestCacheTest {
 protected:
  void SetUp() override {
    DigestCacheTest::SetUp();
    const std::string file = m_tmp / "f.bin";
    WriteFile(file, "x");
    m_facts = *FactsOfPath(file);
    FileFacts other = m_facts;
    other.modified.nanoseconds ^= 1;
    for (int i = 0; i < 3000; ++i)
      m_paths.push_back(m_tmp / ("d" + std::to_string(i % 7) + "/f" + std::to_string(i)));
    m_paths.push_back(m_tmp / "d1/\xe4\xb8\xad");
    m_paths.push_back(m_tmp / "d1/\x7f");
    m_paths.push_back(m_tmp / "d1/");
    m_paths.push_back(m_tmp / "\xff\xff/a");
    m_paths.push_back(m_tmp / "\xff\xff/b");
    auto cache = OpenCache();
    ASSERT_NE(cache, nullptr);
    for (size_t i = 0; i < m_paths.size(); i += 2) {
      cache->RecordDigest(KeyAt(i, m_facts), Bytes16(static_cast<uint8_t>(i)),
                          Bytes16(static_cast<uint8_t>(i + 1)));
    }
    for (size_t i = m_paths.size(); i-- > 0;)
      m_keys.push_back(KeyAt(i, i % 10 == 0 ? other : m_facts));
  }
  CacheKey KeyAt(size_t i, const FileFacts& facts) const {
    return CacheKey{m_paths[i], facts, 4096, PrefixKeyKind::Xxh3_128};
  }
  // What the file answers for every key, through a cache of its own.
  std::vector<CachedDigests> FileAnswers() {
    auto cache = OpenCache();
    EXPECT_NE(cache, nullptr);
    return cache != nullptr ? cache->Find(m_keys) : std::vector<CachedDigests>();
  }
  // Each key looked up by itself.
  std::vector<CachedDigests> OneByOne(DigestCache& cache, std::span<const CacheKey> keys) {
    std::vector<CachedDigests> found;
    for (const CacheKey& key : keys)
      found.push_back(cache.Find(std::span(&key, 1)).at(0));
    return found;
  }

  FileFacts m_facts;
  std::vector<std::string> m_paths;
  std::vector<CacheKey> m_keys;
};

void ExpectSameFinds(std::span<const CacheKey> keys, const std::vector<CachedDigests>& got,
                     const std::vector<CachedDigests>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].has_prefix_key, want[i].has_prefix_key) << keys[i].path;
    EXPECT_EQ(got[i].has_digest, want[i].has_digest) << keys[i].path;
    EXPECT_EQ(got[i].prefix_key, want[i].prefix_key) << keys[i].path;
    EXPECT_EQ(got[i].digest, want[i].digest) << keys[i].path;
  }
}

TEST_F(ManyEntriesTest, ALookupOfManyFilesFindsWhatLookupsOneByOneFind) {
  auto cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  // Some paths asked for twice in one lookup, once with the facts of their entry and once
  // without: each key gets its own answer.
  std::vector<CacheKey> keys = m_keys;
  for (size_t i = 0; i < 40; ++i) {
    CacheKey again = m_keys[i * 7];
    keys.push_back(again);
    again.facts.bytes += i % 2;
    keys.push_back(again);
  }
  const std::vector<CachedDigests> together = cache->Find(keys);
  ExpectSameFinds(keys, together, OneByOne(*cache, keys));
  EXPECT_GT(std::count_if(together.begin(), together.end(),
                          [](const CachedDigests& d) { return d.has_digest; }),
            1000);
  EXPECT_FALSE(cache->Failed());
}

// Entries read ahead under a folder give a lookup under it what the file gives; a lookup that
// reaches outside it reads the file.
TEST_F(ManyEntriesTest, EntriesReadAheadFindWhatTheFileFinds) {
  auto cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  const std::vector<CachedDigests> want = OneByOne(*cache, m_keys);
  std::vector<CacheKey> in_d1, in_ff;
  for (const CacheKey& key : m_keys) {
    if (key.path.starts_with(m_tmp / "d1")) in_d1.push_back(key);
    if (key.path.starts_with(m_tmp / "\xff\xff")) in_ff.push_back(key);
  }
  const struct {
    std::string prefix;
    std::span<const CacheKey> keys;
  } cases[] = {
      {m_tmp.path(), m_keys},       // the whole tree
      {m_tmp / "d1", in_d1},        // one folder (d1 and the names that go on from it)
      {m_tmp / "\xff\xff", in_ff},  // a name of bytes that cannot be raised by one
      {m_tmp / "d1", m_keys},       // keys beyond the folder: the file is read
      {m_tmp / "nothing", in_d1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::vector<CachedDigests> want_here;
    for (const CacheKey& key : c.keys) {
      const auto at = std::find_if(m_keys.begin(), m_keys.end(),
                                   [&](const CacheKey& k) { return k.path == key.path; });
      want_here.push_back(want[static_cast<size_t>(at - m_keys.begin())]);
    }
    cache->Preload(c.prefix);
    ExpectSameFinds(c.keys, cache->Find(c.keys), want_here);
  }
  EXPECT_FALSE(cache->Failed());
}

// What is recorded after the entries were read ahead is not in them: the lookup misses it and
// never takes the entry it replaced. The next lookup reads the file again.
TEST_F(ManyEntriesTest, ARecordAfterTheReadAheadIsMissedNeverMistaken) {
  auto cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  FileFacts changed = m_facts;
  changed.bytes += 1;
  const CacheKey fresh = KeyAt(1, m_facts);     // had no entry
  const CacheKey replaced = KeyAt(0, changed);  // its entry was for other facts
  const CacheKey keys[] = {fresh, replaced};
  cache->Preload(m_tmp.path());
  cache->RecordDigest(fresh, Bytes16(7), Bytes16(8));
  cache->RecordDigest(replaced, Bytes16(9), Bytes16(10));
  for (const CachedDigests& found : cache->Find(keys)) {
    EXPECT_FALSE(found.has_prefix_key);
  }
  const std::vector<CachedDigests> again = cache->Find(keys);
  EXPECT_EQ(again[0].digest, Bytes16(8));
  EXPECT_EQ(again[1].digest, Bytes16(10));
}

// A lookup after a read-ahead answers from memory: entries deleted from the file since are
// still found (an entry answers only while every fact of the file matches, so that is safe),
// once; the next lookup reads the file. A read-ahead that would outgrow its memory bound keeps
// nothing, and the lookup reads the file.
TEST_F(ManyEntriesTest, ReadAheadAnswersOnceAndOnlyWithinItsMemoryBound) {
  const struct {
    size_t preload_bytes;
    bool kept;
  } cases[] = {{0, true}, {64 << 20, true}, {16 << 10, false}};
  const std::vector<CachedDigests> none(m_keys.size());
  std::vector<CachedDigests> want = FileAnswers();
  ASSERT_EQ(want.size(), m_keys.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preload_bytes);
    DigestCache::Options options = Quick();
    options.preload_bytes = c.preload_bytes;
    auto cache = OpenCache(options);
    ASSERT_NE(cache, nullptr);
    const int64_t entries = cache->EntryCount();
    ASSERT_GT(entries, 1000);
    cache->Preload(m_tmp.path());
    EXPECT_EQ(cache->PreloadedEntries(), c.kept ? static_cast<size_t>(entries) : 0u);
    RawConnection other(m_cache);
    ASSERT_EQ(other.Exec("CREATE TABLE kept AS SELECT * FROM digests; DELETE FROM digests"),
              SQLITE_OK);
    ExpectSameFinds(m_keys, cache->Find(m_keys), c.kept ? want : none);
    EXPECT_EQ(cache->PreloadedEntries(), 0u);
    ExpectSameFinds(m_keys, cache->Find(m_keys), none);
    ASSERT_EQ(other.Exec("INSERT INTO digests SELECT * FROM kept; DROP TABLE kept"), SQLITE_OK);
    EXPECT_FALSE(cache->Failed()) << Shown(cache->Fault());
  }
}

// The entries read from the file are copied beside it when the pass's Flush finds the file as
// it was read, and the next read-ahead of the same folder takes the copy: here the file has lost
// its entries meanwhile behind the cache's back, so only the copy can answer. A write through
// the cache (a record, old entries dropped) makes the copy out of date.
TEST_F(ManyEntriesTest, ACopyOfTheReadAheadServesTheNextOneUntilTheFileIsWritten) {
  std::vector<CachedDigests> want = FileAnswers();
  ASSERT_EQ(want.size(), m_keys.size());
  const std::string image = m_cache + ".image";
  auto copy_entries = [&](bool from_image) {
    auto cache = OpenCache();
    ASSERT_NE(cache, nullptr);
    cache->Preload(m_tmp.path());
    EXPECT_EQ(cache->PreloadedFromImage(), from_image);
    ExpectSameFinds(m_keys, cache->Find(m_keys), want);
    ASSERT_TRUE(cache->Flush());
  };
  copy_entries(false);
  ASSERT_TRUE(fs::is_regular_file(image));
  EXPECT_EQ(ModeOf(image), 0600u);
  {
    RawConnection other(m_cache);
    ASSERT_EQ(other.Exec("CREATE TABLE kept AS SELECT * FROM digests; DELETE FROM digests"),
              SQLITE_OK);
    auto cache = OpenCache();
    ASSERT_NE(cache, nullptr);
    cache->Preload(m_tmp.path());
    EXPECT_TRUE(cache->PreloadedFromImage());
    ExpectSameFinds(m_keys, cache->Find(m_keys), want);
    ASSERT_EQ(other.Exec("INSERT INTO digests SELECT * FROM kept; DROP TABLE kept"), SQLITE_OK);
  }
  {
    // A record: the copy no longer holds every entry, and the file is read again.
    auto cache = OpenCache();
    ASSERT_NE(cache, nullptr);
    const CacheKey fresh = KeyAt(1, m_facts);
    cache->RecordDigest(fresh, Bytes16(7), Bytes16(8));
    ASSERT_TRUE(cache->Flush());
    cache->Preload(m_tmp.path());
    EXPECT_FALSE(cache->PreloadedFromImage());
    EXPECT_EQ(FindOne(*cache, fresh).digest, Bytes16(8));
  }
  // The read-ahead after the record was not followed by a write: its copy was made as the
  // cache closed.
  want = FileAnswers();
  copy_entries(true);
  {
    // Entries dropped as unseen, on a day long after.
    auto cache = OpenCache(Quick(100000));
    ASSERT_NE(cache, nullptr);
    cache->DropUnseen();
    ASSERT_EQ(cache->EntryCount(), 0);
    cache->Preload(m_tmp.path());
    EXPECT_FALSE(cache->PreloadedFromImage());
    EXPECT_EQ(cache->PreloadedEntries(), 0u);
  }
}

// A copy that is damaged, cut short, of another folder, or not a file at all is passed over:
// the entries are read from the file, the answers are the file's, and nothing fails.
TEST_F(ManyEntriesTest, ACopyThatCannotBeTrustedIsPassedOver) {
  std::vector<CachedDigests> want = FileAnswers();
  ASSERT_EQ(want.size(), m_keys.size());
  const std::string image = m_cache + ".image";
  auto write_copy = [&] {
    fs::remove_all(image);
    auto cache = OpenCache();
    ASSERT_NE(cache, nullptr);
    cache->Preload(m_tmp.path());
    cache->Find(m_keys);
    ASSERT_TRUE(cache->Flush());
    ASSERT_TRUE(fs::is_regular_file(image));
  };
  auto change_byte = [&](std::streamoff from_end) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(-from_end, std::ios::end);
    const char c = static_cast<char>(f.get());
    f.seekp(-from_end, std::ios::end);
    f.put(static_cast<char>(c ^ 0x20));
  };
  const struct {
    const char* what;
    std::function<void()> spoil;
    std::string folder;
  } cases[] = {
      {"a byte of the last entry changed", [&] { change_byte(5); }, m_tmp.path()},
      {"the folder's last byte changed",
       [&] {
         // After the 52 bytes of the header.
         const auto last = static_cast<std::streamoff>(52 + m_tmp.path().size() - 1);
         change_byte(static_cast<std::streamoff>(fs::file_size(image)) - last);
       },
       m_tmp.path()},
      {"cut in the middle", [&] { fs::resize_file(image, fs::file_size(image) / 2); },
       m_tmp.path()},
      {"cut to its header", [&] { fs::resize_file(image, 20); }, m_tmp.path()},
      {"empty", [&] { fs::resize_file(image, 0); }, m_tmp.path()},
      {"a folder in its place",
       [&] {
         fs::remove(image);
         fs::create_directory(image);
       },
       m_tmp.path()},
      {"a link to a good copy in its place",
       [&] {
         fs::rename(image, image + ".good");
         fs::create_symlink(image + ".good", image);
       },
       m_tmp.path()},
      {"another folder asked for", [] {}, m_tmp / "d1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_copy();
    c.spoil();
    auto cache = OpenCache();
    ASSERT_NE(cache, nullptr);
    cache->Preload(c.folder);
    EXPECT_FALSE(cache->PreloadedFromImage());
    ExpectSameFinds(m_keys, cache->Find(m_keys), want);
    EXPECT_TRUE(cache->Flush());
    EXPECT_FALSE(cache->Failed()) << Shown(cache->Fault());
    fs::remove_all(image + ".good");
  }
}

// A pass that looks its files up a slice at a time says more are to come for every slice but
// the last: each slice is answered from the entries read ahead (here the file has lost them
// all meanwhile, so nothing else could answer), and after the last one they are gone. A
// Preload in between replaces them, and the next slices use the new ones.
TEST_F(ManyEntriesTest, LookUpsInSlicesAllUseTheReadAhead) {
  std::vector<CachedDigests> want = FileAnswers();
  ASSERT_EQ(want.size(), m_keys.size());
  const std::vector<CachedDigests> none(m_keys.size());
  auto cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  cache->Preload(m_tmp.path());
  const size_t entries = cache->PreloadedEntries();
  ASSERT_GT(entries, 1000u);
  RawConnection other(m_cache);
  ASSERT_EQ(other.Exec("CREATE TABLE kept AS SELECT * FROM digests; DELETE FROM digests"),
            SQLITE_OK);
  const std::span<const CacheKey> all(m_keys);
  const size_t third = m_keys.size() / 3;
  const std::span<const CacheKey> slices[] = {all.first(third), all.subspan(third, third),
                                              all.subspan(2 * third)};
  std::vector<CachedDigests> got;
  for (size_t s = 0; s < 3; ++s) {
    const bool more = s + 1 < 3;
    for (const CachedDigests& found : cache->Find(slices[s], more))
      got.push_back(found);
    EXPECT_EQ(cache->PreloadedEntries(), more ? entries : 0u) << s;
  }
  ExpectSameFinds(m_keys, got, want);
  ExpectSameFinds(m_keys, cache->Find(m_keys, true), none);

  // A Preload between slices replaces what the slices before used: read ahead with all the
  // entries, then again once the file has none, which the file then gets back. The slices
  // after the second Preload find nothing, as it had nothing; then the file answers again.
  ASSERT_EQ(other.Exec("INSERT INTO digests SELECT * FROM kept; DROP TABLE kept"), SQLITE_OK);
  cache->Preload(m_tmp.path());
  ASSERT_EQ(other.Exec("CREATE TABLE kept AS SELECT * FROM digests; DELETE FROM digests"),
            SQLITE_OK);
  auto part = [](const std::vector<CachedDigests>& v, size_t from, size_t count) {
    return std::vector<CachedDigests>(v.begin() + from, v.begin() + from + count);
  };
  ExpectSameFinds(slices[0], cache->Find(slices[0], true), part(want, 0, third));
  cache->Preload(m_tmp.path());
  ASSERT_EQ(other.Exec("INSERT INTO digests SELECT * FROM kept; DROP TABLE kept"), SQLITE_OK);
  ExpectSameFinds(slices[1], cache->Find(slices[1], true), part(none, third, third));
  ExpectSameFinds(slices[2], cache->Find(slices[2]), part(none, 2 * third, slices[2].size()));
  ExpectSameFinds(slices[2], cache->Find(slices[2]), part(want, 2 * third, slices[2].size()));
  EXPECT_FALSE(cache->Failed()) << Shown(cache->Fault());
}

// An entry of a length no entry has (another program's row, a damaged one) never answers,
// read from the file or read ahead.
TEST_F(DigestCacheTest, EntriesOfAnotherLengthNeverAnswer) {
  const std::string file = m_tmp / "f.bin";
  WriteFile(file, Content(10000, 14));
  const CacheKey key = KeyOf(file);
  const struct {
    const char* name;
    const char* change;
  } cases[] = {
      {"a byte short", "UPDATE digests SET entry = substr(entry, 1, length(entry) - 1)"},
      {"a byte more", "UPDATE digests SET entry = entry || X'00'"},
      {"between the two lengths", "UPDATE digests SET entry = substr(entry, 1, 80)"},
      {"empty", "UPDATE digests SET entry = X''"},
      {"text", "UPDATE digests SET entry = 'abc'"},
  };
  auto cache = OpenCache();
  ASSERT_NE(cache, nullptr);
  RawConnection other(m_cache);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache->RecordDigest(key, Bytes16(1), Bytes16(2));
    ASSERT_TRUE(FindOne(*cache, key).has_digest);
    ASSERT_EQ(other.Exec(c.change), SQLITE_OK);
    EXPECT_FALSE(FindOne(*cache, key).has_prefix_key);
    cache->Preload(m_tmp.path());
    EXPECT_EQ(cache->PreloadedEntries(), 1u);
    EXPECT_FALSE(FindOne(*cache, key).has_prefix_key);
  }
  EXPECT_FALSE(cache->Failed()) << Shown(cache->Fault());
}

TEST_F(DigestCacheTest, AFullDiskTurnsTheCacheOffWithoutFailingAnything) {
  // In a child process: a file size limit stands in for a full disk (the write fails with
  // EFBIG where a full disk gives ENOSPC; both are a failed write to SQLite).
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    auto cache = DigestCache::Open(m_cache, nullptr, Quick());
    if (cache == nullptr) ::_exit(10);
    struct rlimit limit {
      64 * 1024, 64 * 1024
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    FileFacts facts;
    const std::string long_name(200, 'n');
    for (int i = 0; i < 20000 && !cache->Failed(); ++i) {
      const std::string path = long_name + std::to_string(i);
      cache->RecordPrefixKey(CacheKey{path, facts, 4096, PrefixKeyKind::Xxh3_128}, Bytes16(1));
    }
    if (cache->Flush()) ::_exit(11);
    // The system's failure to write the cache file: EIO where SQLite keeps no errno for the
    // failed write, EFBIG where it does, ENOSPC for a full disk.
    const Failure fault = cache->Fault();
    const bool a_failed_write = fault.error == EIO || fault.error == EFBIG || fault.error == ENOSPC;
    if (!cache->Failed() || fault.reason != FailureReason::System || !a_failed_write ||
        fault.path != m_cache) {
      ::_exit(12);
    }
    const CacheKey key{long_name + "0", facts, 4096, PrefixKeyKind::Xxh3_128};
    if (cache->Find(std::span<const CacheKey>(&key, 1)).at(0).has_prefix_key) ::_exit(13);
    cache.reset();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The file stays usable once there is room again.
  auto cache = OpenCache();
  EXPECT_NE(cache, nullptr);
}

// Sets an environment variable for one scope and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(DigestCachePathTest, FollowsXdgCacheHomeElseHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/x/cache", "/home/u", "/x/cache/quelvane/digests.sqlite3"},
      {"", "/home/u", "/home/u/.cache/quelvane/digests.sqlite3"},
      {nullptr, "/home/u/", "/home/u/.cache/quelvane/digests.sqlite3"},
      {"relative/cache", "/home/u", "/home/u/.cache/quelvane/digests.sqlite3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(DigestCache::DefaultPath(), c.expected);
  }
  // Without HOME, the password database names the home folder.
  ScopedEnv xdg("XDG_CACHE_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  const std::string path = DigestCache::DefaultPath();
  EXPECT_TRUE(path.ends_with("/.cache/quelvane/digests.sqlite3")) << path;
}

// Every test program runs with a cache folder of its own (tests/support/private_cache_home.cpp),
// so that no test reads or writes the user's cache.
TEST(DigestCachePathTest, TestProcessesHaveACacheFolderOfTheirOwn) {
  const std::string path = DigestCache::DefaultPath();
  EXPECT_TRUE(path.starts_with("/tmp/quelvane-test-cache-")) << path;
}

}  // namespace
}  // namespace quelvane
