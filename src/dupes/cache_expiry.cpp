#include "dupes/cache_expiry.h"

#include <string>
#include <vector>

namespace quelvane {

Failure CacheExpiry::DropUpTo(CacheStore& store, int64_t cutoff,
                              const std::function<bool()>& go_on) {
  // Once a day's cutoff is done, nothing more can have aged until the next day.
  if (m_done.load(std::memory_order_relaxed) >= cutoff) return Failure::Ok();
  int64_t done = INT64_MIN;
  if (Failure read = store.DropCutoff(done); !read.ok()) return read;
  if (done >= cutoff) {
    m_done.store(done, std::memory_order_relaxed);
    return Failure::Ok();
  }
  // Each slice goes on from where the last one ended, and is its own transaction.
  std::string from;
  std::vector<std::string> old;
  for (;;) {
    if (!go_on()) return Failure::Ok();
    old.clear();
    if (Failure found = store.OldPaths(from, cutoff, kSlice, old); !found.ok()) return found;
    // A read first: on most days nothing is old enough, and a delete would take the write
    // lock (and wait for another copy's writes) for nothing.
    if (Failure dropped = store.Drop(old); !dropped.ok()) return dropped;
    if (old.size() < kSlice) break;
    from = old.back();
    from.push_back('\0');  // the first path after the last one dropped
  }
  if (!go_on()) return Failure::Ok();
  // Kept only when the file is free this moment: another copy of the program writing keeps
  // this one from waiting; the table is then looked through again on the next pass.
  if (store.KeepDropCutoff(cutoff)) m_done.store(cutoff, std::memory_order_relaxed);
  return Failure::Ok();
}

}  // namespace quelvane
