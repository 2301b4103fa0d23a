#pragma once
// The file-system work of copy, move, delete and compare on listed files. Every listed file is
// reached from the search root through directory descriptors (FolderCache) and checked against
// the facts the find recorded just before it is acted on; any difference leaves it alone.
// Nothing existing is ever replaced, and nothing half-written ever carries a final name.
// Outcomes are Failure values; paths are the exact bytes the file system gave.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/failure.h"
#include "platform/file_facts.h"
#include "platform/folder_cache.h"
#include "platform/unique_fd.h"

namespace quelvane {

// True when the name is present: a file, a directory, anything else, or a symbolic link
// (dangling or not), since any of them keeps the name from being used.
bool PathExists(const std::string& path);

// True when the path leads to a directory (symbolic links followed).
bool IsDirectory(const std::string& path);

// True when the path leads to a regular file (symbolic links followed).
bool IsRegularFile(const std::string& path);

// renameat2 with RENAME_NOREPLACE: 0 or the errno. Never replaces what the new name holds.
int RenameNoReplace(int from_dir, const char* from, int to_dir, const char* to);
// True for the errors of a file system (or kernel) that cannot rename without replacing.
bool RenameUnsupported(int error);

// The folder files are copied or moved into, opened once when a command starts; every
// destination is created relative to it, so the folder cannot be swapped under the command.
class TargetFolder {
 public:
  // The path is followed as the user typed it (a link to a folder is fine). Fails with ENOTDIR
  // for anything but a folder.
  Failure Open(const std::string& path);
  bool IsOpen() const { return m_fd.IsOpen(); }
  int Fd() const { return m_fd.Get(); }
  const std::string& Path() const { return m_path; }
  // True when anything at all (links included) holds that name in the folder.
  bool Taken(const std::string& name) const;

 private:
  UniqueFd m_fd;
  std::string m_path;
};

// The names a file may take in the target, tried in turn: the name for attempt 0, 1, ... or
// nothing once there are no more.
using NameChoice = std::function<std::optional<std::string>(int attempt)>;

// Where a copied or moved file landed.
struct Landed {
  std::string name;
  int attempt = 0;  // 0: the first name it was offered
};

// How the data of a copy travels. Kernel tries copy_file_range and falls back on its own;
// the later ones exist so that each way can be exercised.
enum class DataPath { Kernel, SendFile, ReadWrite };

struct CopyHow {
  DataPath data = DataPath::Kernel;
  // Write an unnamed file (O_TMPFILE) and link it into place; false, or a file system without
  // unnamed files: a hidden temporary name, renamed into place.
  bool unnamed = true;
};

// Copies a listed file into the target under the first free name. The copy keeps the source's
// permission bits and modification time and the holes of a sparse file. It is written unnamed
// (or under a hidden name), flushed, and only then given its name, which is never one that is
// taken; a stop request or any failure leaves no trace in the target. A source that changed
// while it was read is not copied (ChangedSinceListed).
Failure CopyListedFile(FolderCache& sources, const std::string& path, const FileFacts& listed,
                       const TargetFolder& target, const NameChoice& names,
                       Landed* landed = nullptr, std::stop_token stop = {}, CopyHow how = {});

// Moves a listed file into the target under the first free name: a rename that cannot
// replace, or across file systems a copy (keeping mode, owner where permitted, times, extended
// attributes and holes) flushed to disk before the source is removed. Either the file ends up
// in the target and nowhere else, or the source stays as it was.
Failure MoveListedFile(FolderCache& sources, const std::string& path, const FileFacts& listed,
                       const TargetFolder& target, const NameChoice& names,
                       Landed* landed = nullptr, std::stop_token stop = {});

// Removes a listed file when its name still denotes the regular file with the listed facts.
Failure DeleteListedFile(FolderCache& sources, const std::string& path, const FileFacts& listed);

// Opens a listed file for reading, never following a link and never blocking on a FIFO, and
// checks on the open descriptor that it is the listed regular file: what is read afterwards is
// the file that was checked.
Failure OpenListedFile(FolderCache& sources, const std::string& path, const FileFacts& listed,
                       UniqueFd& out);

// The same, for a file whose folder the caller has located already: place names the file (its
// folder and its last name), path is the listed path, for the failure.
Failure OpenListedFileAt(const FolderCache::Place& place, const std::string& path,
                         const FileFacts& listed, UniqueFd& out);

// Checks an open file against its listed facts (or the facts the command's own steps left).
Failure StillListed(int fd, const FileFacts& listed, const std::string& path,
                    const FolderCache& sources);

// Checks both files against their listed facts, that they are two files, and then compares
// them byte for byte, checking the facts of both again afterwards. Ok when they are equal;
// ContentDiffers, SameFile, ChangedSinceListed, NotRegular or the system's error otherwise.
Failure CompareListedFiles(FolderCache& sources, const std::string& a, const FileFacts& a_facts,
                           const std::string& b, const FileFacts& b_facts);

}  // namespace quelvane
