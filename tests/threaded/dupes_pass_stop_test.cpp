// A duplicate pass stopped on purpose: what it keeps (the byte counts it finished), how it
// shows it, what it leaves to the cache, and its byte progress. The stop is requested from the
// pass's test hook at a chosen point, with one worker, so where it lands is known.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dupes/digest_cache.h"
#include "dupes/duplicate_pass.h"
#include "results/result_list.h"
#include "view/event_loop.h"
#include "view/recording_view.h"

#include "../support/found_rows.h"
#include "../support/fixture.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;

using Names = std::set<std::string>;

// Where the stop comes: at the n-th call of the hook at `where`.
struct StopAt {
  const char* where;
  int call;
};

class DuplicatePassStopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_tree.ok()); }

  void Write(const std::string& rel, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(m_tree / rel).parent_path());
    WriteFile(m_tree / rel, bytes);
  }

  // Small files whose first bytes are the whole file in a/ and b/, and two whose first bytes
  // differ in a/; in c/ the second of a pair whose first is in b/, and another small pair.
  // One worker takes the first-bytes steps folder by folder: a/, b/, c/.
  void MakeSmallTree() {
    Write("a/w1.txt", Content(500, 5));
    Write("a/w2.txt", Content(500, 6));
    Write("a/x1.txt", Content(100, 1));
    Write("a/x2.txt", Content(100, 1));
    Write("b/u1.txt", Content(300, 3));
    Write("b/y1.txt", Content(200, 2));
    Write("b/y2.txt", Content(200, 2));
    Write("c/u2.txt", Content(300, 3));
    Write("c/z1.txt", Content(400, 4));
    Write("c/z2.txt", Content(400, 4));
  }

  // Byte counts settled by their first bytes (x, w), and two that need whole reads: a pair of
  // equal large files, and three files of one size, one of which differs at its start.
  void MakeLargeTree() {
    Write("a/w1.txt", Content(500, 5));
    Write("a/w2.txt", Content(500, 6));
    Write("a/x1.txt", Content(100, 1));
    Write("a/x2.txt", Content(100, 1));
    Write("b/big1.txt", Content(300000, 7));
    Write("b/big2.txt", Content(300000, 7));
    std::string m = Content(200000, 8);
    Write("b/m1.txt", m);
    m.back() = static_cast<char>(m.back() ^ 1);
    Write("b/m2.txt", m);
    Write("b/m3.txt", Content(200000, 9));
  }

  void List() {
    m_list.ClearRows();
    m_list.ClearCellColours();
    AddFoundRows(m_list, m_tree.path(), "txt");
  }

  // Runs the pass on one worker; `stop_at` (when given) requests the stop from the hook.
  DuplicatePassReport Run(DuplicatePassOptions options, const StopAt* stop_at = nullptr) {
    HashWorkerPool pool;
    EXPECT_TRUE(pool.Start(1));
    std::stop_source stop;
    std::atomic<int> calls{0};
    options.device_spins = [](uint64_t) { return false; };
    options.stop = stop.get_token();
    if (stop_at != nullptr) {
      options.fault_hook = [&stop, &calls, stop_at](const char* where) {
        if (std::string(where) == stop_at->where && ++calls == stop_at->call) stop.request_stop();
      };
    }
    bool done = false;
    DuplicatePassReport report;
    options.on_finished = [&](const DuplicatePassReport& r) {
      report = r;
      done = true;
    };
    FindDuplicateCandidates(m_list, m_view, m_loop, pool, std::move(options));
    m_loop.RunUntil([&] { return done; });
    return report;
  }

  DuplicatePassOptions Keeping() {
    DuplicatePassOptions options;
    options.keep_on_stop = [] { return true; };
    return options;
  }

  std::set<Names> Groups() const {
    std::map<uint32_t, Names> by_number;
    for (int r = 0; r < m_list.RowCount(); ++r) {
      const DupState state = m_list.DupStateAt(r);
      if (state.kind == DupKind::Grouped) by_number[state.group].insert(Name(r));
    }
    std::set<Names> groups;
    for (const auto& [number, names] : by_number)
      groups.insert(names);
    return groups;
  }
  Names RowsOf(DupKind kind) const {
    Names names;
    for (int r = 0; r < m_list.RowCount(); ++r) {
      if (m_list.DupStateAt(r).kind == kind) names.insert(Name(r));
    }
    return names;
  }
  std::string Name(int row) const { return m_list.CellText(row, ColName); }

  TempDir m_tree;
  ResultList m_list;
  RecordingView m_view;
  EventLoop m_loop;
};

