#pragma once
// Sending listed files to the desktop's trash, in the freedesktop.org trash layout (1.0):
// the home trash ($XDG_DATA_HOME/Trash) for a file it can take by a rename, otherwise the trash
// of the file's top directory (the mount point of its file system): $topdir/.Trash/$uid when
// the administrator made $topdir/.Trash for it, else $topdir/.Trash-$uid.
//
// The file is reached from its folder's descriptor and checked against its listed facts like
// every other operation on a listed file. Its .trashinfo is written first (O_EXCL, flushed),
// then the file is renamed into files/ without replacing anything; when the rename fails the
// .trashinfo goes again. A file that cannot go to the trash stays where it was: it is never
// deleted instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/failure.h"
#include "platform/file_facts.h"
#include "platform/folder_cache.h"

namespace quelvane {

// Where a file went in the trash.
struct TrashedEntry {
  std::string original_path;  // absolute, the exact bytes of its folder's real path and name
  std::string trash_dir;      // the trash folder holding files/ and info/
  std::string name;           // its name in files/ (info/ holds name + ".trashinfo")
  FileFacts facts;            // the file's facts after the rename into the trash
};

// Sends a listed file to the trash when its name still holds the regular file with the listed
// facts. On success *entry (when given) says where it went.
Failure TrashListedFile(FolderCache& sources, const std::string& path, const FileFacts& listed,
                        TrashedEntry* entry = nullptr);

// Puts a file back from the trash at its old path when its trash entry is still that file
// (device, inode, size, modification and change time as recorded) and nothing has taken the
// old name meanwhile, then removes its .trashinfo. The old path is reached from "/" without
// following any link, and its folder is never made again.
Failure RestoreTrashedFile(const TrashedEntry& entry);

// True while the entry's name in files/ holds the recorded file, or the trash folder cannot be
// looked into (a file system not mounted now): the file may still be put back.
bool StillInTrash(const TrashedEntry& entry);

// $XDG_DATA_HOME/Trash (an absolute XDG_DATA_HOME only), else ~/.local/share/Trash; empty when
// no home folder is known.
std::string HomeTrashDir();

// The mount point of the file system mount that holds the open folder, from
// /proc/self/mountinfo; real_folder (the folder's real absolute path) picks the mount when the
// kernel does not name it. Nothing when it cannot be told.
std::optional<std::string> MountPointOf(int folder_fd, std::string_view real_folder);

// A path as a .trashinfo's Path= holds it: every byte but unreserved ASCII and '/'
// percent-encoded.
std::string TrashInfoPath(std::string_view path);

// The whole .trashinfo for a Path= value (as TrashInfoPath gives it) and a deletion time in
// seconds since the epoch, written in local time.
std::string TrashInfoText(std::string_view encoded_path, int64_t deleted_at);

// The name a file called `name` takes in the trash on the given attempt: the name itself
// first, then name.2, name.3, ...; shortened (never within a UTF-8 sequence) so that its
// .trashinfo's name fits the 255 bytes a name may have.
std::string TrashName(std::string_view name, int attempt);

}  // namespace quelvane
