#pragma once
// Writing a file so that it appears complete or not at all: the bytes go to a fresh temporary
// file in the target's folder, which is flushed and renamed over the target at the end. Calls
// report a Failure.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/failure.h"
#include "platform/unique_fd.h"

namespace quelvane {

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // An uncommitted temporary file is closed and removed.
  ~AtomicFile();

  // Creates the temporary file beside target with O_EXCL and mode 0666 less the umask. A target
  // that is a symbolic link is followed, so the link stays and the file it names is replaced.
  // A target, or the file its link names, that is not a regular file (a folder, a device, a
  // FIFO) fails here with NotRegular: it is never replaced.
  Failure Open(const std::string& target);

  // Appends bytes at the current end of the temporary file.
  Failure Write(const void* data, size_t size);

  // Reads the temporary file back, also after another writer filled it by name: up to size
  // bytes at offset; returns the count (0 at the end) or -1 with errno set.
  int64_t ReadAt(uint64_t offset, void* data, size_t size) const;
  // Its current size, or -1 with errno set.
  int64_t Size() const;

  // Name of the temporary file, for writers that open it by name themselves.
  const std::string& TempPath() const { return m_temp; }
  // The file that Commit replaces (the target, or what its symbolic link names).
  const std::string& FinalPath() const { return m_final; }

  // Gives the temporary file the mode of the file it replaces (if any), flushes it to disk and
  // renames it over the target. On failure the temporary file is removed and the target is as
  // it was; a target that is no longer a regular file fails with NotRegular.
  Failure Commit();

  // Closes and removes the temporary file; the target is untouched.
  void Abandon();

 private:
  UniqueFd m_fd;
  std::string m_temp;
  std::string m_final;
  bool m_keep_mode = false;
  mode_t m_mode = 0;
};

// Writes a file that can always be made again (a copy, or a record of what can be worked out
// afresh), so that a reader finds it whole or not at all, without AtomicFile's flush to disk:
// after a crash it may be missing, never cut short. The bytes go to an unnamed file in the
// target's folder (mode 0600), linked under the target's name once written, so a program ended
// in the middle leaves nothing behind; where the file system has no unnamed files, to a name of
// this process's own, renamed over the target. `write(fd)` writes them and says whether it
// could. The file under the name before goes first: when anything fails, the name holds
// nothing, or the file another writer put there at the same time.
bool WriteRemakeableFile(const std::string& path, const std::function<bool(int fd)>& write);

// Writes every byte at the file's current end, through short writes and EINTR.
bool WriteAllBytes(int fd, const void* data, size_t size);

}  // namespace quelvane
