#include "platform/dir_walker.h"

#include "platform/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quelvane {

namespace {

// The one look behind WalkEntry::Stat(), whether taken in the callback or ahead of it: the facts
// of a regular file in an open directory, none for anything else or a name that has gone.
std::optional<FileStat> LookAtFile(int dir_fd, const char* name) {
  EntryFacts entry;
  if (StatEntry(dir_fd, name, entry) == 0 && entry.regular) return entry.facts;
  return std::nullopt;
}

}  // namespace

const std::optional<FileStat>& WalkEntry::Stat() const {
  if (m_stat_done) return m_stat;
  m_stat_done = true;
  m_stat = LookAtFile(m_dir_fd, m_name);
  return m_stat;
}

namespace {

using StatWanted = std::function<bool(std::string_view)>;

// The buffer for one getdents64 call; big enough that most directories come in one read.
constexpr size_t kReadBufferSize = 64 * 1024;

// At most this many looks are kept ahead for one directory; the files after them are looked at
// in the callback. It bounds the memory a huge directory holds while it waits in the queue.
constexpr size_t kMaxLooksAhead = 8192;

// 16 bytes of a name, from a given offset, as two numbers that compare like the bytes
// (unsigned), zeros after the end of the name.
struct SortKey {
  uint64_t high = 0;
  uint64_t low = 0;
};

SortKey KeyOf(const char* bytes_from, size_t length) {
  unsigned char bytes[16] = {};
  std::memcpy(bytes, bytes_from, std::min<size_t>(length, sizeof bytes));
  SortKey key;
  for (int i = 0; i < 8; ++i) {
    key.high = key.high << 8 | bytes[i];
    key.low = key.low << 8 | bytes[8 + i];
  }
  return key;
}

// Names of one directory in one buffer (NUL-terminated, so they can go straight to the *at
// calls), sorted by byte order, each with the look taken at it ahead, if any. A few allocations
// per directory, none per name once grown; a recycled list allocates nothing.
class NameList {
 public:
  void Clear() {
    m_arena.clear();
    m_names.clear();
    m_looks.clear();
    m_common = 0;
    m_sorted = false;
  }
  void Add(const char* name, size_t length) {
    if (m_names.empty()) {
      m_common = length;
    } else {
      const char* first = m_arena.data();
      size_t same = 0;
      while (same < m_common && first[same] == name[same])
        ++same;
      m_common = same;
    }
    m_names.push_back({0, 0, m_arena.size(), static_cast<uint32_t>(length), kNoLook});
    m_arena.append(name, length + 1);  // with its NUL
  }
  // Byte order, whatever the encoding. The names often share a beginning ("IMG_2023..."); each
  // gets as its key the 16 bytes after the part all of them share, so that most comparisons are
  // of two numbers. Names whose keys agree as well are both longer than that part and the key (a
  // name holds no NUL byte), and the rest of them decides (strcmp compares as unsigned char).
  void Sort() {
    if (m_sorted) return;
    m_sorted = true;
    const char* base = m_arena.data();
    const size_t skip = m_common;
    for (Name& name : m_names) {
      const SortKey key = KeyOf(base + name.offset + skip, name.length - skip);
      name.high = key.high;
      name.low = key.low;
    }
    const size_t tail = skip + 16;
    std::sort(m_names.begin(), m_names.end(), [base, tail](const Name& a, const Name& b) {
      if (a.high != b.high) return a.high < b.high;
      if (a.low != b.low) return a.low < b.low;
      if (a.length <= tail || b.length <= tail) return a.length < b.length;
      return std::strcmp(base + a.offset + tail, base + b.offset + tail) < 0;
    });
  }
  size_t Size() const { return m_names.size(); }
  const char* NameAt(size_t i) const { return m_arena.data() + m_names[i].offset; }
  size_t LengthAt(size_t i) const { return m_names[i].length; }

  // Whether name i was looked at ahead, and what that look gave.
  bool LookedAt(size_t i) const { return m_names[i].look != kNoLook; }
  std::optional<FileStat> LookAt(size_t i) const {
    const uint32_t look = m_names[i].look;
    if (look == kGone) return std::nullopt;
    return m_looks[look];
  }
  size_t LookCount() const { return m_looks.size(); }
  // Keeps the answer of a look at name i (empty: gone, or not a regular file).
  void SetLook(size_t i, const std::optional<FileStat>& facts) {
    if (!facts) {
      m_names[i].look = kGone;
      return;
    }
    m_names[i].look = static_cast<uint32_t>(m_looks.size());
    m_looks.push_back(*facts);
  }

