/*
 * Works out where the user's files go and makes the folders above them. HomeFolder takes HOME when
 * it is set and not empty, else the password database entry of the real user id. UserFile builds
 * its path from HomeFolder unless the XDG variable is absolute. MakeParentFolders creates each
 * missing ancestor in turn, from the top down.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quelvane {

std::string HomeFolder() {
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') return env;
  struct passwd entry {};
  struct passwd* found = nullptr;
  // When the entry does not fit these 16384 bytes, getpwuid_r fails and the result is empty.
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::string UserFile(const char* variable, const char* below_home, const std::string& name) {
  const char* xdg = std::getenv(variable);
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/quelvane/" + name;
  std::string home = HomeFolder();
  if (home.empty()) return {};
  // A home of "/home/u/" gives "/home/u/.cache/quelvane/x", and a home of "/" gives "/.cache/..."
  // rather than "//.cache/...".
  while (home.size() > 1 && home.back() == '/')
    home.pop_back();
  if (home == "/") home.clear();
  return home + "/" + below_home + "/quelvane/" + name;
}

Failure MakeParentFolders(const std::string& path) {
  const size_t last = path.find_last_of('/');
  // A path with no slash, or with its only slash first, has no folder to make.
  if (last == std::string::npos || last == 0) return Failure::Ok();
  for (size_t pos = 1; pos <= last; ++pos) {
    // Each slash after the first, and the last one, ends a prefix: "/a/b/c" makes "/a" and then
    // "/a/b".
    if (pos < last && path[pos] != '/') continue;
    const std::string folder = path.substr(0, pos);
    // A doubled slash, as in "/a//b", yields "/a/", which has already been made.
    if (folder.back() == '/') continue;
    if (::mkdir(folder.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat st {};
    // Here stat follows links, so a link to a folder counts as a folder.
    if (error == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Failure::System(error == EEXIST ? ENOTDIR : error, folder);
  }
  return Failure::Ok();
}

}  // namespace quelvane
