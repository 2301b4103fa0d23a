// The 16-lane MD5 kernel: one stream in each 32-bit lane of an AVX-512 register. Compiled for
// AVX-512F through target attributes only, so the rest of the build needs no such CPU; it is
// called only after the CPU was seen to run it.
#include "dupes/md5_multi_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define QV_AVX512 __attribute__((target("avx512f"), always_inline)) inline

namespace quelvane::md5_detail {

namespace {

// The interleaves, quarter shuffles and rotates in their zero-masked forms with every lane
// selected: the same instructions, but g++ 12 warns (maybe-uninitialized) about the undefined
// source operand of the unmasked forms once they are inlined.
QV_AVX512 __m512i Lo32(__m512i x, __m512i y) {
  return _mm512_maskz_unpacklo_epi32(0xFFFF, x, y);
}
QV_AVX512 __m512i Hi32(__m512i x, __m512i y) {
  return _mm512_maskz_unpackhi_epi32(0xFFFF, x, y);
}
QV_AVX512 __m512i Lo64(__m512i x, __m512i y) {
  return _mm512_maskz_unpacklo_epi64(0xFF, x, y);
}
QV_AVX512 __m512i Hi64(__m512i x, __m512i y) {
  return _mm512_maskz_unpackhi_epi64(0xFF, x, y);
}
template <int kBits>
QV_AVX512 __m512i Rotl(__m512i x) {
  return _mm512_maskz_rol_epi32(0xFFFF, x, kBits);
}
template <int kImm>
QV_AVX512 __m512i Quarters(__m512i x, __m512i y) {
  return _mm512_maskz_shuffle_i32x4(0xFFFF, x, y, kImm);
}

// Turns 16 rows (one 64-byte block of each lane) into 16 columns (message word k of every
// lane) in x[k]: 32-bit and 64-bit interleaves within each 128-bit quarter, then two rounds of
// quarter shuffles.
QV_AVX512 void Transpose(const __m512i* rows, __m512i* x) {
  __m512i t[16];
  for (int g = 0; g < 4; ++g) {
    const __m512i* r = rows + 4 * g;
    t[4 * g + 0] = Lo32(r[0], r[1]);
    t[4 * g + 1] = Hi32(r[0], r[1]);
    t[4 * g + 2] = Lo32(r[2], r[3]);
    t[4 * g + 3] = Hi32(r[2], r[3]);
  }
  // u[4g + m]: quarter q holds word 4q + m of rows 4g .. 4g + 3.
  __m512i u[16];
  for (int g = 0; g < 4; ++g) {
    const __m512i* s = t + 4 * g;
    u[4 * g + 0] = Lo64(s[0], s[2]);
    u[4 * g + 1] = Hi64(s[0], s[2]);
    u[4 * g + 2] = Lo64(s[1], s[3]);
    u[4 * g + 3] = Hi64(s[1], s[3]);
  }
  for (int m = 0; m < 4; ++m) {
    const __m512i v0 = Quarters<0x44>(u[m], u[4 + m]);
    const __m512i v1 = Quarters<0xEE>(u[m], u[4 + m]);
    const __m512i v2 = Quarters<0x44>(u[8 + m], u[12 + m]);
    const __m512i v3 = Quarters<0xEE>(u[8 + m], u[12 + m]);
    x[m] = Quarters<0x88>(v0, v2);
    x[4 + m] = Quarters<0xDD>(v0, v2);
    x[8 + m] = Quarters<0x88>(v1, v3);
    x[12 + m] = Quarters<0xDD>(v1, v3);
  }
}

}  // namespace

__attribute__((target("avx512f"))) void Avx512Lanes(uint32_t* state, const std::byte* const* lanes,
                                                    uint32_t live, size_t blocks) {
  constexpr int W = 16;
  const std::byte* p[W];
  size_t step[W];
  for (int j = 0; j < W; ++j) {
    const bool on = ((live >> j) & 1u) != 0;
    p[j] = on ? lanes[j] : kIdleBlock;
    step[j] = on ? 64 : 0;
  }
  __m512i a = _mm512_loadu_si512(state + 0 * W);
  __m512i b = _mm512_loadu_si512(state + 1 * W);
  __m512i c = _mm512_loadu_si512(state + 2 * W);
  __m512i d = _mm512_loadu_si512(state + 3 * W);
  for (size_t n = 0; n < blocks; ++n) {
    __m512i rows[W];
    for (int j = 0; j < W; ++j) {
      rows[j] = _mm512_loadu_si512(p[j]);
      p[j] += step[j];
    }
    __m512i x[16];
    Transpose(rows, x);
    const __m512i a0 = a, b0 = b, c0 = c, d0 = d;
    // a + X[k] + T[i] first, off the chain through b; then the function of b, c, d (one
    // ternary-logic instruction: 0xCA = b ? c : d, 0xE4 = d ? b : c, 0x96 = b ^ c ^ d,
    // 0x39 = c ^ (b | ~d)), the rotate and the add of b.
#define QV_STEP(imm, a, b, c, d, k, s, i)                                                         \
  a = _mm512_add_epi32(_mm512_add_epi32(a, _mm512_set1_epi32(static_cast<int>(kSine[i]))), x[k]); \
  a = _mm512_add_epi32(a, _mm512_ternarylogic_epi32(b, c, d, imm));                               \
  a = _mm512_add_epi32(b, Rotl<s>(a));
#define QV_F(a, b, c, d, k, s, i) QV_STEP(0xCA, a, b, c, d, k, s, i)
#define QV_G(a, b, c, d, k, s, i) QV_STEP(0xE4, a, b, c, d, k, s, i)
#define QV_H(a, b, c, d, k, s, i) QV_STEP(0x96, a, b, c, d, k, s, i)
#define QV_I(a, b, c, d, k, s, i) QV_STEP(0x39, a, b, c, d, k, s, i)
    QUELVANE_MD5_STEPS(QV_F, QV_G, QV_H, QV_I)
#undef QV_F
#undef QV_G
#undef QV_H
#undef QV_I
#undef QV_STEP
    a = _mm512_add_epi32(a, a0);
    b = _mm512_add_epi32(b, b0);
    c = _mm512_add_epi32(c, c0);
    d = _mm512_add_epi32(d, d0);
  }
  _mm512_storeu_si512(state + 0 * W, a);
  _mm512_storeu_si512(state + 1 * W, b);
  _mm512_storeu_si512(state + 2 * W, c);
  _mm512_storeu_si512(state + 3 * W, d);
}

}  // namespace quelvane::md5_detail

#else  // not x86-64: CpuRuns says no, so this is never called

#include <cstdlib>

namespace quelvane::md5_detail {
void Avx512Lanes(uint32_t*, const std::byte* const*, uint32_t, size_t) {
  std::abort();
}
}  // namespace quelvane::md5_detail

#endif
