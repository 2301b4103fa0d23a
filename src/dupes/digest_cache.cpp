#include "dupes/digest_cache.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/failure.h"
#include "platform/user_folders.h"

namespace quelvane {
namespace {

// Marks the file as this program's digest cache ("QVDC"), so that a --cache naming some other
// database is refused instead of written into.
constexpr int kApplicationId = 0x51564443;
constexpr int kSchemaVersion = 1;
// Entries deleted per transaction by DropUnseen.
constexpr int kDropSlice = 2000;

// Values the cache keeps about itself: "drop_cutoff", the last day whose entries DropUnseen
// dropped.
constexpr const char* kMetaSchema =
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL)"
    " WITHOUT ROWID;";

// The entries are found by path only: an index by last-seen day would double the work of every
// write, and the old ones are looked for once a day (DropUnseen).
const std::string kSchema =
    "CREATE TABLE digests("
    " path BLOB PRIMARY KEY NOT NULL,"
    " device INTEGER NOT NULL, inode INTEGER NOT NULL, bytes INTEGER NOT NULL,"
    " mtime_s INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,"
    " ctime_s INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,"
    " prefix_bytes INTEGER NOT NULL, key_kind INTEGER NOT NULL,"
    " prefix_key BLOB NOT NULL, md5 BLOB, seen_day INTEGER NOT NULL) WITHOUT ROWID;" +
    std::string(kMetaSchema);

constexpr const char* kFindSql =
    "SELECT device, inode, bytes, mtime_s, mtime_ns, ctime_s, ctime_ns, prefix_bytes, key_kind,"
    " prefix_key, md5, seen_day FROM digests WHERE path = ?1";

// The entries whose paths lie between two paths, in path order (the table's own order).
constexpr const char* kRangeSql =
    "SELECT device, inode, bytes, mtime_s, mtime_ns, ctime_s, ctime_ns, prefix_bytes, key_kind,"
    " prefix_key, md5, seen_day, path FROM digests WHERE path >= ?1 AND path <= ?2 ORDER BY path";

// From this many keys on, Find walks the range of paths they span once, beside the keys in
// path order, instead of looking each one up: a step to the next entry costs a fraction of a
// lookup, and a search's entries lie together in path order.
constexpr size_t kRangeFindKeys = 1024;

// A new record replaces the entry of its path. Its MD5, when it brings none, survives only when
// the entry described the same file with the same prefix key (a prefix key recorded again).
constexpr const char* kUpsertSql =
    "INSERT INTO digests(path, device, inode, bytes, mtime_s, mtime_ns, ctime_s, ctime_ns,"
    " prefix_bytes, key_kind, prefix_key, md5, seen_day)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"
    " ON CONFLICT(path) DO UPDATE SET"
    " md5 = CASE WHEN excluded.md5 IS NOT NULL THEN excluded.md5"
    "  WHEN device = excluded.device AND inode = excluded.inode AND bytes = excluded.bytes"
    "   AND mtime_s = excluded.mtime_s AND mtime_ns = excluded.mtime_ns"
    "   AND ctime_s = excluded.ctime_s AND ctime_ns = excluded.ctime_ns"
    "   AND prefix_bytes = excluded.prefix_bytes AND key_kind = excluded.key_kind"
    "   AND prefix_key = excluded.prefix_key THEN md5 ELSE NULL END,"
    " device = excluded.device, inode = excluded.inode, bytes = excluded.bytes,"
    " mtime_s = excluded.mtime_s, mtime_ns = excluded.mtime_ns,"
    " ctime_s = excluded.ctime_s, ctime_ns = excluded.ctime_ns,"
    " prefix_bytes = excluded.prefix_bytes, key_kind = excluded.key_kind,"
    " prefix_key = excluded.prefix_key, seen_day = excluded.seen_day";

constexpr const char* kSeenSql =
    "UPDATE digests SET seen_day = ?2 WHERE path = ?1 AND seen_day < ?2";

// The next old entries in path order from ?1 on, at most ?3 of them.
constexpr const char* kOldPathsSql =
    "SELECT path FROM digests WHERE path >= ?1 AND seen_day <= ?2 ORDER BY path LIMIT ?3";
constexpr const char* kDropSql = "DELETE FROM digests WHERE path = ?1";
constexpr const char* kGetCutoffSql = "SELECT value FROM meta WHERE name = 'drop_cutoff'";
constexpr const char* kSetCutoffSql =
    "INSERT INTO meta(name, value) VALUES('drop_cutoff', ?1)"
    " ON CONFLICT(name) DO UPDATE SET value = excluded.value";

// SQLite keeps signed 64-bit integers; unsigned values go in and come out bit for bit.
int64_t Signed(uint64_t value) {
  return static_cast<int64_t>(value);
}
uint64_t Unsigned(int64_t value) {
  return static_cast<uint64_t>(value);
}

bool IsCorruption(int code) {
  code &= 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

std::string SqliteWhy(sqlite3* db, int code, const char* during) {
  std::string why = during;
  why += ": ";
  why += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return why;
}

void SetWhy(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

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

// One statement without results (or whose results do not matter), run to its end.
int Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// The first column of the first row of a statement as an integer or text.
int QueryInt(sqlite3* db, const char* sql, int64_t& out) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    out = sqlite3_column_int64(stmt, 0);
    rc = SQLITE_OK;
  } else if (rc == SQLITE_DONE) {
    out = 0;
    rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  return rc;
}

// Makes every missing folder above path with mode 0700. Empty or what went wrong.
std::string MakeParents(const std::string& path) {
  const size_t last = path.find_last_of('/');
  if (last == std::string::npos || last == 0) return {};
  const std::string parent = path.substr(0, last);
  for (size_t pos = 1; pos <= parent.size(); ++pos) {
    if (pos < parent.size() && parent[pos] != '/') continue;
    const std::string folder = parent.substr(0, pos);
    if (folder.empty() || folder.back() == '/') continue;
    if (::mkdir(folder.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return "cannot make folder " + folder + ": " + CErrorText(error == EEXIST ? ENOTDIR : error);
  }
  return {};
}

// Creates the file with mode 0600 before SQLite does (SQLite would make it 0644, and gives its
// WAL and shared-memory files the mode of the database), or narrows the mode of an existing
// one. An existing file is never opened here: closing a descriptor drops every POSIX lock this
// process holds on the file, the locks of other connections to it included. Empty or what went
// wrong.
std::string PrepareFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return "cannot look at " + path + ": " + CErrorText(errno);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return {};
    }
    if (errno != EEXIST) return "cannot create " + path + ": " + CErrorText(errno);
    // Made by another thread or program in the meantime.
    if (::stat(path.c_str(), &st) != 0) return "cannot look at " + path + ": " + CErrorText(errno);
  }
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  if ((st.st_mode & 0777) != 0600) ::chmod(path.c_str(), 0600);  // another owner's file keeps it
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    return "cannot write " + path + ": " + CErrorText(errno);
  }
  return {};
}

