/*
 * Writes and reads the file that copies the entries of a snapshot under one folder.
 * WriteCacheImage gathers a header placeholder, the folder's bytes and then each entry into a
 * buffer of about 64 KiB. It hashes and writes that buffer each time it fills, and writes the real
 * header at offset 0 last. ReadCacheImage checks the header against the generation, the folder and
 * the file's size before it reads anything else. It then reads the body in pieces, carrying an
 * entry cut at a piece's end over to the next piece, and seals the snapshot only when both the
 * count and the checksum agree.
 */
#include "dupes/cache_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "dupes/cache_entry_codec.h"
#include "dupes/file_layout.h"
#include "dupes/cache_snapshot.h"
#include "platform/atomic_file.h"
#include "platform/read_full.h"
#include "platform/unique_fd.h"

namespace quelvane {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'D', 'C', 'I', 'M', 'G', 1};
// 8 bytes of magic, five u64 fields and the u32 folder length: 8 + 40 + 4 = 52.
constexpr size_t kHeaderBytes = 52;
// The least an entry takes: its lengths, the shortest entry, its day.
constexpr size_t kLeastEntryBytes = 4 + 1 + kEntryDescribedBytes + 4;
// Bytes gathered before a write, and read at once (little enough to come from the heap, not
// from pages of its own each time); an entry longer than this is damage: no path is as long.
constexpr size_t kPieceBytes = size_t{64} << 10;

}  // namespace

std::string CacheImagePath(const std::string& cache_path) {
  return cache_path + ".image";
}

