#include "dupes/cache_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "dupes/cache_entry_codec.h"
#include "dupes/cache_file.h"
#include "dupes/cache_path_index.h"

namespace quelvane {
namespace {

constexpr const char* kFindSql = "SELECT entry, seen_day FROM digests WHERE path = ?1";
// The entries between two paths, both included; the entries under a prefix (from it to the
// first path after all that start with it); the entries from a path on. Each a range of the
// table's B-tree, read in its order; the path comes first, so that an entry no key asks for
// is passed over having read the path alone.
constexpr const char* kBetweenSql =
    "SELECT path, entry, seen_day FROM digests WHERE path >= ?1 AND path <= ?2 ORDER BY path";
constexpr const char* kUnderSql =
    "SELECT path, entry, seen_day FROM digests WHERE path >= ?1 AND path < ?2 ORDER BY path";
constexpr const char* kFromSql =
    "SELECT path, entry, seen_day FROM digests WHERE path >= ?1 ORDER BY path";

// A new record replaces the entry of its path. Its MD5, when it brings none, survives only when
// the entry described the same file with the same prefix key (a prefix key recorded again):
// when the stored entry has an MD5 and its first 69 bytes are the record's.
static_assert(kEntryDescribedBytes == 69 && kEntryBytes == 85, "the lengths in kUpsertSql");
constexpr const char* kUpsertSql =
    "INSERT INTO digests(path, entry, seen_day) VALUES(?1, ?2, ?3)"
    " ON CONFLICT(path) DO UPDATE SET"
    " entry = CASE WHEN length(excluded.entry) = 69 AND length(entry) = 85"
    "  AND substr(entry, 1, 69) = excluded.entry THEN entry ELSE excluded.entry END,"
    " seen_day = excluded.seen_day";

constexpr const char* kSeenSql =
    "UPDATE digests SET seen_day = ?2 WHERE path = ?1 AND seen_day < ?2";

// The next old entries in path order from ?1 on, at most ?3 of them.
constexpr const char* kOldPathsSql =
    "SELECT path FROM digests WHERE path >= ?1 AND seen_day <= ?2 ORDER BY path LIMIT ?3";
constexpr const char* kDropSql = "DELETE FROM digests WHERE path = ?1";
constexpr const char* kCountSql = "SELECT count(*) FROM digests";
constexpr const char* kGetCutoffSql = "SELECT value FROM meta WHERE name = 'drop_cutoff'";
// Every write of the entries gives the file a new generation: a copy of the entries made at
// one generation (cache_image.h) is known to be out of date at any other. Never 0.
constexpr const char* kGetGenerationSql = "SELECT value FROM meta WHERE name = 'generation'";
constexpr const char* kNewGenerationSql =
    "INSERT INTO meta(name, value) VALUES('generation', random() | 1)"
    " ON CONFLICT(name) DO UPDATE SET value = excluded.value";
constexpr const char* kSetCutoffSql =
    "INSERT INTO meta(name, value) VALUES('drop_cutoff', ?1)"
    " ON CONFLICT(name) DO UPDATE SET value = excluded.value";

// A blob or text column's bytes (empty for NULL).
std::string_view ColumnBytes(sqlite3_stmt* stmt, int column) {
  const void* data = sqlite3_column_blob(stmt, column);
  const int size = sqlite3_column_bytes(stmt, column);
  if (data == nullptr || size <= 0) return {};
  return std::string_view(static_cast<const char*>(data), static_cast<size_t>(size));
}

// Binds bytes as a blob; an empty one stays a zero-length blob, not NULL.
int BindBytes(sqlite3_stmt* stmt, int index, const void* data, size_t size) {
  if (size == 0) return sqlite3_bind_zeroblob(stmt, index, 0);
  return sqlite3_bind_blob64(stmt, index, data, size, SQLITE_STATIC);
}
int BindBytes(sqlite3_stmt* stmt, int index, std::string_view bytes) {
  return BindBytes(stmt, index, bytes.data(), bytes.size());
}

// The entry of the row a statement stands on, from its blob and last-seen day in two columns
// from `first` on.
CacheEntry ReadEntry(sqlite3_stmt* stmt, int first) {
  CacheEntry entry = DecodeEntry(ColumnBytes(stmt, first));
  entry.seen_day = static_cast<int32_t>(
      std::clamp<int64_t>(sqlite3_column_int64(stmt, first + 1), INT32_MIN, INT32_MAX));
  return entry;
}

// Resets a statement and its bindings when it goes out of scope.
class Using {
 public:
  explicit Using(sqlite3_stmt* stmt) : m_stmt(stmt) {}
  ~Using() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
  }
  Using(const Using&) = delete;
  Using& operator=(const Using&) = delete;

