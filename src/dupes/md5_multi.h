#pragma once
// MD5 (RFC 1321) of many independent byte streams at once. One stream's MD5 is a serial chain,
// but the 32-bit words of 8 streams fit one AVX2 register and those of 16 streams one AVX-512
// register, and every step of the chain (add, boolean function, rotate) has a vector instruction.
// So the multi-buffer kernels advance 8 or 16 streams with the instructions one stream needs.
//
// The build needs none of these instructions: the kernels carry per-function target attributes
// and the one to use is chosen at run time. A portable scalar kernel is the one-lane fallback.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dupes/md5_hasher.h"

namespace quelvane {

enum class Md5Isa { Scalar, Avx2, Avx512 };

// True when this CPU (and its operating system) runs the kernel; Scalar always.
bool CpuRuns(Md5Isa isa);
// The widest kernel the CPU runs, or the one forced by ForceMd5IsaForTests.
Md5Isa BestMd5Isa();
// Streams advanced at once: 1, 8 or 16.
int LaneCount(Md5Isa isa);
// Tests and benchmarks only: makes BestMd5Isa() return isa (std::nullopt: back to the CPU's
// choice). A kernel the CPU does not run is never used: the functions below then take the
// widest narrower one it runs.
void ForceMd5IsaForTests(std::optional<Md5Isa> isa);
// "scalar", "avx2", "avx512".
const char* Md5IsaName(Md5Isa isa);

// One MD5 stream advanced by the functions below: the chaining state, the byte count so far and
// the bytes not yet in a whole block (length % 64 of them). Default-constructed = the empty
// message; FinishStreams leaves it so again.
struct Md5Stream {
  std::array<uint32_t, 4> state{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  uint64_t length = 0;
  std::array<std::byte, 64> pending{};
};

// Bytes for one stream.
struct Md5Feed {
  Md5Stream* stream;
  const std::byte* data;
  size_t length;
};

// Advances every stream by its own bytes, as many at once as the lanes allow (any count of
// feeds, any lengths, lengths may differ; no two feeds may name the same stream). A lane whose
// stream runs out of bytes takes the next feed, so a few long inputs do not leave lanes idle.
// Allocates nothing.
void UpdateStreams(std::span<const Md5Feed> feeds, Md5Isa isa = BestMd5Isa());

// Pads and ends every stream (in lanes too) and writes its digest to the digest at the same
// index; digests must be at least as many as streams. Each stream is then the empty message
// again, ready for reuse. No stream may be named twice.
void FinishStreams(std::span<Md5Stream* const> streams, std::span<Md5Digest> digests,
                   Md5Isa isa = BestMd5Isa());

// The digests of whole messages, each to the digest at the same index, a lane taking the next
// message as soon as its message ends.
void DigestMessages(std::span<const std::span<const std::byte>> messages,
                    std::span<Md5Digest> digests, Md5Isa isa = BestMd5Isa());

// The portable kernel: advances one chaining state by whole 64-byte blocks.
void Md5CompressBlocks(std::array<uint32_t, 4>& state, const std::byte* data, size_t blocks);

}  // namespace quelvane
