#pragma once
// How the C allocator serves a program that holds a million rows.

namespace quelvane {

// Large blocks (the rows, the found files, the stages' records, sort buffers) get pages of
// their own, which go back to the system as soon as they are freed. Left to itself, glibc
// raises that threshold each time such a block is freed, and later large blocks then come from
// the heap, where they leave holes that keep the peak high. Call once, before any thread starts.
void TuneAllocatorForLargeLists();

// Gives the system back the free pages the allocator holds, after work that made and freed
// many small blocks on several threads (which glibc keeps per thread otherwise).
void ReturnFreedMemory();

}  // namespace quelvane
