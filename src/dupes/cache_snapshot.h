#pragma once
// The digest cache's entries under one folder, read into memory while a find walks that folder,
// so that the pass looks its files up without going to the file.
//
// Compact: the entries lie in one array (104 bytes each, the entry and where its path lies),
// their paths, less the folder's prefix that they all share, one after another in one byte
// string, and a hash index of 8-byte slots finds them (CachePathIndex). A million entries of
// 40-byte paths take some 160 MB, where a node-based map of strings takes well over twice
// that. A lookup hashes the path's bytes where they lie and allocates nothing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dupes/cache_entry.h"
#include "dupes/cache_path_index.h"

namespace quelvane {

class CacheSnapshot {
 public:
  // Takes entries whose paths start with `prefix`, in at most about max_bytes of memory.
  CacheSnapshot(std::string prefix, size_t max_bytes);

  const std::string& Prefix() const { return m_prefix; }
  bool Covers(std::string_view path) const { return path.starts_with(m_prefix); }

  // Adds the entry of a path that Covers; each path once. False, and nothing added, when the
  // snapshot would outgrow its bound. Throws std::bad_alloc.
  bool Add(std::string_view path, const CacheEntry& entry);
  // Makes the index, after the last Add and before the first Find. Throws std::bad_alloc.
  void Seal();

  // The entry of a path that Covers, or null.
  const CacheEntry* Find(std::string_view path) const;
  // The entry of each key's path, or null (also for a path it does not cover); found has one
  // place per key. The same as Find key by key, but with the memory each lookup touches (its
  // slot, entry and path, all at random places once the snapshot outgrows the processor's
  // caches) fetched several keys ahead, so that the waits overlap.
  void FindEach(std::span<const CacheKey> keys, std::span<const CacheEntry*> found) const;

  size_t size() const { return m_items.size(); }
  // The memory the entries take once their index is made (less the arrays' spare room).
  size_t MemoryBytes() const;

 private:
  struct Item {
    CacheEntry entry;
    uint32_t begin = 0;   // where the path's suffix starts in m_suffixes
    uint32_t length = 0;  // its bytes
  };

  std::string_view SuffixAt(uint32_t item) const {
    const Item& at = m_items[item];
    return std::string_view(m_suffixes.data() + at.begin, at.length);
  }
  const CacheEntry* FindSuffix(uint64_t hash, std::string_view suffix) const;
  // The memory of `entries` entries whose suffixes take `bytes`, their index made.
  static size_t MemoryFor(size_t entries, size_t bytes);

  std::string m_prefix;
  size_t m_max_bytes;
  std::vector<Item> m_items;
  std::string m_suffixes;  // each entry's path after the prefix, one after another
  CachePathIndex m_index;
};

}  // namespace quelvane
