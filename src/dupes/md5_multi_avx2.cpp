// The 8-lane MD5 kernel: one stream in each 32-bit lane of an AVX2 register. Compiled for AVX2
// through target attributes only, so the rest of the build needs no such CPU; it is called only
// after the CPU was seen to run it.
#include "dupes/md5_multi_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define QV_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace quelvane::md5_detail {

namespace {

// Turns 8 rows of 8 words (one half block of each lane) into 8 columns (word k of every lane)
// in x[k]: 32-bit and 64-bit interleaves within each 128-bit half, then a swap of halves.
QV_AVX2 void Transpose8(const __m256i* r, __m256i* x) {
  __m256i t[8];
  for (int g = 0; g < 2; ++g) {
    t[4 * g + 0] = _mm256_unpacklo_epi32(r[4 * g + 0], r[4 * g + 1]);
    t[4 * g + 1] = _mm256_unpackhi_epi32(r[4 * g + 0], r[4 * g + 1]);
    t[4 * g + 2] = _mm256_unpacklo_epi32(r[4 * g + 2], r[4 * g + 3]);
    t[4 * g + 3] = _mm256_unpackhi_epi32(r[4 * g + 2], r[4 * g + 3]);
  }
  // u[4g + m]: half h holds word 4h + m of rows 4g .. 4g + 3.
  __m256i u[8];
  for (int g = 0; g < 2; ++g) {
    const __m256i* s = t + 4 * g;
    u[4 * g + 0] = _mm256_unpacklo_epi64(s[0], s[2]);
    u[4 * g + 1] = _mm256_unpackhi_epi64(s[0], s[2]);
    u[4 * g + 2] = _mm256_unpacklo_epi64(s[1], s[3]);
    u[4 * g + 3] = _mm256_unpackhi_epi64(s[1], s[3]);
  }
  for (int m = 0; m < 4; ++m) {
    x[m] = _mm256_permute2x128_si256(u[m], u[4 + m], 0x20);
    x[4 + m] = _mm256_permute2x128_si256(u[m], u[4 + m], 0x31);
  }
}

QV_AVX2 __m256i Load(const std::byte* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

QV_AVX2 __m256i Splat(uint32_t v) {
  return _mm256_set1_epi32(static_cast<int>(v));
}

}  // namespace

__attribute__((target("avx2"))) void Avx2Lanes(uint32_t* state, const std::byte* const* lanes,
                                               uint32_t live, size_t blocks) {
  constexpr int W = 8;
  const std::byte* p[W];
  size_t step[W];
  for (int j = 0; j < W; ++j) {
    const bool on = ((live >> j) & 1u) != 0;
    p[j] = on ? lanes[j] : kIdleBlock;
    step[j] = on ? 64 : 0;
  }
  __m256i a = Load(reinterpret_cast<const std::byte*>(state + 0 * W));
  __m256i b = Load(reinterpret_cast<const std::byte*>(state + 1 * W));
  __m256i c = Load(reinterpret_cast<const std::byte*>(state + 2 * W));
  __m256i d = Load(reinterpret_cast<const std::byte*>(state + 3 * W));
  for (size_t n = 0; n < blocks; ++n) {
    __m256i lo[W], hi[W];
    for (int j = 0; j < W; ++j) {
      lo[j] = Load(p[j]);
      hi[j] = Load(p[j] + 32);
      p[j] += step[j];
    }
    __m256i x[16];
    Transpose8(lo, x);
    Transpose8(hi, x + 8);
    const __m256i a0 = a, b0 = b, c0 = c, d0 = d;
    // a + X[k] + T[i] first, off the chain through b; then the function of b, c, d, the rotate
    // (two shifts and an or) and the add of b. I = c ^ (b | ~d) = ~(c ^ (~b & d)), and adding
    // ~v is subtracting v + 1, so step I adds T[i] - 1 and subtracts c ^ (~b & d).
#define QV_TAIL(a, b, s) \
  a = _mm256_add_epi32(b, _mm256_or_si256(_mm256_slli_epi32(a, s), _mm256_srli_epi32(a, 32 - s)));
#define QV_PRE(a, k, t) a = _mm256_add_epi32(_mm256_add_epi32(a, Splat(t)), x[k]);
#define QV_F(a, b, c, d, k, s, i)                                                            \
  QV_PRE(a, k, kSine[i])                                                                     \
  a = _mm256_add_epi32(a, _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)))); \
  QV_TAIL(a, b, s)
#define QV_G(a, b, c, d, k, s, i)                                                            \
  QV_PRE(a, k, kSine[i])                                                                     \
  a = _mm256_add_epi32(a, _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)))); \
  QV_TAIL(a, b, s)
#define QV_H(a, b, c, d, k, s, i)                                       \
  QV_PRE(a, k, kSine[i])                                                \
  a = _mm256_add_epi32(a, _mm256_xor_si256(b, _mm256_xor_si256(c, d))); \
  QV_TAIL(a, b, s)
#define QV_I(a, b, c, d, k, s, i)                                          \
  QV_PRE(a, k, kSine[i] - 1u)                                              \
  a = _mm256_sub_epi32(a, _mm256_xor_si256(c, _mm256_andnot_si256(b, d))); \
  QV_TAIL(a, b, s)
    QUELVANE_MD5_STEPS(QV_F, QV_G, QV_H, QV_I)
#undef QV_F
#undef QV_G
#undef QV_H
#undef QV_I
#undef QV_PRE
#undef QV_TAIL
    a = _mm256_add_epi32(a, a0);
    b = _mm256_add_epi32(b, b0);
    c = _mm256_add_epi32(c, c0);
    d = _mm256_add_epi32(d, d0);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state + 0 * W), a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state + 1 * W), b);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state + 2 * W), c);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state + 3 * W), d);
}

}  // namespace quelvane::md5_detail

#else  // not x86-64: CpuRuns says no, so this is never called

#include <cstdlib>

namespace quelvane::md5_detail {
void Avx2Lanes(uint32_t*, const std::byte* const*, uint32_t, size_t) {
  std::abort();
}
}  // namespace quelvane::md5_detail

#endif