// Renames a damaged cache file and its journal out of the way; the next open starts afresh.
bool MoveAside(const std::string& path) {
  const std::string aside = path + ".corrupt";
  if (::rename(path.c_str(), aside.c_str()) != 0) return false;
  ::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
  ::unlink((path + "-shm").c_str());
  return true;
}

enum class Setup { Ready, Corrupt, Unusable };

// Journal mode, durability and the schema of a freshly opened connection.
Setup SetUpConnection(sqlite3* db, int busy_timeout_ms, std::string& why) {
  sqlite3_busy_timeout(db, busy_timeout_ms);
  auto fault = [&](int rc, const char* during) {
    why = SqliteWhy(db, rc, during);
    return IsCorruption(rc) ? Setup::Corrupt : Setup::Unusable;
  };
  // Reads the header first: a file that is not a database shows here.
  int64_t app_id = 0, version = 0, tables = 0;
  int rc = QueryInt(db, "PRAGMA application_id", app_id);
  if (rc != SQLITE_OK) return fault(rc, "reading the cache header");
  if (sqlite3_db_readonly(db, "main") == 1) {
    why = "the cache file is read-only";
    return Setup::Unusable;
  }
  rc = QueryInt(db, "SELECT count(*) FROM sqlite_schema", tables);
  if (rc == SQLITE_OK) rc = QueryInt(db, "PRAGMA user_version", version);
  if (rc != SQLITE_OK) return fault(rc, "reading the cache schema");
  const bool empty = app_id == 0 && version == 0 && tables == 0;
  if (!empty && app_id != kApplicationId) {
    why = "the file is another program's database";
    return Setup::Unusable;
  }
  if (!empty && version != kSchemaVersion) {
    why = "the cache has another format (version " + std::to_string(version) + ")";
    return Setup::Unusable;
  }
  // Readers never wait for a writer in WAL mode; two running copies share the file.
  rc = Exec(db, "PRAGMA journal_mode=WAL");
  if (rc == SQLITE_OK) rc = Exec(db, "PRAGMA synchronous=NORMAL");
  // 32 MiB of pages (SQLite's default is 2 MiB): a pass looks up and writes entries all over
  // a file of some 200 bytes per entry.
  if (rc == SQLITE_OK) rc = Exec(db, "PRAGMA cache_size=-32768");
  if (rc != SQLITE_OK) return fault(rc, "setting the journal");
  if (!empty) {
    // A file made before the entries lost their index by day, and before the meta table.
    int64_t by_day = 0, meta = 0;
    rc = QueryInt(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'digests_by_day'", by_day);
    if (rc == SQLITE_OK) {
      rc = QueryInt(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'meta'",
                    meta);
    }
    if (rc == SQLITE_OK && (by_day > 0 || meta == 0)) {
      rc = Exec(db, (std::string("DROP INDEX IF EXISTS digests_by_day;") + kMetaSchema).c_str());
    }
    if (rc != SQLITE_OK) return fault(rc, "updating the cache");
  }
  if (empty) {
    rc = Exec(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return fault(rc, "creating the cache");
    // Another copy of the program may have created it in the meantime.
    rc = QueryInt(db, "SELECT count(*) FROM sqlite_schema", tables);
    if (rc == SQLITE_OK && tables == 0) {
      const std::string create = std::string(kSchema) +
                                 "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                 ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
      rc = Exec(db, create.c_str());
    }
    if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
    if (rc != SQLITE_OK) {
      Setup result = fault(rc, "creating the cache");
      Exec(db, "ROLLBACK");
      return result;
    }
  }
  return Setup::Ready;
}

int64_t ClockDay() {
  const std::time_t now = std::time(nullptr);
  return now >= 0 ? now / 86400 : 0;
}

}  // namespace

std::string DigestCache::DefaultPath() {
  return UserFile("XDG_CACHE_HOME", ".cache", "digests.sqlite3");
}

std::unique_ptr<DigestCache> DigestCache::Open(const std::string& path, std::string* why) {
  return Open(path, why, Options{});
}

std::unique_ptr<DigestCache> DigestCache::Open(const std::string& path, std::string* why,
                                               const Options& options) {
  if (path.empty()) {
    SetWhy(why, "no place for the cache (no home folder)");
    return nullptr;
  }
  if (std::string made = MakeParents(path); !made.empty()) {
    SetWhy(why, std::move(made));
    return nullptr;
  }
  // A second round only after a damaged file was moved aside.
  for (int round = 0; round < 2; ++round) {
    if (std::string prepared = PrepareFile(path); !prepared.empty()) {
      SetWhy(why, std::move(prepared));
      return nullptr;
    }
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      SetWhy(why, SqliteWhy(db, rc, "opening the cache"));
      sqlite3_close(db);
      return nullptr;
    }
    std::string setup_why;
    const Setup setup = SetUpConnection(db, options.busy_timeout_ms, setup_why);
    if (setup == Setup::Ready) {
      std::unique_ptr<DigestCache> cache(new DigestCache(db, path, options));
      if (cache->Prepare()) return cache;
      SetWhy(why, cache->Why());
      return nullptr;
    }
    sqlite3_close(db);
    if (setup == Setup::Corrupt && round == 0) {
      if (MoveAside(path)) continue;
      setup_why += "; cannot move it aside: " + CErrorText(errno);
    }
    SetWhy(why, std::move(setup_why));
    return nullptr;
  }
  SetWhy(why, "the cache stays unreadable");
  return nullptr;
}

