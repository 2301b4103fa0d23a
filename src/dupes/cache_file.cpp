#include "dupes/cache_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "dupes/cache_entry.h"
#include "dupes/cache_entry_codec.h"
#include "dupes/cache_image.h"
#include "dupes/pass_outcome.h"
#include "platform/user_folders.h"

namespace quelvane {
namespace {

// Marks the file as this program's digest cache ("QVDC"), so that a --cache naming some other
// database is refused instead of written into.
constexpr int kApplicationId = 0x51564443;
constexpr int kSchemaVersion = 2;

constexpr const char* kMetaSchema =
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL)"
    " WITHOUT ROWID;";
// The entries are found by path only: an index by last-seen day would double the work of every
// write, and the old ones are looked for once a day.
constexpr const char* kEntriesSchema =
    "CREATE TABLE digests(path BLOB PRIMARY KEY NOT NULL, entry BLOB NOT NULL,"
    " seen_day INTEGER NOT NULL) WITHOUT ROWID;";

// One statement without results (or whose results do not matter), run to its end.
int Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// The first column of the first row of a statement as an integer (0 without a row).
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

// Creates the file with mode 0600 before SQLite does (SQLite would make it 0644, and gives its
// WAL and shared-memory files the mode of the database), or narrows the mode of an existing
// one. An existing file is never opened here: closing a descriptor drops every POSIX lock this
// process holds on the file, the locks of other connections to it included.
Failure PrepareFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Failure::System(errno, path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return Failure::Ok();
    }
    if (errno != EEXIST) return Failure::System(errno, path);
    // Made by another thread or program in the meantime.
    if (::stat(path.c_str(), &st) != 0) return Failure::System(errno, path);
  }
  if (!S_ISREG(st.st_mode)) return Failure::Of(FailureReason::NotRegular, path);
  if ((st.st_mode & 0777) != 0600) ::chmod(path.c_str(), 0600);  // another owner's file keeps it
  if (::access(path.c_str(), R_OK | W_OK) != 0) return Failure::System(errno, path);
  return Failure::Ok();
}

// A version-1 entry, its values a column each from `first` on: device, inode, bytes, mtime_s,
// mtime_ns, ctime_s, ctime_ns, prefix_bytes, key_kind, prefix_key, md5. Values that no key can
// carry (nanoseconds or a prefix length beyond 32 bits, a short key, ...) give an entry
// without its prefix key.
CacheEntry ReadVersion1Entry(sqlite3_stmt* stmt, int first) {
  CacheEntry entry;
  auto column = [&](int i) { return sqlite3_column_int64(stmt, first + i); };
  entry.device = static_cast<uint64_t>(column(0));
  entry.inode = static_cast<uint64_t>(column(1));
  entry.bytes = static_cast<uint64_t>(column(2));
  const int64_t mtime_ns = column(4), ctime_ns = column(6);
  const int64_t prefix_bytes = column(7), kind = column(8);
  const bool fits = mtime_ns >= 0 && mtime_ns <= UINT32_MAX && ctime_ns >= 0 &&
                    ctime_ns <= UINT32_MAX && prefix_bytes >= 0 && prefix_bytes <= UINT32_MAX &&
                    kind >= 0 && kind <= UINT8_MAX;
  entry.modified = {column(3), static_cast<uint32_t>(mtime_ns)};
  entry.changed = {column(5), static_cast<uint32_t>(ctime_ns)};
  entry.prefix_bytes = static_cast<uint32_t>(prefix_bytes);
  entry.kind = static_cast<PrefixKeyKind>(kind);
  if (fits && sqlite3_column_bytes(stmt, first + 9) == 16) {
    entry.has_prefix_key = true;
    std::memcpy(entry.prefix_key.data(), sqlite3_column_blob(stmt, first + 9), 16);
  }
  if (sqlite3_column_type(stmt, first + 10) == SQLITE_BLOB &&
      sqlite3_column_bytes(stmt, first + 10) == 16) {
    entry.has_digest = true;
    std::memcpy(entry.digest.data(), sqlite3_column_blob(stmt, first + 10), 16);
  }
  return entry;
}

