#include "platform/allocator_tuning.h"

#include <malloc.h>

namespace quelvane {

void TuneAllocatorForLargeLists() {
  // A fixed threshold also stops glibc from moving it; 256 KiB keeps the many small and
  // middling blocks (paths, names, per-folder lists) on the heap, where they are cheap.
  constexpr int kOwnPagesFrom = 256 * 1024;
  mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
}

void ReturnFreedMemory() {
  malloc_trim(0);
}

}  // namespace quelvane