struct KeptCase {
  const char* what;
  bool large_tree;
  StopAt stop_at;
  std::set<Names> groups;  // those of the byte counts that finished
  Names none;
  Names unfinished;  // every file of each byte count that did not
};

const KeptCase kKeptCases[] = {
    // The third folder's first bytes are never read: the counts with a file there stay open,
    // also the one whose other file was read.
    {"first-bytes stage", false, {"post", 3},
     {{"x1.txt", "x2.txt"}, {"y1.txt", "y2.txt"}}, {"w1.txt", "w2.txt"},
     {"u1.txt", "u2.txt", "z1.txt", "z2.txt"}},
    // Every first byte is read; no whole read starts. m3's first bytes match no other, yet its
    // count is open: m1 and m2 were not compared.
    {"content stage", true, {"content", 1},
     {{"x1.txt", "x2.txt"}}, {"w1.txt", "w2.txt"},
     {"big1.txt", "big2.txt", "m1.txt", "m2.txt", "m3.txt"}},
};

TEST_F(DuplicatePassStopTest, AKeptStopGroupsExactlyTheByteCountsThatFinished) {
  for (const KeptCase& c : kKeptCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(m_tree.path());
    std::filesystem::create_directories(m_tree.path());
    c.large_tree ? MakeLargeTree() : MakeSmallTree();
    List();
    m_view = RecordingView();
    const std::thread::id owner = std::this_thread::get_id();
    DuplicatePassOptions options = Keeping();
    bool asked_on_owner = false;
    options.keep_on_stop = [&] {
      asked_on_owner = std::this_thread::get_id() == owner;
      return true;
    };
    const DuplicatePassReport report = Run(options, &c.stop_at);

    EXPECT_TRUE(asked_on_owner);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(Groups(), c.groups);
    EXPECT_EQ(RowsOf(DupKind::None), c.none);
    EXPECT_EQ(RowsOf(DupKind::Unfinished), c.unfinished);
    EXPECT_TRUE(RowsOf(DupKind::Candidate).empty());
    EXPECT_TRUE(RowsOf(DupKind::Unidentified).empty());
    EXPECT_EQ(report.groups, static_cast<int64_t>(c.groups.size()));
    EXPECT_EQ(report.unfinished, static_cast<int64_t>(c.unfinished.size()));
    EXPECT_TRUE(report.unidentified.empty());

    // Grouped rows on top, numbered 1..G from the top, then the rest; no digest shown for an
    // unfinished file; the rows renumbered.
    uint32_t last_group = 0;
    bool past_groups = false;
    for (int r = 0; r < m_list.RowCount(); ++r) {
      const DupState state = m_list.DupStateAt(r);
      EXPECT_EQ(m_list.CellText(r, ColSeq), std::to_string(r + 1));
      if (state.kind == DupKind::Grouped) {
        EXPECT_FALSE(past_groups) << Name(r);
        EXPECT_TRUE(state.group == last_group || state.group == last_group + 1) << Name(r);
        last_group = state.group;
        EXPECT_EQ(m_list.CellText(r, ColDigest), Md5sumOf(m_list.CellText(r, ColPath)));
      } else {
        past_groups = true;
      }
      if (state.kind == DupKind::Unfinished) {
        EXPECT_EQ(m_list.CellText(r, ColDupState), "未完成");
        EXPECT_EQ(m_list.CellText(r, ColDigest), "") << Name(r);
      }
      for (int col = ColSeq; col <= ColDupState; ++col) {
        EXPECT_EQ(m_list.ColourOf(r, col).text,
                  state.kind == DupKind::Grouped ? kColourRed : kListTextColour)
            << Name(r);
      }
    }
    EXPECT_EQ(last_group, c.groups.size());

    const std::string summary = "查找已停止，共找到" + std::to_string(m_list.RowCount()) +
                                "项文件。其中发现重复文件：" + std::to_string(c.groups.size()) +
                                "组。其中未完成识别的文件：" +
                                std::to_string(c.unfinished.size()) + "个。";
    EXPECT_EQ(m_view.summary, summary);
    EXPECT_EQ(m_view.Messages(), std::vector<std::string>{summary});
    ASSERT_FALSE(m_view.panes.empty());
    EXPECT_EQ(m_view.panes[0], "任务已停止！");
    EXPECT_FALSE(m_list.RedrawLocked());

    // A header click paints only the groups: no unfinished row, no unmarked row.
    m_list.SetDupState(m_list.RowCount() - 1, DupState::Of(DupKind::Unmarked));
    m_list.HeaderClick(ColName, true);
    for (int r = 0; r < m_list.RowCount(); ++r) {
      const bool red = m_list.ColourOf(r, ColName).text == kColourRed;
      EXPECT_EQ(red, m_list.DupStateAt(r).kind == DupKind::Grouped) << Name(r);
    }
    EXPECT_EQ(RowsOf(DupKind::Unmarked).size(), 1u);

    // A new search over the same list right after the stop finds every group.
    m_view = RecordingView();
    m_list.ClearCellColours();
    const DuplicatePassReport again = Run({});
    EXPECT_FALSE(again.cancelled);
    EXPECT_EQ(again.unfinished, 0);
    EXPECT_TRUE(RowsOf(DupKind::Unfinished).empty());
    EXPECT_EQ(Groups().size(), c.large_tree ? 2u : 4u);
    EXPECT_EQ(m_view.panes.at(0), "任务完成！");
  }
}

