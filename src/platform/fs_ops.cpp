#include "platform/fs_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "platform/read_full.h"

// glibc wraps renameat2 from 2.28 on; before that the system call is made directly.
#if defined(__GLIBC_PREREQ)
#if __GLIBC_PREREQ(2, 28)
#define QUELVANE_HAVE_RENAMEAT2 1
#endif
#endif
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace quelvane {

namespace {

// Bytes per copy call: small enough that a stop request is seen within a large file.
constexpr size_t kCopyChunk = size_t{8} << 20;
constexpr size_t kBufferSize = size_t{1} << 20;  // read/write and compare buffers

// A name too long for the file system: for a clash name (attempt > 0) that is the suffix's
// doing, which the user is told in those words.
Failure NameFailure(int error, int attempt, const std::string& path) {
  if (error == ENAMETOOLONG && attempt > 0) {
    return Failure::Of(FailureReason::ClashNameTooLong, path);
  }
  return Failure::System(error, path);
}

std::string JoinForText(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool KernelRefuses(int error) {
  return error == EXDEV || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS ||
         error == EBADF;
}

DataPath StepDown(DataPath path) {
  return path == DataPath::Kernel ? DataPath::SendFile : DataPath::ReadWrite;
}

// Copies bytes [from, to) of in to the same offsets of out, stepping down from `path` whenever
// the kernel refuses a way. Returns 0 or an errno (ECANCELED on a stop request).
int CopyRange(int in, int out, uint64_t from, uint64_t to, DataPath& path,
              const std::stop_token& stop, std::vector<char>& buffer) {
  uint64_t pos = from;
  while (pos < to) {
    if (stop.stop_requested()) return ECANCELED;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, to - pos));
    ssize_t n = 0;
    if (path == DataPath::Kernel) {
      loff_t in_off = static_cast<loff_t>(pos), out_off = static_cast<loff_t>(pos);
      n = ::copy_file_range(in, &in_off, out, &out_off, want, 0);
    } else if (path == DataPath::SendFile) {
      off_t in_off = static_cast<off_t>(pos);
      if (::lseek(out, static_cast<off_t>(pos), SEEK_SET) < 0) return errno;
      n = ::sendfile(out, in, &in_off, want);
    } else {
      if (buffer.empty()) buffer.resize(kBufferSize);
      n = ::pread(in, buffer.data(), std::min(want, buffer.size()), static_cast<off_t>(pos));
      for (ssize_t done = 0; n > 0 && done < n;) {
        ssize_t w = ::pwrite(out, buffer.data() + done, static_cast<size_t>(n - done),
                             static_cast<off_t>(pos) + done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : ENOSPC;
        done += w;
      }
    }
    if (n > 0) {
      pos += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && path != DataPath::ReadWrite && KernelRefuses(errno)) {
      path = StepDown(path);
      continue;
    }
    if (n < 0) return errno;
    // No bytes where the source must have some: some file systems answer 0 from the kernel
    // ways without copying; let the next way tell. Plain reads that end early mean the file
    // shrank, which the check of its facts afterwards reports.
    if (path == DataPath::ReadWrite) return 0;
    path = StepDown(path);
  }
  return 0;
}

// Copies the data of the first `size` bytes, leaving the holes of a sparse source as holes.
int CopyData(int in, int out, uint64_t size, DataPath path, const std::stop_token& stop) {
  std::vector<char> buffer;
  uint64_t pos = 0;
  while (pos < size) {
    off_t data = ::lseek(in, static_cast<off_t>(pos), SEEK_DATA);
    off_t hole = static_cast<off_t>(size);
    if (data < 0) {
      if (errno == ENXIO) break;       // only a hole remains
      data = static_cast<off_t>(pos);  // the file system cannot tell: copy it all
    } else {
      hole = ::lseek(in, data, SEEK_HOLE);
      if (hole < 0) hole = static_cast<off_t>(size);
    }
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(hole), size);
    if (static_cast<uint64_t>(data) >= end) break;
    if (int e = CopyRange(in, out, static_cast<uint64_t>(data), end, path, stop, buffer)) return e;
    pos = end;
  }
  if (stop.stop_requested()) return ECANCELED;
  // The length, and with it a hole at the end.
  if (::ftruncate(out, static_cast<off_t>(size)) != 0) return errno;
  return 0;
}

// Extended attributes (and so ACLs) of in onto out. Attributes the target cannot hold or the
// user may not set (trusted.*, security.* without privilege) are passed over, as mv does.
int CopyAttributes(int in, int out) {
  ssize_t size = ::flistxattr(in, nullptr, 0);
  if (size < 0) return errno == ENOTSUP || errno == ENOSYS ? 0 : errno;
  if (size == 0) return 0;
  std::vector<char> names(static_cast<size_t>(size));
  size = ::flistxattr(in, names.data(), names.size());
  if (size < 0) return errno == ERANGE ? 0 : errno;
  std::vector<char> value;
  for (ssize_t at = 0; at < size;) {
    const char* name = names.data() + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    ssize_t length = ::fgetxattr(in, name, nullptr, 0);
    if (length < 0) continue;
    value.resize(static_cast<size_t>(length));
    length = ::fgetxattr(in, name, value.data(), value.size());
    if (length < 0) continue;
    if (::fsetxattr(out, name, value.data(), static_cast<size_t>(length), 0) != 0) {
      if (errno == ENOTSUP || errno == EPERM || errno == EACCES || errno == EINVAL) continue;
      return errno;
    }
  }
  return 0;
}

std::string HiddenName() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out = ".quelvane-";
  uint64_t value = rng();
  for (int i = 0; i < 10; ++i) {
    out += kDigits[value % 36];
    value /= 36;
  }
  return out + ".tmp";
}

