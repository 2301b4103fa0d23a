#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quelvane {

std::string HomeFolder() {
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') return env;
  struct passwd entry {};
  struct passwd* found = nullptr;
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
  while (home.size() > 1 && home.back() == '/')
    home.pop_back();
  if (home == "/") home.clear();
  return home + "/" + below_home + "/quelvane/" + name;
}

}  // namespace quelvane
