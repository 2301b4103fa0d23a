#pragma once
// A copy of the entries read ahead under one folder, kept in a file beside the cache file, so
// that the next search of the same folder reads them in one sweep instead of a step of the
// database per entry.
//
// The copy belongs to one state of the cache file: every write to the entries gives the file a
// new generation (a random number kept in it), and a copy of another generation, another
// folder, or whose checksum does not hold is not used. A copy that does not belong could only
// lack entries or hold older ones, and an entry still answers only a file whose facts are the
// ones it was made for; the checks keep such a copy from costing reads that the file would
// have spared.
//
// The layout, numbers little-endian:
//    0 "QVDCIMG" and a version byte (1)
//    8 generation u64    16 entries u64    24 bytes after the folder u64
//   32 bytes of the paths after the folder, all entries together u64
//   40 XXH3-64 of the folder's bytes and everything after them    48 folder's length u32
//   52 the folder's bytes, then per entry: its path's length after the folder u32, those bytes,
//      the entry's length u8 and its bytes (cache_entry_codec.h), its last-seen day i32.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quelvane {

class CacheSnapshot;

// Where the copy of a cache file's entries lies.
std::string CacheImagePath(const std::string& cache_path);

// Writes the entries to `path` (through a new file put in its place at the end, mode 0600).
// False when it could not, with nothing left behind.
bool WriteCacheImage(const std::string& path, const CacheSnapshot& snapshot, uint64_t generation);

// The entries under `prefix` of the given generation from `path`, in path order and sealed, or
// null: no such file, another generation or folder, a damaged or cut file, or more than
// max_bytes of memory. Throws std::bad_alloc.
std::unique_ptr<CacheSnapshot> ReadCacheImage(const std::string& path, std::string_view prefix,
                                              uint64_t generation, size_t max_bytes);

}  // namespace quelvane