 private:
  static constexpr uint32_t kNoLook = std::numeric_limits<uint32_t>::max();
  static constexpr uint32_t kGone = kNoLook - 1;

  struct Name {
    uint64_t high;  // the sort key
    uint64_t low;
    size_t offset;
    uint32_t length;
    uint32_t look;  // index into m_looks, or kNoLook, or kGone
  };
  std::string m_arena;
  std::vector<Name> m_names;
  std::vector<FileStat> m_looks;
  size_t m_common = 0;  // the length of the beginning all names share
  bool m_sorted = false;
};

// An open directory, closed when the last holder lets go: the level of the walk that opens its
// subdirectories and the listing whose files are stat'ed through it may be on different threads.
using SharedDirFd = std::shared_ptr<const UniqueFd>;

// The files of one directory, ready to be reported once sorted (which the producer leaves to
// the consumer unless it has time to spare).
struct Listing {
  SharedDirFd dir;
  std::string path;  // the directory's path with its trailing "/"
  NameList files;
};

// One directory on the current path: where its part of the path buffer ends, and the
// subdirectories still to walk.
struct Level {
  SharedDirFd dir;
  size_t path_length = 0;  // up to and including the trailing "/"
  FileIdentity id;
  NameList subdirs;
  size_t next = 0;
};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The entry type when the file system does not put it in the directory entry.
unsigned char TypeByStat(int dir_fd, const char* name) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  return DT_UNKNOWN;
}

void CloseDescriptor(int fd) {
  UniqueFd closer(fd);
}

// Takes the looks the callback is going to ask for at the files of a listing, in order, until
// either stop is requested or the bound is reached.
void LookAhead(Listing& listing, const StatWanted& wanted, const std::stop_token& user_stop,
               const std::stop_token& own_stop) {
  NameList& files = listing.files;
  const int dir_fd = listing.dir->Get();
  files.Sort();  // so that the bound leaves the last files to the callback, not the first ones
  for (size_t i = 0; i < files.Size() && files.LookCount() < kMaxLooksAhead; ++i) {
    if (user_stop.stop_requested() || own_stop.stop_requested()) return;
    const char* name = files.NameAt(i);
    if (!wanted(std::string_view(name, files.LengthAt(i)))) continue;
    files.SetLook(i, LookAtFile(dir_fd, name));
  }
}

// The depth-first traversal itself: hands out one listing per readable directory, in walk order.
class ListingProducer {
 public:
  ListingProducer(std::string_view root, std::stop_token stop)
      : m_root(root), m_stop(std::move(stop)), m_buffer(new char[kReadBufferSize]) {}

  // The next directory's files; false at the end of the walk or on a stop request. What `out`
  // held before is replaced (its buffers are reused).
  bool Next(Listing& out);
  // Complete once Next has returned false.
  const WalkStats& Stats() const { return m_stats; }
  const std::stop_token& StopToken() const { return m_stop; }

 private:
  bool Start(Listing& out);
  bool Visit(int fd, Listing& out);
  bool OnCurrentPath(const FileIdentity& id) const;
  bool ReadEntries(int fd, NameList& files, NameList& subdirs);

  std::string m_root;
  std::stop_token m_stop;
  std::unique_ptr<char[]> m_buffer;
  bool m_started = false;
  std::string m_path;           // the path of the directory at hand
  std::vector<Level> m_levels;  // kept beyond m_depth so their buffers are reused
  size_t m_depth = 0;
  WalkStats m_stats;
};

bool ListingProducer::Start(Listing& out) {
  m_started = true;
  m_path = m_root;
  if (m_path.empty() || m_path.back() != '/') m_path.push_back('/');
  // The root is opened by name, so a root that is a link to a directory is followed.
  const int fd = m_root.empty() ? -1 : open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    ++m_stats.unreadable_dirs;
    return false;
  }
  return Visit(fd, out);
}

bool ListingProducer::Next(Listing& out) {
  if (!m_started && Start(out)) return true;
  while (m_depth > 0) {
    if (m_stop.stop_requested()) return false;
    Level& top = m_levels[m_depth - 1];
    if (top.next == top.subdirs.Size()) {
      top.dir.reset();
      --m_depth;
      continue;
    }
    const size_t index = top.next++;
    const char* name = top.subdirs.NameAt(index);
    m_path.resize(top.path_length);
    m_path.append(name, top.subdirs.LengthAt(index));
    m_path.push_back('/');
    // No following: a directory replaced by a link since it was listed is not entered.
    const int fd = openat(top.dir->Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      ++m_stats.unreadable_dirs;
      continue;
    }
    // Visit may grow m_levels, so `top` is not used after this.
    if (Visit(fd, out)) return true;
  }
  return false;
}

