#pragma once
// A hash index from paths to item numbers, for the digest cache's lookups of many keys: open
// addressing with linear probing over one array of 8-byte slots, each holding the item number
// and the upper half of its path's 64-bit hash. A probe compares paths only where that half
// matches, so a lookup touches the slot array and, nearly always, one path; nothing is
// allocated per item or per lookup. The paths themselves stay with the owner, who answers
// "is item i's path this one?".
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quelvane {

class CachePathIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  // The most items one index holds (item numbers are 32 bits, one value is kNone).
  static constexpr size_t kMaxItems = UINT32_MAX - 1;

  // A path's hash.
  static uint64_t Hash(std::string_view path);

  // The slots an index for `items` items has: a power of two, more than 4/3 of the items, so
  // that at most three quarters are in use and probes stay short.
  static size_t SlotsFor(size_t items) {
    return std::max<size_t>(16, std::bit_ceil(items + items / 3 + 1));
  }

  // Makes an empty index with room for `items` items. Throws std::bad_alloc.
  void Reset(size_t items);

  // The item whose path is the one looked for, or kNone. same(item) says whether item's path
  // is the one looked for.
  template <class Same>
  uint32_t Find(uint64_t hash, Same&& same) const {
    if (m_slots.empty()) return kNone;
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
      const uint64_t slot = m_slots[at];
      if (slot == 0) return kNone;
      const uint32_t item = static_cast<uint32_t>(slot) - 1;
      if (static_cast<uint32_t>(slot >> 32) == tag && same(item)) return item;
    }
  }

  // Asks the processor to fetch the slot a lookup of hash starts at, ahead of the lookup.
  void Prefetch(uint64_t hash) const {
    if (!m_slots.empty()) __builtin_prefetch(&m_slots[hash & m_mask]);
  }
  // The first item on hash's probe sequence whose hash agrees in its upper half, or kNone: the
  // item Find most likely compares, for fetching its path ahead.
  uint32_t Candidate(uint64_t hash) const {
    if (m_slots.empty()) return kNone;
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
      const uint64_t slot = m_slots[at];
      if (slot == 0) return kNone;
      if (static_cast<uint32_t>(slot >> 32) == tag) return static_cast<uint32_t>(slot) - 1;
    }
  }

  // Adds item under hash unless an item with the same path is there already: returns that
  // item, else kNone (item was added). Never more items than Reset made room for.
  template <class Same>
  uint32_t Insert(uint64_t hash, uint32_t item, Same&& same) {
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
      const uint64_t slot = m_slots[at];
      if (slot == 0) {
        m_slots[at] = (static_cast<uint64_t>(tag) << 32) | (static_cast<uint64_t>(item) + 1);
        return kNone;
      }
      const uint32_t other = static_cast<uint32_t>(slot) - 1;
      if (static_cast<uint32_t>(slot >> 32) == tag && same(other)) return other;
    }
  }

 private:
  std::vector<uint64_t> m_slots;  // 0: empty; else tag << 32 | (item + 1)
  size_t m_mask = 0;
};

}  // namespace quelvane
