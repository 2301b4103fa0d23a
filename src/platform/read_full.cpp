#include "platform/read_full.h"

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace quelvane {

int64_t ReadAt(int fd, uint64_t offset, void* buffer, size_t length, bool cached_only) {
  struct iovec piece {
    buffer, length
  };
  for (;;) {
    const ssize_t n = cached_only ? ::preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT)
                                  : ::pread(fd, buffer, length, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // EAGAIN: not in memory. EOPNOTSUPP and the like: the file system cannot tell, so the read
    // has to be made the ordinary way.
    if (cached_only && errno != EIO) return kReadWouldBlock;
    return kReadFailed;
  }
}

int64_t ReadFull(int fd, uint64_t offset, void* buffer, size_t length, bool cached_only,
                 uint64_t end) {
  char* bytes = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < length) {
    const int64_t n = ReadAt(fd, offset + got, bytes + got, length - got, cached_only);
    if (n < 0) return n;
    got += static_cast<size_t>(n);
    if (n == 0 || offset + got == end) break;
  }
  return static_cast<int64_t>(got);
}

}  // namespace quelvane