// Reads one opened directory (taking ownership of fd). When that works the directory becomes the
// deepest level and `out` holds its files.
bool ListingProducer::Visit(int fd, Listing& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ++m_stats.unreadable_dirs;
    CloseDescriptor(fd);
    return false;
  }
  const FileIdentity id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (OnCurrentPath(id)) {
    ++m_stats.loops_skipped;
    CloseDescriptor(fd);
    return false;
  }
  if (m_depth == m_levels.size()) m_levels.emplace_back();
  Level& level = m_levels[m_depth];
  level.subdirs.Clear();
  level.next = 0;
  out.files.Clear();
  if (!ReadEntries(fd, out.files, level.subdirs)) {
    ++m_stats.unreadable_dirs;
    CloseDescriptor(fd);
    return false;
  }
  level.dir = std::make_shared<const UniqueFd>(fd);
  level.path_length = m_path.size();
  level.id = id;
  level.subdirs.Sort();
  ++m_depth;
  out.dir = level.dir;
  out.path.assign(m_path);
  return true;
}

bool ListingProducer::OnCurrentPath(const FileIdentity& id) const {
  for (size_t i = 0; i < m_depth; ++i) {
    if (m_levels[i].id == id) return true;
  }
  return false;
}

// Sorts the entries of a directory into files and subdirectories. False when reading failed;
// what was read up to then is not used.
bool ListingProducer::ReadEntries(int fd, NameList& files, NameList& subdirs) {
  char* buffer = m_buffer.get();
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, kReadBufferSize);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (size_t pos = 0; pos < static_cast<size_t>(got);) {
      const char* record = buffer + pos;
      unsigned short record_length;
      unsigned char type;
      std::memcpy(&record_length, record + offsetof(struct dirent64, d_reclen),
                  sizeof record_length);
      std::memcpy(&type, record + offsetof(struct dirent64, d_type), sizeof type);
      const char* name = record + offsetof(struct dirent64, d_name);
      pos += record_length;
      if (IsDotOrDotDot(name)) continue;
      ++m_stats.entries_seen;
      if (type == DT_UNKNOWN) type = TypeByStat(fd, name);
      if (type == DT_REG) {
        files.Add(name, std::strlen(name));
      } else if (type == DT_DIR) {
        subdirs.Add(name, std::strlen(name));
      }
      // Links, FIFOs, sockets and devices are neither reported nor entered.
    }
  }
}

// Runs the producer on a helper thread, up to `capacity` listings ahead of the consumer. Each side
// that has to wait is woken only once there is a batch of work for it (a few listings ready, or
// half the queue free), so the two threads do not take turns at every directory.
//
// Some of the consumer's work on a listing can be done by either thread: sorting its files and,
// with `wanted`, taking the looks the callback is going to ask for. The helper does it only for a
// listing it makes while the consumer has enough queued to go on with; a consumer that waits gets
// listings as fast as they can be read, and does that work itself. So whichever thread has time
// to spare does it. Listings the consumer is done with come back (their directories closed by
// the consumer) so that their buffers are reused.
class ReadAhead {
 public:
  ReadAhead(ListingProducer& producer, size_t capacity, const StatWanted* wanted,
            const std::function<void()>* on_listed)
      : m_producer(producer),
        m_capacity(capacity),
        m_wake_consumer_at(std::min<size_t>(capacity, 8)),
        m_wake_producer_at(capacity / 2),
        m_ahead_at(std::max<size_t>(1, m_wake_consumer_at / 2)),
        m_wanted(wanted),
        m_on_listed(on_listed),
        m_helper([this](std::stop_token own) { Produce(own); }) {}

  // The next listing in walk order, in place of the one `out` held; false at the end or on a stop
  // request.
  bool Next(Listing& out) {
    out.dir.reset();  // closes the directory here, unless its level still holds it
    std::unique_lock lock(m_mutex);
    if (!out.path.empty()) m_spare.push_back(std::move(out));
    if (m_queue.empty() && !m_done) {
      m_consumer_waiting = true;
      m_ready.wait(lock, m_producer.StopToken(),
                   [this] { return m_queue.size() >= m_wake_consumer_at || m_done; });
      m_consumer_waiting = false;
    }
    if (m_queue.empty()) return false;
    out = std::move(m_queue.front());
    m_queue.pop_front();
    const bool wake = m_producer_waiting && m_queue.size() <= m_wake_producer_at;
    lock.unlock();
    if (wake) m_space.notify_one();
    return true;
  }

