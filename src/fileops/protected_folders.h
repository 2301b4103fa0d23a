#pragma once
// Folders whose files no command may remove. Whether a file lies under one is decided by the
// identity (device and inode) of the folders above it, not by comparing path texts: the search
// folder may have been typed through a symbolic link while a protected folder was named by its
// real path (or the other way round), and a bind mount shows one folder under two paths.
//
// A file counts as under a protected folder when a protected folder is met either
//  - among the folders its path names ("/s/link/x/f": /s/link/x, /s/link, /s, /), each taken
//    where the system leads it, links followed, or
//  - among the real parents of any of those, found by going up through "..", so a search
//    folder reached through a link is also seen inside the folders that really hold it.
// A folder that cannot be examined (gone, no permission) counts as protected: nothing that
// might lie under a protected folder is ever offered for removal.
//
// What is learnt is kept per folder path and per folder identity, so a list of many files in a
// few folders costs a few looks per folder. One object is used by one thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quelvane {

class ProtectedFolders {
 public:
  ProtectedFolders() = default;
  // Each folder is looked at once, here (links followed). A name that leads to no folder
  // protects nothing and is listed by MissingFolders.
  explicit ProtectedFolders(std::vector<std::string> folders);

  // The folders as given, exact bytes.
  const std::vector<std::string>& Folders() const { return m_folders; }
  // Those of them that were not found as folders.
  const std::vector<std::string>& MissingFolders() const { return m_missing; }
  // True when no folder given exists: then nothing is protected and nothing is looked at.
  bool ProtectsNothing() const { return m_identities.empty(); }

  // True when the file (or folder) at path lies inside a protected folder, at any depth.
  bool IsProtected(const std::string& path) const;

  // How many folders have been looked at so far (opened and examined), for a caller that
  // wants to know what the answers cost.
  size_t FoldersExamined() const { return m_examined; }

 private:
  // The answer for a folder named by path: it or a folder above it is protected.
  bool FolderProtected(const std::string& folder) const;
  // The answer for the folder path leads to and its real parents, through "..".
  bool RealChainProtected(const std::string& folder) const;

  std::vector<std::string> m_folders;
  std::vector<std::string> m_missing;
  std::set<std::pair<uint64_t, uint64_t>> m_identities;
  mutable std::unordered_map<std::string, bool> m_by_path;
  mutable std::map<std::pair<uint64_t, uint64_t>, bool> m_by_identity;
  mutable size_t m_examined = 0;
};

}  // namespace quelvane
