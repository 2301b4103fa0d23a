#include "dupes/digest_cache.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <exception>
#include <functional>
#include <new>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "dupes/cache_image.h"
#include "dupes/cache_snapshot.h"
#include "dupes/cache_store.h"
#include "platform/user_folders.h"

namespace quelvane {
namespace {

int64_t ClockDay() {
  const std::time_t now = std::time(nullptr);
  return now >= 0 ? now / 86400 : 0;
}

int64_t ClockNs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// An eighth of the machine's memory, at least 256 MiB, at most 2 GiB.
size_t DefaultPreloadBytes() {
  constexpr size_t kLeast = size_t{256} << 20, kMost = size_t{2} << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return kLeast;
  const double eighth = static_cast<double>(pages) * static_cast<double>(page) / 8;
  return static_cast<size_t>(std::clamp(eighth, double(kLeast), double(kMost)));
}

// The largest set of entries read ahead whose copy is written beside the file: the entries stay
// in memory from the lookup to the pass's end for it.
constexpr size_t kImageMostBytes = size_t{64} << 20;

// From this many keys on, a lookup in the entries read ahead is split between two threads: a
// thread costs less than a tenth of what it takes over.
constexpr size_t kSplitKeys = 16384;

// Keys looked up in the file at once: their whole paths are made for the lookup.
constexpr size_t kFileSlice = 65536;

// Looks keys up in the entries read ahead, each entry taken while the lookup has it at hand:
// hit(i, digests) for each key whose entry answers it, that key in `seen` when the entry was
// last seen before today, and in rest_at (ascending) each key the entries do not cover. The
// entries are only read, so many keys are split between this thread and another.
void FindReadAhead(const CacheSnapshot& snapshot, size_t count, const DigestCache::KeyAt& key_at,
                   int64_t today, const DigestCache::Hit& hit, std::vector<size_t>& seen,
                   std::vector<size_t>& rest_at) {
  struct Part {
    std::vector<size_t> seen;
    std::vector<size_t> rest_at;
    std::exception_ptr failed;
  };
  auto look_up = [&](size_t first, size_t keys, Part& part) {
    try {
      snapshot.FindEach(first, keys, key_at,
                        [&](size_t i, const CacheKey& key, const CacheEntry* entry) {
                          if (entry != nullptr) {
                            if (!EntryAnswers(*entry, key)) return;
                            hit(i, DigestsOf(*entry));
                            if (entry->seen_day < today) part.seen.push_back(i);
                          } else if (!snapshot.Covers(key)) {
                            part.rest_at.push_back(i);
                          }
                        });
    } catch (...) {
      part.failed = std::current_exception();
    }
  };
  std::array<Part, 2> parts;
  size_t here = count;
  std::thread other;
  // Asked once: the answer is read from a file each time.
  static const bool several_cores = std::thread::hardware_concurrency() > 1;
  if (count >= kSplitKeys && several_cores) {
    here = count / 2;
    try {
      other = std::thread(look_up, here, count - here, std::ref(parts[1]));
    } catch (const std::system_error&) {
      here = count;  // no thread to be had: all of them here
    }
  }
  look_up(0, here, parts[0]);
  if (other.joinable()) other.join();
  for (Part& part : parts) {
    if (part.failed) std::rethrow_exception(part.failed);
    seen.insert(seen.end(), part.seen.begin(), part.seen.end());
    rest_at.insert(rest_at.end(), part.rest_at.begin(), part.rest_at.end());
  }
}

}  // namespace

std::string DigestCache::DefaultPath() {
  return UserFile("XDG_CACHE_HOME", ".cache", "digests.sqlite3");
}

std::unique_ptr<DigestCache> DigestCache::Open(const std::string& path, Failure* why) {
  return Open(path, why, Options{});
}

std::unique_ptr<DigestCache> DigestCache::Open(const std::string& path, Failure* why,
                                               const Options& options) {
  std::unique_ptr<CacheStore> store = CacheStore::Open(path, options.busy_timeout_ms, why);
  if (store == nullptr) return nullptr;
  return std::unique_ptr<DigestCache>(new DigestCache(std::move(store), options));
}

DigestCache::DigestCache(std::unique_ptr<CacheStore> store, const Options& options)
    : m_store(std::move(store)), m_options(options), m_queue(options.batch_rows) {}

DigestCache::~DigestCache() {
  Flush();
}

int64_t DigestCache::Today() const {
  return m_options.today != 0 ? m_options.today : ClockDay();
}

const std::string& DigestCache::Path() const {
  return m_store->Path();
}

bool DigestCache::Generation(uint64_t& generation) {
  if (Failed()) return false;
  if (Failure asked = m_store->Generation(generation); !asked.ok()) {
    TurnOff(std::move(asked));
    return false;
  }
  return true;
}

void DigestCache::ForgetPreloaded() {
  std::shared_ptr<const CacheSnapshot> snapshot, source;
  std::lock_guard lock(m_snapshot_mutex);
  snapshot.swap(m_snapshot);
  source.swap(m_image_source);
}

size_t DigestCache::PreloadBytes() const {
  return m_options.preload_bytes != 0 ? m_options.preload_bytes : DefaultPreloadBytes();
}

bool DigestCache::Settled(const FileFacts& facts) const {
  const int64_t last_find = m_last_find_ns.load(std::memory_order_relaxed);
  const int64_t began = last_find != 0 ? last_find : ClockNs();
  const int64_t began_s = began / 1000000000;
  const int64_t settle = m_options.settle_seconds;
  const int64_t changed = facts.changed.seconds;
  if (changed > began_s) return false;  // a change time from the future settles never
  if (changed < began_s - settle - 1) return true;
  // Close to the limit: nanoseconds count (the numbers are small here).
  const int64_t age_ns = (began_s - changed) * 1000000000 + began % 1000000000 -
                         static_cast<int64_t>(facts.changed.nanoseconds);
  return age_ns >= settle * 1000000000;
}

Failure DigestCache::Fault() const {
  std::lock_guard lock(m_fault_mutex);
  return m_fault;
}

void DigestCache::TurnOff(Failure why) {
  {
    std::lock_guard lock(m_fault_mutex);
    if (m_fault.ok()) m_fault = std::move(why);
  }
  m_failed.store(true, std::memory_order_release);
  m_queue.Clear();
  ForgetPreloaded();
}

bool DigestCache::WriteQueued(bool only_when_full) {
  if (Failed()) return false;
  try {
    std::lock_guard lock(m_write_mutex);
    // Another thread may have written the batch while this one waited.
    if (only_when_full && !m_queue.Full()) return true;
    const CacheWriteQueue::Batch batch = m_queue.Take();
    Failure written = m_store->Write(batch.records, batch.seen, Today(), m_options.batch_rows);
    if (!written.ok()) {
      TurnOff(std::move(written));
      return false;
    }
    return true;
  } catch (...) {
    TurnOff(Failure::System(ENOMEM, m_store->Path()));
    return false;
  }
}

std::vector<CachedDigests> DigestCache::Find(std::span<const CacheKey> keys, bool more_to_come) {
  std::vector<CachedDigests> found(keys.size());
  const bool looked_up = Find(
      keys.size(), [&](size_t i) { return keys[i]; },
      [&](size_t i, const CachedDigests& digests) { found[i] = digests; }, more_to_come);
  if (!looked_up) found.assign(keys.size(), CachedDigests{});  // on a fault, every key misses
  return found;
}

bool DigestCache::Find(size_t count, const KeyAt& key_at, const Hit& hit, bool more_to_come) {
  m_last_find_ns.store(ClockNs(), std::memory_order_relaxed);
  if (Failed() || !WriteQueued(false)) return false;
  try {
    const int64_t today = Today();
    std::vector<size_t> seen;  // the keys of hits whose last-seen day is before today
    // Entries read ahead, used by this lookup alone unless more are to come: keys under their
    // folder are looked up there, the others (if any) in the file.
    std::shared_ptr<const CacheSnapshot> snapshot;
    {
      std::lock_guard wait_for_preload(m_preload_mutex);
      std::lock_guard lock(m_snapshot_mutex);
      snapshot.swap(m_snapshot);
    }
    std::vector<size_t> rest_at;  // the keys to look up in the file
    if (snapshot == nullptr) {
      rest_at.resize(count);
      std::iota(rest_at.begin(), rest_at.end(), size_t{0});
    } else {
      FindReadAhead(*snapshot, count, key_at, today, hit, seen, rest_at);
      if (more_to_come) {
        // Back for the next lookup, unless a Preload since made another or the cache is off.
        std::lock_guard lock(m_snapshot_mutex);
        if (m_snapshot == nullptr && !Failed()) m_snapshot = std::move(snapshot);
      }
      snapshot.reset();
    }
    // The file is asked by whole paths, a slice of keys at a time.
    std::vector<std::string> joined;
    std::vector<CacheKey> rest;
    for (size_t first = 0; first < rest_at.size(); first += kFileSlice) {
      const size_t end = std::min(rest_at.size(), first + kFileSlice);
      joined.clear();
      joined.reserve(end - first);  // never moves while the keys point into it
      rest.clear();
      for (size_t r = first; r < end; ++r) {
        CacheKey key = key_at(rest_at[r]);
        if (!key.folder.empty()) {
          key.path = joined.emplace_back(WholePath(key));
          key.folder = {};
        }
        rest.push_back(key);
      }
      Failure looked_up = m_store->LookUp(rest, [&](size_t k, const CacheEntry& entry) {
        if (!EntryAnswers(entry, rest[k])) return;
        hit(rest_at[first + k], DigestsOf(entry));
        if (entry.seen_day < today) seen.push_back(rest_at[first + k]);
      });
      if (!looked_up.ok()) {
        TurnOff(std::move(looked_up));
        return false;
      }
    }
    try {
      std::string seen_bytes;
      std::vector<size_t> ends;  // where each path ends in seen_bytes
      ends.reserve(seen.size());
      for (size_t i : seen) {
        const CacheKey key = key_at(i);
        seen_bytes.append(key.folder);
        seen_bytes.append(key.path);
        ends.push_back(seen_bytes.size());
      }
      std::vector<std::string_view> seen_paths;
      seen_paths.reserve(seen.size());
      for (size_t k = 0, begin = 0; k < ends.size(); begin = ends[k++])
        seen_paths.push_back(std::string_view(seen_bytes).substr(begin, ends[k] - begin));
      m_queue.AddSeen(seen_paths);
    } catch (...) {
      // A last-seen mark that cannot be kept only lets the entry age a day sooner.
    }
  } catch (...) {
    TurnOff(Failure::System(ENOMEM, m_store->Path()));
    return false;
  }
  return true;
}

void DigestCache::Preload(std::string_view prefix) {
  if (Failed()) return;
  std::lock_guard reading(m_preload_mutex);
  ForgetPreloaded();
  m_preloaded_from_image = false;
  // What is queued belongs in the snapshot too.
  if (!WriteQueued(false)) return;
  try {
    // The copy beside the file, when it is of the file as it is now: one sweep through it.
    uint64_t generation = 0;
    if (!Generation(generation)) return;
    std::shared_ptr<CacheSnapshot> snapshot;
    if (generation != 0) {
      snapshot =
          ReadCacheImage(CacheImagePath(m_store->Path()), prefix, generation, PreloadBytes());
    }
    const bool from_image = snapshot != nullptr;
    if (!from_image) {
      snapshot = std::make_shared<CacheSnapshot>(std::string(prefix), PreloadBytes());
      bool complete = true;
      Failure read = m_store->ReadUnder(
          prefix,
          [&](std::string_view path, const CacheEntry& entry) {
            if (!snapshot->Covers(path)) return true;  // never so: the range holds just these
            complete = snapshot->Add(path, entry);
            return complete;
          },
          &generation);
      if (!read.ok()) {
        TurnOff(std::move(read));
        return;
      }
      if (!complete) return;  // too many for memory: Find reads the file
      snapshot->Seal();
    }
    std::lock_guard lock(m_snapshot_mutex);
    if (Failed()) return;
    m_snapshot = snapshot;
    m_preloaded_from_image = from_image;
    // A file whose entries were never written has no generation a copy could be checked by.
    if (!from_image && generation != 0 && snapshot->MemoryBytes() <= kImageMostBytes) {
      m_image_source = snapshot;
      m_image_generation = generation;
    }
  } catch (...) {
    // Memory ran short: the pass looks its files up in the file.
  }
}

void DigestCache::WriteImage() {
  std::shared_ptr<const CacheSnapshot> source;
  uint64_t generation = 0;
  {
    std::lock_guard lock(m_snapshot_mutex);
    source.swap(m_image_source);
    generation = m_image_generation;
  }
  if (source == nullptr || Failed()) return;
  uint64_t now = 0;
  if (!m_store->Generation(now).ok() || now != generation) return;  // written since: out of date
  // A copy that could not be written is only a slower read next time.
  WriteCacheImage(CacheImagePath(m_store->Path()), *source, generation);
}

size_t DigestCache::PreloadedEntries() const {
  std::lock_guard lock(m_snapshot_mutex);
  return m_snapshot != nullptr ? m_snapshot->size() : 0;
}

void DigestCache::Record(const CacheKey& key, const std::array<uint8_t, 16>& prefix_key,
                         const Md5Digest* digest) {
  if (Failed() || !Settled(key.facts)) return;
  CacheEntry entry;
  entry.device = key.facts.device;
  entry.inode = key.facts.inode;
  entry.bytes = key.facts.bytes;
  entry.modified = key.facts.modified;
  entry.changed = key.facts.changed;
  entry.prefix_bytes = key.prefix_bytes;
  entry.kind = key.kind;
  entry.has_prefix_key = true;
  entry.prefix_key = prefix_key;
  if (digest != nullptr) {
    entry.has_digest = true;
    entry.digest = *digest;
  }
  bool full = false;
  try {
    full = key.folder.empty() ? m_queue.Add(key.path, entry) : m_queue.Add(WholePath(key), entry);
  } catch (...) {
    TurnOff(Failure::System(ENOMEM, m_store->Path()));
    return;
  }
  if (full) WriteQueued(true);
}

void DigestCache::RecordPrefixKey(const CacheKey& key, const std::array<uint8_t, 16>& prefix_key) {
  // The prefix key of a file read whole is its MD5.
  Record(key, prefix_key, key.kind == PrefixKeyKind::Md5WholeFile ? &prefix_key : nullptr);
}

void DigestCache::RecordDigest(const CacheKey& key, const std::array<uint8_t, 16>& prefix_key,
                               const Md5Digest& digest) {
  Record(key, prefix_key, &digest);
}

bool DigestCache::Flush() {
  if (!WriteQueued(false)) return false;
  WriteImage();
  return true;
}

void DigestCache::DropUnseen(int days) {
  if (Failed() || days < 0) return;
  try {
    Failure dropped = m_expiry.DropUpTo(*m_store, Today() - days, [this] { return !Failed(); });
    if (!dropped.ok()) TurnOff(std::move(dropped));
  } catch (...) {
    // Memory ran short: old entries stay until a later pass.
  }
}

int64_t DigestCache::EntryCount() {
  if (Failed()) return -1;
  int64_t count = 0;
  if (Failure counted = m_store->Count(count); !counted.ok()) {
    TurnOff(std::move(counted));
    return -1;
  }
  return count;
}

}  // namespace quelvane