// Rewrites the entries of a version-1 file as version 2 keeps them, in path order into a new
// table that then takes the old one's place, all in one transaction: another copy of the
// program sees the file before or after, never between. Entries that could answer no key are
// left behind. SQLITE_OK or the failure.
int UpgradeFromVersion1(sqlite3* db) {
  int rc = Exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return rc;
  // Another copy of the program may have done it in the meantime.
  int64_t version = 0;
  rc = QueryInt(db, "PRAGMA user_version", version);
  if (rc == SQLITE_OK && version == 1) {
    rc = Exec(db,
              "CREATE TABLE digests_2(path BLOB PRIMARY KEY NOT NULL, entry BLOB NOT NULL,"
              " seen_day INTEGER NOT NULL) WITHOUT ROWID");
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    if (rc == SQLITE_OK) {
      rc = sqlite3_prepare_v2(db,
                              "SELECT path, device, inode, bytes, mtime_s, mtime_ns, ctime_s,"
                              " ctime_ns, prefix_bytes, key_kind, prefix_key, md5, seen_day"
                              " FROM digests ORDER BY path",
                              -1, &read, nullptr);
    }
    if (rc == SQLITE_OK) {
      rc = sqlite3_prepare_v2(db, "INSERT INTO digests_2(path, entry, seen_day) VALUES(?1, ?2, ?3)",
                              -1, &write, nullptr);
    }
    while (rc == SQLITE_OK && (rc = sqlite3_step(read)) == SQLITE_ROW) {
      rc = SQLITE_OK;
      const CacheEntry entry = ReadVersion1Entry(read, 1);
      if (!entry.has_prefix_key) continue;
      const EncodedEntry encoded = EncodeEntry(entry);
      // The path is bound as the column gives it: a blob stays a blob.
      rc = sqlite3_bind_value(write, 1, sqlite3_column_value(read, 0));
      if (rc == SQLITE_OK) {
        rc = sqlite3_bind_blob(write, 2, encoded.bytes.data(), static_cast<int>(encoded.size),
                               SQLITE_STATIC);
      }
      if (rc == SQLITE_OK) rc = sqlite3_bind_int64(write, 3, sqlite3_column_int64(read, 12));
      if (rc == SQLITE_OK) rc = sqlite3_step(write);
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
      sqlite3_reset(write);
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    // Dropping the old table drops its indexes too (an early file had one by last-seen day);
    // an early file had no meta table.
    if (rc == SQLITE_OK) {
      rc = Exec(db, (std::string("DROP TABLE digests; ALTER TABLE digests_2 RENAME TO digests;") +
                     kMetaSchema + "PRAGMA user_version=" + std::to_string(kSchemaVersion))
                        .c_str());
    }
  }
  if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
  if (rc != SQLITE_OK) Exec(db, "ROLLBACK");
  return rc;
}

// Journal mode, durability and the schema of a freshly opened connection. Ok, or what makes
// the file unusable; a damaged file gives EUCLEAN.
Failure SetUpConnection(sqlite3* db, const std::string& path, int busy_timeout_ms) {
  sqlite3_busy_timeout(db, busy_timeout_ms);
  auto fault = [&](int rc) {
    return Failure::System(CacheErrno(rc, sqlite3_system_errno(db)), path);
  };
  // Reads the header first: a file that is not a database shows here.
  int64_t app_id = 0, version = 0, tables = 0;
  int rc = QueryInt(db, "PRAGMA application_id", app_id);
  if (rc != SQLITE_OK) return fault(rc);
  if (sqlite3_db_readonly(db, "main") == 1) return Failure::System(EROFS, path);
  rc = QueryInt(db, "SELECT count(*) FROM sqlite_schema", tables);
  if (rc == SQLITE_OK) rc = QueryInt(db, "PRAGMA user_version", version);
  if (rc != SQLITE_OK) return fault(rc);
  const bool empty = app_id == 0 && version == 0 && tables == 0;
  // Another program's database, or a cache of a later version: a file that is not this
  // cache's is in the way, and is left as it is.
  if (!empty && (app_id != kApplicationId || (version != 1 && version != kSchemaVersion))) {
    return Failure::System(EEXIST, path);
  }
  // Readers never wait for a writer in WAL mode; two running copies share the file.
  rc = Exec(db, "PRAGMA journal_mode=WAL");
  if (rc == SQLITE_OK) rc = Exec(db, "PRAGMA synchronous=NORMAL");
  if (rc == SQLITE_OK) {
    rc = Exec(db, ("PRAGMA cache_size=-" + std::to_string(kCachePagesKiB)).c_str());
  }
  if (rc != SQLITE_OK) return fault(rc);
  if (!empty) {
    if (version == 1) rc = UpgradeFromVersion1(db);
    if (rc != SQLITE_OK) return fault(rc);
    return Failure::Ok();
  }
  rc = Exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return fault(rc);
  // Another copy of the program may have created it in the meantime.
  rc = QueryInt(db, "SELECT count(*) FROM sqlite_schema", tables);
  if (rc == SQLITE_OK && tables == 0) {
    const std::string create = std::string(kEntriesSchema) + kMetaSchema +
                               "PRAGMA application_id=" + std::to_string(kApplicationId) +
                               ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
    rc = Exec(db, create.c_str());
  }
  if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
  if (rc != SQLITE_OK) {
    const Failure failure = fault(rc);
    Exec(db, "ROLLBACK");
    return failure;
  }
  return Failure::Ok();
}

bool IsDamage(const Failure& failure) {
  return failure.reason == FailureReason::System && failure.error == EUCLEAN;
}

}  // namespace

