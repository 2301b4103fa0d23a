#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quelvane {

// Worker threads over one first-in first-out queue of task packets. Started once when the
// program starts and shared by every duplicate pass.
//
// States: 0 not started or stopped, 1 running, 2 stopping. Start works only from 0; Post and
// Stop only while running. Stop lets the workers finish every packet posted before it, in
// order, then joins them and returns to 0. Safe to call from any thread, except Stop from one
// of the pool's own workers (that would wait for itself; it fails instead).
class HashWorkerPool {
 public:
  // One packet: the routine with the values it runs on, bound together.
  using Task = std::function<void()>;

  enum State : int { kStopped = 0, kRunning = 1, kStopping = 2 };

  HashWorkerPool() = default;
  ~HashWorkerPool();  // stops (draining the queue) when still running
  HashWorkerPool(const HashWorkerPool&) = delete;
  HashWorkerPool& operator=(const HashWorkerPool&) = delete;

  // A thread count of 0 or less means 10. A niceness above 0 lowers the workers' scheduling
  // priority, so that a window's UI thread always gets a core before them.
  bool Start(int thread_count, int niceness = 0);
  bool Post(Task task);
  bool Stop();

  // Runs unit(0) .. unit(count - 1) on the workers and on the calling thread, which takes units
  // too, and returns once every unit has run. Safe from a worker thread (it never waits for a
  // packet still in the queue); when the pool is not running, the calling thread runs them all.
  // A unit that throws has run: the other units still run, and once all have, the first throw
  // goes on from RunAll on the calling thread. (The duplicate stages catch inside each unit,
  // where they know its files; this only keeps a throw from being lost or leaving RunAll
  // waiting.)
  void RunAll(size_t count, const std::function<void(size_t)>& unit);

  int State() const;
  int ThreadCount() const;
  // True on one of this pool's worker threads.
  bool OnWorkerThread() const;

  // One worker per core (at least one).
  static int DefaultThreadCount();

 private:
  void WorkerLoop();

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Task> m_queue;
  int m_state = kStopped;
  std::vector<std::thread> m_threads;
  int m_thread_count = 0;  // threads started and not yet joined to a finished Stop
  // Serialises Start and Stop against each other, so a Stop never joins a half-made pool.
  std::mutex m_lifecycle;
};

}  // namespace quelvane