 private:
  sqlite3_stmt* m_stmt;
};

}  // namespace

std::unique_ptr<CacheStore> CacheStore::Open(const std::string& path, int busy_timeout_ms,
                                             Failure* failure) {
  sqlite3* db = OpenCacheFile(path, busy_timeout_ms, failure);
  if (db == nullptr) return nullptr;
  std::unique_ptr<CacheStore> store(new CacheStore(db, path, busy_timeout_ms));
  if (Failure prepared = store->Prepare(); !prepared.ok()) {
    if (failure != nullptr) *failure = std::move(prepared);
    return nullptr;
  }
  return store;
}

CacheStore::CacheStore(sqlite3* db, std::string path, int busy_timeout_ms)
    : m_db(db), m_path(std::move(path)), m_busy_timeout_ms(busy_timeout_ms) {}

CacheStore::~CacheStore() {
  for (sqlite3_stmt* stmt : {m_begin, m_begin_write, m_commit, m_rollback, m_find, m_between,
                             m_under, m_from, m_upsert, m_seen, m_drop, m_old_paths, m_get_cutoff,
                             m_set_cutoff, m_count, m_get_generation, m_new_generation}) {
    sqlite3_finalize(stmt);
  }
  sqlite3_close(m_db);
}

Failure CacheStore::Prepare() {
  std::lock_guard lock(m_mutex);
  const std::pair<const char*, sqlite3_stmt**> statements[] = {
      {"BEGIN", &m_begin},
      {"BEGIN IMMEDIATE", &m_begin_write},
      {"COMMIT", &m_commit},
      {"ROLLBACK", &m_rollback},
      {kFindSql, &m_find},
      {kBetweenSql, &m_between},
      {kUnderSql, &m_under},
      {kFromSql, &m_from},
      {kUpsertSql, &m_upsert},
      {kSeenSql, &m_seen},
      {kDropSql, &m_drop},
      {kOldPathsSql, &m_old_paths},
      {kGetCutoffSql, &m_get_cutoff},
      {kSetCutoffSql, &m_set_cutoff},
      {kGetGenerationSql, &m_get_generation},
      {kNewGenerationSql, &m_new_generation},
      {kCountSql, &m_count}};
  for (const auto& [sql, stmt] : statements) {
    const int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
    if (rc != SQLITE_OK) return Fault(rc);
  }
  return Failure::Ok();
}

int CacheStore::Step(sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  // Kept now: resetting the statement has SQLite take the errno again, by then another one.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) m_step_errno = sqlite3_system_errno(m_db);
  return rc;
}

CacheStore::ScanningPages::ScanningPages(CacheStore& store) : m_store(store) {
  m_store.ScanPages(true);
}

CacheStore::ScanningPages::~ScanningPages() {
  m_store.ScanPages(false);
}

void CacheStore::ScanPages(bool scanning) {
  // Run anew each time: SQLite sets the size while it prepares this statement, not when the
  // statement runs.
  const std::string pragma =
      "PRAGMA cache_size=-" + std::to_string(scanning ? kScanPagesKiB : kCachePagesKiB);
  sqlite3_exec(m_db, pragma.c_str(), nullptr, nullptr, nullptr);
}

