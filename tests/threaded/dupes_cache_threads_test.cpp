// The digest cache used from several threads at once, as a search uses it: entries read ahead
// on one thread while others look up and record. Whatever the interleaving, a lookup either
// misses or gets the digest recorded for exactly the facts it asks with, and nothing recorded
// is lost.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dupes/digest_cache.h"

#include "../support/fixture.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;

// The digest kept for a file's facts: tells apart every (path, inode) the test records.
std::array<uint8_t, 16> DigestFor(size_t path, uint64_t inode) {
  std::array<uint8_t, 16> digest{};
  for (size_t i = 0; i < 8; ++i) {
    digest[i] = static_cast<uint8_t>(path >> (8 * i));
    digest[8 + i] = static_cast<uint8_t>(inode >> (8 * i));
  }
  return digest;
}

TEST(DigestCacheThreadsTest, ReadAheadLookUpsAndRecordsAtOnceNeverMixFiles) {
  TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  DigestCache::Options options;
  options.busy_timeout_ms = 2000;
  options.settle_seconds = 0;
  options.batch_rows = 256;  // writes start while others look up
  auto cache = DigestCache::Open(tmp / "cache/digests.sqlite3", nullptr, options);
  ASSERT_NE(cache, nullptr);

  const std::string folder = tmp / "tree";
  constexpr size_t kPaths = 2500;
  std::vector<std::string> paths;
  for (size_t i = 0; i < kPaths; ++i)
    paths.push_back(folder + "/d" + std::to_string(i % 13) + "/f" + std::to_string(i));
  // Each path's file is replaced over and over (a new inode each time); inode[i] is the latest.
  std::vector<std::atomic<uint64_t>> inode(kPaths);
  auto key = [&](size_t i, uint64_t node) {
    FileFacts facts;
    facts.device = 1;
    facts.inode = node;
    facts.bytes = 5000;
    facts.modified = {1000, 1};
    facts.changed = {1000, 2};
    return CacheKey{paths[i], facts, 4096, PrefixKeyKind::Xxh3_128};
  };
  for (size_t i = 0; i < kPaths; ++i) {
    inode[i] = 1;
    cache->RecordDigest(key(i, 1), DigestFor(i, 1), DigestFor(i, 1));
  }
  ASSERT_TRUE(cache->Flush());

  std::atomic<bool> done{false};
  std::atomic<int> wrong{0}, hits{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!done) {
      cache->Preload(folder);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // lets lookups take it
      cache->Preload(folder + "/d1");  // a part of the tree: the rest from the file
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 12; ++round) {
        std::vector<CacheKey> keys;
        for (size_t i = t; i < kPaths; i += 2)
          keys.push_back(key(i, inode[i].load()));
        const std::vector<CachedDigests> found = cache->Find(keys);
        for (size_t k = 0; k < keys.size(); ++k) {
          if (!found[k].has_prefix_key) continue;
          ++hits;
          const size_t i = 2 * k + t;
          if (found[k].digest != DigestFor(i, keys[k].facts.inode)) ++wrong;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (uint64_t node = 2; node < 6; ++node) {
      for (size_t i = node % 3; i < kPaths; i += 3) {
        cache->RecordDigest(key(i, node), DigestFor(i, node), DigestFor(i, node));
        inode[i] = node;
      }
    }
    cache->Flush();
  });
  for (size_t t = 1; t < threads.size(); ++t)
    threads[t].join();
  done = true;
  threads[0].join();

  EXPECT_FALSE(cache->Failed());
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(hits, 0);
  // What was recorded last for each path is what the file holds.
  std::vector<CacheKey> latest;
  for (size_t i = 0; i < kPaths; ++i)
    latest.push_back(key(i, inode[i].load()));
  const std::vector<CachedDigests> found = cache->Find(latest);
  size_t right = 0;
  for (size_t i = 0; i < kPaths; ++i)
    right += found[i].has_digest && found[i].digest == DigestFor(i, latest[i].facts.inode);
  EXPECT_EQ(right, kPaths);
}

}  // namespace
}  // namespace quelvane
