#pragma once
// What earlier duplicate passes learnt about files, kept in an SQLite file between runs: the
// prefix key and, where a file was read to its end, its MD5. An entry is used only while the
// file system reports the very same facts about the file (device, inode, byte count,
// modification and change time) and the pass asks for the same prefix length and key kind; the
// change time cannot be set back by a user program, so a file written to since always misses.
//
// The cache never makes a find fail: a fault of the database turns it off for the rest of its
// life (Failed()), after which every lookup misses and every record is dropped.
//
// Its parts, each in a file of its own: the file's opening and schema (cache_file.h) and an
// entry's layout in it (cache_entry_codec.h); the connection and its statements (CacheStore);
// the entries of a folder read ahead into memory (CacheSnapshot); the queue of
// what is to be written (CacheWriteQueue); the ageing of entries (CacheExpiry). This class
// decides what goes where, and turns the cache off on the first fault.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dupes/cache_entry.h"
#include "dupes/cache_expiry.h"
#include "dupes/cache_queue.h"
#include "platform/failure.h"

namespace quelvane {

class CacheStore;
class CacheSnapshot;

class DigestCache {
 public:
  // Rows written per transaction unless Options say otherwise.
  static constexpr size_t kBatch = 65536;

  // How Open sets a cache up; the defaults are what the program uses.
  struct Options {
    // How long a statement waits for another connection's lock before it counts as a fault.
    int busy_timeout_ms = 2500;
    // The day number (days since 1970-01-01, UTC) the cache takes for today; 0: the clock's.
    int64_t today = 0;
    // A file whose change time lies less than this before its pass began reading is not kept.
    // The file system's clock advances in ticks (up to 2 s on some): a write in the same tick
    // as the change the pass saw, after the pass read the file, would leave the facts as they
    // were, and the entry would describe bytes the file no longer holds. The pass's start is
    // taken as the latest Find before the record (a pass looks up before it reads), else the
    // moment of the record.
    int64_t settle_seconds = 2;
    // Rows written per transaction, and queued records that start a write before Flush. Each
    // transaction copies every page it touches into the journal, and a pass's records spread
    // over the whole table: few large transactions write far less than many small ones.
    size_t batch_rows = kBatch;
    // The most memory the entries read ahead by Preload may take; 0: an eighth of the
    // machine's memory, at least 256 MiB and at most 2 GiB (some 13 million entries).
    size_t preload_bytes = 0;
  };

  // $XDG_CACHE_HOME/quelvane/digests.sqlite3; when XDG_CACHE_HOME is unset, empty or relative:
  // ~/.cache/quelvane/digests.sqlite3, with HOME from the environment, else the password
  // database. Empty when no home folder is known.
  static std::string DefaultPath();

  // Opens or creates the cache file: missing folders are made with mode 0700, the file gets
  // mode 0600 (it holds paths), WAL journal. A file that is not a database or is corrupt is
  // renamed to path + ".corrupt" (replacing an earlier one) and a new cache is started. A
  // database of another program is left alone. Returns nullptr when the cache cannot be used,
  // with what went wrong in *why: no home folder (ENOENT, no path), a file in the way of a
  // folder (ENOTDIR), a folder in the way of the file (NotRegular), another program's
  // database or a cache of another format (EEXIST), locked for too long (EBUSY), a read-only
  // file system (EROFS), a damaged file that cannot be moved aside, ...
  static std::unique_ptr<DigestCache> Open(const std::string& path, Failure* why = nullptr);
  static std::unique_ptr<DigestCache> Open(const std::string& path, Failure* why,
                                           const Options& options);

  DigestCache(const DigestCache&) = delete;
  DigestCache& operator=(const DigestCache&) = delete;
  ~DigestCache();  // writes what is queued

  // Looks up many files at once, after writing what is queued. One result per key, in order.
  // Keys under the folder of the last Preload are looked up in memory, the others in the file
  // (in one read transaction). The entries read ahead serve one lookup; with more_to_come they
  // stay for the next as well, so that a pass that looks its files up a slice at a time finds
  // all of them in memory (it says so for every slice but the last). Thread-safe. On a fault
  // every result is a miss and the cache turns off.
  std::vector<CachedDigests> Find(std::span<const CacheKey> keys, bool more_to_come = false);
  // The same for keys made by key_at(i), i < count, as the lookup gets to them, with no list of
  // keys or answers kept: each key that an entry answers is handed to hit(i, digests) as it is
  // found. Many keys are looked up on two threads at once, so key_at and hit are called from
  // both (hit once per key; key_at once per key, and again for keys looked up in the file or
  // marked as seen). False on a fault (the cache is then off); hits handed over before it
  // stand, as each matched every fact.
  using KeyAt = std::function<CacheKey(size_t)>;
  using Hit = std::function<void(size_t, const CachedDigests&)>;
  bool Find(size_t count, const KeyAt& key_at, const Hit& hit, bool more_to_come = false);

