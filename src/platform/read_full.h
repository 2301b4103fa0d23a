#pragma once
// Reading a byte range of an open file: one positioned read, and the loop that repeats it
// until the range is full or the file ends. Comparing and hashing files both read this way.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace quelvane {

// What the reads return instead of a byte count.
inline constexpr int64_t kReadFailed = -1;      // errno says why
inline constexpr int64_t kReadWouldBlock = -2;  // a cached-only read met bytes not in memory

// For ReadFull: no byte count is known the file must have.
inline constexpr uint64_t kUnknownEnd = std::numeric_limits<uint64_t>::max();

// One read of up to length bytes at offset (pread, EINTR retried): the count (0 at the end of
// the file) or kReadFailed. With cached_only it is preadv2 with RWF_NOWAIT, which takes only
// what is in memory: kReadWouldBlock when the bytes would have to come from the disk (or the
// file system cannot tell; an EIO stays kReadFailed), and it may return fewer bytes when only
// those are in memory.
int64_t ReadAt(int fd, uint64_t offset, void* buffer, size_t length, bool cached_only = false);

// Reads length bytes at offset, fewer only at the end of the file: a short read is followed by
// another, which tells the end of the file (0) from a file system that returns less. Returns
// the count, or kReadFailed (errno set) or, with cached_only, kReadWouldBlock from any of the
// reads; bytes read before such a failure are not counted.
// `end` is the byte count the file must have: a read that stops exactly there is taken as the
// end of the file without another read (so asking for one byte more than a file of `end`
// bytes has costs one read, not two).
int64_t ReadFull(int fd, uint64_t offset, void* buffer, size_t length, bool cached_only = false,
                 uint64_t end = kUnknownEnd);

}  // namespace quelvane
