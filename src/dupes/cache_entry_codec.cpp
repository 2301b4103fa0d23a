/*
 * Converts a CacheEntry to a fixed layout of least-significant-first numbers and back. The entry's
 * facts, prefix length, kind and prefix key come first, and the digest is appended only when
 * present. The blob's length alone tells whether a digest follows.
 */
#include "dupes/cache_entry_codec.h"

#include <bit>
#include <cstring>

namespace quelvane {
namespace {

// Numbers are kept least significant byte first: on such a processor, one copy.
void Put(uint8_t* at, uint64_t value, size_t bytes) {
  // On a little-endian processor, the first `bytes` bytes of the value in memory are already its
  // lowest bytes.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &value, bytes);
  } else {
    for (size_t i = 0; i < bytes; ++i)
      at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Only the low `bytes` bytes are filled and the rest stay zero: for example, 4 bytes 01 00 00 00
// give 1.
uint64_t Get(const uint8_t* at, size_t bytes) {
  uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, at, bytes);
  } else {
    for (size_t i = 0; i < bytes; ++i)
      value |= static_cast<uint64_t>(at[i]) << (8 * i);
  }
  return value;
}

}  // namespace

EncodedEntry EncodeEntry(const CacheEntry& entry) {
  EncodedEntry out;
  uint8_t* b = out.bytes.data();
  Put(b + 0, entry.device, 8);
  Put(b + 8, entry.inode, 8);
  Put(b + 16, entry.bytes, 8);
  // The signed seconds are stored as their unsigned bits, and DecodeEntry casts them back, so
  // negative times survive.
  Put(b + 24, static_cast<uint64_t>(entry.modified.seconds), 8);
  Put(b + 32, entry.modified.nanoseconds, 4);
  Put(b + 36, static_cast<uint64_t>(entry.changed.seconds), 8);
  Put(b + 44, entry.changed.nanoseconds, 4);
  Put(b + 48, entry.prefix_bytes, 4);
  b[52] = static_cast<uint8_t>(entry.kind);
  std::memcpy(b + 53, entry.prefix_key.data(), 16);
  out.size = kEntryDescribedBytes;
  if (entry.has_digest) {
    std::memcpy(b + kEntryDescribedBytes, entry.digest.data(), 16);
    out.size = kEntryBytes;
  }
  return out;
}

CacheEntry DecodeEntry(std::string_view blob) {
  CacheEntry entry;
  // A blob of any other length yields a default entry whose has_prefix_key is false, so it never
  // answers a key.
  if (blob.size() != kEntryDescribedBytes && blob.size() != kEntryBytes) return entry;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(blob.data());
  entry.device = Get(b + 0, 8);
  entry.inode = Get(b + 8, 8);
  entry.bytes = Get(b + 16, 8);
  entry.modified = {static_cast<int64_t>(Get(b + 24, 8)), static_cast<uint32_t>(Get(b + 32, 4))};
  entry.changed = {static_cast<int64_t>(Get(b + 36, 8)), static_cast<uint32_t>(Get(b + 44, 4))};
  entry.prefix_bytes = static_cast<uint32_t>(Get(b + 48, 4));
  entry.kind = static_cast<PrefixKeyKind>(b[52]);
  std::memcpy(entry.prefix_key.data(), b + 53, 16);
  // seen_day is not part of the encoding and stays 0 after decoding.
  entry.has_prefix_key = true;
  if (blob.size() == kEntryBytes) {
    entry.has_digest = true;
    std::memcpy(entry.digest.data(), b + kEntryDescribedBytes, 16);
  }
  return entry;
}

}  // namespace quelvane
