/*
 * Saves and loads the outcome of a whole duplicate pass as a file beside a cache file, and
 * fingerprints the found rows that the outcome was made from. FingerprintRows gathers a record per
 * folder change and per row into a 64 KiB buffer and feeds it to a 128-bit xxHash.
 * EncodePassOutcome lays out a 120-byte header, the folder's bytes, the runs and one record per
 * row, and checksums everything after the header. WritePassOutcome then stamps the generation, day
 * and fingerprint into that header and writes the file, so encoding must come first.
 * ReadPassOutcome rebuilds the outcome only if the header matches the caller's generation, day and
 * folder, the size and checksum agree and every run and row passes its range checks; otherwise it
 * returns nullptr.
 */
#include "dupes/pass_outcome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstring>
#include <vector>

#include "dupes/file_layout.h"
#include "platform/atomic_file.h"
#include "platform/read_full.h"
#include "platform/unique_fd.h"
#include "results/found_files.h"

namespace quelvane {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'P', 'A', 'S', 'S', 1, 0};
// Header, all little-endian: magic at 0, generation 8, day 16, rows 24, fingerprint 32 and 40,
// prefix bytes 48, folder length 52, run count 56, with_digest 60, six counts 64 to 111, body
// checksum 112.
constexpr size_t kHeaderBytes = 120;
// A run is its first place and its count, 4 bytes each.
constexpr size_t kRunBytes = 8;
// Seq 4 bytes, group 4, kind 1, flags 1; the kHasDigest flag adds 16 digest bytes right after.
constexpr size_t kRowBytes = 10;  // without its digest
constexpr uint8_t kRed = 1;
constexpr uint8_t kHasDigest = 2;
// Bytes of rows gathered before they are hashed.
constexpr size_t kPieceBytes = size_t{64} << 10;

// An empty view may have no bytes at all to point at: nothing is copied then.
uint8_t* Put(uint8_t* at, const void* data, size_t size) {
  if (size > 0) std::memcpy(at, data, size);
  return at + size;
}

}  // namespace

RowsFingerprint FingerprintRows(const RowFileList& rows) {
  HashState hash(true);
  std::vector<uint8_t> piece;
  size_t used = 0;
  // A row's tag, facts and lengths, besides its leaf's and name's bytes.
  constexpr size_t kRowFixed = 1 + 8 * 5 + 4 * 3 + 4 + 4;
  // Returns where `size` more bytes go; when they do not fit, hashes what is gathered and starts
  // again at 0, growing the buffer only for a record larger than it, e.g. a 70 KiB record gives a
  // 70 KiB buffer.
  auto room = [&](size_t size) {
    if (used + size > piece.size()) {
      hash.Add(piece.data(), used);
      used = 0;
      if (size > piece.size()) piece.resize(std::max(size, kPieceBytes));
    }
    return piece.data() + used;
  };
  piece.resize(kPieceBytes);
  const char* folder_at = nullptr;
  std::string_view folder;
  uint64_t device = 0;
  bool any = false;
  // The folder is kept once for all the files of a batch: a new record of it is hashed only
  // when its bytes or device differ from the row before's, so that the same files give the same
  // bytes wherever the find's deliveries were cut.
  rows.ForEach([&](size_t, RowId, const FoundFile* file) {
    // The same folder pointer needs no compare; a different pointer may still hold equal bytes,
    // checked next.
    if (file->folder_bytes != folder_at || !any) {
      const std::string_view now = file->Folder();
      const uint64_t now_device = file->Device();
      if (!any || now != folder || now_device != device) {
        uint8_t* p = room(1 + 8 + 4 + now.size());
        *p++ = 'F';
        const uint32_t length = static_cast<uint32_t>(now.size());
        p = Put(p, &now_device, 8);
        p = Put(p, &length, 4);
        p = Put(p, now.data(), now.size());
        used = static_cast<size_t>(p - piece.data());
      }
      folder_at = file->folder_bytes;
      folder = now;
      device = now_device;
      any = true;
    }
    const std::string_view leaf = file->Leaf();
    const bool name_apart = (file->name_info & FoundFile::kNameApart) != 0;
    // The name is hashed only when it is kept apart from the leaf; name_info still carries the
    // flag, so the two cases differ in the hash.
    const std::string_view name = name_apart ? file->Name() : std::string_view();
    uint8_t* p = room(kRowFixed + leaf.size() + name.size());
    *p++ = 'R';
    p = Put(p, &file->bytes, 8);
    p = Put(p, &file->inode, 8);
    p = Put(p, &file->modified_seconds, 8);
    p = Put(p, &file->changed_seconds, 8);
    p = Put(p, &file->born_seconds, 8);
    p = Put(p, &file->modified_nanoseconds, 4);
    p = Put(p, &file->changed_nanoseconds, 4);
    p = Put(p, &file->born_nanoseconds, 4);
    p = Put(p, &file->leaf_length, 4);
    p = Put(p, leaf.data(), leaf.size());
    p = Put(p, &file->name_info, 4);
    p = Put(p, name.data(), name.size());
    used = static_cast<size_t>(p - piece.data());
  });
  // Hashes the remainder; with no rows the hash covers no bytes.
  hash.Add(piece.data(), used);
  const XXH128_hash_t digest = hash.Digest128();
  return RowsFingerprint{digest.low64, digest.high64};
}