  // Reads every entry whose path starts with `prefix` into memory, so that the next Find looks
  // up its keys under `prefix` there instead of in the file: run on a worker while the find
  // walks the folder, the reading is done by the time the pass asks. Entries written after
  // this are not in it; Find then misses them, never uses a wrong one (an entry is used only
  // while every fact matches). When the entries would take more than Options::preload_bytes,
  // nothing is kept and Find reads the file. Thread-safe; a later Preload replaces the one
  // before, and the next Find uses it and lets it go (unless more lookups are to come).
  // The entries come from their copy beside the file (cache_image.h) when that copy is of this
  // folder and of the file as it is now, else from the file.
  void Preload(std::string_view prefix);
  // Entries read ahead and not yet used by a Find (for tests and benchmarks).
  size_t PreloadedEntries() const;
  // The last Preload took the entries from their copy beside the file, not from the file.
  bool PreloadedFromImage() const { return m_preloaded_from_image.load(); }

  // Queue what a pass learnt. Written in batched transactions (every batch_rows records, on Find
  // and on Flush), never one per file. Thread-safe. A record replaces any entry of the same
  // path; recording a prefix key again for an unchanged file keeps its MD5. A file changed
  // within Options::settle_seconds before its pass began is not recorded. For kind
  // Md5WholeFile the prefix key is the file's MD5, so it is kept as the digest too.
  void RecordPrefixKey(const CacheKey& key, const std::array<uint8_t, 16>& prefix_key);
  void RecordDigest(const CacheKey& key, const std::array<uint8_t, 16>& prefix_key,
                    const Md5Digest& digest);

  // Writes everything queued, including the last-seen day of the entries Find returned as hits
  // (written at most once a day per entry). False on a fault (then Failed()). When the entries
  // last read ahead came from the file, and nothing was written to it since, it also writes
  // their copy beside the file for the next Preload of the same folder.
  bool Flush();

  // Drops the entries that no pass has seen for `days` days or more. Meant to run at the start
  // of a pass on a worker thread; it looks through the table at most once a day (the day's
  // cutoff is kept in the file), in slices so that lookups are not held up.
  void DropUnseen(int days = 60);

  // Lets the entries read ahead go unused (a pass that needed no lookup), with their copy due.
  void ForgetPreloaded();

  // The file's generation, which every write of its entries changes (0: never written by this
  // program). False on a fault (then Failed()).
  bool Generation(uint64_t& generation);
  // The day the cache takes for today (days since 1970-01-01, UTC).
  int64_t Today() const;
  const std::string& Path() const;

  bool Failed() const { return m_failed.load(std::memory_order_acquire); }
  // The fault that turned the cache off (about the cache file), for logs; ok() while it works.
  Failure Fault() const;
  // Entries in the file (for tests and benchmarks); -1 on a fault.
  int64_t EntryCount();

 private:
  DigestCache(std::unique_ptr<CacheStore> store, const Options& options);
  size_t PreloadBytes() const;
  // False for a file changed too recently to be trusted by its facts (see settle_seconds).
  bool Settled(const FileFacts& facts) const;
  void Record(const CacheKey& key, const std::array<uint8_t, 16>& prefix_key,
              const Md5Digest* digest);
  // Writes what is queued (when only_when_full: only if a batch is full still). False when the
  // cache is off.
  bool WriteQueued(bool only_when_full);
  // Turns the cache off for good, keeping the first fault.
  void TurnOff(Failure why);
  // Writes the copy of the entries read from the file, if it is due and still of the file's
  // generation.
  void WriteImage();

  std::unique_ptr<CacheStore> m_store;
  const Options m_options;
  CacheWriteQueue m_queue;
  CacheExpiry m_expiry;
  // One writer of the queue at a time, from taking it to its commit, so that the records of a
  // path reach the file in the order they were made.
  std::mutex m_write_mutex;

  // Held by Preload while it reads; Find waits for a reading under way to end, and uses it,
  // rather than read the same entries from the file beside it.
  std::mutex m_preload_mutex;
  mutable std::mutex m_snapshot_mutex;
  std::shared_ptr<const CacheSnapshot> m_snapshot;
  // Entries read from the file, kept until the pass's Flush writes their copy (cache_image.h)
  // when nothing was written since they were read; the generation they were read at. Under
  // m_snapshot_mutex.
  std::shared_ptr<const CacheSnapshot> m_image_source;
  uint64_t m_image_generation = 0;
  std::atomic<bool> m_preloaded_from_image{false};

  std::atomic<bool> m_failed{false};
  std::atomic<int64_t> m_last_find_ns{0};  // when Find was last called (real-time clock)
  mutable std::mutex m_fault_mutex;
  Failure m_fault;
};

}  // namespace quelvane
