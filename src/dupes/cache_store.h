#pragma once
// The digest cache's file in use: the connection, its prepared statements, and every read and
// write of the entries (cache_file.h opens the file and gives its schema; cache_entry_codec.h
// lays an entry out). The entries are keyed by path in a WITHOUT ROWID table, so they lie in
// path order and the entries under a folder are one range of the table's own B-tree.
//
// Every call takes the connection for itself (safe from any thread; calls wait for each other)
// and is its own transaction or a run of them. A result that is not ok() is a fault of the
// file: the caller stops using the store. When the fault is a damaged file, the file has been
// moved aside to path + ".corrupt" already, so that the next run starts afresh.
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
#include "platform/failure.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quelvane {

// A record to write: a path and its entry (has_prefix_key set; seen_day is the writer's today).
struct CacheRecord {
  std::string_view path;
  CacheEntry entry;
};

class CacheStore {
 public:
  // From this many keys on, LookUp walks the range of paths the keys span once instead of
  // looking each one up: a step to the next entry costs a fraction of a lookup, and a search's
  // entries lie together in path order.
  static constexpr size_t kRangeLookUpKeys = 1024;

  // Opens the file as OpenCacheFile does (cache_file.h) and prepares the statements. Null when
  // the file cannot be used, with what went wrong in *failure (about the file or the folder in
  // the way).
  static std::unique_ptr<CacheStore> Open(const std::string& path, int busy_timeout_ms,
                                          Failure* failure);

  CacheStore(const CacheStore&) = delete;
  CacheStore& operator=(const CacheStore&) = delete;
  ~CacheStore();

  const std::string& Path() const { return m_path; }

  // Calls found(i, entry) for each key whose path has an entry (whether or not it answers the
  // key), all in one read transaction.
  Failure LookUp(std::span<const CacheKey> keys,
                 const std::function<void(size_t, const CacheEntry&)>& found);

  // Calls add(path, entry) for every entry whose path starts with prefix, in path order, in
  // one read transaction: the table's own order, read page after page. add returns false to
  // stop early. With `generation`, the file's generation in the same transaction.
  Failure ReadUnder(std::string_view prefix,
                    const std::function<bool(std::string_view, const CacheEntry&)>& add,
                    uint64_t* generation = nullptr);

  // Writes records (each replaces the entry of its path; a record without a digest keeps the
  // entry's MD5 when the entry described the same file with the same prefix key) and sets the
  // last-seen day of the `seen` paths to today where it is earlier. Both in path order, in
  // transactions of at most batch_rows rows.
  Failure Write(std::span<const CacheRecord> records, std::span<const std::string_view> seen,
                int64_t today, size_t batch_rows);

  // The last day whose unseen entries were dropped, INT64_MIN when none is kept.
  Failure DropCutoff(int64_t& day);
  // Up to `limit` paths from `from` on (in path order) of entries last seen on `cutoff` or
  // before.
  Failure OldPaths(std::string_view from, int64_t cutoff, size_t limit,
                   std::vector<std::string>& paths);
  Failure Drop(std::span<const std::string> paths);
  // Keeps the day whose unseen entries were dropped, only when no other connection is writing
  // this moment (nothing is waited for). True when kept.
  bool KeepDropCutoff(int64_t day);

  Failure Count(int64_t& entries);
  // The file's generation: a number that every write of the entries changes; 0 for a file whose
  // entries were never written (or written only by an earlier version of the program).
  Failure Generation(uint64_t& generation);

 private:
  CacheStore(sqlite3* db, std::string path, int busy_timeout_ms);
  Failure Prepare();
  // The failure a result code of this connection stands for; rolls back the transaction under
  // way when in_transaction, and moves a damaged file aside.
  Failure Fault(int code, bool in_transaction = false);
  // Ends a transaction: commits when rc is SQLITE_OK, else rolls back. The failure, if any.
  Failure Commit(int rc);
  // sqlite3_step, keeping the errno of a failure for Fault.
  int Step(sqlite3_stmt* stmt);
  // Steps a statement without results to its end and resets it; SQLITE_OK or the failure.
  int Run(sqlite3_stmt* stmt);
  // Sets the page cache for a read through a range of the table, or back to its size for
  // everything else. A failure only costs speed, and is not a fault.
  void ScanPages(bool scanning);
  // The small page cache while it lives (a read through a range), then the usual one.
  class ScanningPages {
   public:
    explicit ScanningPages(CacheStore& store);
    ~ScanningPages();
    ScanningPages(const ScanningPages&) = delete;
    ScanningPages& operator=(const ScanningPages&) = delete;

   private:
    CacheStore& m_store;
  };
  int WriteRecord(const CacheRecord& record, int64_t today);
  int MarkSeen(std::string_view path, int64_t today);
  int ReadGeneration(uint64_t& generation);

  std::mutex m_mutex;  // the connection and the statements, one call at a time
  sqlite3* m_db = nullptr;
  std::string m_path;
  int m_busy_timeout_ms = 0;
  int m_step_errno = 0;  // the system's errno when the last failed step failed, 0: none
  // BEGIN (a read), BEGIN IMMEDIATE (a write: the write lock at once, waiting through the busy
  // timeout, instead of failing halfway when another connection wrote since the read began).
  sqlite3_stmt* m_begin = nullptr;
  sqlite3_stmt* m_begin_write = nullptr;
  sqlite3_stmt* m_commit = nullptr;
  sqlite3_stmt* m_rollback = nullptr;
  sqlite3_stmt* m_find = nullptr;
  sqlite3_stmt* m_between = nullptr;
  sqlite3_stmt* m_under = nullptr;
  sqlite3_stmt* m_from = nullptr;
  sqlite3_stmt* m_upsert = nullptr;
  sqlite3_stmt* m_seen = nullptr;
  sqlite3_stmt* m_drop = nullptr;
  sqlite3_stmt* m_old_paths = nullptr;
  sqlite3_stmt* m_get_cutoff = nullptr;
  sqlite3_stmt* m_set_cutoff = nullptr;
  sqlite3_stmt* m_count = nullptr;
  sqlite3_stmt* m_get_generation = nullptr;
  sqlite3_stmt* m_new_generation = nullptr;
};

}  // namespace quelvane
