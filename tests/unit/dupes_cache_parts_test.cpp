// The digest cache's in-memory parts on their own: the path index, the entries read ahead,
// and the queue of records.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dupes/cache_path_index.h"
#include "dupes/cache_queue.h"
#include "dupes/cache_snapshot.h"

namespace quelvane {
namespace {

CacheEntry EntryNumbered(uint64_t n) {
  CacheEntry entry;
  entry.inode = n;
  entry.has_prefix_key = true;
  return entry;
}

// Items whose hashes are all equal, or equal in their upper half, or land on one slot: each is
// still found by its own path, and a path not added is not found.
TEST(CachePathIndexTest, ItemsThatShareSlotsOrTagsAreToldApart) {
  const std::vector<std::string> paths = {"a", "b", "c", "d", "e", "f"};
  const struct {
    const char* name;
    uint64_t (*hash)(size_t item);
  } cases[] = {
      {"one hash", [](size_t) -> uint64_t { return 42; }},
      {"one tag, other slots", [](size_t i) -> uint64_t { return (uint64_t{7} << 32) | i; }},
      {"one slot, other tags", [](size_t i) -> uint64_t { return (uint64_t{i} << 32) | 5; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CachePathIndex index;
    index.Reset(paths.size());
    for (uint32_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(
          index.Insert(c.hash(i), i, [&](uint32_t other) { return paths[other] == paths[i]; }),
          CachePathIndex::kNone);
    }
    // A second item of an added path gives the first one back.
    EXPECT_EQ(index.Insert(c.hash(3), 99, [&](uint32_t other) { return paths[other] == "d"; }), 3u);
    for (uint32_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(index.Find(c.hash(i), [&](uint32_t other) { return paths[other] == paths[i]; }), i);
    }
    EXPECT_EQ(index.Find(c.hash(0), [&](uint32_t other) { return paths[other] == "z"; }),
              CachePathIndex::kNone);
  }
  CachePathIndex empty;
  EXPECT_EQ(empty.Find(1, [](uint32_t) { return true; }), CachePathIndex::kNone);
}

// Paths that are prefixes of each other, equal to the folder's prefix, not UTF-8, and many
// more: each finds its own entry, and paths without one find nothing.
TEST(CacheSnapshotTest, EveryPathFindsItsOwnEntry) {
  const std::string prefix = "/p/";
  std::vector<std::string> paths = {"/p/", "/p/a", "/p/a/", "/p/a/b", "/p/\xff", "/p/\xff\xfe"};
  for (int i = 0; i < 5000; ++i)
    paths.push_back("/p/d" + std::to_string(i % 37) + "/f" + std::to_string(i));
  CacheSnapshot snapshot(prefix, size_t{64} << 20);
  // Any order: a lookup does not depend on the order the file gave.
  for (size_t i = paths.size(); i-- > 0;)
    ASSERT_TRUE(snapshot.Add(paths[i], EntryNumbered(i)));
  snapshot.Seal();
  EXPECT_EQ(snapshot.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const CacheEntry* entry = snapshot.Find(paths[i]);
    ASSERT_NE(entry, nullptr) << paths[i];
    EXPECT_EQ(entry->inode, i) << paths[i];
  }
  for (const char* absent : {"/p/b", "/p/a/b/", "/p/\xfe", "/p/d1/f2", "/p/d0/f0/"}) {
    EXPECT_EQ(snapshot.Find(absent), nullptr) << absent;
  }
  EXPECT_TRUE(snapshot.Covers("/p/x"));
  EXPECT_FALSE(snapshot.Covers("/q/x"));
  EXPECT_FALSE(snapshot.Covers("/p"));
}

// Many keys at once find what each finds by itself: keys the snapshot covers with and without
// an entry, keys it does not cover, the same path twice, in runs shorter and longer than the
// distance FindEach fetches ahead, among more entries than one of the snapshot's arrays holds.
// The visiting form hands over each key once, in order, with the same entry.
TEST(CacheSnapshotTest, FindEachFindsWhatFindFinds) {
  std::vector<std::string> stored, asked;
  for (int i = 0; i < 9000; ++i)
    stored.push_back("/p/f" + std::to_string(i));
  CacheSnapshot snapshot("/p/", size_t{64} << 20);
  for (size_t i = 0; i < stored.size(); ++i)
    ASSERT_TRUE(snapshot.Add(stored[i], EntryNumbered(i)));
  snapshot.Seal();
  for (int i = 0; i < 400; ++i) {
    asked.push_back("/p/f" + std::to_string(i * 37 % 9500));      // some beyond what is stored
    if (i % 9 == 0) asked.push_back("/q/f" + std::to_string(i));  // not covered
    if (i % 13 == 0) asked.push_back(asked.front());
  }
  for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{30}, asked.size()}) {
    SCOPED_TRACE(count);
    std::vector<CacheKey> keys;
    for (size_t i = 0; i < count; ++i)
      keys.push_back(CacheKey{asked[i], {}, 0, {}});
    // Filled with an entry first: every place must be written.
    std::vector<const CacheEntry*> found(count, snapshot.Find("/p/f0"));
    snapshot.FindEach(keys, found);
    std::vector<std::pair<size_t, const CacheEntry*>> visited;
    snapshot.FindEach(keys, [&](size_t key, const CacheEntry* entry) {
      visited.emplace_back(key, entry);
    });
    ASSERT_EQ(visited.size(), count);
    for (size_t i = 0; i < count; ++i) {
      const CacheEntry* want = snapshot.Covers(asked[i]) ? snapshot.Find(asked[i]) : nullptr;
      EXPECT_EQ(found[i], want) << asked[i];
      EXPECT_EQ(visited[i].first, i);
      EXPECT_EQ(visited[i].second, want) << asked[i];
      if (want != nullptr) {
        EXPECT_EQ(stored[want->inode], asked[i]);
      }
    }
  }
}

// A key whose path comes in two pieces (folder and the rest) finds what the joined path finds,
// wherever the pieces meet: at the last slash, inside a name, before or inside the snapshot's
// prefix, or with one piece empty.
TEST(CacheSnapshotTest, AKeyInTwoPiecesFindsWhatItsWholePathFinds) {
  const std::vector<std::string> stored = {"/p/a/b/file", "/p/a/b/", "/p/top", "/p/\xff/n\xfe",
                                           "/p/a/bfile", "/p/x/y/z/deep"};
  CacheSnapshot snapshot("/p/", size_t{1} << 20);
  for (size_t i = 0; i < stored.size(); ++i)
    ASSERT_TRUE(snapshot.Add(stored[i], EntryNumbered(i)));
  snapshot.Seal();
  std::vector<std::string> asked = stored;
  asked.insert(asked.end(), {"/p/a/b/fil", "/p/a/b/filex", "/q/a/b/file", "/p", "/p/a/b"});
  for (const std::string& path : asked) {
    const CacheEntry* want = snapshot.Covers(path) ? snapshot.Find(path) : nullptr;
    for (size_t cut = 0; cut <= path.size(); ++cut) {
      SCOPED_TRACE(path + " cut at " + std::to_string(cut));
      const std::string_view whole(path);
      CacheKey key;
      key.folder = whole.substr(0, cut);
      key.path = whole.substr(cut);
      EXPECT_EQ(WholePath(key), path);
      std::vector<const CacheEntry*> found(1, nullptr);
      snapshot.FindEach(std::span<const CacheKey>(&key, 1), found);
      EXPECT_EQ(found[0], want);
    }
  }
}

// Keys in path order, as a walk finds its files, are found from where the key before them was:
// runs of keys with entries, keys between entries and after the last one, stretches of entries
// no key asks for (shorter and longer than a lookup steps on before it searches), a key that
// goes back, and keys split into folder and name. Each finds what Find finds, and Find what a
// plain map of the entries holds; entries added out of order are put in order first.
TEST(CacheSnapshotTest, KeysInPathOrderFindWhatTheEntriesHold) {
  std::map<std::string, size_t> entries;
  for (int folder = 0; folder < 40; ++folder) {
    for (int file = 0; file < 30; ++file) {
      std::string path = "/p/d" + std::to_string(100 + folder) + "/f" + std::to_string(10 + file);
      entries.emplace(std::move(path), entries.size());
    }
  }
  for (bool in_order : {true, false}) {
    SCOPED_TRACE(in_order ? "added in order" : "added out of order");
    CacheSnapshot snapshot("/p/", size_t{8} << 20);
    std::vector<std::pair<std::string, size_t>> added(entries.begin(), entries.end());
    if (!in_order) std::reverse(added.begin(), added.end());
    for (const auto& [path, number] : added)
      ASSERT_TRUE(snapshot.Add(path, EntryNumbered(number)));
    snapshot.Seal();
    std::vector<std::string> asked;
    size_t k = 0;
    for (const auto& [path, number] : entries) {
      const size_t at = k++;
      const size_t skip = at / 30 % 4;  // each folder: every file, every 2nd, 3rd or none
      if (skip == 3 || at % (skip + 1) != 0) continue;
      asked.push_back(path);
      if (at % 7 == 0) asked.push_back(path + "x");        // between two entries
      if (at % 97 == 0) asked.push_back("/p/d100/f10");    // back to the start
    }
    asked.push_back("/p/zzz");  // after the last entry
    asked.push_back("/p/a");    // before the first
    asked.push_back("/q/d100/f10");
    std::vector<CacheKey> keys;
    for (size_t i = 0; i < asked.size(); ++i) {
      const std::string_view whole(asked[i]);
      const size_t cut = i % 3 == 0 ? whole.rfind('/') + 1 : i % 3 == 1 ? 0 : whole.size();
      CacheKey key;
      key.folder = whole.substr(0, cut);
      key.path = whole.substr(cut);
      keys.push_back(key);
    }
    std::vector<const CacheEntry*> found(keys.size(), nullptr);
    snapshot.FindEach(keys, found);
    for (size_t i = 0; i < asked.size(); ++i) {
      const auto it = entries.find(asked[i]);
      const CacheEntry* want = snapshot.Find(asked[i]);
      EXPECT_EQ(found[i], want) << asked[i];
      if (it == entries.end()) {
        EXPECT_EQ(want, nullptr) << asked[i];
      } else {
        ASSERT_NE(want, nullptr) << asked[i];
        EXPECT_EQ(want->inode, it->second) << asked[i];
      }
    }
  }
}

// Entries beyond the bound are refused, one by one, and what was added stays findable.
TEST(CacheSnapshotTest, StaysWithinItsMemoryBound) {
  constexpr size_t kBound = 20000;
  CacheSnapshot snapshot("/p/", kBound);
  size_t added = 0;
  while (snapshot.Add("/p/" + std::to_string(added), EntryNumbered(added)))
    ++added;
  EXPECT_GT(added, 50u);
  EXPECT_LE(snapshot.MemoryBytes(), kBound);
  EXPECT_FALSE(snapshot.Add("/p/x", EntryNumbered(0)));
  EXPECT_EQ(snapshot.size(), added);
  snapshot.Seal();
  EXPECT_LE(snapshot.MemoryBytes(), kBound);
  for (size_t i = 0; i < added; ++i) {
    const CacheEntry* entry = snapshot.Find("/p/" + std::to_string(i));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->inode, i);
  }
}

// Records come out in path order, those of one path in the order they came (the last one is
// written last, and wins); seen paths in path order; a batch is full at its size.
TEST(CacheWriteQueueTest, TakesEverythingInPathOrder) {
  CacheWriteQueue queue(4);
  const std::vector<std::pair<std::string, uint64_t>> added = {
      {"/b", 1}, {"/a\xff", 2}, {"/b", 3}, {"/a", 4}};
  for (size_t i = 0; i < added.size(); ++i) {
    EXPECT_EQ(queue.Add(added[i].first, EntryNumbered(added[i].second)), i + 1 == added.size());
  }
  EXPECT_TRUE(queue.Full());
  const std::vector<std::string_view> seen = {"/z", "/y", "/y0"};
  queue.AddSeen(seen);
  const CacheWriteQueue::Batch batch = queue.Take();
  EXPECT_FALSE(queue.Full());
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"/a", 4}, {"/a\xff", 2}, {"/b", 1}, {"/b", 3}};
  ASSERT_EQ(batch.records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(batch.records[i].path, expected[i].first) << i;
    EXPECT_EQ(batch.records[i].entry.inode, expected[i].second) << i;
  }
  EXPECT_EQ(batch.seen, (std::vector<std::string_view>{"/y", "/y0", "/z"}));
  // Taken once: the queue is empty after it, and Clear forgets what came since.
  EXPECT_TRUE(queue.Take().records.empty());
  queue.Add("/c", EntryNumbered(5));
  queue.AddSeen(seen);
  queue.Clear();
  const CacheWriteQueue::Batch after = queue.Take();
  EXPECT_TRUE(after.records.empty());
  EXPECT_TRUE(after.seen.empty());
}

}  // namespace
}  // namespace quelvane
