#pragma once
// The digest cache's entries under one folder, read into memory while a find walks that folder,
// so that the pass looks its files up without going to the file.
//
// Compact: the entries lie in arrays of fixed length (104 bytes each, the entry and where its
// path lies; an array once full is never moved or copied, so that reading the entries in
// touches each page once), and their paths, less the folder's prefix that they all share, one
// after another in one byte string. A million entries of 40-byte paths take some 150 MB, where
// a node-based map of strings takes well over twice that.
//
// The entries are kept in path order (the order the file gives them in; any other order is put
// right once), and a lookup compares paths where they lie and allocates nothing. Keys that come
// in path order, as a walk finds its files, are each found with a comparison or two from where
// the key before was found; any other key by a binary search.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dupes/cache_entry.h"

namespace quelvane {

class CacheSnapshot {
 public:
  // Takes entries whose paths start with `prefix`, in at most about max_bytes of memory.
  CacheSnapshot(std::string prefix, size_t max_bytes);

  const std::string& Prefix() const { return m_prefix; }
  bool Covers(std::string_view path) const { return path.starts_with(m_prefix); }
  bool Covers(const CacheKey& key) const { return PathStartsWith(key, m_prefix); }

  // Adds the entry of a path that Covers; each path once. False, and nothing added, when the
  // snapshot would outgrow its bound. Throws std::bad_alloc.
  bool Add(std::string_view path, const CacheEntry& entry);
  // Room for suffixes of `bytes` in all, for a caller that knows it before the first Add.
  void ReserveSuffixes(size_t bytes) { m_suffixes.reserve(bytes); }
  // The same, for an entry whose path is the prefix followed by `suffix`.
  bool AddSuffix(std::string_view suffix, const CacheEntry& entry);
  // Puts the entries in path order when they were not added in it, after the last Add and
  // before the first Find. Throws std::bad_alloc.
  void Seal();

  // The entry of a path that Covers, or null.
  const CacheEntry* Find(std::string_view path) const;
  // Calls visit(i, entry) for each key in order, with the entry of its path, or null (also for
  // a path it does not cover). The same as Find key by key; keys in path order are found from
  // where the key before them was.
  void FindEach(std::span<const CacheKey> keys,
                const std::function<void(size_t, const CacheEntry*)>& visit) const;
  // The same, the entries into found (one place per key).
  void FindEach(std::span<const CacheKey> keys, std::span<const CacheEntry*> found) const;
  // The same for keys key_at(first) .. key_at(first + count - 1), each made once, as the lookup
  // gets to it: visit(i, key, entry).
  using KeyAt = std::function<CacheKey(size_t)>;
  void FindEach(size_t first, size_t count, const KeyAt& key_at,
                const std::function<void(size_t, const CacheKey&, const CacheEntry*)>& visit) const;

  // Calls visit(suffix, entry) for each entry in path order, the suffix being its path after
  // the prefix. After Seal.
  void ForEach(const std::function<void(std::string_view, const CacheEntry&)>& visit) const;

  size_t size() const { return m_size; }
  // The memory the entries take once their index is made (less the arrays' spare room).
  size_t MemoryBytes() const;

 private:
  struct Item {
    CacheEntry entry;
    uint32_t begin = 0;   // where the path's suffix starts in m_suffixes
    uint32_t length = 0;  // its bytes
  };

  // Items per array: some 420 KB, so that a small folder's entries take little more than
  // their own room.
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr size_t kChunkBits = 12;
  static constexpr size_t kChunkItems = size_t{1} << kChunkBits;

  const Item& ItemAt(uint32_t item) const {
    return m_chunks[item >> kChunkBits][item & (kChunkItems - 1)];
  }
  std::string_view SuffixAt(uint32_t item) const {
    const Item& at = ItemAt(item);
    return std::string_view(m_suffixes.data() + at.begin, at.length);
  }
  // How head + tail (a path after the prefix, in two pieces) orders against item's suffix:
  // negative, zero or positive, byte by byte as unsigned values.
  int Compare(std::string_view head, std::string_view tail, uint32_t item) const;
  // The first item whose suffix is not below head + tail (m_size when there is none).
  uint32_t LowerBound(std::string_view head, std::string_view tail) const;
  // The item whose suffix is head + tail, found from `cursor` (where the last key was found, or
  // m_size) when the key comes soon after it, else by LowerBound; `cursor` then stands after
  // it, or where it would have been. kNone when there is none.
  uint32_t Locate(std::string_view head, std::string_view tail, uint32_t& cursor) const;
  // The memory of `entries` entries whose suffixes take `bytes`, their index made.
  static size_t MemoryFor(size_t entries, size_t bytes);

  std::string m_prefix;
  size_t m_max_bytes;
  std::vector<std::vector<Item>> m_chunks;  // each with room for kChunkItems from the start
  size_t m_size = 0;
  std::string m_suffixes;  // each entry's path after the prefix, one after another
  bool m_in_order = true;  // every suffix added so far above the one before it
};

}  // namespace quelvane
