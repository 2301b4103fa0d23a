#pragma once
// Where the program keeps the user's files, as the freedesktop base directories say.
#include <string>

#include "platform/failure.h"

namespace quelvane {

// `variable` (an absolute path; a relative one does not count), else `below_home` under the
// home folder (HOME, else the password database), then "/quelvane/" + `name`. Empty when no
// home folder is known.
//   UserFile("XDG_CACHE_HOME", ".cache", "digests.sqlite3")
std::string UserFile(const char* variable, const char* below_home, const std::string& name);

// The user's home folder: HOME, else the password database; empty when neither says.
std::string HomeFolder();

// Makes every missing folder above the file `path` names, each with mode 0700. Ok, or the
// folder that could not be made and why (ENOTDIR where something else stands in its place).
Failure MakeParentFolders(const std::string& path);

}  // namespace quelvane