int CacheErrno(int code, int system) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return EBUSY;
    case SQLITE_NOMEM:
      return ENOMEM;
    case SQLITE_READONLY:
      return system != 0 ? system : EROFS;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return EACCES;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return EUCLEAN;  // the file's structure is damaged
    case SQLITE_FULL:
      return system != 0 ? system : ENOSPC;
    case SQLITE_TOOBIG:
      return EFBIG;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
      return system != 0 ? system : EIO;
    default:
      return EIO;
  }
}

bool IsCacheDamage(int code) {
  code &= 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

bool MoveCacheAside(const std::string& path) {
  const std::string aside = path + ".corrupt";
  if (::rename(path.c_str(), aside.c_str()) != 0) return false;
  ::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
  ::unlink((path + "-shm").c_str());
  // The copy of its entries and the last pass's outcome go with it: a new file would never
  // match them.
  ::unlink(CacheImagePath(path).c_str());
  ::unlink(PassOutcomePath(path).c_str());
  return true;
}

sqlite3* OpenCacheFile(const std::string& path, int busy_timeout_ms, Failure* failure) {
  auto fail = [&](Failure f) -> sqlite3* {
    if (failure != nullptr) *failure = std::move(f);
    return nullptr;
  };
  if (path.empty()) return fail(Failure::System(ENOENT));  // no home folder to keep it in
  if (Failure made = MakeParentFolders(path); !made.ok()) return fail(std::move(made));
  // A second round only after a damaged file was moved aside.
  for (int round = 0; round < 2; ++round) {
    if (Failure prepared = PrepareFile(path); !prepared.ok()) return fail(std::move(prepared));
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      Failure opened =
          Failure::System(CacheErrno(rc, db != nullptr ? sqlite3_system_errno(db) : 0), path);
      sqlite3_close(db);
      return fail(std::move(opened));
    }
    Failure setup = SetUpConnection(db, path, busy_timeout_ms);
    if (setup.ok()) return db;
    sqlite3_close(db);
    if (IsDamage(setup) && round == 0) {
      if (MoveCacheAside(path)) continue;
      return fail(Failure::System(errno, path));
    }
    return fail(std::move(setup));
  }
  return fail(Failure::System(EUCLEAN, path));  // damaged again after a fresh start
}

}  // namespace quelvane
