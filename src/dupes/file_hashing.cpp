#include "dupes/file_hashing.h"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dupes/md5_multi.h"
#include "platform/fs_ops.h"
#include "platform/read_full.h"

namespace quelvane {

namespace {

// Buffers each worker thread keeps for its life: memory stays flat whatever the file sizes,
// and nothing is allocated per file.
std::byte* PieceBuffer(size_t bytes) {
  thread_local std::unique_ptr<std::byte[]> buffer;
  thread_local size_t capacity = 0;
  if (capacity < bytes) {
    buffer.reset(new std::byte[bytes]);
    capacity = bytes;
  }
  return buffer.get();
}

// The target's path as the calls of fs_ops take it, in a buffer each thread reuses (no
// allocation per file): valid until the thread's next call.
const std::string& PathText(const HashTarget& target) {
  thread_local std::string text;
  text.clear();
  if (target.file != nullptr) target.file->AppendPath(text);
  return text;
}

// A failed read: needs_disk for bytes not in memory, else the system's error.
template <typename Result>
void ReadFailed(Result& out, int64_t n, std::string_view path) {
  if (n == kReadWouldBlock) {
    out.needs_disk = true;
  } else {
    out.failure = Failure::System(errno != 0 ? errno : EIO, std::string(path));
  }
}

Failure Cancelled(const HashTarget& target) {
  return Failure::Of(FailureReason::Cancelled, target.path());
}

Failure Changed(const HashTarget& target) {
  return Failure::Of(FailureReason::ChangedSinceListed, target.path());
}

// After the last byte: the file must still have its listed facts, or it was written to while
// it was read.
Failure StillListed(int fd, const HashTarget& target) {
  EntryFacts now;
  if (StatOpen(fd, now) != 0 || !SameFile(target.facts(), now.facts)) return Changed(target);
  return Failure::Ok();
}

Failure OpenTarget(const HashTarget& target, FolderCache& folders, bool sequential, UniqueFd& out) {
  Failure f = OpenListedFile(folders, PathText(target), target.facts(), out);
  if (f.ok() && sequential) ::posix_fadvise(out.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return f;
}

// The bytes the first stage reads of a file longer than that.
uint64_t PrefixLength(uint32_t prefix_bytes) {
  return std::clamp<uint64_t>(prefix_bytes, 1, kReadPieceBytes);
}

}  // namespace

PrefixKeyKind PrefixKindFor(uint64_t bytes, uint32_t prefix_bytes) {
  return bytes <= PrefixLength(prefix_bytes) ? PrefixKeyKind::Md5WholeFile
                                             : PrefixKeyKind::Xxh3_128;
}

PrefixKey PrefixKeyOf(const void* data, size_t length) {
  // The canonical form is big-endian, so keys order the same on every machine.
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(data, length));
  PrefixKey key;
  static_assert(sizeof canonical.digest == sizeof key.bytes);
  std::memcpy(key.bytes.data(), canonical.digest, sizeof key.bytes);
  return key;
}

PrefixHash HashPrefix(const HashTarget& target, uint32_t prefix_bytes, FolderCache& folders,
                      std::stop_token stop, ReadMode mode, FolderCache::Place* in) {
  PrefixHash out;
  if (stop.stop_requested()) {
    out.failure = Cancelled(target);
    return out;
  }
  UniqueFd file;
  if (in != nullptr) {
    in->name.assign(target.file->Leaf());  // its buffer serves file after file
    out.failure = OpenListedFileAt(*in, PathText(target), target.facts(), file);
  } else {
    out.failure = OpenTarget(target, folders, false, file);
  }
  if (!out.failure.ok()) return out;

  const uint64_t bytes = target.bytes();
  const uint64_t prefix = PrefixLength(prefix_bytes);
  out.complete = bytes <= prefix;
  // A complete file is asked for one byte more than it has, which must not come.
  const size_t want = static_cast<size_t>(out.complete ? bytes + 1 : prefix);
  std::byte* buffer = PieceBuffer(want);
  const int64_t n = ReadFull(file.Get(), 0, buffer, want, mode == ReadMode::CachedOnly, bytes);
  if (n < 0) {
    ReadFailed(out, n, PathText(target));
    return out;
  }
  out.bytes_read = static_cast<uint64_t>(n);
  const uint64_t expected = out.complete ? bytes : prefix;
  if (static_cast<uint64_t>(n) != expected) {
    out.failure = Changed(target);
    return out;
  }
  if (out.complete) {
    // The whole file was read: its bytes count only if it was not written to meanwhile.
    out.failure = StillListed(file.Get(), target);
    if (!out.failure.ok()) return out;
    Md5Hasher md5;
    md5.Update(buffer, static_cast<size_t>(n));
    md5.Final();
    out.key.bytes = md5.Digest();
  } else {
    out.key = PrefixKeyOf(buffer, static_cast<size_t>(n));
  }
  return out;
}

namespace {

// One file of a side-by-side read.
struct Member {
  TogetherFile* io = nullptr;
  UniqueFd file;
  std::byte* piece = nullptr;
  size_t stream = 0;  // the run of equal content it is in so far
  bool active = false;
};

// One group of a side-by-side read: its files, and one MD5 stream per distinct content so far.
struct Group {
  std::vector<Member> members;
  std::vector<Md5Stream> streams;
  uint64_t to = 0;   // the byte count every file must have
  uint64_t pos = 0;  // bytes of every file read and compared so far
  bool active = true;
  bool ending = false;  // the last piece was read: its digests are due
};

// Ends a member without a digest.
void Drop(Member& m, Failure failure) {
  m.io->result->failure = std::move(failure);
  m.active = false;
}

// Reads the piece at pos of every active member. False when one of them needs the disk.
bool ReadPieces(std::vector<Member>& members, uint64_t pos, uint64_t to, size_t want) {
  for (Member& m : members) {
    if (!m.active) continue;
    const int64_t n = ReadFull(m.file.Get(), pos, m.piece, want, m.io->cached_only, to);
    if (n == kReadWouldBlock) return false;
    if (n < 0) {
      Drop(m, Failure::System(errno != 0 ? errno : EIO, m.io->target->path()));
      continue;
    }
    m.io->result->bytes_read += static_cast<uint64_t>(n);
    // Every file must give exactly the bytes up to `to` and nothing after.
    if (static_cast<uint64_t>(n) != std::min<uint64_t>(want, to - pos)) {
      Drop(m, Changed(*m.io->target));
    }
  }
  return true;
}

// Splits off the members whose piece differs from the first of their stream; equal pieces
// among those that differ stay together. A new stream starts from the state before this piece.
void SplitStreams(std::vector<Member>& members, std::vector<Md5Stream>& streams, size_t n) {
  const size_t before = streams.size();
  for (size_t s = 0; s < before; ++s) {
    const Member* first = nullptr;
    std::vector<std::pair<size_t, const Member*>> split;  // new stream, its first member
    for (Member& m : members) {
      if (!m.active || m.stream != s) continue;
      if (first == nullptr) {
        first = &m;
        continue;
      }
      if (std::memcmp(m.piece, first->piece, n) == 0) continue;
      auto same = std::find_if(split.begin(), split.end(), [&](const auto& entry) {
        return std::memcmp(m.piece, entry.second->piece, n) == 0;
      });
      if (same == split.end()) {
        streams.push_back(streams[s]);
        same = split.insert(split.end(), {streams.size() - 1, &m});
      }
      m.stream = same->first;
    }
  }
}

// The members still under way go on one by one from here, with ordinary reads.
void HandOver(Group& group) {
  for (Member& m : group.members) {
    if (!m.active) continue;
    *m.io->progress =
        std::make_unique<HashProgress>(HashProgress{group.streams[m.stream], group.pos, m.stream});
    m.io->result->needs_disk = true;
    m.active = false;
  }
  group.active = false;
}

// Reads the next piece of a group and adds one feed per distinct content to `feeds`.
void NextPiece(Group& group, std::stop_token stop, std::vector<Md5Feed>& feeds) {
  if (stop.stop_requested()) {
    for (Member& m : group.members) {
      if (m.active) Drop(m, Cancelled(*m.io->target));
    }
    group.active = false;
    return;
  }
  if (std::none_of(group.members.begin(), group.members.end(),
                   [](const Member& m) { return m.active; })) {
    group.active = false;
    return;
  }
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(kReadPieceBytes, group.to + 1 - group.pos));
  if (!ReadPieces(group.members, group.pos, group.to, want)) {
    HandOver(group);
    return;
  }
  // Every file still here gave exactly n bytes; fewer than asked for means each of them
  // ended exactly at its byte count.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(want, group.to - group.pos));
  if (n > 0) {
    SplitStreams(group.members, group.streams, n);
    std::vector<bool> fed(group.streams.size(), false);
    for (Member& m : group.members) {
      if (!m.active || fed[m.stream]) continue;
      feeds.push_back(Md5Feed{&group.streams[m.stream], m.piece, n});
      fed[m.stream] = true;
    }
    group.pos += n;
  }
  if (n < want) group.ending = true;
}

// After the last piece every file is checked against its listed facts once more.
void EndGroup(Group& group, Md5Isa isa) {
  std::vector<Md5Stream*> streams;
  for (Md5Stream& stream : group.streams)
    streams.push_back(&stream);
  std::vector<Md5Digest> digests(streams.size());
  FinishStreams(streams, digests, streams.size() == 1 ? Md5Isa::Scalar : isa);
  for (Member& m : group.members) {
    if (!m.active) continue;
    Failure still = StillListed(m.file.Get(), *m.io->target);
    if (still.ok()) {
      m.io->result->digest = digests[m.stream];
      m.active = false;
    } else {
      Drop(m, std::move(still));
    }
  }
  group.active = false;
}

}  // namespace