DigestCache::DigestCache(sqlite3* db, std::string path, const Options& options)
    : m_db(db), m_path(std::move(path)), m_options(options) {}

DigestCache::~DigestCache() {
  Flush();
  sqlite3_finalize(m_find);
  sqlite3_finalize(m_range);
  sqlite3_finalize(m_upsert);
  sqlite3_finalize(m_seen);
  sqlite3_finalize(m_drop);
  sqlite3_finalize(m_old_paths);
  sqlite3_finalize(m_get_cutoff);
  sqlite3_finalize(m_set_cutoff);
  sqlite3_close(m_db);
}

bool DigestCache::Prepare() {
  std::lock_guard lock(m_db_mutex);
  const std::pair<const char*, sqlite3_stmt**> statements[] = {
      {kFindSql, &m_find}, {kRangeSql, &m_range}, {kUpsertSql, &m_upsert},
      {kSeenSql, &m_seen},       {kDropSql, &m_drop},
      {kOldPathsSql, &m_old_paths}, {kGetCutoffSql, &m_get_cutoff},
      {kSetCutoffSql, &m_set_cutoff}};
  for (const auto& [sql, stmt] : statements) {
    const int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
    if (rc != SQLITE_OK) {
      Fail(rc, "preparing the cache");
      return false;
    }
  }
  return true;
}

