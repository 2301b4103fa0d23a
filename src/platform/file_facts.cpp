/*
 * Takes statx readings of files and compares them. StatEntry looks at a name inside an open
 * directory without following a link, StatOpen looks at an open descriptor, and FactsOfPath looks
 * at a path from the current directory. All of them copy the same fields through Fill.
 */
#include "platform/file_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace quelvane {
namespace {

// Birth time is asked for along with the basic fields, but the file system may not supply it; Fill
// checks stx_mask for that.
constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_BTIME;

void Fill(const struct statx& sx, EntryFacts& out) {
  out.regular = S_ISREG(sx.stx_mode);
  out.links = sx.stx_nlink;
  FileFacts& f = out.facts;
  f.bytes = sx.stx_size;
  f.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  f.inode = sx.stx_ino;
  f.modified = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  f.changed = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  f.has_birth_time = (sx.stx_mask & STATX_BTIME) != 0;
  f.born = f.has_birth_time ? FileTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec} : FileTime{};
}

}  // namespace

bool SameFile(const FileFacts& listed, const FileFacts& now) {
  if (listed.device != now.device || listed.inode != now.inode || listed.bytes != now.bytes ||
      listed.modified != now.modified || listed.changed != now.changed) {
    return false;
  }
  // Birth times count only when both readings carry one. Otherwise the five fields above decide
  // alone.
  return !(listed.has_birth_time && now.has_birth_time) || listed.born == now.born;
}

int StatEntry(int dir_fd, const char* name, EntryFacts& out) {
  struct statx sx;
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT;
  if (::statx(dir_fd, name, flags, kWanted, &sx) != 0) return errno;
  Fill(sx, out);
  return 0;
}

int StatOpen(int fd, EntryFacts& out) {
  struct statx sx;
  // With AT_EMPTY_PATH, the empty name makes statx describe fd itself.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kWanted, &sx) != 0) return errno;
  Fill(sx, out);
  return 0;
}

std::optional<FileFacts> FactsOfPath(const std::string& path) {
  EntryFacts entry;
  // An empty path fails here without a system call. A link, a directory or a missing entry also
  // gives nullopt.
  if (path.empty() || StatEntry(AT_FDCWD, path.c_str(), entry) != 0 || !entry.regular) {
    return std::nullopt;
  }
  return entry.facts;
}

}  // namespace quelvane
