#include "encoder/dct/fdct.h"

#include "codec/plane/quant.h"
#include "encoder/dct/group_bits_sse41.h"

#include <algorithm>

#if defined(__x86_64__)
// GCC 12 warns of the undefined pass-through operand its own AVX-512
// headers give unmasked operations.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

namespace kyr {
namespace avx512 {
namespace {

#define KYR_TARGET __attribute__((target("avx512f,avx512bw,avx512cd")))

struct CodingOrder {
  alignas(64) uint16_t position[64];
  CodingOrder() {
    for (int k = 0; k < 64; ++k) position[k] = kCoeffOrder[k];
  }
};

const CodingOrder &Order() {
  static const CodingOrder order;
  return order;
}

// Eight groups of four magnitudes, one per 64-bit lane: their bit lengths
// and nonzero counts in the low eight bytes of `top` and `count`.
KYR_TARGET void Groups(__m512i m, __m128i &top, __m128i &count) {
  const __m512i high = _mm512_or_si512(_mm512_srli_epi64(m, 32), _mm512_srli_epi64(m, 48));
  __m512i any = _mm512_or_si512(_mm512_or_si512(m, _mm512_srli_epi64(m, 16)), high);
  any = _mm512_and_si512(any, _mm512_set1_epi64(0xFFFF));
  const __m512i bits = _mm512_sub_epi64(_mm512_set1_epi64(64), _mm512_lzcnt_epi64(any));
  // Nonzero values as 0 or 1 in their low byte, summed per lane.
  const __m512i ones = _mm512_min_epu16(m, _mm512_set1_epi16(1));
  top = _mm512_cvtepi64_epi8(bits);
  count = _mm512_cvtepi64_epi8(_mm512_sad_epu8(ones, _mm512_setzero_si512()));
}

// The values go to coding order by two word permutes over all 64.
KYR_TARGET void CodingGroups(const int16_t coeffs[64], __m128i &top, __m128i &count) {
  const CodingOrder &order = Order();
  const __m512i a = _mm512_loadu_si512(coeffs), b = _mm512_loadu_si512(coeffs + 32);
  const __m512i first = _mm512_permutex2var_epi16(a, _mm512_load_si512(order.position), b);
  const __m512i second = _mm512_permutex2var_epi16(a, _mm512_load_si512(order.position + 32), b);
  __m128i top0, count0, top1, count1;
  Groups(_mm512_maskz_abs_epi16(0xFFFFFFFEu, first), top0, count0);  // without the DC
  Groups(_mm512_abs_epi16(second), top1, count1);
  top = _mm_unpacklo_epi64(top0, top1);
  count = _mm_unpacklo_epi64(count0, count1);
}

KYR_TARGET void GroupStats(const int16_t coeffs[64], uint8_t top[16], uint8_t count[16]) {
  __m128i t, c;
  CodingGroups(coeffs, t, c);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(top), t);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(count), c);
}

KYR_TARGET uint32_t DCTBits(const int16_t coeffs[64]) {
  __m128i top, count;
  CodingGroups(coeffs, top, count);
  return simd::BitsOfGroupVectors(top, count);
}

// As the SSE4.1 kernel, sixteen values at a time: with entries below 2^24
// each quotient fits 32 bits, so bits 30..61 of the rounded product are it.
KYR_TARGET bool Quantize(const int32_t *mult, int16_t out[64], const int32_t in[64], int dc_low,
                         int dc_high) {
  const __m512i round = _mm512_set1_epi64(536870911);
  const __m512i low = _mm512_set1_epi32(-32767), high = _mm512_set1_epi32(32767);
  const int64_t dc = (int64_t{in[0]} * mult[0] + 536870911) >> 30;
  const int16_t dc_value = static_cast<int16_t>(std::clamp<int64_t>(dc, dc_low, dc_high));
  __m512i any = _mm512_setzero_si512();
  for (int p = 0; p < 64; p += 16) {
    const __m512i a = _mm512_loadu_si512(in + p), m = _mm512_loadu_si512(mult + p);
    const __m512i even = _mm512_srli_epi64(_mm512_add_epi64(_mm512_mul_epi32(a, m), round), 30);
    const __m512i odd = _mm512_slli_epi64(
        _mm512_add_epi64(_mm512_mul_epi32(_mm512_srli_epi64(a, 32), _mm512_srli_epi64(m, 32)),
                         round),
        2);
    __m512i v = _mm512_mask_blend_epi32(0xAAAA, even, odd);
    v = _mm512_min_epi32(_mm512_max_epi32(v, low), high);
    __m256i words = _mm512_cvtepi32_epi16(v);
    if (p == 0) {
      // The DC is apart, and goes in before the store: the kernels reading
      // the block next take whole 32-byte loads from the store.
      v = _mm512_maskz_mov_epi32(0xFFFE, v);
      words = _mm256_blend_epi32(words, _mm256_blend_epi16(words, _mm256_set1_epi16(dc_value), 1), 1);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + p), words);
    any = _mm512_or_si512(any, v);
  }
  return _mm512_test_epi32_mask(any, any) != 0;
}

}  // namespace
}  // namespace avx512

bool QuantKernelsAVX512(QuantKernels &k) {
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
      !__builtin_cpu_supports("avx512cd"))
    return false;
  k.quantize = avx512::Quantize;
  k.group_stats = avx512::GroupStats;
  k.dct_bits = avx512::DCTBits;
  return true;
}

}  // namespace kyr

#pragma GCC diagnostic pop

#else

bool kyr::QuantKernelsAVX512(QuantKernels &) { return false; }

#endif
