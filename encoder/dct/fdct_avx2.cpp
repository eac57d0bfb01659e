#include "encoder/dct/fdct.h"

#include <algorithm>

#if defined(__x86_64__)
#include "codec/plane/quant.h"
#include "codec/plane/transpose_avx2.h"
#include "encoder/dct/group_bits_sse41.h"

#include <immintrin.h>

namespace kyr {
namespace avx2 {
namespace {

#define KYR_TARGET __attribute__((target("avx2")))

KYR_TARGET inline __m256i Load(const void *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// As the SSE4.1 kernel, eight values a register: with entries below 2^24
// each quotient fits 32 bits, so bits 30..61 of the rounded product are it.
KYR_TARGET inline __m256i Quotients(const int32_t *mult, const int32_t *in) {
  const __m256i round = _mm256_set1_epi64x(536870911);
  const __m256i a = Load(in), m = Load(mult);
  const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(a, m), round), 30);
  const __m256i odd = _mm256_slli_epi64(
      _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(m, 32)), round),
      2);
  const __m256i v = _mm256_blend_epi32(even, odd, 0xAA);
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(-32767)), _mm256_set1_epi32(32767));
}

KYR_TARGET bool Quantize(const int32_t *mult, int16_t out[64], const int32_t in[64], int dc_low,
                         int dc_high) {
  const int64_t dc = (int64_t{in[0]} * mult[0] + 536870911) >> 30;
  const int16_t dc_value = static_cast<int16_t>(std::clamp<int64_t>(dc, dc_low, dc_high));
  __m256i any = _mm256_setzero_si256();
  for (int p = 0; p < 64; p += 16) {
    __m256i a = Quotients(mult + p, in + p);
    const __m256i b = Quotients(mult + p + 8, in + p + 8);
    // packs works per lane: the quarter swap puts the values back in order.
    __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    if (p == 0) {
      // The DC is apart, and goes in before the store: the kernels reading
      // the block next take whole 32-byte loads from the store.
      a = _mm256_blend_epi32(a, _mm256_setzero_si256(), 1);
      // (The word blend works per lane: the dword one keeps lane 0's.)
      words = _mm256_blend_epi32(words, _mm256_blend_epi16(words, _mm256_set1_epi16(dc_value), 1), 1);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + p), words);
    any = _mm256_or_si256(any, _mm256_or_si256(a, b));
  }
  return _mm256_testz_si256(any, any) == 0;
}

// Each group's four coding indexes are a 2x2 square of positions, so the
// statistics are sums and ORs over squares: rows in pairs, then columns in
// pairs, all in registers. Squares are numbered by position (4 x row pair
// + column pair); a final byte shuffle puts them in group order.
KYR_TARGET inline __m256i Abs(const int16_t coeffs[64], int row_pair) {
  return _mm256_abs_epi16(Load(coeffs + 16 * row_pair));
}

// Row pairs 2h and 2h + 1 of the magnitudes: each square's OR (as a bit
// length) and nonzero count, a 32-bit lane per square (0-7 or 8-15).
KYR_TARGET inline void Squares(__m256i a, __m256i b, __m256i &top, __m256i &count) {
  // Lane 0 gets rows 4h and 4h + 1 (row pair 2h), lane 1 the next two.
  const __m256i upper = _mm256_permute2x128_si256(a, b, 0x20);
  const __m256i lower = _mm256_permute2x128_si256(a, b, 0x31);
  const __m256i any = _mm256_or_si256(upper, lower);
  const __m256i squares =
      _mm256_and_si256(_mm256_or_si256(any, _mm256_srli_epi32(any, 16)), _mm256_set1_epi32(0xFFFF));
  // Bit lengths from the exponent of the exact float (values below 2^17).
  const __m256i exponent = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(squares)), 23);
  top = _mm256_max_epi32(_mm256_sub_epi32(exponent, _mm256_set1_epi32(126)), _mm256_setzero_si256());
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i nonzero =
      _mm256_add_epi16(_mm256_min_epu16(upper, ones), _mm256_min_epu16(lower, ones));
  count = _mm256_madd_epi16(nonzero, ones);
}

// The tops of the 16 groups in the low half, the counts in the high one.
KYR_TARGET inline __attribute__((always_inline)) __m256i Groups(const int16_t coeffs[64]) {
  const __m256i no_dc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m256i top[2], count[2];
  Squares(_mm256_and_si256(Abs(coeffs, 0), no_dc), Abs(coeffs, 1), top[0], count[0]);
  Squares(Abs(coeffs, 2), Abs(coeffs, 3), top[1], count[1]);
  // Per 128-bit half the packs interleave: lane 0 holds the tops of
  // squares 0-3 and 8-11, then their counts; lane 1 the same of 4-7, 12-15.
  const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(top[0], top[1]),
                                            _mm256_packus_epi32(count[0], count[1]));
  const __m256i halves = _mm256_permute4x64_epi64(bytes, 0xD8);  // tops, then counts
  // Byte of each group's square within a half: squares 0-3 at 0-3, 8-11
  // at 4-7, 4-7 at 8-11, 12-15 at 12-15.
  const __m256i order = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 1, 2, 3, 10, 11, 8, 4, 5, 12, 13, 9, 6, 7, 14, 15));
  return _mm256_shuffle_epi8(halves, order);
}