int64_t DigestCache::Today() const {
  return m_options.today != 0 ? m_options.today : ClockDay();
}

int64_t DigestCache::ClockNs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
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

DigestCache::Stored DigestCache::ReadStored(sqlite3_stmt* stmt) {
  Stored entry;
  entry.device = Unsigned(sqlite3_column_int64(stmt, 0));
  entry.inode = Unsigned(sqlite3_column_int64(stmt, 1));
  entry.bytes = Unsigned(sqlite3_column_int64(stmt, 2));
  entry.mtime_s = sqlite3_column_int64(stmt, 3);
  entry.mtime_ns = sqlite3_column_int64(stmt, 4);
  entry.ctime_s = sqlite3_column_int64(stmt, 5);
  entry.ctime_ns = sqlite3_column_int64(stmt, 6);
  entry.prefix_bytes = sqlite3_column_int64(stmt, 7);
  entry.kind = sqlite3_column_int64(stmt, 8);
  if (sqlite3_column_bytes(stmt, 9) == 16) {
    entry.has_prefix_key = true;
    std::memcpy(entry.prefix_key.data(), sqlite3_column_blob(stmt, 9), 16);
  }
  if (sqlite3_column_type(stmt, 10) == SQLITE_BLOB && sqlite3_column_bytes(stmt, 10) == 16) {
    entry.has_digest = true;
    std::memcpy(entry.digest.data(), sqlite3_column_blob(stmt, 10), 16);
  }
  entry.seen_day = sqlite3_column_int64(stmt, 11);
  return entry;
}

std::string DigestCache::Why() const {
  std::lock_guard lock(m_why_mutex);
  return m_why;
}

void DigestCache::FailWith(std::string why) {
  {
    std::lock_guard lock(m_why_mutex);
    if (m_why.empty()) m_why = std::move(why);
  }
  m_failed.store(true, std::memory_order_release);
  std::lock_guard lock(m_queue_mutex);
  m_records.clear();
  m_seen_paths.clear();
}

