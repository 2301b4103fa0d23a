#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

namespace quelvane {
namespace {

// Everything up to and including the last '/', or "" for a name in the current directory.
std::string FolderPrefix(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  uint64_t value = rng();
  for (int i = 0; i < 10; ++i) {
    out += kDigits[value % 36];
    value /= 36;
  }
  return out;
}

// A symbolic link is followed so that saving through it replaces the file it names. A dangling
// link is replaced itself, as there is no file behind it to keep.
std::string ResolveTarget(const std::string& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  char* resolved = ::realpath(target.c_str(), nullptr);
  if (resolved == nullptr) return target;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

void SyncFolder(const std::string& file) {
  std::string folder = FolderPrefix(file);
  if (folder.empty()) folder = ".";
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Best effort: the rename has happened; a failed folder flush does not undo it.
  if (fd.IsOpen()) (void)::fsync(fd.Get());
}

}  // namespace

AtomicFile::~AtomicFile() {
  Abandon();
}

Failure AtomicFile::Open(const std::string& target) {
  Abandon();
  m_final = ResolveTarget(target);
  struct stat st {};
  m_keep_mode = false;
  if (::stat(m_final.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Failure::Of(FailureReason::NotRegular, target);
    m_keep_mode = true;
    m_mode = st.st_mode & 07777;
  }
  std::string folder = FolderPrefix(m_final);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = folder + ".quelvane-" + RandomSuffix() + ".tmp";
    UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.IsOpen()) {
      m_fd = std::move(fd);
      m_temp = temp;
      return Failure::Ok();
    }
    if (errno != EEXIST) return Failure::System(errno, target);
  }
  return Failure::System(EEXIST, target);
}

Failure AtomicFile::Write(const void* data, size_t size) {
  if (!m_fd.IsOpen()) return Failure::System(EBADF, m_final);
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(m_fd.Get(), bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure::System(errno, m_final);
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return Failure::Ok();
}

int64_t AtomicFile::ReadAt(uint64_t offset, void* data, size_t size) const {
  if (!m_fd.IsOpen()) {
    errno = EBADF;
    return -1;
  }
  for (;;) {
    ssize_t n = ::pread(m_fd.Get(), data, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t AtomicFile::Size() const {
  struct stat st {};
  if (!m_fd.IsOpen()) {
    errno = EBADF;
    return -1;
  }
  if (::fstat(m_fd.Get(), &st) != 0) return -1;
  return st.st_size;
}

Failure AtomicFile::Commit() {
  if (!m_fd.IsOpen()) return Failure::System(EBADF, m_final);
  int err = 0;
  if (m_keep_mode && ::fchmod(m_fd.Get(), m_mode) != 0) err = errno;
  if (err == 0 && ::fsync(m_fd.Get()) != 0) err = errno;
  const int close_error = m_fd.Close();
  if (err == 0) err = close_error;
  // Checked again just before the rename: what took the target's place while the file was
  // written (a device node, a FIFO, a folder) is never replaced.
  bool not_regular = false;
  if (err == 0) {
    struct stat st {};
    not_regular = ::lstat(m_final.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  }
  if (err == 0 && !not_regular && ::rename(m_temp.c_str(), m_final.c_str()) != 0) err = errno;
  if (err != 0 || not_regular) {
    ::unlink(m_temp.c_str());
  } else {
    SyncFolder(m_final);
  }
  m_temp.clear();
  if (not_regular) return Failure::Of(FailureReason::NotRegular, m_final);
  return err == 0 ? Failure::Ok() : Failure::System(err, m_final);
}

void AtomicFile::Abandon() {
  m_fd.Reset();
  if (!m_temp.empty()) {
    ::unlink(m_temp.c_str());
    m_temp.clear();
  }
}

bool WriteAllBytes(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t wrote = ::write(fd, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

bool WriteRemakeableFile(const std::string& path, const std::function<bool(int fd)>& write) {
  const std::string folder = FolderPrefix(path);
  std::string temporary;
  UniqueFd out(
      ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!out.IsOpen()) {
    temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    out.Reset(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.IsOpen()) return false;
  }
  bool ok = false;
  try {
    ok = write(out.Get());
  } catch (...) {
    ok = false;  // memory ran short: nothing this time
  }
  if (temporary.empty()) {
    // A link is never made over a name in use. A reader between the two finds no file; of two
    // writers at once, the second to link gives up.
    if (ok) {
      ::unlink(path.c_str());
      const std::string self = "/proc/self/fd/" + std::to_string(out.Get());
      ok = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    return out.Close() == 0 && ok;
  }
  ok = out.Close() == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace quelvane
