#include "dupes/md5_multi.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "dupes/md5_multi_kernels.h"

namespace quelvane {

namespace md5_detail {

const std::byte kIdleBlock[64] = {};

namespace {

uint32_t Rotl(uint32_t x, int s) {
  return (x << s) | (x >> (32 - s));
}

// Little-endian 32-bit word at p, whatever the host's byte order and p's alignment.
uint32_t LoadLe32(const std::byte* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void ScalarLanes(uint32_t* state, const std::byte* const* lanes, uint32_t live, size_t blocks) {
  const bool on = (live & 1u) != 0;
  const std::byte* p = on ? lanes[0] : kIdleBlock;
  const size_t step = on ? 64 : 0;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t x[16];
  for (size_t n = 0; n < blocks; ++n, p += step) {
    for (int k = 0; k < 16; ++k)
      x[k] = LoadLe32(p + 4 * k);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
#define QV_STEP(expr, a, b, c, d, k, s, i) a = b + Rotl(a + (expr) + x[k] + kSine[i], s);
#define QV_F(a, b, c, d, k, s, i) QV_STEP(d ^ (b & (c ^ d)), a, b, c, d, k, s, i)
#define QV_G(a, b, c, d, k, s, i) QV_STEP(c ^ (d & (b ^ c)), a, b, c, d, k, s, i)
#define QV_H(a, b, c, d, k, s, i) QV_STEP(b ^ c ^ d, a, b, c, d, k, s, i)
#define QV_I(a, b, c, d, k, s, i) QV_STEP(c ^ (b | ~d), a, b, c, d, k, s, i)
    QUELVANE_MD5_STEPS(QV_F, QV_G, QV_H, QV_I)
#undef QV_F
#undef QV_G
#undef QV_H
#undef QV_I
#undef QV_STEP
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

namespace {

// What one lane works through for one stream: whole blocks straight from the caller's bytes,
// then up to two blocks made in the lane's own scratch (a message's padding).
struct LaneWork {
  const std::byte* data = nullptr;
  size_t blocks = 0;
  size_t tail_blocks = 0;  // read from the lane's scratch after the data blocks
  std::array<uint32_t, 4> state{};
  size_t id = 0;
};

// Runs work over W lanes. next(scratch, work) fills the next work and returns true, or returns
// false when there is none left; it may write up to 128 bytes into scratch, the lane's own
// buffer, which stays untouched until that work is done. Every work has at least one block.
// done(id, state) receives the chaining state after the work's last block. A lane whose work
// ends takes the next one at once; the kernel runs as many blocks as every live lane still has.
template <int W, typename Next, typename Done>
void RunLanes(LaneKernel kernel, Next&& next, Done&& done) {
  alignas(64) uint32_t state[4 * W];
  alignas(64) std::byte scratch[W][128];
  const std::byte* at[W];
  size_t left[W];
  size_t tail_left[W];
  size_t id[W];
  uint32_t live = 0;
  bool more = true;
  for (;;) {
    for (int j = 0; j < W && more; ++j) {
      if ((live >> j) & 1u) continue;
      LaneWork work;
      if (!next(scratch[j], work)) {
        more = false;
        break;
      }
      for (int r = 0; r < 4; ++r)
        state[r * W + j] = work.state[r];
      if (work.blocks > 0) {
        at[j] = work.data;
        left[j] = work.blocks;
        tail_left[j] = work.tail_blocks;
      } else {
        at[j] = scratch[j];
        left[j] = work.tail_blocks;
        tail_left[j] = 0;
      }
      id[j] = work.id;
      live |= 1u << j;
    }
    if (live == 0) return;
    size_t run = SIZE_MAX;
    for (int j = 0; j < W; ++j) {
      if ((live >> j) & 1u) run = std::min(run, left[j]);
    }
    kernel(state, at, live, run);
    for (int j = 0; j < W; ++j) {
      if (((live >> j) & 1u) == 0) continue;
      left[j] -= run;
      at[j] += run * 64;
      if (left[j] > 0) continue;
      if (tail_left[j] > 0) {
        at[j] = scratch[j];
        left[j] = tail_left[j];
        tail_left[j] = 0;
        continue;
      }
      std::array<uint32_t, 4> out;
      for (int r = 0; r < 4; ++r)
        out[r] = state[r * W + j];
      done(id[j], out);
      live &= ~(1u << j);
    }
  }
}

template <typename Next, typename Done>
void Dispatch(Md5Isa isa, Next&& next, Done&& done) {
  switch (isa) {
    case Md5Isa::Avx512:
      RunLanes<16>(Avx512Lanes, next, done);
      return;
    case Md5Isa::Avx2:
      RunLanes<8>(Avx2Lanes, next, done);
      return;
    case Md5Isa::Scalar:
      break;
  }
  RunLanes<1>(ScalarLanes, next, done);
}

}  // namespace
}  // namespace md5_detail

namespace {

using md5_detail::LaneWork;

constexpr int kUnforced = -1;
std::atomic<int> g_forced{kUnforced};

Md5Isa DetectBest() {
  if (CpuRuns(Md5Isa::Avx512)) return Md5Isa::Avx512;
  if (CpuRuns(Md5Isa::Avx2)) return Md5Isa::Avx2;
  return Md5Isa::Scalar;
}

// The kernel to run for a request: the one asked for, or the widest narrower one the CPU runs.
Md5Isa Runnable(Md5Isa isa) {
  if (isa == Md5Isa::Avx512 && !CpuRuns(isa)) isa = Md5Isa::Avx2;
  if (isa == Md5Isa::Avx2 && !CpuRuns(isa)) isa = Md5Isa::Scalar;
  return isa;
}

void StoreDigest(const std::array<uint32_t, 4>& state, Md5Digest& digest) {
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 4; ++k)
      digest[4 * r + k] = static_cast<uint8_t>(state[r] >> (8 * k));
  }
}

// Writes the padding after the last `pending` (< 64) bytes of a message of `length` bytes into
// out, those bytes first: 0x80, zeros, then the length in bits as 64 bits little-endian.
// Returns the blocks made, 1 or 2.
size_t MakePadding(const std::byte* pending, size_t count, uint64_t length, std::byte* out) {
  const size_t blocks = count < 56 ? 1 : 2;
  if (count > 0) std::memcpy(out, pending, count);
  std::memset(out + count, 0, blocks * 64 - count);
  out[count] = std::byte{0x80};
  const uint64_t bits = length * 8;
  for (int k = 0; k < 8; ++k) {
    out[blocks * 64 - 8 + k] = static_cast<std::byte>(bits >> (8 * k));
  }
  return blocks;
}

}  // namespace

bool CpuRuns(Md5Isa isa) {
#if defined(__x86_64__)
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  static const bool avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  switch (isa) {
    case Md5Isa::Scalar:
      return true;
    case Md5Isa::Avx2:
      return avx2;
    case Md5Isa::Avx512:
      return avx512;
  }
  return false;
#else
  return isa == Md5Isa::Scalar;
#endif
}

Md5Isa BestMd5Isa() {
  const int forced = g_forced.load(std::memory_order_relaxed);
  if (forced != kUnforced) return static_cast<Md5Isa>(forced);
  static const Md5Isa best = DetectBest();
  return best;
}

int LaneCount(Md5Isa isa) {
  switch (isa) {
    case Md5Isa::Scalar:
      return 1;
    case Md5Isa::Avx2:
      return 8;
    case Md5Isa::Avx512:
      return 16;
  }
  return 1;
}

void ForceMd5IsaForTests(std::optional<Md5Isa> isa) {
  g_forced.store(isa ? static_cast<int>(*isa) : kUnforced, std::memory_order_relaxed);
}

const char* Md5IsaName(Md5Isa isa) {
  switch (isa) {
    case Md5Isa::Scalar:
      return "scalar";
    case Md5Isa::Avx2:
      return "avx2";
    case Md5Isa::Avx512:
      return "avx512";
  }
  return "?";
}

void Md5CompressBlocks(std::array<uint32_t, 4>& state, const std::byte* data, size_t blocks) {
  md5_detail::ScalarLanes(state.data(), &data, 1u, blocks);
}

void UpdateStreams(std::span<const Md5Feed> feeds, Md5Isa isa) {
  size_t index = 0;
  // Takes the bytes a stream holds back into account and keeps what follows the last whole
  // block; a lane then gets only the whole blocks in the caller's bytes.
  auto next = [&](std::byte*, LaneWork& work) {
    while (index < feeds.size()) {
      const Md5Feed& feed = feeds[index];
      Md5Stream& stream = *feed.stream;
      const std::byte* data = feed.data;
      size_t length = feed.length;
      const size_t held = stream.length % 64;
      stream.length += length;
      if (held > 0) {
        // Completing the held block is one block on the scalar kernel.
        const size_t take = std::min(length, 64 - held);
        if (take > 0) std::memcpy(stream.pending.data() + held, data, take);
        data += take;
        length -= take;
        if (held + take < 64) {
          ++index;
          continue;
        }
        Md5CompressBlocks(stream.state, stream.pending.data(), 1);
      }
      const size_t blocks = length / 64;
      const size_t rest = length % 64;
      if (rest > 0) std::memcpy(stream.pending.data(), data + blocks * 64, rest);
      if (blocks == 0) {
        ++index;
        continue;
      }
      work.data = data;
      work.blocks = blocks;
      work.tail_blocks = 0;
      work.state = stream.state;
      work.id = index++;
      return true;
    }
    return false;
  };
  auto done = [&](size_t id, const std::array<uint32_t, 4>& state) {
    feeds[id].stream->state = state;
  };
  md5_detail::Dispatch(Runnable(isa), next, done);
}

void FinishStreams(std::span<Md5Stream* const> streams, std::span<Md5Digest> digests, Md5Isa isa) {
  const size_t count = std::min(streams.size(), digests.size());
  size_t index = 0;
  auto next = [&](std::byte* scratch, LaneWork& work) {
    if (index >= count) return false;
    const Md5Stream& stream = *streams[index];
    work.data = nullptr;
    work.blocks = 0;
    work.tail_blocks =
        MakePadding(stream.pending.data(), stream.length % 64, stream.length, scratch);
    work.state = stream.state;
    work.id = index++;
    return true;
  };
  auto done = [&](size_t id, const std::array<uint32_t, 4>& state) {
    StoreDigest(state, digests[id]);
    *streams[id] = Md5Stream{};
  };
  md5_detail::Dispatch(Runnable(isa), next, done);
}

void DigestMessages(std::span<const std::span<const std::byte>> messages,
                    std::span<Md5Digest> digests, Md5Isa isa) {
  const size_t count = std::min(messages.size(), digests.size());
  size_t index = 0;
  auto next = [&](std::byte* scratch, LaneWork& work) {
    if (index >= count) return false;
    const std::span<const std::byte> message = messages[index];
    const size_t blocks = message.size() / 64;
    work.data = message.data();
    work.blocks = blocks;
    work.tail_blocks =
        MakePadding(message.data() + blocks * 64, message.size() % 64, message.size(), scratch);
    work.state = Md5Stream{}.state;
    work.id = index++;
    return true;
  };
  auto done = [&](size_t id, const std::array<uint32_t, 4>& state) {
    StoreDigest(state, digests[id]);
  };
  md5_detail::Dispatch(Runnable(isa), next, done);
}

}  // namespace quelvane