// The first whole-read batch to end is kept; the stop ends the other in the middle of its read.
TEST_F(DuplicatePassStopTest, AStopAfterOneWholeReadKeepsThatCountAlone) {
  Write("b/s1.txt", Content(300000, 1));
  Write("b/s2.txt", Content(300000, 1));
  Write("c/l1.txt", Content(8 * 1024 * 1024, 2));
  Write("c/l2.txt", Content(8 * 1024 * 1024, 2));
  List();
  const StopAt at{"batch", 1};
  const DuplicatePassReport report = Run(Keeping(), &at);
  const std::set<Names> small = {{"s1.txt", "s2.txt"}};
  const std::set<Names> large = {{"l1.txt", "l2.txt"}};
  const std::set<Names> groups = Groups();
  ASSERT_TRUE(groups == small || groups == large);
  const Names open = groups == small ? *large.begin() : *small.begin();
  EXPECT_EQ(RowsOf(DupKind::Unfinished), open);
  EXPECT_EQ(report.groups, 1);
  EXPECT_EQ(report.unfinished, 2);
}

// A stop that keeps nothing (the window closing) leaves the list as marked and the screen
// alone, as before.
TEST_F(DuplicatePassStopTest, AStopThatKeepsNothingLeavesTheListAndTheScreenAlone) {
  const struct {
    const char* what;
    std::function<bool()> keep;
  } cases[] = {{"no keep_on_stop", {}}, {"keep_on_stop false", [] { return false; }}};
  MakeSmallTree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    List();
    m_view = RecordingView();
    DuplicatePassOptions options;
    options.keep_on_stop = c.keep;
    const StopAt at{"post", 3};
    const DuplicatePassReport report = Run(options, &at);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.groups, 0);
    EXPECT_TRUE(Groups().empty());
    EXPECT_TRUE(RowsOf(DupKind::Unfinished).empty());
    // The candidates are worked out on a worker, and their marks reach the list unless the
    // stop came first: all ten are marked, or the list stays as the walk left it.
    const size_t marked = RowsOf(DupKind::Candidate).size();
    EXPECT_TRUE(marked == 10u || marked == 0u) << marked;
    if (marked == 0u) {
      EXPECT_EQ(RowsOf(DupKind::Unmarked).size(), static_cast<size_t>(m_list.RowCount()));
    }
    EXPECT_TRUE(m_view.Messages().empty());
    EXPECT_TRUE(m_view.LinesStartingWith("summary|").empty());
    EXPECT_TRUE(m_view.LinesStartingWith("pane-text|0|任务").empty());
    for (int r = 0; r < m_list.RowCount(); ++r)
      EXPECT_EQ(m_list.CellText(r, ColDigest), "");
  }
}

