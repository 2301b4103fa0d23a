#include "platform/folder_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace quelvane {
namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsDots(std::string_view name) {
  return name == "." || name == "..";
}

// Descriptors this process has open now; a guess when /proc cannot tell.
size_t OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 256;
  size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;  // the listing's own descriptor included: one to spare
}

// How many more descriptors the process may open, after raising its soft limit so that
// `wanted` more fit, as far as the hard limit allows. One at a time: the limit is the
// process's.
size_t DescriptorRoom(size_t wanted) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const size_t open = OpenDescriptors();
  const rlim_t need = static_cast<rlim_t>(open + wanted);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < need) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? need : std::min(limit.rlim_max, need);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  return limit.rlim_cur > open ? static_cast<size_t>(limit.rlim_cur) - open : 0;
}

}  // namespace

FolderCache::FolderCache(std::string root, size_t capacity)
    : m_root(std::move(root)),
      m_shard_capacity(std::max<size_t>(1, (capacity + kShards - 1) / kShards)) {}

size_t FolderCache::Reserve(size_t folders, size_t spare) {
  spare = std::max(spare, kSpareDescriptors);
  folders = std::min(folders, kMaxFolders);
  const size_t now = Capacity();
  if (folders <= now) {
    DescriptorRoom(now + spare);  // the cache as it is and the spare, side by side
    return now;
  }
  // Folders do not spread over the shards quite evenly: a quarter more, and a few, leave each
  // shard room for its share of them with hardly any eviction.
  const size_t wanted_per_shard = (folders + folders / 4 + kShards - 1) / kShards + 8;
  const size_t room = DescriptorRoom(wanted_per_shard * kShards + spare);
  if (room <= spare) return now;
  const size_t per_shard = std::min(wanted_per_shard, (room - spare) / kShards);
  size_t current = m_shard_capacity.load(std::memory_order_relaxed);
  while (per_shard > current &&
         !m_shard_capacity.compare_exchange_weak(current, per_shard, std::memory_order_relaxed)) {
  }
  return Capacity();
}