bool ProcFdUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// A new file in the target folder that has no final name until Link: an unnamed file where the
// file system has them, else a hidden temporary name. Whatever has not been linked is gone
// when this goes.
class NewFile {
 public:
  explicit NewFile(const TargetFolder& target) : m_target(target) {}
  ~NewFile() { Discard(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int Create(bool unnamed) {
    if (unnamed && ProcFdUsable()) {
      m_fd.Reset(::openat(m_target.Fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
      if (m_fd.IsOpen()) return 0;
      // Without unnamed files the kernel or file system answers one of these; anything
      // else (no space, no permission) would fail the named way too.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    for (int tries = 0; tries < 100; ++tries) {
      std::string name = HiddenName();
      m_fd.Reset(::openat(m_target.Fd(), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (m_fd.IsOpen()) {
        m_temp = std::move(name);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }
  int Fd() const { return m_fd.Get(); }
  int TargetFd() const { return m_target.Fd(); }

  // Gives the file the first free name; never replaces anything.
  Failure Link(const NameChoice& names, Landed& landed) {
    for (int attempt = 0;; ++attempt) {
      std::optional<std::string> name = names(attempt);
      if (!name) return Failure::System(EEXIST, m_target.Path());
      const int error = LinkAs(*name);
      if (error == EEXIST) continue;
      if (error != 0) return NameFailure(error, attempt, JoinForText(m_target.Path(), *name));
      landed = {std::move(*name), attempt};
      return Failure::Ok();
    }
  }

  // Removes the file again after it was linked, when the name still holds it.
  void Unlink(const std::string& name) {
    EntryFacts mine, there;
    if (StatOpen(m_fd.Get(), mine) == 0 && StatEntry(m_target.Fd(), name.c_str(), there) == 0 &&
        mine.facts.Identity() == there.facts.Identity()) {
      ::unlinkat(m_target.Fd(), name.c_str(), 0);
    }
  }

  int Close() { return m_fd.Close(); }

  void Discard() {
    m_fd.Reset();
    if (!m_temp.empty()) ::unlinkat(m_target.Fd(), m_temp.c_str(), 0);
    m_temp.clear();
  }

 private:
  int LinkAs(const std::string& name) {
    if (m_temp.empty()) {
      const std::string self = "/proc/self/fd/" + std::to_string(m_fd.Get());
      return ::linkat(AT_FDCWD, self.c_str(), m_target.Fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0
                 ? 0
                 : errno;
    }
    int error = RenameNoReplace(m_target.Fd(), m_temp.c_str(), m_target.Fd(), name.c_str());
    if (RenameUnsupported(error)) {
      // A second name never replaces one; then the temporary name goes.
      error =
          ::linkat(m_target.Fd(), m_temp.c_str(), m_target.Fd(), name.c_str(), 0) == 0 ? 0 : errno;
      if (error == 0) ::unlinkat(m_target.Fd(), m_temp.c_str(), 0);
    }
    if (error == 0) m_temp.clear();
    return error;
  }

  const TargetFolder& m_target;
  UniqueFd m_fd;
  std::string m_temp;
};

struct CopyPlan {
  CopyHow how;
  bool keep_all = false;  // a move: owner and extended attributes too
};

// `now` is the listed file: unchanged, or (with the command's cache) changed only by its own
// steps at another name of the file.
bool Unchanged(const FolderCache* sources, const FileFacts& listed, const FileFacts& now) {
  return sources != nullptr ? sources->IsListedFile(listed, now) : SameFile(listed, now);
}

// Writes the open, checked source into a new file of the target, flushed, and links it under
// the first free name. Every failure carries the source's path.
Failure WriteCopy(int in, const FileFacts& listed, const std::string& path, NewFile& file,
                  const NameChoice& names, Landed& landed, const std::stop_token& stop,
                  const CopyPlan& plan, const FolderCache* sources) {
  struct stat src {};
  if (::fstat(in, &src) != 0) return Failure::System(errno, path);
  if (int e = file.Create(plan.how.unnamed)) return Failure::System(e, path);
  const int out = file.Fd();
  int e = CopyData(in, out, listed.bytes, plan.how.data, stop);
  if (e == ECANCELED) return Failure::Of(FailureReason::Cancelled, path);
  if (e == 0 && plan.keep_all) {
    // Keeping the owner only works with the privilege to do so; without it the mover owns the
    // copy, as a copy made by hand would be.
    if (::fchown(out, src.st_uid, src.st_gid) != 0 && errno != EPERM) e = errno;
    if (e == 0) e = CopyAttributes(in, out);
  }
  const mode_t mode = src.st_mode & (plan.keep_all ? 07777 : 0777);
  if (e == 0 && ::fchmod(out, mode) != 0) e = errno;
  const struct timespec times[2] = {src.st_atim, src.st_mtim};
  if (e == 0 && ::futimens(out, times) != 0) e = errno;
  if (e == 0 && ::fsync(out) != 0) e = errno;
  if (e != 0) return Failure::System(e, path);
  // What was read must be the listed file from its first byte to its last: not written to
  // meanwhile.
  EntryFacts now;
  if (StatOpen(in, now) != 0 || !Unchanged(sources, listed, now.facts)) {
    return Failure::Of(FailureReason::ChangedSinceListed, path);
  }
  Failure linked = file.Link(names, landed);
  if (!linked.ok()) return linked.About(path);
  // Best effort: the name is in place; a failed flush of the folder does not undo it.
  (void)::fsync(file.TargetFd());
  return Failure::Ok();
}

// The last step of reaching a listed file: the name inside its opened folder.
Failure CheckEntry(const FolderCache::Place& place, const FileFacts& listed,
                   const std::string& path, const FolderCache* sources,
                   EntryFacts* seen = nullptr) {
  EntryFacts entry;
  if (int e = StatEntry(place.Fd(), place.name.c_str(), entry)) return Failure::System(e, path);
  if (!entry.regular) return Failure::Of(FailureReason::NotRegular, path);
  if (!Unchanged(sources, listed, entry.facts)) {
    return Failure::Of(FailureReason::ChangedSinceListed, path);
  }
  if (seen != nullptr) *seen = entry;
  return Failure::Ok();
}

// After one name of a file with others went: the facts the step left, for its other names.
void RecordWhatIsLeft(FolderCache* sources, int fd) {
  EntryFacts left;
  if (sources != nullptr && fd >= 0 && StatOpen(fd, left) == 0 && left.links > 0) {
    sources->RecordOwnStep(left.facts);
  }
}

Failure OpenAt(const FolderCache::Place& place, const std::string& path, const FileFacts& listed,
               UniqueFd& out, const FolderCache* sources) {
  // O_NONBLOCK: a FIFO or device swapped in is refused by the check, not waited on.
  UniqueFd fd(
      ::openat(place.Fd(), place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.IsOpen()) {
    const int e = errno;
    return e == ELOOP ? Failure::Of(FailureReason::NotRegular, path) : Failure::System(e, path);
  }
  EntryFacts now;
  if (int e = StatOpen(fd.Get(), now)) return Failure::System(e, path);
  if (!now.regular) return Failure::Of(FailureReason::NotRegular, path);
  if (!Unchanged(sources, listed, now.facts)) {
    return Failure::Of(FailureReason::ChangedSinceListed, path);
  }
  out = std::move(fd);
  return Failure::Ok();
}

// A move between file systems: the copy is complete, flushed and named before the source goes;
// when the source cannot go (changed meanwhile, or refused), the copy goes instead.
Failure MoveAcross(const FolderCache::Place& from, const std::string& path, const FileFacts& listed,
                   const TargetFolder& target, const NameChoice& names, Landed& landed,
                   const std::stop_token& stop, FolderCache& sources) {
  UniqueFd in;
  if (Failure f = OpenAt(from, path, listed, in, &sources); !f.ok()) return f;
  NewFile file(target);
  CopyPlan plan;
  plan.keep_all = true;
  if (Failure f = WriteCopy(in.Get(), listed, path, file, names, landed, stop, plan, &sources);
      !f.ok()) {
    return f;
  }
  // The source is removed only while its name still holds the listed file. Between this check
  // and the unlinkat, only someone who may write into the source's folder can swap the entry.
  Failure removed = CheckEntry(from, listed, path, &sources);
  if (removed.ok() && ::unlinkat(from.Fd(), from.name.c_str(), 0) != 0) {
    removed = Failure::System(errno, path);
  }
  if (!removed.ok()) {
    file.Unlink(landed.name);  // back to one file, where it was
    return removed;
  }
  RecordWhatIsLeft(&sources, in.Get());
  return removed;
}

}  // namespace

int RenameNoReplace(int from_dir, const char* from, int to_dir, const char* to) {
#ifdef QUELVANE_HAVE_RENAMEAT2
  int r = ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE);
#else
  int r = static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, RENAME_NOREPLACE));
#endif
  return r == 0 ? 0 : errno;
}

bool RenameUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Failure TargetFolder::Open(const std::string& path) {
  m_path = path;
  m_fd.Reset();
  // Read access lets the folder be flushed after a new name; a folder one may only write into
  // and pass through still works without it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.IsOpen() && errno == EACCES) {
    fd.Reset(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!fd.IsOpen()) return Failure::System(errno, path);
  m_fd = std::move(fd);
  return Failure::Ok();
}

bool TargetFolder::Taken(const std::string& name) const {
  struct stat st {};
  return ::fstatat(m_fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Failure OpenListedFile(FolderCache& sources, const std::string& path, const FileFacts& listed,
                       UniqueFd& out) {
  FolderCache::Place place;
  if (Failure f = sources.Locate(path, place); !f.ok()) return f.About(path);
  return OpenAt(place, path, listed, out, &sources);
}

Failure OpenListedFileAt(const FolderCache::Place& place, const std::string& path,
                         const FileFacts& listed, UniqueFd& out) {
  return OpenAt(place, path, listed, out, nullptr);
}

Failure CopyListedFile(FolderCache& sources, const std::string& path, const FileFacts& listed,
                       const TargetFolder& target, const NameChoice& names, Landed* landed,
                       std::stop_token stop, CopyHow how) {
  UniqueFd in;
  if (Failure f = OpenListedFile(sources, path, listed, in); !f.ok()) return f;
  NewFile file(target);
  Landed where;
  CopyPlan plan;
  plan.how = how;
  Failure f = WriteCopy(in.Get(), listed, path, file, names, where, stop, plan, &sources);
  if (f.ok() && landed) *landed = std::move(where);
  return f;
}

Failure MoveListedFile(FolderCache& sources, const std::string& path, const FileFacts& listed,
                       const TargetFolder& target, const NameChoice& names, Landed* landed,
                       std::stop_token stop) {
  FolderCache::Place from;
  if (Failure f = sources.Locate(path, from); !f.ok()) return f.About(path);
  EntryFacts before;
  if (Failure f = CheckEntry(from, listed, path, &sources, &before); !f.ok()) return f;
  Landed where;
  for (int attempt = 0;; ++attempt) {
    if (stop.stop_requested()) return Failure::Of(FailureReason::Cancelled, path);
    std::optional<std::string> name = names(attempt);
    if (!name) return Failure::System(EEXIST, path);
    // Between the check above and the rename, only someone who may write into the source's
    // folder can put another file under its name; the identity check after the rename then
    // sends that file back.
    int error = RenameNoReplace(from.Fd(), from.name.c_str(), target.Fd(), name->c_str());
    bool linked = false;
    if (RenameUnsupported(error)) {
      error =
          ::linkat(from.Fd(), from.name.c_str(), target.Fd(), name->c_str(), 0) == 0 ? 0 : errno;
      linked = error == 0;
    }
    if (error == EEXIST) continue;
    if (error == EXDEV) {
      Failure f = MoveAcross(from, path, listed, target, names, where, stop, sources);
      if (f.ok() && landed) *landed = std::move(where);
      return f;
    }
    if (error != 0) return NameFailure(error, attempt, path);
    EntryFacts moved;
    const bool same = StatEntry(target.Fd(), name->c_str(), moved) == 0 &&
                      moved.facts.Identity() == listed.Identity();
    if (!same) {
      // Not the listed file after all: it goes back where it came from.
      if (linked) {
        ::unlinkat(target.Fd(), name->c_str(), 0);
      } else {
        RenameNoReplace(target.Fd(), name->c_str(), from.Fd(), from.name.c_str());
      }
      return Failure::Of(FailureReason::ChangedSinceListed, path);
    }
    if (linked && ::unlinkat(from.Fd(), from.name.c_str(), 0) != 0) {
      const int e = errno;
      ::unlinkat(target.Fd(), name->c_str(), 0);
      return Failure::System(e, path);
    }
    (void)::fsync(target.Fd());
    // The file's other names see the change time this rename (or link) gave it.
    if (before.links > 1 && moved.links > 0) sources.RecordOwnStep(moved.facts);
    if (landed) *landed = {std::move(*name), attempt};
    return Failure::Ok();
  }
}

Failure DeleteListedFile(FolderCache& sources, const std::string& path, const FileFacts& listed) {
  FolderCache::Place place;
  if (Failure f = sources.Locate(path, place); !f.ok()) return f.About(path);
  EntryFacts before;
  if (Failure f = CheckEntry(place, listed, path, &sources, &before); !f.ok()) return f;
  // A file with other names stays reachable through this descriptor, so the facts the unlink
  // leaves on it can be taken for those names.
  UniqueFd left;
  if (before.links > 1) {
    left.Reset(::openat(place.Fd(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    EntryFacts opened;
    if (left.IsOpen() &&
        (StatOpen(left.Get(), opened) != 0 || opened.facts.Identity() != listed.Identity())) {
      left.Reset();
    }
  }
  // The file checked is the one this name held a moment ago. Between the check and unlinkat,
  // only someone who may write into this folder can put another file under the name; no call
  // removes a name only if it still holds a given inode.
  if (::unlinkat(place.Fd(), place.name.c_str(), 0) != 0) return Failure::System(errno, path);
  RecordWhatIsLeft(&sources, left.Get());
  return Failure::Ok();
}

Failure StillListed(int fd, const FileFacts& listed, const std::string& path,
                    const FolderCache& sources) {
  EntryFacts now;
  if (int e = StatOpen(fd, now)) return Failure::System(e, path);
  if (!sources.IsListedFile(listed, now.facts)) {
    return Failure::Of(FailureReason::ChangedSinceListed, path);
  }
  return Failure::Ok();
}

Failure CompareListedFiles(FolderCache& sources, const std::string& a, const FileFacts& a_facts,
                           const std::string& b, const FileFacts& b_facts) {
  UniqueFd fa, fb;
  if (Failure f = OpenListedFile(sources, a, a_facts, fa); !f.ok()) return f;
  if (Failure f = OpenListedFile(sources, b, b_facts, fb); !f.ok()) return f;
  if (a_facts.Identity() == b_facts.Identity()) return Failure::Of(FailureReason::SameFile, b);
  if (a_facts.bytes != b_facts.bytes) return Failure::Of(FailureReason::ContentDiffers, b);
  ::posix_fadvise(fa.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  ::posix_fadvise(fb.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> ba(kBufferSize), bb(kBufferSize);
  for (uint64_t offset = 0;;) {
    const int64_t na = ReadFull(fa.Get(), offset, ba.data(), ba.size());
    if (na < 0) return Failure::System(errno, a);
    const int64_t nb = ReadFull(fb.Get(), offset, bb.data(), bb.size());
    if (nb < 0) return Failure::System(errno, b);
    if (na != nb || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) {
      return Failure::Of(FailureReason::ContentDiffers, b);
    }
    if (na == 0) break;
    offset += static_cast<uint64_t>(na);
  }
  // Equal bytes count only when neither file was written to while they were read.
  if (Failure f = StillListed(fa.Get(), a_facts, a, sources); !f.ok()) return f;
  return StillListed(fb.Get(), b_facts, b, sources);
}

}  // namespace quelvane
