#pragma once
// What earlier duplicate passes learnt about files, kept in an SQLite file between runs: the
// prefix key and, where a file was read to its end, its MD5. An entry is used only while the
// file system reports the very same facts about the file (device, inode, byte count,
// modification and change time) and the pass asks for the same prefix length and key kind; the
// change time cannot be set back by a user program, so a file written to since always misses.
//
// The cache never makes a find fail: a fault of the database turns it off for the rest of its
// life (Failed()), after which every lookup misses and every record is dropped.
#include <array>
#include <functional>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dupes/file_hashing.h"
#include "dupes/md5_hasher.h"
#include "platform/file_facts.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quelvane {

// What must all match for a cached entry to be used: anything else is a miss, and the entry is
// replaced on the next record of that path.
struct CacheKey {
  std::string_view path;  // the file's path bytes (may be non-UTF-8)
  FileFacts facts;        // device, inode, bytes, modified, changed (the birth time is not kept)
  uint32_t prefix_bytes = 0;  // the pass's prefix length
  PrefixKeyKind kind{};       // the prefix key's algorithm
};

struct CachedDigests {
  bool has_prefix_key = false;
  std::array<uint8_t, 16> prefix_key{};
  bool has_digest = false;
  Md5Digest digest{};
};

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
  };

  // $XDG_CACHE_HOME/quelvane/digests.sqlite3; when XDG_CACHE_HOME is unset, empty or relative:
  // ~/.cache/quelvane/digests.sqlite3, with HOME from the environment, else the password
  // database. Empty when no home folder is known.
  static std::string DefaultPath();

  // Opens or creates the cache file: missing folders are made with mode 0700, the file gets
  // mode 0600 (it holds paths), WAL journal. A file that is not a database or is corrupt is
  // renamed to path + ".corrupt" (replacing an earlier one) and a new cache is started. A
  // database of another program is left alone. Returns nullptr when the cache cannot be used
  // (a folder in the way is a file, locked for too long, disk full, ...), with a short reason
  // in *why.
  static std::unique_ptr<DigestCache> Open(const std::string& path, std::string* why = nullptr);
  static std::unique_ptr<DigestCache> Open(const std::string& path, std::string* why,
                                           const Options& options);

  DigestCache(const DigestCache&) = delete;
  DigestCache& operator=(const DigestCache&) = delete;
  ~DigestCache();  // writes what is queued

  // Looks up many files in one read transaction, after writing what is queued. One result per
  // key, in order. Thread-safe. On a fault every result is a miss and the cache turns off.
  std::vector<CachedDigests> Find(std::span<const CacheKey> keys);

  // Reads every entry whose path starts with `prefix` into memory, so that the next Find, when
  // all its keys lie under `prefix`, looks them up there instead of in the file: run on a worker
  // while the find walks the folder, the reading is done by the time the pass asks. Entries
  // written after this are not in it; Find then misses them, never uses a wrong one (an entry
  // is used only while every fact matches). Beyond kPreloadEntries entries nothing is kept and
  // Find reads the file. Thread-safe; a later Preload replaces the one before, and Find uses it
  // once.
  static constexpr size_t kPreloadEntries = 400000;
  void Preload(std::string_view prefix);

  // Queue what a pass learnt. Written in batched transactions (every batch_rows records, on Find
  // and on Flush), never one per file. Thread-safe. A record replaces any entry of the same
  // path; recording a prefix key again for an unchanged file keeps its MD5. A file changed
  // within Options::settle_seconds before its pass began is not recorded. For kind
  // Md5WholeFile the prefix key is the file's MD5, so it is kept as the digest too.
  void RecordPrefixKey(const CacheKey& key, const std::array<uint8_t, 16>& prefix_key);
  void RecordDigest(const CacheKey& key, const std::array<uint8_t, 16>& prefix_key,
                    const Md5Digest& digest);

  // Writes everything queued, including the last-seen day of the entries Find returned as hits
  // (written at most once a day per entry). False on a fault (then Failed()).
  bool Flush();

  // Drops the entries that no pass has seen for `days` days or more. Meant to run at the start
  // of a pass on a worker thread; it looks through the table at most once a day (the day's
  // cutoff is kept in the file), in slices so that lookups are not held up.
  void DropUnseen(int days = 60);

  bool Failed() const { return m_failed.load(std::memory_order_acquire); }
  // The fault that turned the cache off, for logs; empty while it works.
  std::string Why() const;
  // Entries in the file (for tests and benchmarks); -1 on a fault.
  int64_t EntryCount();

 private:
  struct Pending {
    std::string path;
    FileFacts facts;
    uint32_t prefix_bytes = 0;
    PrefixKeyKind kind{};
    std::array<uint8_t, 16> prefix_key{};
    bool has_digest = false;
    Md5Digest digest{};
  };

  // One entry as the file holds it.
  struct Stored {
    uint64_t device = 0, inode = 0, bytes = 0;
    int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
    int64_t prefix_bytes = 0, kind = 0;
    bool has_prefix_key = false;
    std::array<uint8_t, 16> prefix_key{};
    bool has_digest = false;
    Md5Digest digest{};
    int64_t seen_day = 0;
  };
  // Entries read ahead by Preload: every entry whose path starts with `prefix`.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>()(path); }
  };
  struct Snapshot {
    std::string prefix;
    std::unordered_map<std::string, Stored, PathHash, std::equal_to<>> entries;
  };

  DigestCache(sqlite3* db, std::string path, const Options& options);
  static Stored ReadStored(sqlite3_stmt* stmt);
  bool Prepare();
  int64_t Today() const;
  // False for a file changed too recently to be trusted by its facts (see settle_seconds).
  bool Settled(const FileFacts& facts) const;
  static int64_t ClockNs();
  // Takes the queue (records and seen marks) and writes it; m_db_mutex must be held.
  bool WriteQueuedLocked();
  void Queue(Pending record);
  // Ends a transaction begun by this connection: commits when rc is SQLITE_OK, else rolls back
  // and turns the cache off. True when committed.
  bool CommitOrFail(int rc, const char* during);
  // Turns the cache off for good, noting why; a corrupt file is moved aside for the next run.
  void Fail(int code, const char* during);
  void FailWith(std::string why);

  mutable std::mutex m_db_mutex;  // guards the connection and the statements
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_find = nullptr;
  sqlite3_stmt* m_range = nullptr;
  sqlite3_stmt* m_upsert = nullptr;
  sqlite3_stmt* m_seen = nullptr;
  sqlite3_stmt* m_drop = nullptr;
  sqlite3_stmt* m_old_paths = nullptr;
  sqlite3_stmt* m_get_cutoff = nullptr;
  sqlite3_stmt* m_set_cutoff = nullptr;
  // The last cutoff day DropUnseen finished, as known here.
  std::atomic<int64_t> m_dropped_cutoff{INT64_MIN};
  std::string m_path;
  Options m_options;
  std::unique_ptr<Snapshot> m_snapshot;  // guarded by m_db_mutex

  mutable std::mutex m_queue_mutex;  // guards the queue; never held while waiting for m_db_mutex
  std::vector<Pending> m_records;
  std::vector<std::string> m_seen_paths;  // hits whose stored last-seen day is before today

  std::atomic<bool> m_failed{false};
  std::atomic<int64_t> m_last_find_ns{0};  // when Find was last called (real-time clock)
  mutable std::mutex m_why_mutex;
  std::string m_why;
};

}  // namespace quelvane
