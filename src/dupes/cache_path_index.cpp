#include "dupes/cache_path_index.h"

#include <xxhash.h>

#include <new>
#include <string>

namespace quelvane {

namespace {

uint64_t HashSplit(std::string_view folder, std::string_view leaf) {
  return XXH3_64bits_withSeed(leaf.data(), leaf.size(), XXH3_64bits(folder.data(), folder.size()));
}

}  // namespace

uint64_t CachePathIndex::Hash(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return HashSplit({}, path);
  return HashSplit(path.substr(0, slash + 1), path.substr(slash + 1));
}

uint64_t CachePathIndex::Hash(std::string_view head, std::string_view tail) {
  if (head.empty()) return Hash(tail);
  // The usual case: a folder with its slash, and a last part.
  if (head.back() == '/' && tail.find('/') == std::string_view::npos) return HashSplit(head, tail);
  thread_local std::string joined;
  joined.assign(head);
  joined.append(tail);
  return Hash(joined);
}

void CachePathIndex::Reset(size_t items) {
  if (items > kMaxItems) throw std::bad_alloc();
  const size_t slots = SlotsFor(items);
  m_slots.assign(slots, 0);
  m_mask = slots - 1;
}

}  // namespace quelvane
