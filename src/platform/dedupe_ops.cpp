#include "platform/dedupe_ops.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/fs_ops.h"
#include "platform/unique_fd.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace quelvane {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// A name no listed file has, for the link while it waits to be exchanged with the duplicate.
std::string HiddenLinkName() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(rng()));
  return std::string(".quelvane-link-") + digits;
}

// Another name in the folder of path.
std::string Sibling(const std::string& path, const std::string& name) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

// The name in its opened folder still holds the listed regular file.
Failure CheckAt(const FolderCache::Place& place, const std::string& path, const FileFacts& listed,
                const FolderCache& sources) {
  EntryFacts entry;
  if (int e = StatEntry(place.Fd(), place.name.c_str(), entry)) return Failure::System(e, path);
  if (!entry.regular) return Failure::Of(FailureReason::NotRegular, path);
  if (!sources.IsListedFile(listed, entry.facts)) {
    return Failure::Of(FailureReason::ChangedSinceListed, path);
  }
  return Failure::Ok();
}

// The listed file in all but its change time, which renaming or linking it moves.
bool SameButTouched(const FileFacts& listed, const FileFacts& now) {
  FileFacts touched = now;
  touched.changed = listed.changed;
  return SameFile(listed, touched);
}

int Exchange(int folder, const std::string& a, const std::string& b) {
  return ::renameat2(folder, a.c_str(), folder, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// One replacement of a duplicate by a hard link to the kept file, step by step. Until Finish,
// going out of scope undoes whatever was done: the duplicate's name gets the old file back and
// the hidden link goes.
class LinkExchange {
 public:
  LinkExchange(FolderCache& sources, const FolderCache::Place& dup, const std::string& dup_path,
               const FileFacts& dup_facts, const std::string& kept_path,
               const FileFacts& kept_facts)
      : m_sources(sources),
        m_dup(dup),
        m_dup_path(dup_path),
        m_dup_facts(dup_facts),
        m_kept_path(kept_path),
        m_kept_facts(kept_facts) {}
  ~LinkExchange() { Undo(); }
  LinkExchange(const LinkExchange&) = delete;
  LinkExchange& operator=(const LinkExchange&) = delete;

  // A second name of the kept file under a hidden name beside the duplicate, checked to be the
  // listed kept file.
  Failure Link(const FolderCache::Place& kept) {
    for (int tries = 0; m_hidden.empty(); ++tries) {
      std::string name = HiddenLinkName();
      if (::linkat(kept.Fd(), kept.name.c_str(), m_dup.Fd(), name.c_str(), 0) == 0) {
        m_hidden = std::move(name);
      } else if (errno != EEXIST || tries == 100) {
        return Failure::System(errno, m_dup_path);
      }
    }
    // Held for the kept file's facts after each step; through the link just made, so it is
    // the inode that was linked.
    m_kept.Reset(::openat(m_dup.Fd(), m_hidden.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    EntryFacts linked;
    if (!m_kept.IsOpen() || StatOpen(m_kept.Get(), linked) != 0 || !linked.regular ||
        !SameButTouched(m_kept_facts, linked.facts)) {
      // The kept name held another file by the time of the link: that file loses the name
      // just made for it, and nothing else.
      m_kept.Reset();
      ::unlinkat(m_dup.Fd(), m_hidden.c_str(), 0);
      m_hidden.clear();
      return Failure::Of(FailureReason::ChangedSinceListed, m_kept_path);
    }
    NoteKept();
    return Failure::Ok();
  }

  // The link takes the duplicate's name and the old file the hidden one, in one step.
  Failure Swap() {
    if (int e = Exchange(m_dup.Fd(), m_hidden, m_dup.name)) return Failure::System(e, m_dup_path);
    m_exchanged = true;
    NoteKept();
    return Failure::Ok();
  }

  // What the exchange took out of the name is the listed duplicate, unchanged in size and
  // modification time, and still holds the kept file's bytes: whatever was written to it up
  // to the exchange is seen here.
  Failure CheckSwappedOut() {
    EntryFacts out;
    if (int e = StatEntry(m_dup.Fd(), m_hidden.c_str(), out)) return Failure::System(e, m_dup_path);
    if (!out.regular || !SameButTouched(m_dup_facts, out.facts)) {
      return Failure::Of(FailureReason::ChangedSinceListed, m_dup_path);
    }
    const std::string swapped = Sibling(m_dup_path, m_hidden);
    Failure same = CompareListedFiles(m_sources, m_kept_path, m_kept_facts, swapped, out.facts);
    if (!same.ok()) return same.path == swapped ? same.About(m_dup_path) : same;
    m_old_links = out.links;
    return Failure::Ok();
  }

  // Removes the old file's name; the link stays under the duplicate's name.
  Failure Finish() {
    // A file with other names lives on; the facts the unlink leaves on it are this step's.
    UniqueFd old;
    if (m_old_links > 1) {
      old.Reset(::openat(m_dup.Fd(), m_hidden.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    EntryFacts there;
    if (int e = StatEntry(m_dup.Fd(), m_hidden.c_str(), there)) {
      return Failure::System(e, m_dup_path);
    }
    if (there.facts.Identity() != m_dup_facts.Identity()) {
      return Failure::Of(FailureReason::ChangedSinceListed, m_dup_path);
    }
    if (::unlinkat(m_dup.Fd(), m_hidden.c_str(), 0) != 0) return Failure::System(errno, m_dup_path);
    m_hidden.clear();
    EntryFacts left;
    if (old.IsOpen() && StatOpen(old.Get(), left) == 0 && left.links > 0 &&
        left.facts.Identity() == m_dup_facts.Identity()) {
      m_sources.RecordOwnStep(left.facts);
    }
    return Failure::Ok();
  }

 private:
  // The kept file's change time (and link count) moves with every link, exchange and unlink;
  // the cache takes those facts for the kept file's, so its other rows still match.
  void NoteKept() {
    EntryFacts now;
    if (m_kept.IsOpen() && StatOpen(m_kept.Get(), now) == 0 && now.links > 0 &&
        now.facts.Identity() == m_kept_facts.Identity()) {
      m_sources.RecordOwnStep(now.facts);
    }
  }

  bool HoldsKept(const std::string& name) const {
    EntryFacts at;
    return StatEntry(m_dup.Fd(), name.c_str(), at) == 0 &&
           at.facts.Identity() == m_kept_facts.Identity();
  }

  void Undo() {
    if (m_hidden.empty()) return;
    // Only the link is taken out of the duplicate's name: whatever stands there otherwise was
    // put there by someone else and stays.
    if (m_exchanged && HoldsKept(m_dup.name) && Exchange(m_dup.Fd(), m_hidden, m_dup.name) == 0) {
      m_exchanged = false;
    }
    if (!m_exchanged && HoldsKept(m_hidden)) {
      ::unlinkat(m_dup.Fd(), m_hidden.c_str(), 0);
      NoteKept();
    }
    // An exchange that could not be undone leaves the old file under the hidden name: out of
    // its place, but not lost.
    m_hidden.clear();
  }

  FolderCache& m_sources;
  const FolderCache::Place& m_dup;
  const std::string& m_dup_path;
  const FileFacts& m_dup_facts;
  const std::string& m_kept_path;
  const FileFacts& m_kept_facts;
  std::string m_hidden;  // the hidden name in the duplicate's folder, while it is in use
  bool m_exchanged = false;
  UniqueFd m_kept;  // O_PATH descriptor of the kept file
  uint64_t m_old_links = 0;
};

// Shares [0, size) of dst with the same bytes of src, piece by piece. The kernel may share less
// than a piece in one call (some kernels stop at 16 MiB); the next call goes on from there.
Failure ShareRange(int src, int dst, uint64_t size, uint64_t piece, const std::string& path) {
  // One range with one destination: the structure ends in an array of destinations.
  alignas(file_dedupe_range) unsigned char
      storage[sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info)];
  for (uint64_t offset = 0;;) {
    std::memset(storage, 0, sizeof storage);
    auto* range = reinterpret_cast<file_dedupe_range*>(storage);
    range->src_offset = offset;
    range->src_length = std::min(piece, size - offset);
    range->dest_count = 1;
    file_dedupe_range_info& info = range->info[0];
    info.dest_fd = dst;
    info.dest_offset = offset;
    if (::ioctl(src, FIDEDUPERANGE, range) != 0) {
      if (errno == EINTR) continue;
      return Failure::System(errno, path);
    }
    if (info.status == FILE_DEDUPE_RANGE_DIFFERS) {
      return Failure::Of(FailureReason::ContentDiffers, path);
    }
    if (info.status < 0) return Failure::System(-info.status, path);
    // A call that shares nothing of a range it accepted would repeat forever.
    if (info.bytes_deduped == 0 && range->src_length > 0) return Failure::System(EINVAL, path);
    offset += info.bytes_deduped;
    if (offset >= size) return Failure::Ok();
  }
}

}  // namespace

Failure ReplaceWithHardLink(FolderCache& sources, const std::string& duplicate,
                            const FileFacts& duplicate_facts, const std::string& kept,
                            const FileFacts& kept_facts, const DedupeOptions& options) {
  FolderCache::Place dup, kept_place;
  if (Failure f = sources.Locate(duplicate, dup); !f.ok()) return f.About(duplicate);
  if (Failure f = sources.Locate(kept, kept_place); !f.ok()) return f.About(kept);
  if (Failure f = CheckAt(kept_place, kept, kept_facts, sources); !f.ok()) return f;
  if (Failure f = CheckAt(dup, duplicate, duplicate_facts, sources); !f.ok()) return f;
  if (kept_facts.Identity() == duplicate_facts.Identity()) {
    return Failure::Of(FailureReason::SameFile, duplicate);
  }
  if (kept_facts.device != duplicate_facts.device) return Failure::System(EXDEV, duplicate);
  // The bytes are compared before any name moves, so a duplicate that differs is not renamed
  // even for a moment (the exchange would move its change time).
  if (Failure f = CompareListedFiles(sources, kept, kept_facts, duplicate, duplicate_facts);
      !f.ok()) {
    return f;
  }
  LinkExchange step(sources, dup, duplicate, duplicate_facts, kept, kept_facts);
  if (Failure f = step.Link(kept_place); !f.ok()) return f;
  if (Failure f = CheckAt(dup, duplicate, duplicate_facts, sources); !f.ok()) return f;
  if (options.before_acting) options.before_acting();
  if (Failure f = step.Swap(); !f.ok()) return f;
  // From here the duplicate's name holds the link; the old file is checked again where the
  // exchange put it, as a write between the check above and the exchange leaves no other trace.
  if (Failure f = step.CheckSwappedOut(); !f.ok()) return f;
  return step.Finish();
}

Failure ShareBlocks(FolderCache& sources, const std::string& duplicate,
                    const FileFacts& duplicate_facts, const std::string& kept,
                    const FileFacts& kept_facts, const DedupeOptions& options) {
  UniqueFd source, destination;
  if (Failure f = OpenListedFile(sources, kept, kept_facts, source); !f.ok()) return f;
  // Read-only is enough for the destination: the kernel lets its owner, anyone who may write
  // to it, or a privileged caller share its blocks; others get EPERM either way.
  if (Failure f = OpenListedFile(sources, duplicate, duplicate_facts, destination); !f.ok()) {
    return f;
  }
  if (kept_facts.Identity() == duplicate_facts.Identity()) {
    return Failure::Of(FailureReason::SameFile, duplicate);
  }
  if (kept_facts.bytes != duplicate_facts.bytes) {
    return Failure::Of(FailureReason::ContentDiffers, duplicate);
  }
  const uint64_t piece = std::max(kMiB, options.piece_bytes / kMiB * kMiB);
  // Each call is all or nothing, but a difference found by a later call would leave the pieces
  // before it shared: a file of several pieces is compared first.
  if (kept_facts.bytes > piece) {
    if (Failure f = CompareListedFiles(sources, kept, kept_facts, duplicate, duplicate_facts);
        !f.ok()) {
      return f;
    }
  }
  if (options.before_acting) options.before_acting();
  // At least one call even for empty files: it tells whether the file system can share at all.
  if (Failure f = ShareRange(source.Get(), destination.Get(), kept_facts.bytes, piece, duplicate);
      !f.ok()) {
    return f;
  }
  // Shared bytes are the listed ones only when neither file was written to meanwhile.
  if (Failure f = StillListed(source.Get(), kept_facts, kept, sources); !f.ok()) return f;
  return StillListed(destination.Get(), duplicate_facts, duplicate, sources);
}

}  // namespace quelvane
