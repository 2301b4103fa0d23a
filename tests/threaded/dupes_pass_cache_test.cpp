// The duplicate pass with a digest cache, on real temporary trees and a temporary cache file:
// a repeated pass of an unchanged tree reads nothing and gives the same list; any change to a
// file, and any fault of the cache, still gives the list a pass without the cache gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dupes/digest_cache.h"
#include "dupes/duplicate_pass.h"
#include "dupes/pass_outcome.h"
#include "results/result_list.h"
#include "view/event_loop.h"
#include "view/recording_view.h"

#include "../support/found_rows.h"
#include "../support/fixture.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;
namespace fs = std::filesystem;

// One pass over a tree: its rows (sequence, name, mark, digest) and its report.
struct PassResult {
  std::vector<std::string> rows;
  DuplicatePassReport report;
};

class DuplicatePassCacheTest : public ::testing::Test {
 public:  // the cases' lambdas reach the tree and the cache path
  void SetUp() override {
    ASSERT_TRUE(m_tree.ok());
    ASSERT_TRUE(m_cache_dir.ok());
    m_cache_path = m_cache_dir / "digests.sqlite3";
  }

  std::string At(const std::string& rel) const { return m_tree / rel; }
  void Write(const std::string& rel, const std::string& bytes) {
    fs::create_directories(fs::path(At(rel)).parent_path());
    WriteFile(At(rel), bytes);
  }

  // Files of every kind of candidate: whole-read small twins, large twins, a large file whose
  // first bytes match no other, large files of one size that differ only at the end.
  void MakeTree() {
    Write("a/small1.txt", Content(900, 1));
    Write("b/small2.txt", Content(900, 1));
    Write("a/big1.mp4", Content(300000, 2));
    Write("b/big2.mp4", Content(300000, 2));
    Write("c/big3.mp4", Content(300000, 2));
    Write("c/alone.mp4", Content(300000, 3));
    std::string tail = Content(200000, 4);
    Write("d/tail1.doc", tail);
    tail.back() = static_cast<char>(tail.back() ^ 1);
    Write("d/tail2.doc", tail);
  }

  std::shared_ptr<DigestCache> OpenCache(const std::string& path) {
    DigestCache::Options options;
    options.settle_seconds = 0;  // the files here are all brand new
    options.busy_timeout_ms = 200;
    options.today = m_today;
    return DigestCache::Open(path, nullptr, options);
  }

  // A find of every file under the tree, then the pass with `cache` (empty: none); `adjust`
  // may change the pass's options last.
  PassResult Pass(std::function<std::shared_ptr<DigestCache>()> cache, int workers = 2,
                  const std::function<void(DuplicatePassOptions&, HashWorkerPool&)>& adjust = {}) {
    ResultList list;
    RecordingView view;
    EventLoop loop;
    list.SetSearchRoot(m_tree.path());
    AddFoundRows(list, m_tree.path(), "mp4,txt,doc");
    HashWorkerPool pool;
    EXPECT_TRUE(pool.Start(workers));
    PassResult result;
    bool done = false;
    DuplicatePassOptions options;
    options.cache = std::move(cache);
    options.on_finished = [&](const DuplicatePassReport& r) {
      result.report = r;
      done = true;
    };
    if (adjust) adjust(options, pool);
    FindDuplicateCandidates(list, view, loop, pool, std::move(options));
    loop.RunUntil([&] { return done; });
    for (int r = 0; r < list.RowCount(); ++r) {
      result.rows.push_back(list.CellText(r, ColSeq) + " " + list.CellText(r, ColName) + " " +
                            list.CellText(r, ColDupState) + " " + list.CellText(r, ColDigest));
    }
    return result;
  }
  PassResult PassWithCache() {
    return Pass([this] { return OpenCache(m_cache_path); });
  }
  PassResult PassWithoutCache() { return Pass({}); }

  TempDir m_tree;
  TempDir m_cache_dir;
  std::string m_cache_path;
  int64_t m_today = 0;  // the cache's day: 0 for the clock's
};

