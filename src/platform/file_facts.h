#pragma once
// What identifies a file that a find listed: the file system's own facts about it. Two looks at
// a name that give equal facts saw the same, unchanged file; any difference means it was
// replaced or written to in between.
#include <cstdint>
#include <optional>
#include <string>

namespace quelvane {

// A point in time as the file system keeps it: seconds since the epoch and the nanoseconds part.
// Packed to 12 bytes: every row carries three of them, and a list can hold millions of rows.
#pragma pack(push, 4)
struct FileTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(FileTime) == 12);

// Device and inode: which file, whatever became of its contents.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileFacts {
  uint64_t bytes = 0;
  uint64_t device = 0;  // makedev(major, minor), comparable with st_dev
  uint64_t inode = 0;
  FileTime modified;
  FileTime changed;  // the inode's change time: any write, rename, chmod or link moves it
  FileTime born;     // meaningful only when has_birth_time
  bool has_birth_time = false;

  FileIdentity Identity() const { return {device, inode}; }
  bool operator==(const FileFacts&) const = default;
};

// True when `now` describes the file that was listed with `listed`, unchanged: same device,
// inode, byte count, modification and change time, and birth time where both looks saw one.
// An inode number reused for a new file after the old one was deleted differs in its change
// (and birth) time.
bool SameFile(const FileFacts& listed, const FileFacts& now);

// One look at a file system entry.
struct EntryFacts {
  FileFacts facts;
  bool regular = false;
  uint64_t links = 0;  // the names the file has
};

// statx of name inside the open folder dir_fd, not following a symbolic link. 0 or the errno.
int StatEntry(int dir_fd, const char* name, EntryFacts& out);
// statx of an open descriptor. 0 or the errno.
int StatOpen(int fd, EntryFacts& out);
// The facts of the regular file a path names (a symbolic link is not followed); empty when the
// path names nothing or something else.
std::optional<FileFacts> FactsOfPath(const std::string& path);

}  // namespace quelvane
