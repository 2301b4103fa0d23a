#include "dupes/hash_worker_pool.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace quelvane {

namespace {
// The pool whose worker loop runs on this thread, if any.
thread_local const HashWorkerPool* t_worker_of = nullptr;
}  // namespace

HashWorkerPool::~HashWorkerPool() {
  Stop();
}

int HashWorkerPool::DefaultThreadCount() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

bool HashWorkerPool::Start(int thread_count, int niceness) {
  std::lock_guard lifecycle(m_lifecycle);
  if (thread_count <= 0) thread_count = 10;
  {
    std::lock_guard lock(m_mutex);
    if (m_state != kStopped) return false;
  }
  // The state turns to running only once every thread exists, so a refused thread leaves no
  // packet behind in a queue that nobody would drain.
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(thread_count));
  try {
    for (int i = 0; i < thread_count; ++i)
      threads.emplace_back([this, niceness] {
        // Linux schedules each thread on its own: this lowers the worker, not the process.
        if (niceness > 0) (void)setpriority(PRIO_PROCESS, 0, niceness);
        WorkerLoop();
      });
  } catch (const std::system_error&) {
    // The system refused a thread: undo the part that started and report failure.
    {
      std::lock_guard lock(m_mutex);
      m_state = kStopping;
    }
    m_wake.notify_all();
    for (std::thread& thread : threads)
      thread.join();
    std::lock_guard lock(m_mutex);
    m_state = kStopped;
    return false;
  }
  std::lock_guard lock(m_mutex);
  m_threads = std::move(threads);
  m_thread_count = thread_count;
  m_state = kRunning;
  return true;
}

bool HashWorkerPool::Post(Task task) {
  if (!task) return false;
  {
    std::lock_guard lock(m_mutex);
    if (m_state != kRunning) return false;
    m_queue.push_back(std::move(task));
  }
  m_wake.notify_one();
  return true;
}

bool HashWorkerPool::Stop() {
  if (OnWorkerThread()) return false;
  std::lock_guard lifecycle(m_lifecycle);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_mutex);
    if (m_state != kRunning) return false;
    m_state = kStopping;
    threads = std::move(m_threads);
    m_threads.clear();
  }
  m_wake.notify_all();
  for (std::thread& thread : threads)
    thread.join();
  std::lock_guard lock(m_mutex);
  m_queue.clear();  // nothing is left: workers leave only on an empty queue
  m_state = kStopped;
  m_thread_count = 0;
  return true;
}

int HashWorkerPool::State() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

int HashWorkerPool::ThreadCount() const {
  std::lock_guard lock(m_mutex);
  return m_thread_count;
}

bool HashWorkerPool::OnWorkerThread() const {
  return t_worker_of == this;
}

void HashWorkerPool::WorkerLoop() {
  t_worker_of = this;
  for (;;) {
    Task task;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return !m_queue.empty() || m_state == kStopping; });
      if (m_queue.empty()) return;  // stopping, and everything posted before it is done
      task = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // A packet that throws must not take the worker down with it; the pass code ends its
    // own file on failure, so nothing is left waiting.
    try {
      task();
    } catch (...) {
    }
  }
}

void HashWorkerPool::RunAll(size_t count, const std::function<void(size_t)>& unit) {
  if (count == 0) return;
  // Units are claimed one at a time; a helper packet that runs after all were claimed finds
  // nothing and returns without touching `unit`, so the caller may return before it runs.
  struct Shared {
    std::atomic<size_t> next{0};
    size_t count = 0;
    const std::function<void(size_t)>* unit = nullptr;
    std::atomic<size_t> done{0};
    std::mutex mutex;  // the first throw, and the wait for the last unit
    std::condition_variable all_done;
    std::exception_ptr thrown;  // the first throw of a unit, for the caller
  };
  auto shared = std::make_shared<Shared>();
  shared->count = count;
  shared->unit = &unit;
  auto work = [](Shared& s) {
    for (;;) {
      const size_t i = s.next.fetch_add(1);
      if (i >= s.count) return;
      try {
        (*s.unit)(i);
      } catch (...) {
        std::lock_guard lock(s.mutex);
        if (!s.thrown) s.thrown = std::current_exception();
      }
      // Units are many and small: only the last one takes the lock, to wake the caller (under
      // the lock, so that the wake cannot fall between its test and its wait).
      if (s.done.fetch_add(1, std::memory_order_acq_rel) + 1 == s.count) {
        std::lock_guard lock(s.mutex);
        s.all_done.notify_all();
      }
    }
  };
  const int others = ThreadCount() - (OnWorkerThread() ? 1 : 0);
  const size_t helpers = std::min<size_t>(count - 1, static_cast<size_t>(std::max(others, 0)));
  for (size_t h = 0; h < helpers; ++h) {
    try {
      if (!Post([shared, work] { work(*shared); })) break;
    } catch (...) {
      break;  // fewer helpers: the caller does more itself
    }
  }
  work(*shared);
  std::unique_lock lock(shared->mutex);
  shared->all_done.wait(lock, [&] {
    return shared->done.load(std::memory_order_acquire) == shared->count;
  });
  if (shared->thrown) std::rethrow_exception(shared->thrown);
}

}  // namespace quelvane