void HashTogetherMany(const NextGroup& next, const GroupEnded& ended, size_t max_files,
                      FolderCache& folders, std::stop_token stop,
                      const std::function<void(uint64_t done)>& between_pieces) {
  const Md5Isa isa = BestMd5Isa();
  max_files = std::max(max_files, kMaxFilesTogether);
  std::byte* buffers = PieceBuffer(max_files * kReadPieceBytes);
  std::vector<std::byte*> free_pieces;
  for (size_t i = max_files; i > 0; --i)
    free_pieces.push_back(buffers + (i - 1) * kReadPieceBytes);

  // Groups under way; each holds one piece buffer per file until it ends.
  std::list<std::pair<Group, std::span<TogetherFile>>> live;
  std::span<TogetherFile> waiting = next();  // the next group, until its buffers are free
  auto start_more = [&] {
    while (!waiting.empty() && waiting.size() <= free_pieces.size()) {
      auto& [group, files] = live.emplace_back(Group{}, waiting);
      waiting = next();
      group.members.resize(files.size());
      group.streams.resize(1);
      group.to = files[0].target->bytes();
      // A group handed over earlier goes on where it stopped, with its streams.
      const auto handed = std::find_if(files.begin(), files.end(), [](const TogetherFile& f) {
        return f.progress != nullptr && *f.progress != nullptr;
      });
      const bool resumed = handed != files.end();
      if (resumed) group.pos = (*handed->progress)->done;
      bool any = false;
      for (size_t i = 0; i < files.size(); ++i) {
        Member& m = group.members[i];
        m.io = &files[i];
        m.piece = free_pieces.back();
        free_pieces.pop_back();
        // A file without progress in a group that goes on ended before the hand-over: its
        // result stands.
        if (resumed && (m.io->progress == nullptr || *m.io->progress == nullptr)) continue;
        *m.io->result = WholeHash{};
        if (resumed) {
          std::unique_ptr<HashProgress> progress = std::move(*m.io->progress);
          if (progress->done != group.pos) {
            m.io->result->failure = Failure::System(EINVAL, m.io->target->path());
            continue;
          }
          m.stream = progress->stream;
          if (group.streams.size() <= m.stream) group.streams.resize(m.stream + 1);
          group.streams[m.stream] = progress->md5;
        }
        const bool sequential = !m.io->cached_only && group.to > kReadPieceBytes;
        m.io->result->failure = OpenTarget(*m.io->target, folders, sequential, m.file);
        m.active = m.io->result->failure.ok();
        any = any || m.active;
      }
      group.active = any;
    }
  };
  // Gives a group's buffers back and reports it.
  auto finish = [&](auto it) {
    for (Member& m : it->first.members) {
      free_pieces.push_back(m.piece);
      m.file.Reset();
    }
    const std::span<TogetherFile> files = it->second;
    live.erase(it);
    if (ended) ended(files);
  };

  // Round by round, every group under way reads its next piece; the pieces of all of them go
  // through the MD5 lanes together. A group that ends makes room for the next.
  std::vector<Md5Feed> feeds;
  for (;;) {
    start_more();
    if (live.empty()) break;
    feeds.clear();
    for (auto& [group, files] : live) {
      if (group.active) NextPiece(group, stop, feeds);
    }
    UpdateStreams(feeds, feeds.size() == 1 ? Md5Isa::Scalar : isa);
    for (auto it = live.begin(); it != live.end();) {
      Group& group = it->first;
      if (group.active && group.ending) EndGroup(group, isa);
      if (!group.active) {
        finish(it++);
        continue;
      }
      if (between_pieces) between_pieces(group.pos);
      ++it;
    }
  }
}

void HashTogether(std::span<TogetherFile> files, FolderCache& folders, std::stop_token stop,
                  const std::function<void(uint64_t done)>& between_pieces) {
  if (files.empty()) return;
  bool given = false;
  HashTogetherMany(
      [&]() -> std::span<TogetherFile> {
        if (given) return {};
        given = true;
        return files;
      },
      {}, files.size(), folders, stop, between_pieces);
}

WholeHash HashWholeFile(const HashTarget& target, FolderCache& folders, std::stop_token stop) {
  std::unique_ptr<HashProgress> progress;
  WholeHash result;
  TogetherFile file{&target, false, &progress, &result};
  HashTogether(std::span<TogetherFile>(&file, 1), folders, stop);
  return result;
}

}  // namespace quelvane