TEST_F(DuplicatePassStopTest, ByteProgressEndsWithDoneEqualToTotal) {
  const struct {
    const char* what;
    bool stop;
  } cases[] = {{"whole pass", false}, {"kept stop", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(m_tree.path());
    std::filesystem::create_directories(m_tree.path());
    MakeLargeTree();
    List();
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    DuplicatePassOptions options = Keeping();
    options.on_bytes = [&](uint64_t done, uint64_t total) { calls.emplace_back(done, total); };
    const StopAt at{"content", 1};
    const DuplicatePassReport report = Run(options, c.stop ? &at : nullptr);
    ASSERT_FALSE(calls.empty());
    for (const auto& [done, total] : calls)
      EXPECT_LE(done, total);
    EXPECT_EQ(calls.back().first, report.bytes_read);
    EXPECT_EQ(calls.back().second, report.bytes_read);
    EXPECT_GT(report.bytes_read, 0u);
  }
}

// What a stopped pass learnt of files that ended without an error is in the cache; a file the
// stop ended has no entry, whatever it had read.
TEST_F(DuplicatePassStopTest, TheCacheAfterAStopHoldsOnlyFilesThatEndedWithoutAnError) {
  TempDir cache_dir;
  ASSERT_TRUE(cache_dir.ok());
  const std::string cache_path = cache_dir / "digests.sqlite3";
  auto open = [&cache_path] {
    DigestCache::Options o;
    o.settle_seconds = 0;  // the files here are all brand new
    return std::shared_ptr<DigestCache>(DigestCache::Open(cache_path, nullptr, o));
  };
  struct Case {
    const char* what;
    bool large_tree;
    StopAt stop_at;
    Names keys;     // files with a prefix key in the cache
    Names digests;  // and those with their whole file's MD5 (read whole as first bytes, or
                    // hashed whole)
  };
  const Case cases[] = {
      {"first-bytes stage", false, {"post", 3},
       {"w1.txt", "w2.txt", "x1.txt", "x2.txt", "u1.txt", "y1.txt", "y2.txt"},
       {"w1.txt", "w2.txt", "x1.txt", "x2.txt", "u1.txt", "y1.txt", "y2.txt"}},
      {"content stage", true, {"content", 1},
       {"w1.txt", "w2.txt", "x1.txt", "x2.txt", "m3.txt"}, {"w1.txt", "w2.txt", "x1.txt", "x2.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(m_tree.path());
    std::filesystem::create_directories(m_tree.path());
    std::filesystem::remove(cache_path);
    c.large_tree ? MakeLargeTree() : MakeSmallTree();
    List();
    DuplicatePassOptions options = Keeping();
    options.cache = open;
    Run(options, &c.stop_at);

    std::shared_ptr<DigestCache> cache = open();
    ASSERT_NE(cache, nullptr);
    std::vector<CacheKey> keys;
    std::vector<std::string> names;
    std::vector<std::string> paths(static_cast<size_t>(m_list.RowCount()));
    for (int r = 0; r < m_list.RowCount(); ++r) {
      paths[static_cast<size_t>(r)] = m_list.CellText(r, ColPath);
      CacheKey key;
      key.path = paths[static_cast<size_t>(r)];
      key.facts = m_list.FactsAt(r);
      key.prefix_bytes = kDefaultPrefixBytes;
      key.kind = PrefixKindFor(key.facts.bytes, kDefaultPrefixBytes);
      keys.push_back(key);
      names.push_back(Name(r));
    }
    const std::vector<CachedDigests> found = cache->Find(keys);
    ASSERT_EQ(found.size(), keys.size());
    Names with_key;
    Names with_digest;
    for (size_t i = 0; i < found.size(); ++i) {
      if (found[i].has_prefix_key) with_key.insert(names[i]);
      if (found[i].has_digest) with_digest.insert(names[i]);
    }
    EXPECT_EQ(with_key, c.keys);
    EXPECT_EQ(with_digest, c.digests);
    EXPECT_EQ(cache->EntryCount(), static_cast<int64_t>(c.keys.size()));
  }
}

}  // namespace
}  // namespace quelvane
