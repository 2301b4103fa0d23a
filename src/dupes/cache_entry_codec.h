#pragma once
// How an entry lies in the cache file: one blob of fixed layout per entry, beside its path and
// its last-seen day. One column read per entry instead of a dozen: reading the entries under a
// folder ahead of a pass costs SQLite a fraction of what a column per value costs, and a
// record binds three values instead of thirteen.
//
// The layout, by byte offset, numbers little-endian whatever the machine:
//    0 device u64            8 inode u64               16 byte count u64
//   24 modified seconds i64  32 modified nanoseconds u32
//   36 changed seconds i64   44 changed nanoseconds u32
//   48 prefix length u32     52 key kind u8            53 prefix key, 16 bytes
//   69 MD5, 16 bytes, only in an entry that has one
// The first 69 bytes are what the entry describes: the file and the key its pass asked for.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dupes/cache_entry.h"

namespace quelvane {

inline constexpr size_t kEntryDescribedBytes = 69;
inline constexpr size_t kEntryBytes = kEntryDescribedBytes + 16;

struct EncodedEntry {
  std::array<uint8_t, kEntryBytes> bytes{};
  size_t size = 0;  // kEntryDescribedBytes, or kEntryBytes with the MD5
};

// The blob of an entry that has its prefix key (the last-seen day is not in it).
EncodedEntry EncodeEntry(const CacheEntry& entry);

// The entry a blob holds, without its last-seen day. A blob of another length gives an entry
// that answers no key.
CacheEntry DecodeEntry(std::string_view blob);

}  // namespace quelvane