  // Stops the helper and waits for it; the producer's counts are final after this.
  void Finish() {
    m_helper.request_stop();
    if (m_helper.joinable()) m_helper.join();
  }

 private:
  void Produce(std::stop_token own) {
    Listing listing;
    bool ahead = false;  // of the consumer, far enough to do some of its work
    bool listed = false;  // every directory
    while (!own.stop_requested()) {
      if (!m_producer.Next(listing)) {
        listed = !m_producer.StopToken().stop_requested();
        break;
      }
      if (ahead) {
        listing.files.Sort();
        if (m_wanted != nullptr) LookAhead(listing, *m_wanted, m_producer.StopToken(), own);
      }
      std::unique_lock lock(m_mutex);
      if (m_queue.size() >= m_capacity) {
        m_producer_waiting = true;
        const bool room =
            m_space.wait(lock, own, [this] { return m_queue.size() <= m_wake_producer_at; });
        m_producer_waiting = false;
        if (!room) break;
      }
      m_queue.push_back(std::move(listing));
      const bool wake = m_consumer_waiting && m_queue.size() >= m_wake_consumer_at;
      // The consumer's work on the next listing is done here only when it has enough to go on
      // with: a few listings, or, when it waits, as many as wake it.
      ahead = m_queue.size() >= (m_consumer_waiting ? m_wake_consumer_at : m_ahead_at);
      if (m_spare.empty()) {
        listing = Listing{};
      } else {
        listing = std::move(m_spare.back());
        m_spare.pop_back();
      }
      lock.unlock();
      if (wake) m_ready.notify_one();
    }
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_ready.notify_all();
    if (listed && m_on_listed != nullptr && *m_on_listed) (*m_on_listed)();
  }

  ListingProducer& m_producer;
  const size_t m_capacity;
  const size_t m_wake_consumer_at;
  const size_t m_wake_producer_at;
  const size_t m_ahead_at;
  const StatWanted* m_wanted;
  const std::function<void()>* m_on_listed;
  std::mutex m_mutex;
  std::condition_variable_any m_ready;
  std::condition_variable_any m_space;
  std::deque<Listing> m_queue;
  std::vector<Listing> m_spare;  // done with by the consumer, buffers kept for reuse
  bool m_done = false;
  bool m_consumer_waiting = false;
  bool m_producer_waiting = false;
  std::jthread m_helper;  // last, so it is stopped and joined before the rest goes
};

// Reports the files of each listing in turn, on the calling thread.
template <typename NextListing>
void ReportAll(NextListing next, const WalkCallback& on_file, const std::stop_token& stop,
               WalkStats& stats) {
  Listing listing;
  std::string path;
  while (!stop.stop_requested() && next(listing)) {
    path.assign(listing.path);
    const size_t base = path.size();
    const int dir_fd = listing.dir->Get();
    NameList& files = listing.files;
    files.Sort();
    for (size_t i = 0; i < files.Size(); ++i) {
      if (stop.stop_requested()) break;
      const char* name = files.NameAt(i);
      const size_t length = files.LengthAt(i);
      path.resize(base);
      path.append(name, length);
      ++stats.files_reported;
      if (files.LookedAt(i)) {
        on_file(WalkEntry(dir_fd, name, length, path, files.LookAt(i)));
      } else {
        on_file(WalkEntry(dir_fd, name, length, path));
      }
    }
  }
  stats.stopped = stop.stop_requested();
}

}  // namespace

WalkStats WalkDirectory(std::string_view root, const WalkCallback& on_file, std::stop_token stop,
                        WalkOptions options) {
  // Looks are taken ahead only by the helper thread: without it each directory is listed, and
  // each file looked at, when its turn comes.
  const StatWanted* wanted =
      options.read_ahead > 0 && options.stat_wanted ? &options.stat_wanted : nullptr;
  ListingProducer producer(root, stop);
  WalkStats stats;
  if (options.read_ahead == 0) {
    ReportAll([&producer](Listing& out) { return producer.Next(out); }, on_file, stop, stats);
    if (!stop.stop_requested() && options.on_listed) options.on_listed();
  } else {
    ReadAhead ahead(producer, options.read_ahead, wanted, &options.on_listed);
    ReportAll([&ahead](Listing& out) { return ahead.Next(out); }, on_file, stop, stats);
    ahead.Finish();
  }
  const WalkStats& walked = producer.Stats();
  stats.unreadable_dirs = walked.unreadable_dirs;
  stats.entries_seen = walked.entries_seen;
  stats.loops_skipped = walked.loops_skipped;
  return stats;
}

}  // namespace quelvane
