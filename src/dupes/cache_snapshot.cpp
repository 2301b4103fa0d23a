/*
 * Holds cache entries under one prefix as fixed-size items in chunks, plus one string of path
 * suffixes that each item names by offset and length. AddSuffix checks its bounds before changing
 * anything and notes whether suffixes arrive in strictly rising byte order. Seal rebuilds both
 * arrays in that order only when they did not arrive in it. Each lookup goes through Locate, which
 * steps forward a few items from the cursor the previous key left and otherwise falls back to a
 * binary search.
 */
#include "dupes/cache_snapshot.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quelvane {
namespace {

// Items a key in path order is looked for past where the key before it was found, before a
// binary search takes over: entries of files that are gone, or that the search leaves out.
constexpr uint32_t kStepsAhead = 8;

// How a and b order as unsigned bytes, the shorter first when one begins the other.
int CompareBytes(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  // memcmp is skipped when either side is empty, since an empty view's data may be null.
  const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

CacheSnapshot::CacheSnapshot(std::string prefix, size_t max_bytes)
    : m_prefix(std::move(prefix)), m_max_bytes(max_bytes) {}

size_t CacheSnapshot::MemoryFor(size_t entries, size_t bytes) {
  return entries * sizeof(Item) + bytes;
}

size_t CacheSnapshot::MemoryBytes() const {
  return MemoryFor(m_size, m_suffixes.size());
}

bool CacheSnapshot::Add(std::string_view path, const CacheEntry& entry) {
  return AddSuffix(path.substr(m_prefix.size()), entry);
}

void CacheSnapshot::ForEach(
    const std::function<void(std::string_view, const CacheEntry&)>& visit) const {
  for (uint32_t i = 0; i < m_size; ++i)
    visit(SuffixAt(i), ItemAt(i).entry);
}

bool CacheSnapshot::AddSuffix(std::string_view suffix, const CacheEntry& entry) {
  // Counted as if the entry were already added, so a refused entry changes nothing.
  if (MemoryFor(m_size + 1, m_suffixes.size() + suffix.size()) > m_max_bytes) {
    return false;
  }
  // Offsets and lengths are 32 bits, and item numbers too.
  if (m_suffixes.size() + suffix.size() >= UINT32_MAX || m_size >= kNone) {
    return false;
  }
  // A count that is a multiple of kChunkItems (0, 4096, 8192, and so on) means the last chunk is
  // full or there is none. The new chunk reserves its whole room at once so it never reallocates,
  // and it is removed again if that reservation throws.
  if ((m_size & (kChunkItems - 1)) == 0) {
    m_chunks.emplace_back();
    try {
      m_chunks.back().reserve(kChunkItems);
    } catch (...) {
      m_chunks.pop_back();
      throw;
    }
  }
  // Strictly above the one before: an equal suffix also clears m_in_order, so Seal sorts.
  const bool in_order =
      m_size == 0 || CompareBytes(SuffixAt(static_cast<uint32_t>(m_size - 1)), suffix) < 0;
  std::vector<Item>& chunk = m_chunks.back();
  chunk.push_back(
      Item{entry, static_cast<uint32_t>(m_suffixes.size()), static_cast<uint32_t>(suffix.size())});
  // The item goes in before the suffix bytes so that a failed append can pop it. m_size grows only
  // after both have succeeded.
  try {
    m_suffixes.append(suffix);
  } catch (...) {
    chunk.pop_back();
    throw;
  }
  m_in_order = m_in_order && in_order;
  ++m_size;
  return true;
}

void CacheSnapshot::Seal() {
  if (m_in_order) return;
  // Added out of order: laid out again in path order.
  std::vector<uint32_t> order(m_size);
  for (uint32_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // The stable sort keeps entries with equal suffixes in the order they were added.
  std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
    return CompareBytes(SuffixAt(a), SuffixAt(b)) < 0;
  });
  std::vector<std::vector<Item>> chunks;
  std::string suffixes;
  suffixes.reserve(m_suffixes.size());
  // Items are copied into fresh chunks with begin pointing into the new suffix string. The members
  // are replaced only after the whole copy, so a throw leaves the snapshot as it was.
  for (size_t k = 0; k < order.size(); ++k) {
    if ((k & (kChunkItems - 1)) == 0) {
      chunks.emplace_back();
      chunks.back().reserve(kChunkItems);
    }
    Item item = ItemAt(order[k]);
    const std::string_view suffix = SuffixAt(order[k]);
    item.begin = static_cast<uint32_t>(suffixes.size());
    suffixes.append(suffix);
    chunks.back().push_back(item);
  }
  m_chunks = std::move(chunks);
  m_suffixes = std::move(suffixes);
  m_in_order = true;
}

int CacheSnapshot::Compare(std::string_view head, std::string_view tail, uint32_t item) const {
  const std::string_view suffix = SuffixAt(item);
  const size_t in_head = std::min(head.size(), suffix.size());
  const int c = in_head == 0 ? 0 : std::memcmp(head.data(), suffix.data(), in_head);
  if (c != 0) return c;
  if (head.size() > suffix.size()) return 1;  // the suffix ends inside head
  // Head has matched the start of the suffix, so the rest of the suffix is ordered against tail.
  return CompareBytes(tail, suffix.substr(head.size()));
}

uint32_t CacheSnapshot::LowerBound(std::string_view head, std::string_view tail) const {
  uint32_t low = 0, high = static_cast<uint32_t>(m_size);
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (Compare(head, tail, middle) > 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

uint32_t CacheSnapshot::Locate(std::string_view head, std::string_view tail,
                               uint32_t& cursor) const {
  const uint32_t size = static_cast<uint32_t>(m_size);
  bool placed = false;  // cursor is the first item not below the key
  // A cursor of size + 1 means there is no previous key, so the forward steps are skipped. A
  // cursor equal to size is usable only when an item before it exists.
  if (cursor < size || (cursor == size && size > 0)) {
    // The key before stood just before cursor: most keys come a little after it.
    const bool after_last = cursor == 0 || Compare(head, tail, cursor - 1) > 0;
    if (after_last) {
      // For example, a key found at 10 leaves cursor 11. A key equal to item 13 stops here at
      // cursor 13. A key above item 18 passes items 11 through 18, uses all eight steps, and falls
      // through to LowerBound.
      for (uint32_t steps = 0; steps < kStepsAhead; ++steps, ++cursor) {
        if (cursor == size || Compare(head, tail, cursor) <= 0) {
          placed = true;
          break;
        }
      }
    }
  }
  if (!placed) cursor = LowerBound(head, tail);
  if (cursor == size || Compare(head, tail, cursor) != 0) return kNone;
  // The cursor moves past the match, so the next key in path order starts just after it.
  return cursor++;
}

const CacheEntry* CacheSnapshot::Find(std::string_view path) const {
  if (!Covers(path)) return nullptr;
  // size + 1 lies past every valid cursor, so Locate goes straight to the binary search.
  uint32_t cursor = static_cast<uint32_t>(m_size) + 1;  // nowhere yet
  const uint32_t item = Locate({}, path.substr(m_prefix.size()), cursor);
  return item == kNone ? nullptr : &ItemAt(item).entry;
}

void CacheSnapshot::FindEach(std::span<const CacheKey> keys,
                             const std::function<void(size_t, const CacheEntry*)>& visit) const {
  FindEach(
      0, keys.size(), [&](size_t i) { return keys[i]; },
      [&](size_t i, const CacheKey&, const CacheEntry* entry) { visit(i, entry); });
}

void CacheSnapshot::FindEach(
    size_t first, size_t count, const KeyAt& key_at,
    const std::function<void(size_t, const CacheKey&, const CacheEntry*)>& visit) const {
  // One cursor is shared by all the keys, so each key in path order resumes from the match before
  // it.
  uint32_t cursor = static_cast<uint32_t>(m_size) + 1;  // nowhere yet
  for (size_t i = first; i < first + count; ++i) {
    const CacheKey key = key_at(i);
    const CacheEntry* entry = nullptr;
    if (Covers(key)) {
      const auto [head, tail] = PathAfter(key, m_prefix.size());
      const uint32_t item = Locate(head, tail, cursor);
      if (item != kNone) entry = &ItemAt(item).entry;
    }
    visit(i, key, entry);
  }
}

void CacheSnapshot::FindEach(std::span<const CacheKey> keys,
                             std::span<const CacheEntry*> found) const {
  FindEach(keys, [&](size_t key, const CacheEntry* entry) { found[key] = entry; });
}

}  // namespace quelvane
