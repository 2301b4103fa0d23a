#pragma once
// The digest cache's file on disk, up to the point where it can be used: its folders and mode,
// a damaged file moved aside, the schema made for a new file and brought up to date for one an
// earlier version wrote, a file that is not this cache's (another program's database, a later
// version's cache) refused and left as it is.
//
// The schema (version 2):
//   digests(path BLOB PRIMARY KEY, entry BLOB, seen_day INTEGER) WITHOUT ROWID
//     path: the file's path bytes; the table is a B-tree in path order, so the entries under a
//     folder are one range of it. entry: cache_entry_codec.h. seen_day: the day (since
//     1970-01-01, UTC) a pass last used or wrote the entry.
//   meta(name TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID
//     "drop_cutoff": the last day whose unseen entries were dropped.
// Version 1 kept an entry's values a column each; it is rewritten to version 2 on open.
#include <string>

#include "platform/failure.h"

struct sqlite3;

namespace quelvane {

// SQLite's page cache of a connection, in KiB: 32 MiB while a pass looks up and writes entries
// all over a file of some 150 bytes per entry (SQLite's default is 2 MiB), and 1 MiB while a
// range of the table is read through once, which needs no page twice: a large cache would only
// take fresh memory for every page read.
inline constexpr int kCachePagesKiB = 32768;
inline constexpr int kScanPagesKiB = 1024;

// Opens or creates the cache file: missing folders are made with mode 0700, the file gets mode
// 0600 (it holds paths), WAL journal. A file that is not a database or is damaged is renamed to
// path + ".corrupt" (replacing an earlier one) and a new one is made. Null when the file cannot
// be used, with what went wrong in *failure.
sqlite3* OpenCacheFile(const std::string& path, int busy_timeout_ms, Failure* failure);

// The errno an SQLite result code stands for. `system` is the errno of the system call SQLite
// failed in, 0 when not known.
int CacheErrno(int code, int system);

// True for the result codes of a damaged file.
bool IsCacheDamage(int code);

// Renames a damaged cache file and its journal out of the way; the next open starts afresh.
bool MoveCacheAside(const std::string& path);

}  // namespace quelvane