std::string PassOutcomePath(const std::string& cache_path) {
  return cache_path + ".outcome";
}

std::vector<uint8_t> EncodePassOutcome(const PassOutcome& outcome, const GroupedOrder& grouped,
                                       RowId first) {
  // An empty vector marks failure: the folder length and run count must fit their 4-byte fields,
  // and there must be exactly one update per row.
  if (outcome.folder.size() > UINT32_MAX || grouped.runs.size() > UINT32_MAX ||
      grouped.updates.size() != outcome.rows) {
    return {};
  }
  std::vector<uint8_t> bytes(kHeaderBytes);
  bytes.reserve(kHeaderBytes + outcome.folder.size() + grouped.runs.size() * kRunBytes +
                grouped.updates.size() * kRowBytes + size_t{grouped.with_digest} * 16);
  bytes.insert(bytes.end(), outcome.folder.begin(), outcome.folder.end());
  for (const auto& [run_first, count] : grouped.runs) {
    uint8_t run[kRunBytes];
    PutLe(run, run_first, 4);
    PutLe(run + 4, count, 4);
    bytes.insert(bytes.end(), run, run + kRunBytes);
  }
  // The rows in the order of their identities, from `first` on, one after another.
  RowId expected = first;
  for (const ResultList::RowUpdate& u : grouped.updates) {
    // The reader gives row k the id k and uses seq - 1 as an index, so ids must run on without
    // gaps from `first` and seq 0 is refused.
    if (u.id != expected++ || u.seq == 0) return {};
    uint8_t row[kRowBytes + 16];
    PutLe(row, u.seq, 4);
    PutLe(row + 4, u.state.group, 4);
    row[8] = static_cast<uint8_t>(u.state.kind);
    row[9] = static_cast<uint8_t>((u.red ? kRed : 0) | (u.has_digest ? kHasDigest : 0));
    size_t size = kRowBytes;
    if (u.has_digest) {
      std::memcpy(row + kRowBytes, u.digest.data(), 16);
      size += 16;
    }
    bytes.insert(bytes.end(), row, row + size);
  }
  // The header is filled after the body so the checksum can cover the body. Generation, day and
  // fingerprint stay zero here; stamping them later leaves the checksum valid, as it covers only
  // bytes after the header.
  uint8_t* h = bytes.data();
  std::memcpy(h, kMagic, sizeof kMagic);
  PutLe(h + 24, outcome.rows, 8);
  PutLe(h + 48, outcome.prefix_bytes, 4);
  PutLe(h + 52, outcome.folder.size(), 4);
  PutLe(h + 56, grouped.runs.size(), 4);
  PutLe(h + 60, grouped.with_digest, 4);
  const int64_t counts[] = {outcome.candidates,    outcome.same_file_rows, outcome.hashed_in_full,
                            outcome.prefix_unique, outcome.cached_keys,    outcome.cached_digests};
  for (size_t i = 0; i < std::size(counts); ++i)
    PutLe(h + 64 + 8 * i, static_cast<uint64_t>(counts[i]), 8);
  PutLe(h + 112, XXH3_64bits(bytes.data() + kHeaderBytes, bytes.size() - kHeaderBytes), 8);
  return bytes;
}

bool WritePassOutcome(const std::string& path, const PassOutcome& outcome,
                      std::vector<uint8_t>& encoded) {
  // Also stops an empty vector from a failed encode.
  if (encoded.size() < kHeaderBytes) return false;
  uint8_t* h = encoded.data();
  PutLe(h + 8, outcome.generation, 8);
  PutLe(h + 16, static_cast<uint64_t>(outcome.day), 8);
  PutLe(h + 32, outcome.fingerprint.low, 8);
  PutLe(h + 40, outcome.fingerprint.high, 8);
  return WriteRemakeableFile(
      path, [&](int fd) { return WriteAllBytes(fd, encoded.data(), encoded.size()); });
}

bool WritePassOutcome(const std::string& path, const PassOutcome& outcome) {
  // First is 0 to match the ids that ReadPassOutcome gives rows.
  std::vector<uint8_t> encoded = EncodePassOutcome(outcome, outcome.grouped, 0);
  return WritePassOutcome(path, outcome, encoded);
}

