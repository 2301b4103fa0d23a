// The digest cache's own cost, without any file reads: recording, writing and looking up
// entries for many files.
//   digest_cache_bench [FILES] [FOLDER]
// Makes a new cache in FOLDER (default: a fresh folder in /tmp, removed at the end) and prints,
// for FILES entries (default 200,000) with paths like a real tree's: the time to record them
// and write them out (batched transactions), to open the file again, to look all of them up (all
// hits), to look up as many other paths (all misses), to read the entries ahead and look them
// up again in memory (what a search does), to mark the hits seen on a later day and to drop
// them all as unseen, and the file's size per entry.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dupes/digest_cache.h"

namespace {

using namespace quelvane;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Line(const char* what, double seconds, size_t count) {
  std::printf("%-34s %8.3f s  %8.2f us/file\n", what, seconds, seconds * 1e6 / count);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
  std::string folder = argc > 2 ? argv[2] : "";
  const bool own_folder = folder.empty();
  if (own_folder) {
    std::string pattern = "/tmp/quelvane-cache-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    folder = pattern;
  }
  const std::string path = folder + "/digests.sqlite3";
  std::filesystem::remove(path);

  // Paths of a photo tree: a few hundred folders of a few hundred files each.
  std::vector<std::string> paths, others;
  paths.reserve(files);
  for (size_t i = 0; i < files; ++i) {
    paths.push_back("/home/someone/Pictures/2024/trip-" + std::to_string(i / 300) + "/IMG_" +
                    std::to_string(100000 + i) + ".jpg");
    others.push_back(paths.back() + ".other");
  }
  auto key_of = [](const std::string& p, size_t i) {
    FileFacts facts;
    facts.device = 2049;
    facts.inode = 1000000 + i;
    facts.bytes = 3000000 + i * 17;
    facts.modified = {1700000000 + static_cast<int64_t>(i), 123456789};
    facts.changed = facts.modified;
    return CacheKey{p, facts, 4096, PrefixKeyKind::Xxh3_128};
  };
  std::array<uint8_t, 16> bytes{};
  DigestCache::Options options;
  options.today = 20000;

  auto cache = DigestCache::Open(path, nullptr, options);
  if (cache == nullptr) return 1;
  auto start = Clock::now();
  for (size_t i = 0; i < files; ++i) {
    bytes[0] = static_cast<uint8_t>(i);
    cache->RecordDigest(key_of(paths[i], i), bytes, bytes);
  }
  cache->Flush();
  Line("record and write", Since(start), files);
  cache.reset();

  start = Clock::now();
  cache = DigestCache::Open(path, nullptr, options);
  if (cache == nullptr) return 1;
  std::printf("%-34s %8.3f s\n", "open again", Since(start));

  std::vector<CacheKey> keys, missing;
  for (size_t i = 0; i < files; ++i) {
    keys.push_back(key_of(paths[i], i));
    missing.push_back(key_of(others[i], i));
  }
  start = Clock::now();
  std::vector<CachedDigests> found = cache->Find(keys);
  Line("look up, all hits", Since(start), files);
  size_t hits = 0;
  for (const auto& f : found)
    hits += f.has_digest;
  start = Clock::now();
  cache->Find(missing);
  Line("look up, all misses", Since(start), files);
  // What a search does: the entries under its folder read ahead while it walks, then the
  // lookup of its files in memory.
  start = Clock::now();
  cache->Preload("/home/someone/Pictures/");
  Line("read ahead (during the walk)", Since(start), files);
  start = Clock::now();
  found = cache->Find(keys);
  Line("look up after the read-ahead", Since(start), files);
  size_t hits_ahead = 0;
  for (const auto& f : found)
    hits_ahead += f.has_digest;
  if (hits_ahead != hits) std::printf("read-ahead hits %zu differ from %zu\n", hits_ahead, hits);
  cache.reset();

  options.today += 1;
  cache = DigestCache::Open(path, nullptr, options);
  if (cache == nullptr) return 1;
  start = Clock::now();
  cache->Find(keys);
  cache->Flush();
  Line("look up and mark seen a day later", Since(start), files);
  const int64_t entries = cache->EntryCount();
  const auto size = std::filesystem::file_size(path);
  start = Clock::now();
  cache->DropUnseen(0);
  Line("drop all as unseen", Since(start), files);
  cache.reset();

  std::printf("hits %zu of %zu, %lld entries, %.1f bytes per entry in the file\n", hits, files,
              static_cast<long long>(entries), static_cast<double>(size) / files);
  if (own_folder) std::filesystem::remove_all(folder);
  return hits == files ? 0 : 1;
}
