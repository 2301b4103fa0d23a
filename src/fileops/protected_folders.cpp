#include "fileops/protected_folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <string_view>

#include "platform/unique_fd.h"

namespace quelvane {
namespace {

using Identity = std::pair<uint64_t, uint64_t>;

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::string_view WithoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  return path;
}

// The folder that holds path, by its text: "/a/b" -> "/a", "/a" -> "/", "a" -> ".".
std::string ParentFolder(std::string_view path) {
  path = WithoutTrailingSlashes(path);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(WithoutTrailingSlashes(path.substr(0, slash)));
}

bool IsTopFolder(const std::string& folder) {
  return folder == "/" || folder == ".";
}

// Opens the folder a path leads to, links followed. A path longer than PATH_MAX is opened a
// stretch at a time, each stretch relative to the folder the one before led to.
UniqueFd OpenFolder(const std::string& path) {
  UniqueFd fd;
  size_t pos = 0;
  while (true) {
    // Below an opened folder, a leading slash would make the next stretch absolute.
    while (fd.IsOpen() && pos < path.size() && path[pos] == '/')
      ++pos;
    std::string_view rest = std::string_view(path).substr(pos);
    if (fd.IsOpen() && rest.empty()) return fd;
    const bool last = rest.size() < PATH_MAX;
    size_t cut = rest.size();
    if (!last) {
      cut = rest.rfind('/', PATH_MAX - 1);
      if (cut == std::string_view::npos || cut == 0) return {};
    }
    const std::string stretch(rest.substr(0, cut));
    UniqueFd next(::openat(fd.IsOpen() ? fd.Get() : AT_FDCWD, stretch.c_str(), kFolderFlags));
    if (!next.IsOpen()) return {};
    fd = std::move(next);
    if (last) return fd;
    pos += cut + 1;
  }
}

bool IdentityOf(int fd, const char* name, Identity& out) {
  struct stat st {};
  const int flags = name[0] == '\0' ? AT_EMPTY_PATH : 0;
  if (::fstatat(fd, name, &st, flags) != 0) return false;
  out = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

}  // namespace

ProtectedFolders::ProtectedFolders(std::vector<std::string> folders)
    : m_folders(std::move(folders)) {
  for (const std::string& folder : m_folders) {
    Identity id;
    UniqueFd fd = folder.empty() ? UniqueFd() : OpenFolder(folder);
    if (fd.IsOpen() && IdentityOf(fd.Get(), "", id)) {
      m_identities.insert(id);
    } else {
      m_missing.push_back(folder);
    }
  }
}

bool ProtectedFolders::IsProtected(const std::string& path) const {
  if (ProtectsNothing()) return false;
  return FolderProtected(ParentFolder(path));
}

bool ProtectedFolders::FolderProtected(const std::string& folder) const {
  // Climb the path's own folders until one whose answer is known; then settle those below it
  // from the top down, so a folder under a protected one is settled without being looked at.
  std::vector<std::string> unsettled;
  bool above = false;
  std::string current = folder;
  while (true) {
    if (auto known = m_by_path.find(current); known != m_by_path.end()) {
      above = known->second;
      break;
    }
    unsettled.push_back(current);
    if (IsTopFolder(current)) break;
    current = ParentFolder(current);
  }
  for (auto it = unsettled.rbegin(); it != unsettled.rend(); ++it) {
    above = above || RealChainProtected(*it);
    m_by_path.emplace(*it, above);
  }
  return above;
}

bool ProtectedFolders::RealChainProtected(const std::string& folder) const {
  ++m_examined;
  UniqueFd fd = OpenFolder(folder);
  Identity id;
  if (!fd.IsOpen() || !IdentityOf(fd.Get(), "", id)) return true;  // cannot tell: keep it
  std::vector<Identity> walked;
  bool answer = true;
  while (true) {
    if (auto known = m_by_identity.find(id); known != m_by_identity.end()) {
      answer = known->second;
      break;
    }
    walked.push_back(id);
    if (m_identities.count(id) > 0) {
      answer = true;
      break;
    }
    Identity parent;
    if (!IdentityOf(fd.Get(), "..", parent)) break;
    if (parent == id) {  // the root of the file system tree
      answer = false;
      break;
    }
    // Open the parent only when its answer is not known yet: a known one ends the climb at
    // the top of the loop without it.
    if (m_by_identity.count(parent) == 0 && m_identities.count(parent) == 0) {
      ++m_examined;
      UniqueFd up(::openat(fd.Get(), "..", kFolderFlags));
      if (!up.IsOpen()) break;
      fd = std::move(up);
    }
    id = parent;
  }
  for (const Identity& each : walked)
    m_by_identity.emplace(each, answer);
  return answer;
}

}  // namespace quelvane
