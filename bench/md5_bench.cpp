// MD5 throughput on one core: OpenSSL's single stream against the multi-buffer kernels.
//   md5_bench [SECONDS]
// For messages of 1 MiB and of 64 KiB, prints MB/s of message bytes hashed per second by one
// thread: OpenSSL one message after another, and each kernel this CPU runs on as many messages
// at once as it has lanes (DigestMessages), plus the duplicate finder's pattern: 128 KiB pieces
// of many streams per UpdateStreams call. Each figure is the best of three timed stretches of
// about SECONDS / 3 (default 1.5 s in all). Ends with the budget lines: 16 lanes of AVX-512 at
// least 4x OpenSSL, 8 lanes of AVX2 at least 2.5x.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "dupes/md5_hasher.h"
#include "dupes/md5_multi.h"

namespace {

using namespace quelvane;
using Clock = std::chrono::steady_clock;

double g_stretch = 0.5;  // seconds per timed stretch

// MB/s (10^6 bytes) of one round that hashes `bytes` bytes, best of three stretches.
double Rate(size_t bytes, const std::function<void()>& round) {
  round();  // warm-up: page faults, caches
  double best = 0;
  for (int stretch = 0; stretch < 3; ++stretch) {
    size_t rounds = 0;
    const auto start = Clock::now();
    double seconds = 0;
    do {
      round();
      ++rounds;
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < g_stretch);
    best = std::max(best, static_cast<double>(bytes) * static_cast<double>(rounds) / seconds / 1e6);
  }
  return best;
}

volatile uint8_t g_sink;  // keeps the digests alive

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: md5_bench [SECONDS]\n");
    return 2;
  }
  if (argc == 2) g_stretch = std::max(0.05, std::atof(argv[1]) / 3);

  // 16 different messages of 1 MiB; the 64 KiB runs use the start of each.
  constexpr size_t kStreams = 16;
  std::vector<std::vector<std::byte>> buffers(kStreams, std::vector<std::byte>(size_t{1} << 20));
  std::mt19937_64 random(42);
  for (auto& buffer : buffers) {
    for (std::byte& b : buffer)
      b = static_cast<std::byte>(random());
  }

  std::vector<Md5Isa> isas;
  for (Md5Isa isa : {Md5Isa::Scalar, Md5Isa::Avx2, Md5Isa::Avx512}) {
    if (CpuRuns(isa)) isas.push_back(isa);
  }
  std::printf("best kernel on this CPU: %s\n", Md5IsaName(BestMd5Isa()));
  std::printf("%-9s %-32s %10s %9s\n", "message", "hasher", "MB/s", "/openssl");

  double avx512_ratio = -1, avx2_ratio = -1;
  for (size_t length : {size_t{1} << 20, size_t{64} << 10}) {
    const std::string label = length >= (size_t{1} << 20) ? "1 MiB" : "64 KiB";
    const double openssl = Rate(length * kStreams, [&] {
      for (size_t i = 0; i < kStreams; ++i) {
        Md5Hasher hasher;
        hasher.Update(buffers[i].data(), length);
        hasher.Final();
        g_sink = hasher.Digest()[0];
      }
    });
    std::printf("%-9s %-32s %10.0f %9.2f\n", label.c_str(), "openssl, 1 stream", openssl, 1.0);

    for (Md5Isa isa : isas) {
      const size_t lanes = static_cast<size_t>(LaneCount(isa));
      std::vector<std::span<const std::byte>> messages;
      for (size_t i = 0; i < lanes; ++i)
        messages.emplace_back(buffers[i].data(), length);
      std::vector<Md5Digest> digests(lanes);
      const double rate = Rate(length * lanes, [&] {
        DigestMessages(messages, digests, isa);
        g_sink = digests[0][0];
      });
      const std::string name =
          std::string("multi ") + Md5IsaName(isa) + ", " + std::to_string(lanes) + " messages";
      std::printf("%-9s %-32s %10.0f %9.2f\n", label.c_str(), name.c_str(), rate, rate / openssl);
      if (length == (size_t{1} << 20) && isa == Md5Isa::Avx512) avx512_ratio = rate / openssl;
      if (length == (size_t{1} << 20) && isa == Md5Isa::Avx2) avx2_ratio = rate / openssl;
    }

    // The duplicate finder's pattern: 16 streams, 128 KiB pieces, one call per piece round.
    for (Md5Isa isa : isas) {
      if (isa == Md5Isa::Scalar) continue;
      constexpr size_t kPiece = 128 * 1024;
      std::vector<Md5Stream> streams(kStreams);
      std::vector<Md5Stream*> pointers;
      for (Md5Stream& s : streams)
        pointers.push_back(&s);
      std::vector<Md5Digest> digests(kStreams);
      std::vector<Md5Feed> feeds(kStreams);
      const double rate = Rate(length * kStreams, [&] {
        for (size_t at = 0; at < length; at += kPiece) {
          for (size_t i = 0; i < kStreams; ++i) {
            feeds[i] = {&streams[i], buffers[i].data() + at, std::min(kPiece, length - at)};
          }
          UpdateStreams(feeds, isa);
        }
        FinishStreams(pointers, digests, isa);
        g_sink = digests[0][0];
      });
      const std::string name = std::string("multi ") + Md5IsaName(isa) + ", 16 streams/128K";
      std::printf("%-9s %-32s %10.0f %9.2f\n", label.c_str(), name.c_str(), rate, rate / openssl);
    }
  }

  auto verdict = [](const char* what, double ratio, double budget) {
    if (ratio < 0) {
      std::printf("%s: not run on this CPU (budget %.1fx)\n", what, budget);
    } else {
      std::printf("%s: %.2fx openssl (budget %.1fx) %s\n", what, ratio, budget,
                  ratio >= budget ? "ok" : "MISSED");
    }
  };
  verdict("avx512, 16 x 1 MiB", avx512_ratio, 4.0);
  verdict("avx2, 8 x 1 MiB", avx2_ratio, 2.5);
  return 0;
}