KYR_TARGET void GroupStats(const int16_t coeffs[64], uint8_t top[16], uint8_t count[16]) {
  const __m256i groups = Groups(coeffs);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(top), _mm256_castsi256_si128(groups));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(count), _mm256_extracti128_si256(groups, 1));
}

KYR_TARGET uint32_t DCTBits(const int16_t coeffs[64]) {
  const __m256i groups = Groups(coeffs);
  return simd::BitsOfGroupVectors(_mm256_castsi256_si128(groups), _mm256_extracti128_si256(groups, 1));
}

// The forward transform with a lane per row, then per column. Blocks of
// pixels or residuals keep every sum within 32 bits; only the products
// need 64, and their bits 11-42 are the 32-bit results.
KYR_TARGET inline __m256i M(__m256i x, int32_t c) {
  const __m256i k = _mm256_set1_epi32(c);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, k), 11);
  const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), k), 21);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

KYR_TARGET inline void Forward8(__m256i *v) {
  const __m256i a0 = _mm256_add_epi32(v[0], v[7]), a1 = _mm256_add_epi32(v[1], v[6]);
  const __m256i a2 = _mm256_add_epi32(v[2], v[5]), a3 = _mm256_add_epi32(v[3], v[4]);
  const __m256i d7 = _mm256_sub_epi32(v[0], v[7]), d6 = _mm256_sub_epi32(v[1], v[6]);
  const __m256i d5 = _mm256_sub_epi32(v[2], v[5]), d4 = _mm256_sub_epi32(v[3], v[4]);
  const __m256i s01 = _mm256_add_epi32(a0, a1), s23 = _mm256_add_epi32(a2, a3);
  const __m256i t = M(_mm256_sub_epi32(s01, s23), 1448);
  const __m256i l = _mm256_add_epi32(d4, d5);
  const __m256i d76 = _mm256_add_epi32(d7, d6);
  const __m256i r = M(_mm256_add_epi32(d5, d6), 1448);
  const __m256i u = M(_mm256_sub_epi32(l, d76), 784);
  const __m256i vv = _mm256_add_epi32(u, M(l, 1108));
  const __m256i w = _mm256_add_epi32(u, M(d76, 2676));
  const __m256i e = _mm256_sub_epi32(a0, a3);
  const __m256i dr = _mm256_add_epi32(d7, r), dm = _mm256_sub_epi32(d7, r);
  v[0] = _mm256_add_epi32(s01, s23);
  v[4] = _mm256_sub_epi32(_mm256_add_epi32(a0, a3), _mm256_add_epi32(a1, a2));
  v[2] = _mm256_add_epi32(e, t);
  v[6] = _mm256_sub_epi32(e, t);
  v[1] = _mm256_add_epi32(dr, w);
  v[3] = _mm256_sub_epi32(dm, vv);
  v[5] = _mm256_add_epi32(dm, vv);
  v[7] = _mm256_sub_epi32(dr, w);
}

// v: the eight rows of 256 x the input, a row a vector.
KYR_TARGET inline __attribute__((always_inline)) void Forward(__m256i v[8], int32_t out[64]) {
  Transpose8(v);  // a lane per row
  Forward8(v);
  Transpose8(v);  // a lane per column
  Forward8(v);
  for (int i = 0; i < 8; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8 * i), v[i]);
}

KYR_TARGET inline __m128i Load8(const void *p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

KYR_TARGET void ForwardPixels(const uint8_t pixels[64], int32_t out[64]) {
  __m256i v[8];
  for (int i = 0; i < 8; ++i)
    v[i] = _mm256_slli_epi32(_mm256_cvtepu8_epi32(Load8(pixels + 8 * i)), 8);
  Forward(v, out);
}

KYR_TARGET void ForwardResidual(const int8_t residual[64], int32_t out[64]) {
  __m256i v[8];
  for (int i = 0; i < 8; ++i)
    v[i] = _mm256_slli_epi32(_mm256_cvtepi8_epi32(Load8(residual + 8 * i)), 8);
  Forward(v, out);
}

#undef KYR_TARGET

}  // namespace
}  // namespace avx2

bool QuantKernelsAVX2(QuantKernels &k) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return false;
  k.quantize = avx2::Quantize;
  k.group_stats = avx2::GroupStats;
  k.dct_bits = avx2::DCTBits;
  k.forward = avx2::ForwardPixels;
  k.forward_residual = avx2::ForwardResidual;
  return true;
}

}  // namespace kyr

#else

bool kyr::QuantKernelsAVX2(QuantKernels &) { return false; }

#endif
