#pragma once
// Reading ahead of a duplicate pass, as packets on the worker pool: a digest cache's entries
// under a folder, for the pass's lookups, and the outcome of the last pass over the folder
// (pass_outcome.h), for the pass to take when its files are the same.
//
// Whoever comes first starts a reading: the walk, or the pass when it begins. The pass waits
// for it. When the packet has not begun by then, the waiting thread reads itself: a pool of one
// worker never waits for a packet queued behind the one that waits.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quelvane {

class DigestCache;
class HashWorkerPool;
struct PassOutcome;

// One piece of work posted ahead of the thread that needs it.
class WorkAhead : public std::enable_shared_from_this<WorkAhead> {
 public:
  // The pool must outlive every Start.
  explicit WorkAhead(HashWorkerPool& pool) : m_pool(pool) {}
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;
  virtual ~WorkAhead() = default;

  // Posts the work, the first time only; safe from any thread. Without a packet to be had,
  // Wait does it instead.
  void Start() noexcept;
  // Returns once the work Start began is over (at once when nothing was started); does it
  // here when the packet has not begun.
  void Wait() noexcept;
  // The work has run to its end (it waits for nothing).
  bool Done();

 protected:
  virtual void Run() noexcept = 0;

 private:
  enum class State { kIdle, kPosted, kRunning, kDone };
  // Takes the work for this thread when it is still to be done. True when taken.
  bool Take();
  void RunHere() noexcept;

  HashWorkerPool& m_pool;
  std::mutex m_mutex;
  std::condition_variable m_done;
  State m_state = State::kIdle;
};

// The cache's entries under the folder, read into it (DigestCache::Preload).
class CacheReadAhead : public WorkAhead {
 public:
  using Opener = std::function<std::shared_ptr<DigestCache>()>;
  CacheReadAhead(Opener cache, std::string folder, HashWorkerPool& pool);

 private:
  void Run() noexcept override;
  Opener m_cache;
  std::string m_folder;
};

// Opens the cache, and reads the outcome kept beside it when it is of the folder, of the
// cache's present generation, and of today (whether the rows match is the pass's to check).
class OutcomeReadAhead : public WorkAhead {
 public:
  using Opener = std::function<std::shared_ptr<DigestCache>()>;
  OutcomeReadAhead(Opener cache, std::string folder, HashWorkerPool& pool);
  ~OutcomeReadAhead() override;

  // Done, with an outcome found: the pass will most likely take it.
  bool Found();
  // Waits for the reading and takes what it found (null: none).
  std::unique_ptr<PassOutcome> Take();

 private:
  void Run() noexcept override;
  Opener m_cache;
  std::string m_folder;
  std::unique_ptr<PassOutcome> m_outcome;  // written by Run, taken once it is done
  std::atomic<bool> m_found{false};
};

}  // namespace quelvane
