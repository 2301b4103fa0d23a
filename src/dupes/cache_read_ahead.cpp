/*
 * Runs each WorkAhead's work at most once, on a pool packet or on the waiting thread, whichever
 * claims it first. Start moves kIdle to kPosted, Take lets a single caller move kPosted to
 * kRunning, and RunHere runs the work, sets kDone and wakes the waiters. When posting throws, the
 * state stays kPosted, so the next Wait claims the work and runs it on its own thread.
 */
#include "dupes/cache_read_ahead.h"

#include <utility>

#include "dupes/digest_cache.h"
#include "dupes/hash_worker_pool.h"
#include "dupes/pass_outcome.h"

namespace quelvane {

void WorkAhead::Start() noexcept {
  {
    std::lock_guard lock(m_mutex);
    if (m_state != State::kIdle) return;
    m_state = State::kPosted;
  }
  try {
    // shared_from_this needs the object to be owned by a std::shared_ptr. The copy keeps it alive
    // until the packet has run.
    m_pool.Post([self = shared_from_this()] {
      if (self->Take()) self->RunHere();
    });
  } catch (...) {
    // No packet to be had: the work is done when it is waited for.
  }
}

void WorkAhead::Wait() noexcept {
  if (Take()) {
    RunHere();
    return;
  }
  std::unique_lock lock(m_mutex);
  // Reached when another thread holds the work (kRunning) or nothing was started (kIdle). Only
  // kDone or kIdle end the wait.
  m_done.wait(lock, [this] { return m_state == State::kIdle || m_state == State::kDone; });
}

bool WorkAhead::Done() {
  std::lock_guard lock(m_mutex);
  return m_state == State::kDone;
}

bool WorkAhead::Take() {
  std::lock_guard lock(m_mutex);
  if (m_state != State::kPosted) return false;
  m_state = State::kRunning;
  return true;
}

void WorkAhead::RunHere() noexcept {
  Run();
  {
    std::lock_guard lock(m_mutex);
    m_state = State::kDone;
  }
  m_done.notify_all();
}

CacheReadAhead::CacheReadAhead(Opener cache, std::string folder, HashWorkerPool& pool)
    : WorkAhead(pool), m_cache(std::move(cache)), m_folder(std::move(folder)) {}

void CacheReadAhead::Run() noexcept {
  try {
    if (std::shared_ptr<DigestCache> cache = m_cache()) cache->Preload(m_folder);
  } catch (...) {
    // Memory ran short: the lookups go to the file.
  }
}

OutcomeReadAhead::OutcomeReadAhead(Opener cache, std::string folder, HashWorkerPool& pool)
    : WorkAhead(pool), m_cache(std::move(cache)), m_folder(std::move(folder)) {}

OutcomeReadAhead::~OutcomeReadAhead() = default;

void OutcomeReadAhead::Run() noexcept {
  try {
    std::shared_ptr<DigestCache> cache = m_cache();
    uint64_t generation = 0;
    // A missing cache, a failed read or generation 0 leaves m_outcome null and m_found false.
    if (cache == nullptr || !cache->Generation(generation) || generation == 0) return;
    m_outcome =
        ReadPassOutcome(PassOutcomePath(cache->Path()), generation, cache->Today(), m_folder);
    m_found = m_outcome != nullptr;
  } catch (...) {
    // Memory ran short: the pass runs whole.
  }
}

bool OutcomeReadAhead::Found() {
  return Done() && m_found;
}

std::unique_ptr<PassOutcome> OutcomeReadAhead::Take() {
  Wait();
  return std::move(m_outcome);
}

}  // namespace quelvane
