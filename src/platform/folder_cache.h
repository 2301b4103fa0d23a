#pragma once
// Reaching listed files from the search root through directory descriptors. The root is opened
// by its name (it may be a symbolic link, as the user typed it); every folder below it is opened
// relative to its parent with O_NOFOLLOW, so a folder of the tree swapped for a link between the
// find and an operation leads nowhere instead of out of the tree. Paths longer than PATH_MAX
// work, as no call is ever given more than one component.
//
// Folders stay open in a cache while their files are worked on, so a command opens each folder
// once, not once per file: a small one by default, enough for work that goes folder by folder;
// Reserve makes room for every folder of work that jumps between them (the duplicate pass reads
// files of one byte count wherever they lie). Safe to use from several threads at once.
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/failure.h"
#include "platform/file_facts.h"
#include "platform/unique_fd.h"

namespace quelvane {

class FolderCache {
 public:
  // root: the search root of the find, exact bytes. Empty: the paths are reached from "/" (or,
  // for a relative path, from the current folder) and no component of them may be a link.
  explicit FolderCache(std::string root, size_t capacity = 128);
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // An open folder and a name in it: where a listed file is reached.
  struct Place {
    std::shared_ptr<const UniqueFd> folder;  // O_PATH descriptor
    std::string name;                        // one component, NUL-free
    int Fd() const { return folder->Get(); }
  };

  // The folder holding path and its last component. Fails with OutsideSearchRoot for a path
  // that does not begin with the root or steps through "." or "..", with NotRegular for a path
  // that ends in "/", and with the errno of the first folder that cannot be opened (ENOTDIR or
  // ELOOP for a link in the way).
  Failure Locate(std::string_view path, Place& place);

  const std::string& Root() const { return m_root; }

  // Makes room for `folders` folders open at once, when the cache holds fewer: as many as the
  // process's descriptor limit allows while leaving `spare` descriptors (at least
  // kSpareDescriptors) free for the files read meanwhile and everything else the program
  // opens. When the soft limit is too low for that, it is raised (never past the hard limit);
  // so it is when the cache is large enough already but the spare would not fit beside it. At
  // most kMaxFolders; the capacity never shrinks. Returns the capacity in force.
  size_t Reserve(size_t folders, size_t spare = kSpareDescriptors);
  size_t Capacity() const { return m_shard_capacity.load(std::memory_order_relaxed) * kShards; }
  static constexpr size_t kSpareDescriptors = 1024;
  static constexpr size_t kMaxFolders = 65536;

  // Deleting or moving one name of a file that has others changes the file's change time (and
  // link count), so its other names no longer look like the listed file. A command records
  // the facts its own step left on such a file; those facts, and no others, then stand for the
  // listed ones at the file's other names. Any other change is still a change.
  void RecordOwnStep(const FileFacts& after);
  // True when `now` is the listed file, unchanged or changed only by this command's own steps.
  bool IsListedFile(const FileFacts& listed, const FileFacts& now) const;

 private:
  using Folder = std::shared_ptr<const UniqueFd>;
  using Entry = std::pair<std::string, Folder>;
  // Looks keys up as string_views, without making a string for each lookup.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
  };
  // The cache is split by key, each part with its own lock: workers that open files of
  // different folders at the same moment rarely wait for each other.
  struct Shard {
    std::mutex mutex;
    std::list<Entry> recent;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator, KeyHash, std::equal_to<>> index;
  };
  static constexpr size_t kShards = 16;

  Failure Base(Folder& out);
  Shard& ShardOf(std::string_view key) { return m_shards[KeyHash()(key) % kShards]; }
  Folder Cached(std::string_view key);
  // Returns what fell out of the cache, to be closed by the caller (outside any lock).
  Folder Remember(const std::string& key, Folder folder);

  std::string m_root;
  std::atomic<size_t> m_shard_capacity;
  std::once_flag m_base_once;
  Folder m_base;  // the root (or "."), opened once at first use; read without a lock after
  Failure m_base_failure;
  std::array<Shard, kShards> m_shards;
  mutable std::mutex m_own_mutex;
  std::map<std::pair<uint64_t, uint64_t>, FileFacts> m_own_steps;  // by device and inode
};

}  // namespace quelvane
