#pragma once
// What the digest cache is asked (a key: a path and the facts the file system reports about the
// file now) and what it answers, and one entry as the cache keeps it. Shared by the cache's
// parts: the file, the entries read ahead into memory and the queue of records.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "dupes/file_hashing.h"
#include "dupes/md5_hasher.h"
#include "platform/file_facts.h"

namespace quelvane {

// What must all match for a cached entry to be used: anything else is a miss, and the entry is
// replaced on the next record of that path.
struct CacheKey {
  // The file's path bytes (may be non-UTF-8) are folder + path: a caller that has the path in
  // two pieces (a folder kept once for many files, and a name) need not join them. With the
  // whole path in `path`, `folder` stays empty.
  std::string_view path;
  FileFacts facts;        // device, inode, bytes, modified, changed (the birth time is not kept)
  uint32_t prefix_bytes = 0;  // the pass's prefix length
  PrefixKeyKind kind{};       // the prefix key's algorithm
  std::string_view folder{};  // the first piece of the path, or empty (see above)
};

// The key's whole path.
inline size_t PathSize(const CacheKey& key) { return key.folder.size() + key.path.size(); }
inline std::string WholePath(const CacheKey& key) {
  std::string whole;
  whole.reserve(PathSize(key));
  whole.append(key.folder);
  whole.append(key.path);
  return whole;
}
inline bool PathStartsWith(const CacheKey& key, std::string_view prefix) {
  if (key.folder.size() >= prefix.size()) return key.folder.starts_with(prefix);
  return prefix.starts_with(key.folder) && key.path.starts_with(prefix.substr(key.folder.size()));
}
// The key's path less its first `skip` bytes (at most its length), in two pieces.
inline std::pair<std::string_view, std::string_view> PathAfter(const CacheKey& key, size_t skip) {
  if (skip <= key.folder.size()) return {key.folder.substr(skip), key.path};
  return {std::string_view(), key.path.substr(std::min(key.path.size(), skip - key.folder.size()))};
}

struct CachedDigests {
  bool has_prefix_key = false;
  std::array<uint8_t, 16> prefix_key{};
  bool has_digest = false;
  Md5Digest digest{};
};

// One entry without its path. Values the file holds that no key can carry (a negative byte
// count, a prefix length beyond 32 bits, ...) leave has_prefix_key false: such an entry never
// answers a key. 96 bytes: a million of them read ahead take 96 MB.
struct CacheEntry {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t bytes = 0;
  FileTime modified;
  FileTime changed;
  uint32_t prefix_bytes = 0;
  int32_t seen_day = 0;  // days since 1970-01-01 (UTC) of the last pass that used or wrote it
  PrefixKeyKind kind{};
  bool has_prefix_key = false;
  bool has_digest = false;
  std::array<uint8_t, 16> prefix_key{};
  Md5Digest digest{};
};

// True when the entry describes the file the key describes, as the key's pass hashes it.
inline bool EntryAnswers(const CacheEntry& entry, const CacheKey& key) {
  const FileFacts& f = key.facts;
  return entry.has_prefix_key && entry.device == f.device && entry.inode == f.inode &&
         entry.bytes == f.bytes && entry.modified == f.modified && entry.changed == f.changed &&
         entry.prefix_bytes == key.prefix_bytes && entry.kind == key.kind;
}

// What an entry that answers a key gives the pass.
inline CachedDigests DigestsOf(const CacheEntry& entry) {
  CachedDigests hit;
  hit.has_prefix_key = true;
  hit.prefix_key = entry.prefix_key;
  hit.has_digest = entry.has_digest;
  if (entry.has_digest) hit.digest = entry.digest;
  return hit;
}

}  // namespace quelvane