bool DigestCache::CommitOrFail(int rc, const char* during) {
  if (rc == SQLITE_OK) rc = Exec(m_db, "COMMIT");
  if (rc == SQLITE_OK) return true;
  Exec(m_db, "ROLLBACK");
  Fail(rc, during);
  return false;
}

void DigestCache::Fail(int code, const char* during) {
  FailWith(SqliteWhy(m_db, code, during));
  // The next run starts afresh instead of meeting the same damage again.
  if (IsCorruption(code)) MoveAside(m_path);
}

std::vector<CachedDigests> DigestCache::Find(std::span<const CacheKey> keys) {
  m_last_find_ns.store(ClockNs(), std::memory_order_relaxed);
  std::vector<CachedDigests> found(keys.size());
  if (Failed()) return found;
  std::vector<std::string> seen;
  try {
    std::lock_guard lock(m_db_mutex);
    if (!WriteQueuedLocked()) return found;
    const int64_t today = Today();
    // A stored entry against a key: a hit when every fact matches.
    auto take = [&](const Stored& entry, size_t i) {
      const CacheKey& key = keys[i];
      const FileFacts& f = key.facts;
      const bool same = entry.has_prefix_key && entry.device == f.device &&
                        entry.inode == f.inode && entry.bytes == f.bytes &&
                        entry.mtime_s == f.modified.seconds &&
                        entry.mtime_ns == f.modified.nanoseconds &&
                        entry.ctime_s == f.changed.seconds &&
                        entry.ctime_ns == f.changed.nanoseconds &&
                        entry.prefix_bytes == key.prefix_bytes &&
                        entry.kind == static_cast<int64_t>(key.kind);
      if (!same) return;
      CachedDigests& hit = found[i];
      hit.has_prefix_key = true;
      hit.prefix_key = entry.prefix_key;
      if (entry.has_digest) {
        hit.has_digest = true;
        hit.digest = entry.digest;
      }
      if (entry.seen_day < today) seen.emplace_back(key.path);
    };
    // Entries read ahead, used once: when they cover every key, the file is not read at all.
    const std::unique_ptr<Snapshot> snapshot = std::move(m_snapshot);
    if (snapshot != nullptr &&
        std::all_of(keys.begin(), keys.end(), [&](const CacheKey& key) {
          return key.path.starts_with(snapshot->prefix);
        })) {
      for (size_t i = 0; i < keys.size(); ++i) {
        auto it = snapshot->entries.find(keys[i].path);
        if (it != snapshot->entries.end()) take(it->second, i);
      }
    } else {
      int rc = Exec(m_db, "BEGIN");
      if (rc == SQLITE_OK && keys.size() >= kRangeFindKeys) {
        // Paths compare as SQLite compares blobs: bytes as unsigned, a prefix first.
        std::vector<uint32_t> order(keys.size());
        for (uint32_t i = 0; i < order.size(); ++i)
          order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return keys[a].path < keys[b].path; });
        const std::string_view low = keys[order.front()].path;
        const std::string_view high = keys[order.back()].path;
        rc = BindBytes(m_range, 1, low.data(), low.size());
        if (rc == SQLITE_OK) rc = BindBytes(m_range, 2, high.data(), high.size());
        size_t k = 0;
        while (rc == SQLITE_OK && k < order.size()) {
          rc = sqlite3_step(m_range);
          if (rc != SQLITE_ROW) break;
          const std::string_view path = ColumnBytes(m_range, 12);
          while (k < order.size() && keys[order[k]].path < path)
            ++k;
          for (; k < order.size() && keys[order[k]].path == path; ++k)
            take(ReadStored(m_range), order[k]);
          rc = SQLITE_OK;
        }
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
        sqlite3_reset(m_range);
        sqlite3_clear_bindings(m_range);
      } else {
        for (size_t i = 0; rc == SQLITE_OK && i < keys.size(); ++i) {
          const CacheKey& key = keys[i];
          rc = BindBytes(m_find, 1, key.path.data(), key.path.size());
          if (rc != SQLITE_OK) break;
          rc = sqlite3_step(m_find);
          if (rc == SQLITE_ROW) {
            take(ReadStored(m_find), i);
            rc = SQLITE_OK;
          } else if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
          }
          sqlite3_reset(m_find);
        }
      }
      sqlite3_clear_bindings(m_find);
      if (!CommitOrFail(rc, "looking up digests")) {
        found.assign(keys.size(), CachedDigests{});
        return found;
      }
    }
  } catch (...) {
    FailWith("out of memory while looking up digests");
    found.assign(found.size(), CachedDigests{});
    return found;
  }
  if (!seen.empty()) {
    std::lock_guard lock(m_queue_mutex);
    try {
      for (std::string& path : seen)
        m_seen_paths.push_back(std::move(path));
    } catch (...) {
      // A last-seen mark that cannot be kept only lets the entry age a day sooner.
    }
  }
  return found;
}

