// The digest cache's own cost, without any file reads: recording, writing and looking up
// entries for many files, at several sizes, per entry, so that the cost at a million entries
// can be held against the cost at a hundred thousand.
//   digest_cache_bench [FILES...] [--folder FOLDER] [--rounds N]
// For each count of FILES (default: 100000 and 1000000) it makes a new cache in FOLDER (default:
// a fresh folder in /tmp, removed at the end) with paths like a real tree's and prints the time
// of each step, per entry:
//   record and write       a first pass: every file recorded (in path order, as the pass
//                          records) and written out (batched transactions)
//   look up, all hits      all of them looked up in the file (no read-ahead), in the order a
//                          pass asks (by size: no order of paths); then as many other paths
//                          (all misses)
//   read ahead             Preload of the tree's folder, as while a search walks it
//   look up read ahead     the lookup of every file in what was read ahead
//   read ahead + look up   the two together: what a repeated search pays
//   look up read ahead, sliced
//                          the same lookup in two slices, as a pass that looks its files up a
//                          slice at a time asks (read ahead again first)
//   copy written
//                          the Flush of a search that wrote nothing: the entries read ahead
//                          are copied beside the file (not when they take over 64 MB)
//   read ahead from copy, from copy + look up
//                          the next read-ahead of the folder, from that copy
//   mark seen a day later  a lookup on the next day and the writing of the last-seen marks
//   drop all as unseen     DropUnseen of everything
// and the memory the read-ahead took, and the file's size per entry. With --rounds N (default
// 1) each size is measured N times, a fresh cache each time, and the summary takes each step's
// median. With two sizes or more, the last table holds each step's cost per entry at every size
// against the first size.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "dupes/digest_cache.h"

