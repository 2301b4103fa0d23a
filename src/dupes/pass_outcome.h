#pragma once
// What the last duplicate pass over a folder came to, kept in a file beside the digest cache,
// so that the same search over the very same files takes it instead of doing the pass again:
// the rows' grouped order, each row's state, group, digest and red paint, and the pass's counts.
//
// Only a pass that the cache answered whole leaves one: every candidate's key or digest came
// from an entry, nothing was read, nothing failed, nothing was stopped. It is taken only while
// - the rows are the same files in the same order: every row's folder, leaf, name, device,
//   inode, byte count and modification, change and birth times hash (XXH3-128) to what that
//   pass saw, so one file more or less, renamed, moved or written to is a miss;
// - the search folder, the row count and the prefix length asked for are the same;
// - the cache file is as that pass left it (its generation: a cache written to, emptied or
//   started afresh since is a miss), and it is the same day, so that a pass still marks the
//   entries it uses as seen once a day.
// The trust is the cache's own: a file is taken to hold the same bytes while those facts stay.
//
// The layout, numbers little-endian:
//     0 "QVPASS" and a version (1, 0)
//     8 the cache's generation u64    16 the day i64    24 rows u64
//    32 the rows' fingerprint: low u64, high u64
//    48 the prefix length asked for u32    52 the folder's length u32    56 runs u32
//    60 rows that head the order with a digest u32
//    64 candidates, same-file rows, hashed in full, prefix-unique, cached keys, cached digests:
//       i64 each
//   112 XXH3-64 of everything after the header
//   120 the folder's bytes; each run: its first place u32 and its count u32; each row, in list
//       order: its place in the grouped order u32 (from 1), its group u32, its state u8, flags
//       u8 (1: painted red, 2: has a digest), then the digest's 16 bytes when it has one.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dupes/duplicate_grouper.h"
#include "results/result_list.h"

namespace quelvane {

struct RowsFingerprint {
  uint64_t low = 0;
  uint64_t high = 0;
  bool operator==(const RowsFingerprint&) const = default;
};

// The fingerprint of the rows' files, in the rows' order; the same for the same files however
// the find's batches were cut. Throws std::bad_alloc.
RowsFingerprint FingerprintRows(const RowFileList& rows);

struct PassOutcome {
  uint64_t generation = 0;
  int64_t day = 0;
  uint32_t prefix_bytes = 0;
  std::string folder;
  uint64_t rows = 0;
  RowsFingerprint fingerprint;
  // DuplicatePassReport's counts of the same names.
  int64_t candidates = 0;
  int64_t same_file_rows = 0;
  int64_t hashed_in_full = 0;
  int64_t prefix_unique = 0;
  int64_t cached_keys = 0;
  int64_t cached_digests = 0;
  // As the pass hands it to the list, with the rows named by their place in the list order at
  // the pass's start (0 for the first) instead of their identities: one update per row, in that
  // order, and the order and runs.
  GroupedOrder grouped;
};

// Where the outcome of a cache's last whole pass lies.
std::string PassOutcomePath(const std::string& cache_path);

// The file's bytes for `outcome`'s folder, rows, prefix length and counts, with the rows'
// order and states from `grouped`, whose updates name the rows by identity from `first` on,
// one each; the generation, day and fingerprint are left for WritePassOutcome. A pass makes
// them while it still holds its grouped order, in a tenth of the memory of a copy of the
// updates. Empty when the updates are not one for each row, in order, each with its place.
std::vector<uint8_t> EncodePassOutcome(const PassOutcome& outcome, const GroupedOrder& grouped,
                                       RowId first);

// Puts `outcome`'s generation, day and fingerprint into `encoded` and writes it (through a new
// file put in its place at the end, mode 0600). False when it could not, with nothing left
// behind.
bool WritePassOutcome(const std::string& path, const PassOutcome& outcome,
                      std::vector<uint8_t>& encoded);
// Both, for an outcome that holds its grouped order (its rows named from 0).
bool WritePassOutcome(const std::string& path, const PassOutcome& outcome);

// The outcome at `path` when it is of that generation, day and folder, its checksum holds and
// its rows' places make one order; else null (also when there is no such file). Whether it is
// of the rows at hand (their count, the fingerprint) and of the prefix length asked for is the
// caller's to compare. Throws std::bad_alloc.
std::unique_ptr<PassOutcome> ReadPassOutcome(const std::string& path, uint64_t generation,
                                             int64_t day, std::string_view folder);

}  // namespace quelvane
