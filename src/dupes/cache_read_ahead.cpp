#include "dupes/cache_read_ahead.h"

#include <utility>

#include "dupes/digest_cache.h"
#include "dupes/hash_worker_pool.h"

namespace quelvane {

CacheReadAhead::CacheReadAhead(Opener cache, std::string folder, HashWorkerPool& pool)
    : m_cache(std::move(cache)), m_folder(std::move(folder)), m_pool(pool) {}

void CacheReadAhead::Start() noexcept {
  {
    std::lock_guard lock(m_mutex);
    if (m_state != State::kIdle) return;
    m_state = State::kPosted;
  }
  try {
    m_pool.Post([self = shared_from_this()] {
      if (self->Take()) self->Read();
    });
  } catch (...) {
    // No packet to be had: the pass reads the entries when it waits for them.
  }
}

void CacheReadAhead::Wait() noexcept {
  if (Take()) {
    Read();
    return;
  }
  std::unique_lock lock(m_mutex);
  m_done.wait(lock, [this] { return m_state == State::kIdle || m_state == State::kDone; });
}

bool CacheReadAhead::Take() {
  std::lock_guard lock(m_mutex);
  if (m_state != State::kPosted) return false;
  m_state = State::kReading;
  return true;
}

void CacheReadAhead::Read() noexcept {
  try {
    if (std::shared_ptr<DigestCache> cache = m_cache()) cache->Preload(m_folder);
  } catch (...) {
    // Memory ran short: the lookups go to the file.
  }
  {
    std::lock_guard lock(m_mutex);
    m_state = State::kDone;
  }
  m_done.notify_all();
}

}  // namespace quelvane
