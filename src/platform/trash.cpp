#include "platform/trash.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/file_replace.h"
#include "platform/file_url.h"
#include "platform/fs_ops.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/user_folders.h"

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x1000U
#endif

namespace quelvane {
namespace {

constexpr size_t kNameMax = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";
// Names tried in one trash folder before the file is given up on.
constexpr int kMaxAttempts = 10000;
// Folders of the trash are opened for reading (so they can be flushed) and never through a link.
constexpr int kTrashFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string Joined(const std::string& folder, std::string_view name) {
  if (folder.empty() || folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// True when path is folder itself or lies below it.
bool IsUnder(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.starts_with('/');
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Every missing folder of path, made with the given mode; 0 or the errno.
int MakeFolders(const std::string& path, mode_t mode) {
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    const std::string prefix = path.substr(0, end);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

bool OwnedFolder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// A trash folder in use: its path and its files/ and info/ folders, open.
struct TrashFolders {
  std::string path;
  UniqueFd files;
  UniqueFd info;
};

// files/ and info/ of an open trash folder, made with mode 0700 where missing; neither may be
// a symbolic link.
Failure OpenSubfolders(int trash_fd, const std::string& trash_path, TrashFolders& out) {
  for (const char* name : {"files", "info"}) {
    UniqueFd& fd = name[0] == 'f' ? out.files : out.info;
    if (::mkdirat(trash_fd, name, 0700) != 0 && errno != EEXIST) {
      return Failure::System(errno, Joined(trash_path, name));
    }
    fd.Reset(::openat(trash_fd, name, kTrashFolderFlags));
    if (!fd.IsOpen()) return Failure::System(errno, Joined(trash_path, name));
  }
  out.path = trash_path;
  return Failure::Ok();
}

Failure OpenHomeTrash(TrashFolders& out) {
  const std::string path = HomeTrashDir();
  if (path.empty()) return Failure::System(ENOENT);
  if (int e = MakeFolders(path, 0700)) return Failure::System(e, path);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.IsOpen()) return Failure::System(errno, path);
  return OpenSubfolders(fd.Get(), path, out);
}

// $topdir/.Trash/$uid, usable only when $topdir/.Trash is a real folder (not a link) with the
// sticky bit set, so that no user can take another's folder in it. The $uid folder is made
// where missing and must be a real folder of this user's.
bool OpenSharedTrash(int top_fd, const std::string& topdir, const std::string& uid,
                     TrashFolders& out) {
  UniqueFd shared(::openat(top_fd, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!shared.IsOpen() || ::fstat(shared.Get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      (st.st_mode & S_ISVTX) == 0) {
    return false;
  }
  if (::mkdirat(shared.Get(), uid.c_str(), 0700) != 0 && errno != EEXIST) return false;
  UniqueFd mine(::openat(shared.Get(), uid.c_str(), kTrashFolderFlags));
  if (!mine.IsOpen() || !OwnedFolder(mine.Get())) return false;
  return OpenSubfolders(mine.Get(), Joined(Joined(topdir, ".Trash"), uid), out).ok();
}

// The trash of a top directory: the shared one when it may be used, else $topdir/.Trash-$uid,
// made with mode 0700 where missing. One that is a link, no folder, or another user's is
// refused.
Failure OpenTopTrash(const std::string& topdir, TrashFolders& out) {
  UniqueFd top(::open(topdir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top.IsOpen()) return Failure::System(errno, topdir);
  const std::string uid = std::to_string(::getuid());
  if (OpenSharedTrash(top.Get(), topdir, uid, out)) return Failure::Ok();
  const std::string name = ".Trash-" + uid;
  const std::string path = Joined(topdir, name);
  if (::mkdirat(top.Get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
    return Failure::System(errno, path);
  }
  UniqueFd own(::openat(top.Get(), name.c_str(), kTrashFolderFlags));
  if (!own.IsOpen()) return Failure::System(errno == ELOOP ? ENOTDIR : errno, path);
  if (!OwnedFolder(own.Get())) return Failure::System(EACCES, path);
  return OpenSubfolders(own.Get(), path, out);
}

// The real absolute path of the folder an open descriptor stands for, as the kernel names it;
// nothing when it cannot (a path longer than a page, no /proc).
std::optional<std::string> RealFolderPath(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      if (path.empty() || path[0] != '/') return std::nullopt;
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The folder a listed file is in, as an absolute path: the real one, or where the kernel cannot
// name it, the listed path's folder made absolute.
Failure AbsoluteFolder(const FolderCache::Place& place, const std::string& path, std::string& out) {
  struct stat st {};
  if (::fstat(place.Fd(), &st) == 0 && st.st_nlink == 0) return Failure::System(ENOENT, path);
  if (std::optional<std::string> real = RealFolderPath(place.Fd())) {
    out = std::move(*real);
    return Failure::Ok();
  }
  const size_t slash = path.rfind('/');
  out = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
  if (out.empty() || out[0] != '/') {
    const std::string current = CurrentDirectory();
    if (current.empty()) return Failure::System(ENAMETOOLONG, path);
    out = out.empty() ? current : Joined(current, out);
  }
  return Failure::Ok();
}

// The listed name in its folder still holds the regular file with the listed facts.
Failure CheckListed(const FolderCache::Place& place, const std::string& path,
                    const FileFacts& listed, const FolderCache& sources, EntryFacts* seen) {
  EntryFacts entry;
  if (int e = StatEntry(place.Fd(), place.name.c_str(), entry)) return Failure::System(e, path);
  if (!entry.regular) return Failure::Of(FailureReason::NotRegular, path);
  if (!sources.IsListedFile(listed, entry.facts)) {
    return Failure::Of(FailureReason::ChangedSinceListed, path);
  }
  if (seen != nullptr) *seen = entry;
  return Failure::Ok();
}

bool Taken(int folder_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Creates info/NAME with O_EXCL, writes the text and flushes it. 0, EEXIST when the name is
// taken, or another errno; on failure nothing of it is left.
int WriteInfo(int info_fd, const std::string& name, const std::string& text) {
  UniqueFd fd(
      ::openat(info_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.IsOpen()) return errno;
  int error = 0;
  for (size_t done = 0; error == 0 && done < text.size();) {
    const ssize_t n = ::write(fd.Get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : ENOSPC;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (error == 0 && ::fsync(fd.Get()) != 0) error = errno;
  const int closed = fd.Close();
  if (error == 0) error = closed;
  if (error != 0) ::unlinkat(info_fd, name.c_str(), 0);
  return error;
}

// Renames the checked file into files/ under name without replacing anything: 0 or the errno
// (EEXIST: the name is taken; EXDEV: another file system).
int RenameInto(const FolderCache::Place& place, int files_fd, const std::string& name) {
  int error = RenameNoReplace(place.Fd(), place.name.c_str(), files_fd, name.c_str());
  if (!RenameUnsupported(error)) return error;
  // A file system without RENAME_NOREPLACE: a second name never replaces one, then the first
  // name goes.
  if (::linkat(place.Fd(), place.name.c_str(), files_fd, name.c_str(), 0) != 0) return errno;
  if (::unlinkat(place.Fd(), place.name.c_str(), 0) != 0) {
    error = errno;
    ::unlinkat(files_fd, name.c_str(), 0);
    return error;
  }
  return 0;
}

// Puts the listed file into one trash folder: the .trashinfo (Path= info_path) first under the
// first free name, then the rename. Any failure leaves the file where it was and no .trashinfo.
Failure PutInTrash(FolderCache& sources, const FolderCache::Place& place, const std::string& path,
                   const FileFacts& listed, const TrashFolders& trash, const std::string& info_path,
                   TrashedEntry& entry) {
  const std::string text = TrashInfoText(TrashInfoPath(info_path), std::time(nullptr));
  const int files = trash.files.Get();
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::string name = TrashName(place.name, attempt);
    const std::string info_name = name + std::string(kInfoSuffix);
    if (Taken(files, name)) continue;
    int error = WriteInfo(trash.info.Get(), info_name, text);
    if (error == EEXIST) continue;
    if (error != 0) return Failure::System(error, path);
    // Checked again just before it goes: writing the .trashinfo took a moment.
    EntryFacts before;
    Failure f = CheckListed(place, path, listed, sources, &before);
    if (f.ok()) error = RenameInto(place, files, name);
    if (!f.ok() || error != 0) {
      ::unlinkat(trash.info.Get(), info_name.c_str(), 0);
      if (error == EEXIST) continue;
      return f.ok() ? Failure::System(error, path) : f;
    }
    // Between the check and the rename only someone who may write into the file's folder can
    // put another file under its name; such a file goes back.
    EntryFacts moved;
    if (StatEntry(files, name.c_str(), moved) != 0 || moved.facts.Identity() != listed.Identity()) {
      RenameNoReplace(files, name.c_str(), place.Fd(), place.name.c_str());
      ::unlinkat(trash.info.Get(), info_name.c_str(), 0);
      return Failure::Of(FailureReason::ChangedSinceListed, path);
    }
    // Best effort: both names are in place; a failed flush of a folder does not undo them.
    (void)::fsync(files);
    (void)::fsync(trash.info.Get());
    // The file's other names see the change time this rename gave it.
    if (before.links > 1 && moved.links > 0) sources.RecordOwnStep(moved.facts);
    entry.trash_dir = trash.path;
    entry.name = name;
    entry.facts = moved.facts;
    return Failure::Ok();
  }
  return Failure::System(EEXIST, path);
}

// The trash of the file's top directory, for a file the home trash cannot take by a rename.
// Path= is relative to the top directory.
Failure PutInTopTrash(FolderCache& sources, const FolderCache::Place& place,
                      const std::string& path, const FileFacts& listed, const std::string& folder,
                      TrashedEntry& entry) {
  const std::optional<std::string> top = MountPointOf(place.Fd(), folder);
  if (!top) return Failure::System(EXDEV, path);
  TrashFolders trash;
  if (Failure f = OpenTopTrash(*top, trash); !f.ok()) return f.About(path);
  std::string relative = entry.original_path;
  if (IsUnder(relative, *top) && relative != *top) {
    relative.erase(0, *top == "/" ? 1 : top->size() + 1);
  }
  return PutInTrash(sources, place, path, listed, trash, relative, entry);
}

bool IsOctal(char c) {
  return c >= '0' && c <= '7';
}

// mountinfo writes a blank, tab, newline and backslash in a path as \ooo.
std::string MountinfoUnescaped(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The open files/ folder of a trash entry and what its name there holds now.
int LookInTrash(const TrashedEntry& entry, UniqueFd& files, EntryFacts& now) {
  files.Reset(::open(Joined(entry.trash_dir, "files").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!files.IsOpen()) return errno;
  return StatEntry(files.Get(), entry.name.c_str(), now);
}

}  // namespace

std::string HomeTrashDir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return Joined(data, "Trash");
  std::string home = HomeFolder();
  if (home.empty()) return {};
  return Joined(home, ".local/share/Trash");
}

std::optional<std::string> MountPointOf(int folder_fd, std::string_view real_folder) {
  std::string table;
  if (!ReadWholeFile("/proc/self/mountinfo", table)) return std::nullopt;
  struct statx sx {};
  const bool by_id = ::statx(folder_fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 &&
                     (sx.stx_mask & STATX_MNT_ID) != 0;
  // Without the mount's number: the deepest mount point above the folder; of several on one
  // point, the last mounted, which hides the others.
  std::optional<std::string> deepest;
  for (size_t start = 0; start < table.size();) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string_view line = std::string_view(table).substr(start, end - start);
    start = end + 1;
    // id parent major:minor root mount-point ...
    std::vector<std::string_view> fields;
    for (size_t at = 0; at <= line.size() && fields.size() < 5;) {
      size_t blank = line.find(' ', at);
      if (blank == std::string_view::npos) blank = line.size();
      fields.push_back(line.substr(at, blank - at));
      at = blank + 1;
    }
    if (fields.size() < 5) continue;
    std::string point = MountinfoUnescaped(fields[4]);
    if (by_id) {
      if (fields[0] == std::to_string(sx.stx_mnt_id)) return point;
    } else if (IsUnder(real_folder, point) && (!deepest || point.size() >= deepest->size())) {
      deepest = std::move(point);
    }
  }
  return deepest;
}

std::string TrashInfoPath(std::string_view path) {
  static constexpr std::string_view kScheme = "file://";
  return FileUrlOf(path).substr(kScheme.size());
}

std::string TrashInfoText(std::string_view encoded_path, int64_t deleted_at) {
  const time_t when = static_cast<time_t>(deleted_at);
  struct tm local {};
  char date[64] = "1970-01-01T00:00:00";
  if (::localtime_r(&when, &local) != nullptr) {
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  }
  return "[Trash Info]\nPath=" + std::string(encoded_path) + "\nDeletionDate=" + date + "\n";
}

std::string TrashName(std::string_view name, int attempt) {
  std::string suffix;
  if (attempt > 0) {
    suffix += '.';
    suffix += std::to_string(attempt + 1);
  }
  const size_t room = kNameMax - kInfoSuffix.size() - suffix.size();
  return std::string(name.substr(0, Utf8CutLength(name, room))) + suffix;
}

Failure TrashListedFile(FolderCache& sources, const std::string& path, const FileFacts& listed,
                        TrashedEntry* entry) {
  FolderCache::Place place;
  if (Failure f = sources.Locate(path, place); !f.ok()) return f.About(path);
  if (Failure f = CheckListed(place, path, listed, sources, nullptr); !f.ok()) return f;
  std::string folder;
  if (Failure f = AbsoluteFolder(place, path, folder); !f.ok()) return f;
  TrashedEntry where;
  where.original_path = Joined(folder, place.name);
  TrashFolders home;
  if (Failure f = OpenHomeTrash(home); !f.ok()) return f.About(path);
  // Whether the home trash can take the file is for the rename to say, not device numbers: a
  // btrfs subvolume shows one of its own.
  Failure f = PutInTrash(sources, place, path, listed, home, where.original_path, where);
  if (f.reason == FailureReason::System && f.error == EXDEV) {
    f = PutInTopTrash(sources, place, path, listed, folder, where);
  }
  if (f.ok() && entry != nullptr) *entry = std::move(where);
  return f;
}

bool StillInTrash(const TrashedEntry& entry) {
  UniqueFd files;
  EntryFacts now;
  const int error = LookInTrash(entry, files, now);
  if (!files.IsOpen()) return true;
  return error == 0 && now.regular && SameFile(entry.facts, now.facts);
}

Failure RestoreTrashedFile(const TrashedEntry& entry) {
  const std::string& path = entry.original_path;
  UniqueFd files;
  EntryFacts now;
  if (int e = LookInTrash(entry, files, now)) return Failure::System(e, path);
  // Names in the trash are used again once an entry has gone: only the recorded file counts.
  if (!now.regular || !SameFile(entry.facts, now.facts)) {
    return Failure::Of(FailureReason::ChangedSinceListed, path);
  }
  FolderCache destinations("");
  FolderCache::Place place;
  if (Failure f = destinations.Locate(path, place); !f.ok()) return f.About(path);
  int error = RenameNoReplace(files.Get(), entry.name.c_str(), place.Fd(), place.name.c_str());
  bool linked = false;
  if (RenameUnsupported(error)) {
    error = ::linkat(files.Get(), entry.name.c_str(), place.Fd(), place.name.c_str(), 0) == 0
                ? 0
                : errno;
    linked = error == 0;
  }
  if (error != 0) return Failure::System(error, path);
  EntryFacts back;
  if (StatEntry(place.Fd(), place.name.c_str(), back) != 0 ||
      back.facts.Identity() != entry.facts.Identity()) {
    // Another file was put under the trash name in the instant between: it stays there.
    if (linked) {
      ::unlinkat(place.Fd(), place.name.c_str(), 0);
    } else {
      RenameNoReplace(place.Fd(), place.name.c_str(), files.Get(), entry.name.c_str());
    }
    return Failure::Of(FailureReason::ChangedSinceListed, path);
  }
  if (linked) ::unlinkat(files.Get(), entry.name.c_str(), 0);
  // The file is back; an entry's .trashinfo left behind would only list a file no longer there.
  const std::string info = Joined(Joined(entry.trash_dir, "info"), entry.name + ".trashinfo");
  ::unlink(info.c_str());
  return Failure::Ok();
}

}  // namespace quelvane
