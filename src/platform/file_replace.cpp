/*
 * Small file helpers that report their outcome as Failure values or booleans. ReplaceFileContents
 * calls AtomicFile's Open, Write and Commit in that order, stops at the first failure and returns
 * it.
 */
#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

namespace quelvane {

Failure ReplaceFileContents(const std::string& path, std::string_view bytes) {
  AtomicFile file;
  Failure f = file.Open(path);
  if (f.ok()) f = file.Write(bytes.data(), bytes.size());
  if (f.ok()) f = file.Commit();
  return f;
}

bool ReadWholeFile(const std::string& path, std::string& out, size_t limit) {
  out.clear();
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer. The fstat check then refuses
  // anything that is not a regular file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.IsOpen()) return false;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char buffer[65536];
  // The limit is checked only before each read, so one read of up to 64 KiB can still carry out
  // past limit.
  while (out.size() < limit) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

Failure RemoveFile(const std::string& path) {
  // ENOENT counts as success, so removing a file that is already gone is not an error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Failure::System(errno, path);
  return Failure::Ok();
}

}  // namespace quelvane