TEST_F(DuplicatePassCacheTest, ASecondPassOfAnUnchangedTreeReadsNothingAndListsTheSame) {
  MakeTree();
  const PassResult plain = PassWithoutCache();
  const PassResult first = PassWithCache();
  EXPECT_GT(first.report.bytes_read, 0u);
  EXPECT_EQ(first.report.cached_keys, 0);
  EXPECT_EQ(first.rows, plain.rows);

  // Looked up in the file, or with the entries read ahead: started by the pass, or before it
  // (as the walk starts it) so that the reading may still run when the pass waits for it. On
  // one worker the pass's own start queues the reading behind the pass, which then reads the
  // entries itself.
  const char* const kWays[] = {"looked up in the file", "read ahead from the pass",
                               "read ahead before the pass"};
  for (int way = 0; way < 3; ++way) {
    for (int workers : {1, 4}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, " + kWays[way]);
      const auto cache = [this] { return OpenCache(m_cache_path); };
      const PassResult second =
          Pass(cache, workers, [&](DuplicatePassOptions& options, HashWorkerPool& pool) {
            if (way == 0) return;
            options.read_ahead = std::make_shared<CacheReadAhead>(cache, m_tree.path(), pool);
            if (way == 2) options.read_ahead->Start();
          });
      EXPECT_EQ(second.report.bytes_read, 0u);
      EXPECT_EQ(second.report.cached_keys, second.report.candidates);
      EXPECT_EQ(second.report.groups, plain.report.groups);
      EXPECT_EQ(second.rows, plain.rows);
    }
  }
}

// A pass that finds no candidates ends as a pass without candidates does, while the cache's
// entries may still be read ahead on the pool.
TEST_F(DuplicatePassCacheTest, APassWithoutCandidatesEndsWhileItsEntriesAreReadAhead) {
  MakeTree();
  PassWithCache();  // the cache now holds entries under the tree
  for (const char* gone : {"b/small2.txt", "b/big2.mp4", "c/big3.mp4", "c/alone.mp4",
                           "d/tail2.doc"})
    fs::remove(m_tree / gone);
  for (int workers : {1, 2}) {
    SCOPED_TRACE(workers);
    const auto cache = [this] { return OpenCache(m_cache_path); };
    const PassResult none =
        Pass(cache, workers, [&](DuplicatePassOptions& options, HashWorkerPool& pool) {
          options.read_ahead = std::make_shared<CacheReadAhead>(cache, m_tree.path(), pool);
        });
    EXPECT_EQ(none.report.candidates, 0);
    EXPECT_EQ(none.report.groups, 0);
    EXPECT_EQ(none.rows, PassWithoutCache().rows);
  }
}

// Each way a file can change between two passes is a miss for that file, and the second pass
// lists what a pass without the cache lists.
TEST_F(DuplicatePassCacheTest, EveryChangeToAFileIsAMissAndTheListStaysRight) {
  struct Case {
    const char* what;
    std::function<void(DuplicatePassCacheTest&)> change;
  };
  const Case cases[] = {
      {"rewritten, same size, modification time set back",
       [](DuplicatePassCacheTest& t) {
         struct stat before {};
         ASSERT_EQ(::stat(t.At("b/big2.mp4").c_str(), &before), 0);
         WriteFile(t.At("b/big2.mp4"), Content(300000, 9));
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, t.At("b/big2.mp4").c_str(), times, 0), 0);
       }},
      {"replaced by another file under the same name",
       [](DuplicatePassCacheTest& t) {
         WriteFile(t.At("b/new"), Content(300000, 3));  // now a twin of alone.mp4
         fs::rename(t.At("b/new"), t.At("b/big2.mp4"));
       }},
      {"moved to another path",
       [](DuplicatePassCacheTest& t) { fs::rename(t.At("c/alone.mp4"), t.At("a/alone.mp4")); }},
      // Cut or grown to the size of other candidates, so that it is still one.
      {"truncated", [](DuplicatePassCacheTest& t) { fs::resize_file(t.At("a/big1.mp4"), 200000); }},
      {"grown",
       [](DuplicatePassCacheTest& t) {
         std::ofstream(t.At("d/tail2.doc"), std::ios::app | std::ios::binary) << Content(100000, 5);
       }},
      {"hard-linked",
       [](DuplicatePassCacheTest& t) {
         fs::create_hard_link(t.At("a/small1.txt"), t.At("e/small-link.txt"));
       }},
      {"small file rewritten in place",
       [](DuplicatePassCacheTest& t) { WriteFile(t.At("b/small2.txt"), Content(900, 7)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_tree.path());
    fs::create_directories(m_tree.path());
    fs::create_directories(At("e"));
    fs::remove(m_cache_path);
    MakeTree();
    PassWithCache();
    // A coarse file-system clock must tick between the first pass and the change, as it
    // would between two runs of the program.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    c.change(*this);
    const PassResult second = PassWithCache();
    const PassResult plain = PassWithoutCache();
    EXPECT_GT(second.report.bytes_read, 0u);
    EXPECT_LT(second.report.cached_keys, second.report.candidates);
    EXPECT_EQ(second.rows, plain.rows);
  }
}