namespace {

using namespace quelvane;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Resident memory of this process in bytes.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Per-entry microseconds of each step at one size, in the order they ran.
using Steps = std::vector<std::pair<std::string, double>>;

struct Run {
  size_t files = 0;
  Steps steps;
  bool ok = true;
};

Run Measure(size_t files, const std::string& folder) {
  Run run;
  run.files = files;
  const std::string path = folder + "/digests.sqlite3";
  for (const char* end : {"", "-wal", "-shm"})
    std::filesystem::remove(path + end);
  auto line = [&](const char* what, double seconds) {
    const double per_entry = seconds * 1e6 / static_cast<double>(files);
    std::printf("  %-26s %8.3f s  %7.2f us/entry\n", what, seconds, per_entry);
    run.steps.emplace_back(what, per_entry);
  };

  // Paths of a photo tree: folders of 300 files each, in path order (as a pass records them).
  std::vector<std::string> paths, others;
  paths.reserve(files);
  others.reserve(files);
  for (size_t i = 0; i < files; ++i) {
    paths.push_back("/home/someone/Pictures/2024/trip-" + std::to_string(i / 300) + "/IMG_" +
                    std::to_string(100000 + i) + ".jpg");
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& p : paths)
    others.push_back(p + ".other");
  auto key_of = [](const std::string& p, size_t i) {
    FileFacts facts;
    facts.device = 2049;
    facts.inode = 1000000 + i;
    facts.bytes = 3000000 + i * 17;
    facts.modified = {1700000000 + static_cast<int64_t>(i), 123456789};
    facts.changed = facts.modified;
    return CacheKey{p, facts, 4096, PrefixKeyKind::Xxh3_128};
  };
  std::vector<CacheKey> keys, missing;
  keys.reserve(files);
  missing.reserve(files);
  for (size_t i = 0; i < files; ++i) {
    keys.push_back(key_of(paths[i], i));
    missing.push_back(key_of(others[i], i));
  }
  // The pass records in path order and looks up in its own order, by byte count.
  std::vector<CacheKey> asked = keys;
  std::shuffle(asked.begin(), asked.end(), std::mt19937_64(files));
  std::shuffle(missing.begin(), missing.end(), std::mt19937_64(files + 1));
  std::array<uint8_t, 16> bytes{};
  DigestCache::Options options;
  options.today = 20000;

  std::printf("%zu entries\n", files);
  auto cache = DigestCache::Open(path, nullptr, options);
  if (cache == nullptr) {
    run.ok = false;
    return run;
  }
  auto start = Clock::now();
  for (size_t i = 0; i < files; ++i) {
    bytes[0] = static_cast<uint8_t>(i);
    cache->RecordDigest(keys[i], bytes, bytes);
  }
  cache->Flush();
  line("record and write", Since(start));
  cache.reset();

  start = Clock::now();
  cache = DigestCache::Open(path, nullptr, options);
  if (cache == nullptr) {
    run.ok = false;
    return run;
  }
  std::printf("  %-26s %8.3f s\n", "open again", Since(start));

  start = Clock::now();
  std::vector<CachedDigests> found = cache->Find(asked);
  line("look up, all hits", Since(start));
  size_t hits = 0;
  for (const auto& f : found)
    hits += f.has_digest;
  start = Clock::now();
  cache->Find(missing);
  line("look up, all misses", Since(start));

  // What a search does: the entries under its folder read ahead while it walks, then the
  // lookup of its files in memory.
  const size_t resident = ResidentBytes();
  start = Clock::now();
  cache->Preload("/home/someone/Pictures/");
  const double read_ahead = Since(start);
  line("read ahead", read_ahead);
  const size_t held = ResidentBytes() - std::min(resident, ResidentBytes());
  const size_t preloaded = cache->PreloadedEntries();
  start = Clock::now();
  found = cache->Find(asked);
  const double look_up = Since(start);
  line("look up read ahead", look_up);
  line("read ahead + look up", read_ahead + look_up);
  size_t hits_ahead = 0;
  for (const auto& f : found)
    hits_ahead += f.has_digest;
  // As a pass asks, a slice of files at a time: the read-ahead serves every slice.
  cache->Preload("/home/someone/Pictures/");
  start = Clock::now();
  const size_t slice = (files + 1) / 2;
  size_t hits_sliced = 0;
  for (size_t first = 0; first < files; first += slice) {
    const size_t count = std::min(slice, files - first);
    for (const auto& f : cache->Find(std::span(asked).subspan(first, count), first + count < files))
      hits_sliced += f.has_digest;
  }
  line("look up read ahead, sliced", Since(start));
  if (hits_sliced != hits) std::printf("  sliced hits %zu differ from %zu\n", hits_sliced, hits);
  if (preloaded != files) std::printf("  only %zu entries were read ahead\n", preloaded);
  std::printf("  %-26s %8.1f MB   %7.1f bytes/entry\n", "memory read ahead", held / 1e6,
              static_cast<double>(held) / static_cast<double>(files));
  if (hits_ahead != hits) std::printf("  read-ahead hits %zu differ from %zu\n", hits_ahead, hits);
  // A search that wrote nothing leaves a copy of the entries it read ahead beside the file
  // (when they are few enough); the next read-ahead of the folder takes the copy.
  start = Clock::now();
  cache->Flush();
  line("copy written", Since(start));
  start = Clock::now();
  cache->Preload("/home/someone/Pictures/");
  const double from_copy = Since(start);
  line("read ahead from copy", from_copy);
  if (!cache->PreloadedFromImage()) std::printf("  the read-ahead did not come from the copy\n");
  start = Clock::now();
  size_t hits_copy = 0;
  for (const auto& f : cache->Find(asked))
    hits_copy += f.has_digest;
  line("from copy + look up", from_copy + Since(start));
  if (hits_copy != hits) std::printf("  hits from the copy %zu differ from %zu\n", hits_copy, hits);
  cache.reset();

  options.today += 1;
  cache = DigestCache::Open(path, nullptr, options);
  if (cache == nullptr) {
    run.ok = false;
    return run;
  }
  start = Clock::now();
  cache->Find(asked);
  cache->Flush();
  line("mark seen a day later", Since(start));
  const int64_t entries = cache->EntryCount();
  const auto size = std::filesystem::file_size(path);
  start = Clock::now();
  cache->DropUnseen(0);
  line("drop all as unseen", Since(start));
  cache.reset();

  std::printf("  hits %zu of %zu, %lld entries, %.1f bytes per entry in the file\n", hits, files,
              static_cast<long long>(entries), static_cast<double>(size) / files);
  run.ok = hits == files && hits_ahead == files && hits_sliced == files && hits_copy == files;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  std::string folder;
  size_t rounds = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
      folder = argv[++i];
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max<size_t>(1, std::strtoul(argv[++i], nullptr, 10));
    } else {
      sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {100000, 1000000};
  const bool own_folder = folder.empty();
  if (own_folder) {
    std::string pattern = "/tmp/quelvane-cache-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    folder = pattern;
  }
  std::vector<Run> runs;
  bool ok = true;
  for (size_t files : sizes) {
    if (files == 0) continue;
    // Each step's median over the rounds.
    std::vector<Run> each;
    for (size_t round = 0; round < rounds; ++round) {
      each.push_back(Measure(files, folder));
      ok = ok && each.back().ok;
    }
    Run median = each.front();
    for (size_t s = 0; s < median.steps.size(); ++s) {
      std::vector<double> values;
      for (const Run& run : each)
        values.push_back(run.steps[s].second);
      std::sort(values.begin(), values.end());
      median.steps[s].second = values[values.size() / 2];
    }
    runs.push_back(median);
  }
  // A table of the runs side by side, one line per step.
  const auto table = [&runs](const char* cell, bool against_first) {
    for (const Run& run : runs)
      std::printf(" %10zu", run.files);
    std::printf("\n");
    for (size_t s = 0; s < runs[0].steps.size(); ++s) {
      std::printf("  %-26s", runs[0].steps[s].first.c_str());
      for (const Run& run : runs) {
        const double v = run.steps[s].second;
        std::printf(cell, against_first ? v / runs[0].steps[s].second : v);
      }
      std::printf("\n");
    }
  };
  if (ok && rounds > 1) {
    std::printf("\nmedian us per entry over %zu rounds\n  %-26s", rounds, "");
    table(" %10.2f", false);
  }
  if (runs.size() >= 2 && ok) {
    std::printf("\nper entry against %zu entries\n  %-26s", runs[0].files, "");
    table(" %9.2fx", true);
  }
  if (own_folder) std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}
