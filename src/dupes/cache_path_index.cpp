/*
 * Hashes paths with XXH3-64 and empties the slot array, sized by SlotsFor.
 */
#include "dupes/cache_path_index.h"

#include <xxhash.h>

#include <new>

namespace quelvane {

uint64_t CachePathIndex::Hash(std::string_view path) {
  return XXH3_64bits(path.data(), path.size());
}

void CachePathIndex::Reset(size_t items) {
  if (items > kMaxItems) throw std::bad_alloc();
  const size_t slots = SlotsFor(items);
  m_slots.assign(slots, 0);
  // The slot count is a power of two, so hash & m_mask picks a slot.
  m_mask = slots - 1;
}

}  // namespace quelvane