void DigestCache::Preload(std::string_view prefix) {
  if (Failed()) return;
  // The first path after every path that starts with prefix: its last byte below 0xff, raised
  // by one. Without one (empty, or only 0xff bytes) there is nothing to bound the range by.
  std::string after(prefix);
  while (!after.empty() && static_cast<unsigned char>(after.back()) == 0xff)
    after.pop_back();
  if (after.empty()) return;
  after.back() = static_cast<char>(static_cast<unsigned char>(after.back()) + 1);
  try {
    auto snapshot = std::make_unique<Snapshot>();
    snapshot->prefix = prefix;
    std::lock_guard lock(m_db_mutex);
    m_snapshot.reset();
    if (!WriteQueuedLocked()) return;
    int rc = Exec(m_db, "BEGIN");
    if (rc == SQLITE_OK) rc = BindBytes(m_range, 1, prefix.data(), prefix.size());
    if (rc == SQLITE_OK) rc = BindBytes(m_range, 2, after.data(), after.size());
    bool kept = true;  // false: too many entries, or memory ran short
    while (rc == SQLITE_OK) {
      rc = sqlite3_step(m_range);
      if (rc != SQLITE_ROW) break;
      rc = SQLITE_OK;
      const std::string_view path = ColumnBytes(m_range, 12);
      if (!path.starts_with(prefix)) continue;  // `after` itself
      if (snapshot->entries.size() >= kPreloadEntries) {
        kept = false;
        break;
      }
      try {
        snapshot->entries.emplace(path, ReadStored(m_range));
      } catch (...) {
        kept = false;
        break;
      }
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    sqlite3_reset(m_range);
    sqlite3_clear_bindings(m_range);
    if (!CommitOrFail(rc, "reading digests ahead")) return;
    if (kept) m_snapshot = std::move(snapshot);
  } catch (...) {
    // Memory ran short before the reading began: the pass looks its files up in the file.
  }
}

void DigestCache::Queue(Pending record) {
  if (Failed() || !Settled(record.facts)) return;
  bool full = false;
  try {
    std::lock_guard lock(m_queue_mutex);
    m_records.push_back(std::move(record));
    full = m_records.size() >= m_options.batch_rows;
  } catch (...) {
    FailWith("out of memory while queueing digests");
    return;
  }
  if (!full) return;
  std::lock_guard lock(m_db_mutex);
  // Another thread may have written the batch while this one waited.
  bool still_full = false;
  {
    std::lock_guard queue_lock(m_queue_mutex);
    still_full = m_records.size() >= m_options.batch_rows;
  }
  if (still_full) WriteQueuedLocked();
}

void DigestCache::RecordPrefixKey(const CacheKey& key, const std::array<uint8_t, 16>& prefix_key) {
  if (Failed()) return;
  try {
    Pending record{std::string(key.path), key.facts, key.prefix_bytes, key.kind, prefix_key};
    if (key.kind == PrefixKeyKind::Md5WholeFile) {
      record.has_digest = true;
      record.digest = prefix_key;
    }
    Queue(std::move(record));
  } catch (...) {
    FailWith("out of memory while queueing digests");
  }
}

void DigestCache::RecordDigest(const CacheKey& key, const std::array<uint8_t, 16>& prefix_key,
                               const Md5Digest& digest) {
  if (Failed()) return;
  try {
    Queue(Pending{std::string(key.path), key.facts, key.prefix_bytes, key.kind, prefix_key, true,
                  digest});
  } catch (...) {
    FailWith("out of memory while queueing digests");
  }
}

bool DigestCache::WriteQueuedLocked() {
  if (Failed()) return false;
  std::vector<Pending> records;
  std::vector<std::string> seen;
  {
    std::lock_guard lock(m_queue_mutex);
    records.swap(m_records);
    seen.swap(m_seen_paths);
  }
  if (records.empty() && seen.empty()) return true;
  // In path order, the table's own order, so that neighbouring writes share pages. Records of
  // one path keep their order. A pass queues them in that order already.
  auto by_path = [](const Pending& a, const Pending& b) { return a.path < b.path; };
  if (!std::is_sorted(records.begin(), records.end(), by_path))
    std::stable_sort(records.begin(), records.end(), by_path);
  std::sort(seen.begin(), seen.end());
  const int64_t today = Today();
  auto write_record = [this, today](const Pending& r) {
    sqlite3_stmt* s = m_upsert;
    int rc = BindBytes(s, 1, r.path.data(), r.path.size());
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 2, Signed(r.facts.device));
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 3, Signed(r.facts.inode));
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 4, Signed(r.facts.bytes));
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 5, r.facts.modified.seconds);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 6, r.facts.modified.nanoseconds);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 7, r.facts.changed.seconds);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 8, r.facts.changed.nanoseconds);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 9, r.prefix_bytes);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 10, static_cast<int64_t>(r.kind));
    if (rc == SQLITE_OK) rc = BindBytes(s, 11, r.prefix_key.data(), r.prefix_key.size());
    if (rc == SQLITE_OK) {
      rc = r.has_digest ? BindBytes(s, 12, r.digest.data(), r.digest.size())
                        : sqlite3_bind_null(s, 12);
    }
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 13, today);
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  };
  auto mark_seen = [this, today](const std::string& path) {
    int rc = BindBytes(m_seen, 1, path.data(), path.size());
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(m_seen, 2, today);
    if (rc == SQLITE_OK) rc = sqlite3_step(m_seen);
    sqlite3_reset(m_seen);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  };
  // At most batch_rows rows per transaction: the WAL stays bounded, and another copy of the
  // program that writes too waits for one transaction, not for all of them. IMMEDIATE takes the
  // write lock at once, waiting through busy_timeout, instead of failing halfway when another
  // connection wrote since this one's read began.
  size_t next_record = 0, next_seen = 0;
  int rc = SQLITE_OK;
  while (rc == SQLITE_OK && (next_record < records.size() || next_seen < seen.size())) {
    rc = Exec(m_db, "BEGIN IMMEDIATE");
    size_t rows = 0;
    for (; rc == SQLITE_OK && rows < m_options.batch_rows && next_record < records.size(); ++rows)
      rc = write_record(records[next_record++]);
    for (; rc == SQLITE_OK && rows < m_options.batch_rows && next_seen < seen.size(); ++rows)
      rc = mark_seen(seen[next_seen++]);
    if (rc == SQLITE_OK) rc = Exec(m_db, "COMMIT");
  }
  sqlite3_clear_bindings(m_upsert);
  sqlite3_clear_bindings(m_seen);
  if (rc != SQLITE_OK) {
    Exec(m_db, "ROLLBACK");
    Fail(rc, "writing digests");
    return false;
  }
  return true;
}