// Whatever is wrong with the cache, the pass lists what a pass without it lists.
TEST_F(DuplicatePassCacheTest, AFaultyCacheNeverChangesTheList) {
  MakeTree();
  const PassResult plain = PassWithoutCache();
  struct Case {
    const char* what;
    std::function<std::string(DuplicatePassCacheTest&)> make;  // gives the cache path
  };
  const Case cases[] = {
      {"random bytes",
       [](DuplicatePassCacheTest& t) {
         WriteFile(t.m_cache_path, Content(50000, 11));
         return t.m_cache_path;
       }},
      {"a regular file where its folder should be",
       [](DuplicatePassCacheTest& t) {
         WriteFile(t.m_cache_dir / "plain", "x");
         return t.m_cache_dir / "plain/digests.sqlite3";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(m_cache_path);
    const std::string path = c.make(*this);
    const PassResult result = Pass([&] { return OpenCache(path); });
    EXPECT_EQ(result.rows, plain.rows);
  }
}

TEST_F(DuplicatePassCacheTest, ACacheLockedByAnotherConnectionIsPassedBy) {
  MakeTree();
  const PassResult plain = PassWithoutCache();
  PassWithCache();  // the file exists, with entries
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(m_cache_path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const PassResult locked = PassWithCache();
  EXPECT_EQ(locked.rows, plain.rows);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Free again, it still serves.
  const PassResult after = PassWithCache();
  EXPECT_EQ(after.rows, plain.rows);
  EXPECT_EQ(after.report.bytes_read, 0u);
}

// Two programs at once on one cache file: each has its own connection.
// The program closes right after a pass: its find stops while the worker has yet to write the
// cache. The pass had ended whole, so what it learnt is kept, and the next pass reads nothing.
TEST_F(DuplicatePassCacheTest, AStopAfterThePassEndedStillKeepsWhatItLearnt) {
  MakeTree();
  std::stop_source closing;
  std::promise<void> closed;
  std::shared_future<void> closed_seen = closed.get_future().share();
  const PassResult first = Pass(
      [this] { return OpenCache(m_cache_path); }, 2,
      [&](DuplicatePassOptions& options, HashWorkerPool&) {
        options.stop = closing.get_token();
        options.on_finished = [&closing, &closed, finished = std::move(options.on_finished)](
                                  const DuplicatePassReport& report) {
          finished(report);
          closing.request_stop();
          closed.set_value();
        };
        // The worker reaches the cache only after the stop.
        options.fault_hook = [closed_seen](const char* where) {
          if (std::string_view(where) == "record") closed_seen.wait();
        };
      });
  EXPECT_FALSE(first.report.cancelled);
  EXPECT_GT(first.report.bytes_read, 0u);
  EXPECT_EQ(PassWithCache().report.bytes_read, 0u);
}

TEST_F(DuplicatePassCacheTest, TwoPassesAtOnceShareOneCache) {
  MakeTree();
  const PassResult plain = PassWithoutCache();
  for (int round = 0; round < 2; ++round) {
    PassResult results[2];
    std::thread a([&] { results[0] = PassWithCache(); });
    std::thread b([&] { results[1] = PassWithCache(); });
    a.join();
    b.join();
    EXPECT_EQ(results[0].rows, plain.rows) << round;
    EXPECT_EQ(results[1].rows, plain.rows) << round;
  }
  EXPECT_EQ(PassWithCache().report.bytes_read, 0u);
}

// A pass the cache answered whole leaves its outcome, and the next pass over the very same files
// takes it, read by the pass or while the folder is walked, and lists the same. After any change
// to a file, to the cache, or of the day, the pass runs and lists what a pass without the cache
// lists.
TEST_F(DuplicatePassCacheTest, ARepeatOverTheSameFilesTakesTheLastOutcomeAndAnyChangeRunsThePass) {
  struct Case {
    const char* what;
    std::function<void(DuplicatePassCacheTest&)> change;  // none: the pass takes the outcome
    bool read_ahead = false;
  };
  const Case cases[] = {
      {"nothing changed", {}},
      {"nothing changed, the outcome read while the folder is walked", {}, true},
      {"rewritten, same size, modification time set back",
       [](DuplicatePassCacheTest& t) {
         struct stat before {};
         ASSERT_EQ(::stat(t.At("c/big3.mp4").c_str(), &before), 0);
         WriteFile(t.At("c/big3.mp4"), Content(300000, 3));  // now a twin of alone.mp4
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, t.At("c/big3.mp4").c_str(), times, 0), 0);
       },
       true},
      {"a file more that matches no other",
       [](DuplicatePassCacheTest& t) { t.Write("e/other.doc", Content(1234, 8)); }},
      {"a file removed", [](DuplicatePassCacheTest& t) { fs::remove(t.At("b/big2.mp4")); }},
      {"a file renamed",
       [](DuplicatePassCacheTest& t) { fs::rename(t.At("b/small2.txt"), t.At("b/small0.txt")); }},
      {"the cache started afresh",
       [](DuplicatePassCacheTest& t) {
         for (const char* suffix : {"", "-wal", "-shm"})
           fs::remove(t.m_cache_path + suffix);
       },
       true},
      {"the next day", [](DuplicatePassCacheTest& t) { ++t.m_today; }},
      {"the outcome damaged",
       [](DuplicatePassCacheTest& t) {
         const std::string path = PassOutcomePath(t.m_cache_path);
         std::string bytes = ReadFile(path);
         bytes[bytes.size() / 2] ^= 1;
         WriteFile(path, bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_tree.path());
    fs::create_directories(m_tree.path());
    for (const char* suffix : {"", "-wal", "-shm", ".outcome"})
      fs::remove(m_cache_path + suffix);
    m_today = 20800;
    MakeTree();
    const auto cache = [this] { return OpenCache(m_cache_path); };
    const auto pass = [&] {
      return Pass(cache, 2, [&](DuplicatePassOptions& options, HashWorkerPool& pool) {
        if (!c.read_ahead) return;
        options.read_ahead = std::make_shared<CacheReadAhead>(cache, m_tree.path(), pool);
        options.outcome_ahead = std::make_shared<OutcomeReadAhead>(cache, m_tree.path(), pool);
        options.outcome_ahead->Start();
      });
    };
    EXPECT_FALSE(pass().report.replayed);  // reads every file: leaves no outcome
    EXPECT_FALSE(fs::exists(PassOutcomePath(m_cache_path)));
    const PassResult whole = pass();  // answered whole by the cache
    EXPECT_FALSE(whole.report.replayed);
    EXPECT_EQ(whole.report.bytes_read, 0u);
    EXPECT_TRUE(fs::exists(PassOutcomePath(m_cache_path)));
    // A coarse file-system clock must tick between the pass and the change.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (c.change) c.change(*this);
    const PassResult next = pass();
    const PassResult plain = PassWithoutCache();
    EXPECT_EQ(next.rows, plain.rows);
    EXPECT_EQ(next.report.groups, plain.report.groups);
    EXPECT_EQ(next.report.candidates, plain.report.candidates);
    EXPECT_EQ(next.report.replayed, !c.change);
    if (!c.change) {
      EXPECT_EQ(next.rows, whole.rows);
      EXPECT_EQ(next.report.cached_keys, whole.report.cached_keys);
      EXPECT_EQ(next.report.cached_digests, whole.report.cached_digests);
      EXPECT_EQ(next.report.hashed_in_full, whole.report.hashed_in_full);
    }
  }
}

}  // namespace
}  // namespace quelvane