Failure FolderCache::Base(Folder& out) {
  std::call_once(m_base_once, [this] {
    // The root is opened by its name: a root that is a link to a folder is followed.
    const char* start = !m_root.empty() ? m_root.c_str() : ".";
    UniqueFd fd(::open(start, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.IsOpen()) {
      m_base = std::make_shared<const UniqueFd>(std::move(fd));
    } else {
      m_base_failure = Failure::System(errno, m_root);
    }
  });
  out = m_base;
  return m_base_failure;
}

FolderCache::Folder FolderCache::Cached(std::string_view key) {
  Shard& shard = ShardOf(key);
  std::lock_guard lock(shard.mutex);
  auto it = shard.index.find(key);
  if (it == shard.index.end()) return nullptr;
  shard.recent.splice(shard.recent.begin(), shard.recent, it->second);
  return it->second->second;
}

FolderCache::Folder FolderCache::Remember(const std::string& key, Folder folder) {
  Shard& shard = ShardOf(key);
  std::lock_guard lock(shard.mutex);
  if (shard.index.count(key) > 0) return nullptr;
  shard.recent.emplace_front(key, std::move(folder));
  shard.index[key] = shard.recent.begin();
  if (shard.recent.size() <= m_shard_capacity.load(std::memory_order_relaxed)) return nullptr;
  // A holder elsewhere keeps the descriptor open until it is done with it.
  Folder out = std::move(shard.recent.back().second);
  shard.index.erase(shard.recent.back().first);
  shard.recent.pop_back();
  return out;
}

Failure FolderCache::Locate(std::string_view path, Place& place) {
  std::string_view relative = path;
  if (!m_root.empty()) {
    const bool slash_end = m_root.back() == '/';
    if (!path.starts_with(m_root) ||
        (!slash_end && (path.size() <= m_root.size() || path[m_root.size()] != '/'))) {
      return Failure::Of(FailureReason::OutsideSearchRoot, std::string(path));
    }
    relative.remove_prefix(m_root.size());
  } else if (path.starts_with('/')) {
    // No root: absolute paths start at "/", which stands for the root folder here.
    while (relative.starts_with('/'))
      relative.remove_prefix(1);
  }
  while (relative.starts_with('/'))
    relative.remove_prefix(1);
  const size_t last = relative.rfind('/');
  const std::string_view folder = last == std::string_view::npos ? "" : relative.substr(0, last);
  const std::string_view name = relative.substr(last == std::string_view::npos ? 0 : last + 1);
  if (name.empty()) return Failure::Of(FailureReason::NotRegular, std::string(path));
  if (IsDots(name) || name.find('\0') != std::string_view::npos) {
    return Failure::Of(FailureReason::OutsideSearchRoot, std::string(path));
  }
  place.name.assign(name);

  Folder base;
  std::vector<Folder> evicted;  // closed on the way out, outside the cache's locks
  // With no root, an absolute path's walk begins at "/" rather than the current folder.
  if (m_root.empty() && path.starts_with('/')) {
    if (Folder slash = Cached("\x01/")) {
      base = slash;
    } else {
      UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!fd.IsOpen()) return Failure::System(errno, "/");
      base = std::make_shared<const UniqueFd>(std::move(fd));
      if (Folder out = Remember("\x01/", base)) evicted.push_back(std::move(out));
    }
  } else if (Failure f = Base(base); !f.ok()) {
    return f;
  }
  const std::string prefix = m_root.empty() && path.starts_with('/') ? "/" : "";
  if (folder.empty()) {
    place.folder = base;
    return Failure::Ok();
  }

  // The deepest folder on the way that is open already, then the rest one component at a time.
  const std::string key = prefix + std::string(folder);
  Folder at;
  size_t done = 0;  // bytes of `folder` that `at` stands for
  for (size_t end = folder.size();;) {
    if (Folder hit = Cached(std::string_view(key).substr(0, prefix.size() + end))) {
      at = hit;
      done = end;
      break;
    }
    const size_t slash = folder.rfind('/', end - 1);
    if (slash == std::string_view::npos || slash == 0) break;
    end = slash;
  }
  if (!at) at = base;
  std::vector<std::pair<std::string, Folder>> opened;
  size_t pos = done;
  while (pos < folder.size()) {
    if (folder[pos] == '/') {
      ++pos;
      continue;
    }
    size_t end = folder.find('/', pos);
    if (end == std::string_view::npos) end = folder.size();
    const std::string component(folder.substr(pos, end - pos));
    if (IsDots(component)) return Failure::Of(FailureReason::OutsideSearchRoot, std::string(path));
    UniqueFd fd(::openat(at->Get(), component.c_str(), kFolderFlags));
    if (!fd.IsOpen()) {
      const int error = errno;
      return Failure::System(error, prefix + std::string(folder.substr(0, end)));
    }
    at = std::make_shared<const UniqueFd>(std::move(fd));
    opened.emplace_back(prefix + std::string(folder.substr(0, end)), at);
    pos = end;
  }
  for (auto& [k, f] : opened) {
    if (Folder out = Remember(k, f)) evicted.push_back(std::move(out));
  }
  place.folder = at;
  return Failure::Ok();
}

void FolderCache::RecordOwnStep(const FileFacts& after) {
  const std::lock_guard lock(m_own_mutex);
  m_own_steps[{after.device, after.inode}] = after;
}

bool FolderCache::IsListedFile(const FileFacts& listed, const FileFacts& now) const {
  if (SameFile(listed, now)) return true;
  const std::lock_guard lock(m_own_mutex);
  const auto own = m_own_steps.find({listed.device, listed.inode});
  return own != m_own_steps.end() && listed.bytes == now.bytes &&
         listed.modified == now.modified && SameFile(own->second, now);
}

}  // namespace quelvane