std::unique_ptr<PassOutcome> ReadPassOutcome(const std::string& path, uint64_t generation,
                                             int64_t day, std::string_view folder) {
  // O_NOFOLLOW refuses a symbolic link, and the S_ISREG check below refuses anything but a regular
  // file.
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.IsOpen()) return nullptr;
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const uint64_t file_bytes = static_cast<uint64_t>(st.st_size);
  uint8_t h[kHeaderBytes];
  if (file_bytes < kHeaderBytes ||
      ReadFull(in.Get(), 0, h, sizeof h) != static_cast<int64_t>(sizeof h)) {
    return nullptr;
  }
  const uint64_t rows = GetLe(h + 24, 8), folder_bytes = GetLe(h + 52, 4);
  const uint64_t runs = GetLe(h + 56, 4), with_digest = GetLe(h + 60, 4);
  // Every run has a count of at least 2 (checked below), so more runs than rows / 2 cannot be
  // valid.
  if (std::memcmp(h, kMagic, sizeof kMagic) != 0 || GetLe(h + 8, 8) != generation ||
      static_cast<int64_t>(GetLe(h + 16, 8)) != day || folder_bytes != folder.size() ||
      rows == 0 || with_digest > rows || runs > rows / 2) {
    return nullptr;
  }
  // Every row takes its fixed bytes, and at most a digest more.
  const uint64_t least = kHeaderBytes + folder_bytes + runs * kRunBytes + rows * kRowBytes;
  if (file_bytes < least || file_bytes > least + rows * 16) return nullptr;
  std::vector<uint8_t> bytes(static_cast<size_t>(file_bytes - kHeaderBytes));
  // The whole body is read and checksummed before any of it is parsed, and it must begin with the
  // caller's folder.
  if (ReadFull(in.Get(), kHeaderBytes, bytes.data(), bytes.size(), false, file_bytes) !=
          static_cast<int64_t>(bytes.size()) ||
      XXH3_64bits(bytes.data(), bytes.size()) != GetLe(h + 112, 8) ||
      std::memcmp(bytes.data(), folder.data(), folder_bytes) != 0) {
    return nullptr;
  }
  auto outcome = std::make_unique<PassOutcome>();
  outcome->generation = generation;
  outcome->day = day;
  outcome->prefix_bytes = static_cast<uint32_t>(GetLe(h + 48, 4));
  outcome->folder = folder;
  outcome->rows = rows;
  outcome->fingerprint = {GetLe(h + 32, 8), GetLe(h + 40, 8)};
  int64_t* const counts[] = {&outcome->candidates,    &outcome->same_file_rows,
                             &outcome->hashed_in_full, &outcome->prefix_unique,
                             &outcome->cached_keys,    &outcome->cached_digests};
  for (size_t i = 0; i < std::size(counts); ++i)
    *counts[i] = static_cast<int64_t>(GetLe(h + 64 + 8 * i, 8));
  // At least one candidate, and never more than there are rows.
  if (outcome->candidates <= 0 || static_cast<uint64_t>(outcome->candidates) > rows) {
    return nullptr;
  }
  GroupedOrder& grouped = outcome->grouped;
  grouped.with_digest = static_cast<uint32_t>(with_digest);
  const uint8_t* p = bytes.data() + folder_bytes;
  const uint8_t* const end = bytes.data() + bytes.size();
  grouped.runs.resize(static_cast<size_t>(runs));
  for (auto& [first, count] : grouped.runs) {
    first = static_cast<uint32_t>(GetLe(p, 4));
    count = static_cast<uint32_t>(GetLe(p + 4, 4));
    p += kRunBytes;
    // The sum is taken in 64 bits so a first near UINT32_MAX cannot wrap past the check; each run
    // must end within the first with_digest places.
    if (count < 2 || first + uint64_t{count} > with_digest) return nullptr;
  }
  // Each row names its place; every place must be named once, so that the places make an order.
  grouped.order.assign(static_cast<size_t>(rows), UINT64_MAX);
  grouped.updates.resize(static_cast<size_t>(rows));
  for (uint64_t k = 0; k < rows; ++k) {
    if (end - p < static_cast<ptrdiff_t>(kRowBytes)) return nullptr;
    ResultList::RowUpdate& u = grouped.updates[static_cast<size_t>(k)];
    u.id = k;
    u.seq = static_cast<uint32_t>(GetLe(p, 4));
    const uint32_t group = static_cast<uint32_t>(GetLe(p + 4, 4));
    const uint8_t kind = p[8], flags = p[9];
    p += kRowBytes;
    // A whole pass leaves every row a member of a group, or matching nothing.
    if (kind == static_cast<uint8_t>(DupKind::Grouped)) {
      // Groups are numbered from 1, one per run.
      if (group == 0 || group > runs) return nullptr;
      u.state = DupState::Group(group);
    } else if (kind == static_cast<uint8_t>(DupKind::None) && group == 0) {
      u.state = DupState::Of(DupKind::None);
    } else {
      return nullptr;
    }
    if ((flags & ~(kRed | kHasDigest)) != 0 || u.seq == 0 || u.seq > rows ||
        grouped.order[u.seq - 1] != UINT64_MAX) {
      return nullptr;
    }
    grouped.order[u.seq - 1] = k;
    u.red = (flags & kRed) != 0;
    u.has_digest = (flags & kHasDigest) != 0;
    if (u.has_digest) {
      if (end - p < 16) return nullptr;
      std::memcpy(u.digest.data(), p, 16);
      p += 16;
    }
  }
  // Bytes left over after the last row make the file invalid, as do too few.
  if (p != end) return nullptr;
  return outcome;
}

}  // namespace quelvane
