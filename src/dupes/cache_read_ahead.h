#pragma once
// Reads a digest cache's entries under a folder into memory ahead of a duplicate pass's
// lookups, as a packet on the worker pool. Whoever comes first starts it: the walk, once it has
// listed every folder (while the last of its files are still looked at), or the pass when it
// begins. The lookups wait for it. When the packet has not begun by then, the waiting thread
// reads the entries itself: a pool of one worker never waits for a packet queued behind the
// one that waits.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quelvane {

class DigestCache;
class HashWorkerPool;

class CacheReadAhead : public std::enable_shared_from_this<CacheReadAhead> {
 public:
  using Opener = std::function<std::shared_ptr<DigestCache>()>;

  // The pool must outlive every Start.
  CacheReadAhead(Opener cache, std::string folder, HashWorkerPool& pool);
  CacheReadAhead(const CacheReadAhead&) = delete;
  CacheReadAhead& operator=(const CacheReadAhead&) = delete;

  // Posts the reading, the first time only; safe from any thread. Without a packet to be had,
  // Wait reads instead.
  void Start() noexcept;
  // Returns once the reading Start began is over (at once when nothing was started); reads
  // here when the packet has not begun.
  void Wait() noexcept;

 private:
  enum class State { kIdle, kPosted, kReading, kDone };
  // Takes the reading for this thread when it is still to be done. True when taken.
  bool Take();
  void Read() noexcept;

  Opener m_cache;
  std::string m_folder;
  HashWorkerPool& m_pool;
  std::mutex m_mutex;
  std::condition_variable m_done;
  State m_state = State::kIdle;
};

}  // namespace quelvane