bool DigestCache::Flush() {
  if (Failed()) return false;
  try {
    std::lock_guard lock(m_db_mutex);
    return WriteQueuedLocked();
  } catch (...) {
    FailWith("cannot write digests");
    return false;
  }
}

void DigestCache::DropUnseen(int days) {
  if (Failed() || days < 0) return;
  // Entries last seen on this day or before go. Once that is done for a day, nothing more can
  // have aged until the next: the cutoff is kept in the file, and here, so that the table is
  // looked through at most once a day.
  const int64_t cutoff = Today() - days;
  if (m_dropped_cutoff.load(std::memory_order_relaxed) >= cutoff) return;
  try {
    {
      std::lock_guard lock(m_db_mutex);
      if (Failed()) return;
      int rc = sqlite3_step(m_get_cutoff);
      const int64_t done = rc == SQLITE_ROW ? sqlite3_column_int64(m_get_cutoff, 0) : INT64_MIN;
      sqlite3_reset(m_get_cutoff);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        Fail(rc, "looking for old digests");
        return;
      }
      if (done >= cutoff) {
        m_dropped_cutoff.store(done, std::memory_order_relaxed);
        return;
      }
    }
    // Slice by slice in path order, each its own transaction, so that a lookup waits for one
    // slice at most; each slice goes on from where the last one ended.
    std::string from;
    for (;;) {
      std::lock_guard lock(m_db_mutex);
      if (Failed()) return;
      std::vector<std::string> old;
      int rc = BindBytes(m_old_paths, 1, from.data(), from.size());
      if (rc == SQLITE_OK) rc = sqlite3_bind_int64(m_old_paths, 2, cutoff);
      if (rc == SQLITE_OK) rc = sqlite3_bind_int(m_old_paths, 3, kDropSlice);
      while (rc == SQLITE_OK && (rc = sqlite3_step(m_old_paths)) == SQLITE_ROW) {
        old.emplace_back(ColumnBytes(m_old_paths, 0));
        rc = SQLITE_OK;
      }
      sqlite3_reset(m_old_paths);
      sqlite3_clear_bindings(m_old_paths);
      if (rc != SQLITE_DONE) {
        Fail(rc, "looking for old digests");
        return;
      }
      // A read first: on most days nothing is old enough, and a delete would take the write
      // lock (and wait for another copy's writes) for nothing.
      if (!old.empty()) {
        rc = Exec(m_db, "BEGIN IMMEDIATE");
        for (size_t i = 0; rc == SQLITE_OK && i < old.size(); ++i) {
          rc = BindBytes(m_drop, 1, old[i].data(), old[i].size());
          if (rc == SQLITE_OK) rc = sqlite3_step(m_drop);
          sqlite3_reset(m_drop);
          if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        sqlite3_clear_bindings(m_drop);
        if (!CommitOrFail(rc, "dropping old digests")) return;
      }
      if (old.size() < static_cast<size_t>(kDropSlice)) break;
      from = old.back();
      from.push_back('\0');  // the first path after the last one dropped
    }
    std::lock_guard lock(m_db_mutex);
    if (Failed()) return;
    // Kept only when the file is free this moment: another copy of the program writing keeps
    // this one from waiting; the table is then looked through again on the next pass.
    sqlite3_busy_timeout(m_db, 0);
    int rc = sqlite3_bind_int64(m_set_cutoff, 1, cutoff);
    if (rc == SQLITE_OK) rc = sqlite3_step(m_set_cutoff);
    sqlite3_reset(m_set_cutoff);
    sqlite3_busy_timeout(m_db, m_options.busy_timeout_ms);
    if (rc == SQLITE_DONE) m_dropped_cutoff.store(cutoff, std::memory_order_relaxed);
  } catch (...) {
    // Memory ran short: old entries stay until a later pass.
  }
}

int64_t DigestCache::EntryCount() {
  if (Failed()) return -1;
  std::lock_guard lock(m_db_mutex);
  int64_t count = 0;
  const int rc = QueryInt(m_db, "SELECT count(*) FROM digests", count);
  if (rc != SQLITE_OK) {
    Fail(rc, "counting digests");
    return -1;
  }
  return count;
}

}  // namespace quelvane