int CacheStore::Run(sqlite3_stmt* stmt) {
  const int rc = Step(stmt);
  sqlite3_reset(stmt);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

Failure CacheStore::Fault(int code, bool in_transaction) {
  Failure failure = Failure::System(
      CacheErrno(code, m_step_errno != 0 ? m_step_errno : sqlite3_system_errno(m_db)), m_path);
  if (in_transaction) Run(m_rollback);
  m_step_errno = 0;
  // The next run starts afresh instead of meeting the same damage again.
  if (IsCacheDamage(code)) MoveCacheAside(m_path);
  return failure;
}

Failure CacheStore::Commit(int rc) {
  if (rc == SQLITE_OK) rc = Run(m_commit);
  if (rc == SQLITE_OK) return Failure::Ok();
  return Fault(rc, true);
}

Failure CacheStore::LookUp(std::span<const CacheKey> keys,
                           const std::function<void(size_t, const CacheEntry&)>& found) {
  if (keys.empty()) return Failure::Ok();
  std::lock_guard lock(m_mutex);
  int rc = Run(m_begin);
  try {
    if (rc == SQLITE_OK && keys.size() < kRangeLookUpKeys) {
      Using using_find(m_find);
      for (size_t i = 0; rc == SQLITE_OK && i < keys.size(); ++i) {
        rc = BindBytes(m_find, 1, keys[i].path);
        if (rc == SQLITE_OK) rc = Step(m_find);
        if (rc == SQLITE_ROW) found(i, ReadEntry(m_find, 0));
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
        sqlite3_reset(m_find);
      }
    } else if (rc == SQLITE_OK) {
      const ScanningPages scanning(*this);
      // The keys by the hash of their paths (one key of a path in the index, the others of the
      // same path chained after it), and the range of paths they span: each entry in the range
      // is looked for among the keys, in one pass over the range in the table's own order.
      CachePathIndex index;
      index.Reset(keys.size());
      std::vector<uint32_t> next_same(keys.size(), CachePathIndex::kNone);
      std::string_view low = keys[0].path, high = keys[0].path;
      for (uint32_t i = 0; i < keys.size(); ++i) {
        const std::string_view path = keys[i].path;
        low = std::min(low, path);
        high = std::max(high, path);
        const uint32_t first = index.Insert(CachePathIndex::Hash(path), i, [&](uint32_t other) {
          return keys[other].path == path;
        });
        if (first != CachePathIndex::kNone) {
          next_same[i] = next_same[first];
          next_same[first] = i;
        }
      }
      Using using_between(m_between);
      // Paths compare as SQLite compares blobs: bytes as unsigned, a prefix first, as
      // std::string_view compares them.
      rc = BindBytes(m_between, 1, low);
      if (rc == SQLITE_OK) rc = BindBytes(m_between, 2, high);
      while (rc == SQLITE_OK) {
        rc = Step(m_between);
        if (rc != SQLITE_ROW) break;
        rc = SQLITE_OK;
        const std::string_view path = ColumnBytes(m_between, 0);
        uint32_t i = index.Find(CachePathIndex::Hash(path),
                                [&](uint32_t other) { return keys[other].path == path; });
        if (i == CachePathIndex::kNone) continue;
        const CacheEntry entry = ReadEntry(m_between, 1);
        for (; i != CachePathIndex::kNone; i = next_same[i])
          found(i, entry);
      }
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
  } catch (...) {
    Run(m_rollback);  // a throw (memory ran short) leaves no transaction open
    throw;
  }
  return Commit(rc);
}

Failure CacheStore::ReadUnder(std::string_view prefix,
                              const std::function<bool(std::string_view, const CacheEntry&)>& add,
                              uint64_t* generation) {
  // The first path after every path that starts with prefix: its last byte below 0xff, raised
  // by one. Without one (empty, or only 0xff bytes) the range runs to the table's end.
  std::string after(prefix);
  while (!after.empty() && static_cast<unsigned char>(after.back()) == 0xff)
    after.pop_back();
  if (!after.empty())
    after.back() = static_cast<char>(static_cast<unsigned char>(after.back()) + 1);
  std::lock_guard lock(m_mutex);
  const ScanningPages scanning(*this);
  int rc = Run(m_begin);
  if (rc == SQLITE_OK && generation != nullptr) rc = ReadGeneration(*generation);
  try {
    sqlite3_stmt* const range = after.empty() ? m_from : m_under;
    Using using_range(range);
    if (rc == SQLITE_OK) rc = BindBytes(range, 1, prefix);
    if (rc == SQLITE_OK && !after.empty()) rc = BindBytes(range, 2, after);
    while (rc == SQLITE_OK) {
      rc = Step(range);
      if (rc != SQLITE_ROW) break;
      rc = SQLITE_OK;
      if (!add(ColumnBytes(range, 0), ReadEntry(range, 1))) break;
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  } catch (...) {
    Run(m_rollback);  // a throw (memory ran short) leaves no transaction open
    throw;
  }
  return Commit(rc);
}

int CacheStore::WriteRecord(const CacheRecord& record, int64_t today) {
  sqlite3_stmt* s = m_upsert;
  const CacheEntry& e = record.entry;
  const EncodedEntry encoded = EncodeEntry(e);
  int rc = BindBytes(s, 1, record.path);
  if (rc == SQLITE_OK) rc = BindBytes(s, 2, encoded.bytes.data(), encoded.size);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 3, today);
  if (rc == SQLITE_OK) rc = Step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int CacheStore::MarkSeen(std::string_view path, int64_t today) {
  int rc = BindBytes(m_seen, 1, path);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(m_seen, 2, today);
  if (rc == SQLITE_OK) rc = Step(m_seen);
  sqlite3_reset(m_seen);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

Failure CacheStore::Write(std::span<const CacheRecord> records,
                          std::span<const std::string_view> seen, int64_t today,
                          size_t batch_rows) {
  if (records.empty() && seen.empty()) return Failure::Ok();
  batch_rows = std::max<size_t>(batch_rows, 1);
  std::lock_guard lock(m_mutex);
  Using using_upsert(m_upsert);
  Using using_seen(m_seen);
  // At most batch_rows rows per transaction: the WAL stays bounded, and another copy of the
  // program that writes too waits for one transaction, not for all of them. IMMEDIATE takes the
  // write lock at once, waiting through the busy timeout, instead of failing halfway when
  // another connection wrote since this one's read began.
  size_t next_record = 0, next_seen = 0;
  while (next_record < records.size() || next_seen < seen.size()) {
    int rc = Run(m_begin_write);
    if (rc == SQLITE_OK) rc = Run(m_new_generation);
    size_t rows = 0;
    for (; rc == SQLITE_OK && rows < batch_rows && next_record < records.size(); ++rows)
      rc = WriteRecord(records[next_record++], today);
    for (; rc == SQLITE_OK && rows < batch_rows && next_seen < seen.size(); ++rows)
      rc = MarkSeen(seen[next_seen++], today);
    if (Failure committed = Commit(rc); !committed.ok()) return committed;
  }
  return Failure::Ok();
}

Failure CacheStore::DropCutoff(int64_t& day) {
  std::lock_guard lock(m_mutex);
  const int rc = Step(m_get_cutoff);
  day = rc == SQLITE_ROW ? sqlite3_column_int64(m_get_cutoff, 0) : INT64_MIN;
  sqlite3_reset(m_get_cutoff);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fault(rc);
  return Failure::Ok();
}

Failure CacheStore::OldPaths(std::string_view from, int64_t cutoff, size_t limit,
                             std::vector<std::string>& paths) {
  std::lock_guard lock(m_mutex);
  Using using_old(m_old_paths);
  int rc = BindBytes(m_old_paths, 1, from);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(m_old_paths, 2, cutoff);
  if (rc == SQLITE_OK) {
    rc = sqlite3_bind_int64(m_old_paths, 3,
                            static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX)));
  }
  while (rc == SQLITE_OK && (rc = Step(m_old_paths)) == SQLITE_ROW) {
    paths.emplace_back(ColumnBytes(m_old_paths, 0));
    rc = SQLITE_OK;
  }
  if (rc != SQLITE_DONE) return Fault(rc);
  return Failure::Ok();
}

Failure CacheStore::Drop(std::span<const std::string> paths) {
  if (paths.empty()) return Failure::Ok();
  std::lock_guard lock(m_mutex);
  Using using_drop(m_drop);
  int rc = Run(m_begin_write);
  if (rc == SQLITE_OK) rc = Run(m_new_generation);
  for (size_t i = 0; rc == SQLITE_OK && i < paths.size(); ++i) {
    rc = BindBytes(m_drop, 1, paths[i]);
    if (rc == SQLITE_OK) rc = Step(m_drop);
    sqlite3_reset(m_drop);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  return Commit(rc);
}

bool CacheStore::KeepDropCutoff(int64_t day) {
  std::lock_guard lock(m_mutex);
  sqlite3_busy_timeout(m_db, 0);
  int rc = sqlite3_bind_int64(m_set_cutoff, 1, day);
  if (rc == SQLITE_OK) rc = Step(m_set_cutoff);
  sqlite3_reset(m_set_cutoff);
  sqlite3_busy_timeout(m_db, m_busy_timeout_ms);
  m_step_errno = 0;  // not a fault
  return rc == SQLITE_DONE;
}

int CacheStore::ReadGeneration(uint64_t& generation) {
  const int rc = Step(m_get_generation);
  generation =
      rc == SQLITE_ROW ? static_cast<uint64_t>(sqlite3_column_int64(m_get_generation, 0)) : 0;
  sqlite3_reset(m_get_generation);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

Failure CacheStore::Generation(uint64_t& generation) {
  std::lock_guard lock(m_mutex);
  const int rc = ReadGeneration(generation);
  if (rc != SQLITE_OK) return Fault(rc);
  return Failure::Ok();
}

Failure CacheStore::Count(int64_t& entries) {
  std::lock_guard lock(m_mutex);
  Using using_count(m_count);
  const int rc = Step(m_count);
  if (rc != SQLITE_ROW) return Fault(rc);
  entries = sqlite3_column_int64(m_count, 0);
  return Failure::Ok();
}

}  // namespace quelvane