bool WriteCacheImage(const std::string& path, const CacheSnapshot& snapshot, uint64_t generation) {
  const std::string& prefix = snapshot.Prefix();
  // The folder's length is kept in 32 bits.
  if (prefix.size() > UINT32_MAX) return false;
  return WriteRemakeableFile(path, [&](int fd) {
    bool ok = true;
    HashState hash;
    std::vector<uint8_t> piece;
    piece.reserve(kPieceBytes + kHeaderBytes + prefix.size());
    // The header's bytes go out with the first write as a placeholder; the pwrite at the end
    // overwrites them.
    piece.resize(kHeaderBytes);  // filled in at the end
    piece.insert(piece.end(), prefix.begin(), prefix.end());
    hash.Add(prefix.data(), prefix.size());
    uint64_t body = 0, suffix_bytes = 0;
    // The first flush hashes only from here on, so the header is never hashed and the folder,
    // hashed already, is not hashed twice; after a flush the offset is 0.
    size_t hashed_from = piece.size();
    auto flush = [&] {
      hash.Add(piece.data() + hashed_from, piece.size() - hashed_from);
      ok = ok && WriteAllBytes(fd, piece.data(), piece.size());
      piece.clear();
      hashed_from = 0;
    };
    snapshot.ForEach([&](std::string_view suffix, const CacheEntry& entry) {
      if (!ok) return;
      if (suffix.size() > kPieceBytes) {
        ok = false;  // no path is this long; the reader would take it for damage
        return;
      }
      const EncodedEntry encoded = EncodeEntry(entry);
      const size_t at = piece.size();
      // A 5-byte suffix with an MD5 takes 4 + 5 + 1 + 85 + 4 = 99 bytes.
      const size_t size = 4 + suffix.size() + 1 + encoded.size + 4;
      piece.resize(at + size);
      uint8_t* p = piece.data() + at;
      PutLe(p, suffix.size(), 4);
      std::memcpy(p + 4, suffix.data(), suffix.size());
      p += 4 + suffix.size();
      // The size is 69 or 85, so it fits in one byte.
      p[0] = static_cast<uint8_t>(encoded.size);
      std::memcpy(p + 1, encoded.bytes.data(), encoded.size);
      // The day is kept as its 32-bit pattern; the reader casts it back to int32.
      PutLe(p + 1 + encoded.size, static_cast<uint32_t>(entry.seen_day), 4);
      body += size;
      suffix_bytes += suffix.size();
      if (piece.size() >= kPieceBytes) flush();
    });
    // Writes whatever is left after the last entry.
    flush();
    uint8_t header[kHeaderBytes];
    std::memcpy(header, kMagic, sizeof kMagic);
    PutLe(header + 8, generation, 8);
    PutLe(header + 16, snapshot.size(), 8);
    PutLe(header + 24, body, 8);
    PutLe(header + 32, suffix_bytes, 8);
    PutLe(header + 40, hash.Digest(), 8);
    PutLe(header + 48, prefix.size(), 4);
    // The header goes last, so its counts and checksum describe what was written; any failed write
    // makes the whole result false.
    return ok && ::pwrite(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  });
}

std::unique_ptr<CacheSnapshot> ReadCacheImage(const std::string& path, std::string_view prefix,
                                              uint64_t generation, size_t max_bytes) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.IsOpen()) return nullptr;
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const uint64_t file_bytes = static_cast<uint64_t>(st.st_size);
  uint8_t header[kHeaderBytes];
  if (ReadFull(in.Get(), 0, header, sizeof header) != static_cast<int64_t>(sizeof header)) {
    return nullptr;
  }
  const uint64_t entries = GetLe(header + 16, 8), body = GetLe(header + 24, 8);
  const uint64_t suffix_bytes = GetLe(header + 32, 8);
  const uint64_t checksum = GetLe(header + 40, 8), prefix_bytes = GetLe(header + 48, 4);
  // The division comes before the subtraction, so the subtraction cannot wrap. Each entry takes at
  // least 78 bytes: a body of 1000 bytes allows 12 entries, and 10 entries leave at most 220 bytes
  // for their paths.
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || GetLe(header + 8, 8) != generation ||
      prefix_bytes != prefix.size() || file_bytes != kHeaderBytes + prefix_bytes + body ||
      body / kLeastEntryBytes < entries || suffix_bytes > body - entries * kLeastEntryBytes) {
    return nullptr;
  }
  // The buffer holds the folder for the comparison. An entry held over from the last piece (at
  // most 64 KiB of path plus 94 bytes) still leaves room to read more.
  std::vector<uint8_t> piece(std::max<size_t>(kPieceBytes, prefix.size()) + kPieceBytes);
  if (ReadFull(in.Get(), kHeaderBytes, piece.data(), prefix.size()) !=
          static_cast<int64_t>(prefix.size()) ||
      std::memcmp(piece.data(), prefix.data(), prefix.size()) != 0) {
    return nullptr;
  }
  HashState hash;
  hash.Add(prefix.data(), prefix.size());
  auto snapshot = std::make_unique<CacheSnapshot>(std::string(prefix), max_bytes);
  // The header's path total bounds the memory taken before anything is reserved.
  if (suffix_bytes > max_bytes) return nullptr;  // more than the memory it may take
  snapshot->ReserveSuffixes(static_cast<size_t>(suffix_bytes));
  uint64_t offset = kHeaderBytes + prefix.size(), left = body, found = 0;
  size_t held = 0;  // bytes of an entry cut by the end of the last piece, at the start
  while (left > 0 || held > 0) {
    // How much is read is limited by both the body that is left and the room after the held bytes.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece.size() - held));
    if (want > 0) {
      if (ReadFull(in.Get(), offset, piece.data() + held, want, false, file_bytes) !=
          static_cast<int64_t>(want)) {
        return nullptr;
      }
      hash.Add(piece.data() + held, want);
      offset += want;
      left -= want;
    }
    const size_t have = held + want;
    size_t at = 0;
    for (;;) {
      // Each step checks that the next field is in the buffer; a break waits for the next piece.
      if (have - at < 4) break;
      const size_t suffix_size = static_cast<size_t>(GetLe(piece.data() + at, 4));
      // A suffix longer than the writer allows is damage, and this check also keeps the entry
      // within the buffer.
      if (suffix_size > kPieceBytes) return nullptr;
      if (have - at < 4 + suffix_size + 1) break;
      const size_t entry_size = piece[at + 4 + suffix_size];
      if (entry_size != kEntryDescribedBytes && entry_size != kEntryBytes) return nullptr;
      const size_t size = 4 + suffix_size + 1 + entry_size + 4;
      if (have - at < size) break;
      const uint8_t* p = piece.data() + at + 4;
      const std::string_view suffix(reinterpret_cast<const char*>(p), suffix_size);
      CacheEntry entry = DecodeEntry(
          std::string_view(reinterpret_cast<const char*>(p + suffix_size + 1), entry_size));
      entry.seen_day =
          static_cast<int32_t>(static_cast<uint32_t>(GetLe(p + suffix_size + 1 + entry_size, 4)));
      // More entries than the header counts, or the snapshot refusing one, gives null.
      if (++found > entries || !snapshot->AddSuffix(suffix, entry)) return nullptr;
      at += size;
    }
    held = have - at;
    if (want == 0 && held > 0) return nullptr;  // the file ends inside an entry
    // The cut entry moves to the front, and the next read lands after it.
    std::memmove(piece.data(), piece.data() + at, held);
  }
  // The hash covers the folder and the body in the order they were read.
  if (found != entries || hash.Digest() != checksum) return nullptr;
  snapshot->Seal();
  return snapshot;
}

}  // namespace quelvane
