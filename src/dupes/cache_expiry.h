#pragma once
// Ageing of the digest cache: entries that no pass has used or written for a number of days go.
// The table is looked through at most once a day: the last day whose old entries were dropped
// is kept in the file (for every copy of the program) and here (for this one).
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "dupes/cache_store.h"
#include "platform/failure.h"

namespace quelvane {

class CacheExpiry {
 public:
  // Entries deleted per transaction: a lookup waits for one slice at most.
  static constexpr size_t kSlice = 2000;

  // Drops the entries last seen on `cutoff` or before, slice by slice in path order, unless
  // that was done for this cutoff or a later one. Stops between slices when go_on() turns
  // false. A failure is the file's (the caller stops using it). Throws std::bad_alloc.
  Failure DropUpTo(CacheStore& store, int64_t cutoff, const std::function<bool()>& go_on);

 private:
  std::atomic<int64_t> m_done{INT64_MIN};  // the last cutoff known to be done
};

}  // namespace quelvane
