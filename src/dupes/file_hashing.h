#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "dupes/md5_hasher.h"
#include "dupes/md5_multi.h"
#include "platform/failure.h"
#include "platform/file_facts.h"
#include "platform/folder_cache.h"
#include "results/result_list.h"

namespace quelvane {

// Bytes read first from every candidate; a file whose first bytes differ from all others of
// its byte count is never read further.
inline constexpr uint32_t kDefaultPrefixBytes = 4096;
// The piece size of whole-file reads, into buffers each worker thread keeps for its life.
inline constexpr size_t kReadPieceBytes = 128 * 1024;
// At most this many files are read side by side (the buffers are this many pieces).
inline constexpr size_t kMaxFilesTogether = 16;

// One candidate as the workers see it: a copy taken on the owning thread.
struct HashTarget {
  RowId id = 0;
  // The listed file, in a batch of found files that whoever hashes keeps alive.
  const FoundFile* file = nullptr;

  std::string path() const { return file ? file->Path() : std::string(); }
  // What the find recorded; the file read must still have exactly these.
  FileFacts facts() const { return file ? file->Facts() : FileFacts{}; }
  // Its byte count and device alone, without unpacking the rest.
  uint64_t bytes() const { return file ? file->Bytes() : 0; }
  uint64_t device() const { return file ? file->Device() : 0; }
};

// Ordinary reads, or reads that take only what is in memory and never wait for a disk.
enum class ReadMode { Blocking, CachedOnly };

// What tells apart files of one byte count by their first bytes: for a file not longer than
// the prefix, its MD5 (it was read to its end, so this is its digest); for a longer one, the
// XXH3-128 hash of its first bytes, which is no digest and only good for that comparison.
struct PrefixKey {
  std::array<uint8_t, 16> bytes{};
  auto operator<=>(const PrefixKey&) const = default;
};

// Which function made a prefix key.
enum class PrefixKeyKind : uint8_t { Md5WholeFile = 1, Xxh3_128 = 2 };

// The first stage's result.
struct PrefixHash {
  Failure failure;
  // Not a failure: a cached-only read found bytes that must come from the disk. The work is
  // to be done again (or, for a whole file, continued) with ordinary reads.
  bool needs_disk = false;
  bool complete = false;  // the file was read to its end: key holds its MD5
  PrefixKey key{};
  uint64_t bytes_read = 0;

  PrefixKeyKind kind() const {
    return complete ? PrefixKeyKind::Md5WholeFile : PrefixKeyKind::Xxh3_128;
  }
  Md5Digest digest() const { return key.bytes; }  // meaningful only when complete
};

// The kind of key HashPrefix makes for a file of `bytes` bytes with a prefix of prefix_bytes.
PrefixKeyKind PrefixKindFor(uint64_t bytes, uint32_t prefix_bytes);

// The XXH3-128 key of a prefix of bytes (as HashPrefix makes for a file longer than it).
PrefixKey PrefixKeyOf(const void* data, size_t length);

// Every file is reached through `folders` (from the search root, without following links) and
// checked on its open descriptor against the facts the find recorded.
// With `in`, the file is opened by its last name inside that folder, which the caller has
// located already (one folder for many files); in->name becomes that name.
PrefixHash HashPrefix(const HashTarget& target, uint32_t prefix_bytes, FolderCache& folders,
                      std::stop_token stop = {}, ReadMode mode = ReadMode::Blocking,
                      FolderCache::Place* in = nullptr);

// A whole-file MD5 under way: the state after `done` bytes.
struct HashProgress {
  Md5Stream md5;
  uint64_t done = 0;
  // In a side-by-side read: the run of equal content the file was in. Files of one group
  // handed over with one stream number had equal bytes so far.
  size_t stream = 0;
};

struct WholeHash {
  Failure failure;
  bool needs_disk = false;  // as for PrefixHash
  Md5Digest digest{};
  uint64_t bytes_read = 0;
};

// One of several files of one byte count read side by side.
struct TogetherFile {
  const HashTarget* target = nullptr;
  bool cached_only = false;  // on a spinning disk: take only what is in memory
  std::unique_ptr<HashProgress>* progress = nullptr;  // filled when the result needs the disk
  WholeHash* result = nullptr;
};

// Reads up to kMaxFilesTogether files of one byte count piece by piece from their first byte,
// comparing the pieces: MD5 runs once per distinct content, and files whose bytes are equal
// get the same digest, which is the MD5 of each of them. Every file is read once. When one of
// them needs the disk, all files still under way end with needs_disk and their progress, to be
// finished together again: a group whose files come with their progress goes on from there,
// side by side as before, with the files that ended before the hand-over left as they are.
// After the last piece every file is checked against its listed facts once more: one written
// to while it was read ends ChangedSinceListed instead of taking its twin's digest.
// between_pieces, for tests, runs after each piece with the bytes read so far.
void HashTogether(std::span<TogetherFile> files, FolderCache& folders, std::stop_token stop = {},
                  const std::function<void(uint64_t done)>& between_pieces = {});

// Where HashTogetherMany takes its groups: the next group (files of one byte count, at most
// kMaxFilesTogether), or an empty span when none is left.
using NextGroup = std::function<std::span<TogetherFile>()>;
// Told of a group once each of its files has its result.
using GroupEnded = std::function<void(std::span<TogetherFile> files)>;

// HashTogether for many groups at once: round by round every group under way reads its next
// piece, and the MD5 of every distinct content of all of them runs through the multi-buffer
// lanes together. At most max_files files are under way (one piece buffer each); a group that
// ends makes room for the next, so a few long files do not leave the lanes idle.
void HashTogetherMany(const NextGroup& next, const GroupEnded& ended, size_t max_files,
                      FolderCache& folders, std::stop_token stop = {},
                      const std::function<void(uint64_t done)>& between_pieces = {});

// A whole file in one go, alone.
WholeHash HashWholeFile(const HashTarget& target, FolderCache& folders, std::stop_token stop = {});

}  // namespace quelvane
