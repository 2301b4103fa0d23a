#include "dupes/cache_snapshot.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

namespace quelvane {
namespace {

// Keys between one step of a lookup and the next in FindEach: enough for the memory fetched in
// one step to arrive before the next step needs it.
constexpr size_t kAhead = 8;

}  // namespace

CacheSnapshot::CacheSnapshot(std::string prefix, size_t max_bytes)
    : m_prefix(std::move(prefix)), m_max_bytes(max_bytes) {}

size_t CacheSnapshot::MemoryFor(size_t entries, size_t bytes) {
  return entries * sizeof(Item) + bytes + CachePathIndex::SlotsFor(entries) * sizeof(uint64_t);
}

size_t CacheSnapshot::MemoryBytes() const {
  return MemoryFor(m_size, m_suffixes.size());
}

bool CacheSnapshot::Add(std::string_view path, const CacheEntry& entry) {
  const std::string_view suffix = path.substr(m_prefix.size());
  if (MemoryFor(m_size + 1, m_suffixes.size() + suffix.size()) > m_max_bytes) {
    return false;
  }
  // Offsets and lengths are 32 bits, and item numbers too.
  if (m_suffixes.size() + suffix.size() >= UINT32_MAX || m_size >= CachePathIndex::kMaxItems) {
    return false;
  }
  if ((m_size & (kChunkItems - 1)) == 0) {
    m_chunks.emplace_back();
    try {
      m_chunks.back().reserve(kChunkItems);
    } catch (...) {
      m_chunks.pop_back();
      throw;
    }
  }
  std::vector<Item>& chunk = m_chunks.back();
  chunk.push_back(
      Item{entry, static_cast<uint32_t>(m_suffixes.size()), static_cast<uint32_t>(suffix.size())});
  try {
    m_suffixes.append(suffix);
  } catch (...) {
    chunk.pop_back();
    throw;
  }
  ++m_size;
  return true;
}

void CacheSnapshot::Seal() {
  m_index.Reset(m_size);
  // A block of hashes first, reading the paths one after another; then each item of the block
  // goes in with the slot it starts at fetched some items ahead, as the slots lie at random.
  constexpr uint32_t kBlock = 4096, kAhead = 16;
  std::array<uint64_t, kBlock> hashes;
  for (uint32_t first = 0; first < m_size; first += kBlock) {
    const uint32_t count = std::min<uint32_t>(kBlock, static_cast<uint32_t>(m_size) - first);
    for (uint32_t k = 0; k < count; ++k)
      hashes[k] = CachePathIndex::Hash(SuffixAt(first + k));
    for (uint32_t k = 0; k < count; ++k) {
      if (k + kAhead < count) m_index.Prefetch(hashes[k + kAhead]);
      // The file's paths are unique, so no equal one is found; paths are compared only where
      // the upper halves of two hashes agree.
      const std::string_view suffix = SuffixAt(first + k);
      m_index.Insert(hashes[k], first + k,
                     [&](uint32_t other) { return SuffixAt(other) == suffix; });
    }
  }
}

const CacheEntry* CacheSnapshot::FindSuffix(uint64_t hash, std::string_view head,
                                            std::string_view tail) const {
  const uint32_t item = m_index.Find(hash, [&](uint32_t other) {
    const std::string_view suffix = SuffixAt(other);
    return suffix.size() == head.size() + tail.size() && suffix.starts_with(head) &&
           suffix.substr(head.size()) == tail;
  });
  return item == CachePathIndex::kNone ? nullptr : &ItemAt(item).entry;
}

const CacheEntry* CacheSnapshot::Find(std::string_view path) const {
  const std::string_view suffix = path.substr(m_prefix.size());
  return FindSuffix(CachePathIndex::Hash(suffix), {}, suffix);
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
  // Each key passes four steps, kAhead keys apart, each fetching what the next one reads: its
  // path's bytes; its hash's slot; the item the slot names; that item's path. kAhead keys
  // after the last step it is looked up, everything it touches at hand, and handed over.
  struct Step {
    CacheKey key;
    bool covered = false;
    uint64_t hash = 0;
    std::string_view head, tail;  // the path after the prefix, in the key's two pieces
    uint32_t candidate = CachePathIndex::kNone;
  };
  std::array<Step, 5 * kAhead> steps{};
  auto at = [&](size_t key) -> Step& { return steps[key % steps.size()]; };
  // The key `behind` steps behind the newest, when there is one.
  auto key_behind = [&](size_t i, size_t behind, size_t& key) {
    if (i < behind || i - behind >= count) return false;
    key = i - behind;
    return true;
  };
  for (size_t i = 0; i < count + 4 * kAhead; ++i) {
    size_t key = 0;
    if (key_behind(i, 0, key)) {
      Step& s = at(key);
      s.key = key_at(first + key);
      __builtin_prefetch(s.key.folder.data());
      __builtin_prefetch(s.key.path.data());
    }
    if (key_behind(i, kAhead, key)) {
      Step& s = at(key);
      s.covered = Covers(s.key);
      s.candidate = CachePathIndex::kNone;
      if (s.covered) {
        std::tie(s.head, s.tail) = PathAfter(s.key, m_prefix.size());
        s.hash = CachePathIndex::Hash(s.head, s.tail);
        m_index.Prefetch(s.hash);
      }
    }
    if (key_behind(i, 2 * kAhead, key)) {
      Step& s = at(key);
      if (s.covered) s.candidate = m_index.Candidate(s.hash);
      if (s.candidate != CachePathIndex::kNone) {
        const char* item = reinterpret_cast<const char*>(&ItemAt(s.candidate));
        __builtin_prefetch(item);
        __builtin_prefetch(item + sizeof(Item) / 2);
        __builtin_prefetch(item + sizeof(Item) - 1);
      }
    }
    if (key_behind(i, 3 * kAhead, key)) {
      const Step& s = at(key);
      if (s.candidate != CachePathIndex::kNone) {
        __builtin_prefetch(m_suffixes.data() + ItemAt(s.candidate).begin);
      }
    }
    if (key_behind(i, 4 * kAhead, key)) {
      const Step& s = at(key);
      visit(first + key, s.key, s.covered ? FindSuffix(s.hash, s.head, s.tail) : nullptr);
    }
  }
}

void CacheSnapshot::FindEach(std::span<const CacheKey> keys,
                             std::span<const CacheEntry*> found) const {
  FindEach(keys, [&](size_t key, const CacheEntry* entry) { found[key] = entry; });
}

}  // namespace quelvane
