#include "encoder/dct/fdct.h"

#include <algorithm>

#if defined(__x86_64__)
#include "codec/plane/quant.h"
#include "encoder/dct/group_bits_sse41.h"
#include "encoder/search/lookup_avx2.h"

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
  __m256i any = _mm256_setzero_si256();
  for (int p = 0; p < 64; p += 16) {
    __m256i a = Quotients(mult + p, in + p);
    const __m256i b = Quotients(mult + p + 8, in + p + 8);
    // packs works per lane: the quarter swap puts the values back in order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + p), words);
    if (p == 0) a = _mm256_blend_epi32(a, _mm256_setzero_si256(), 1);  // the DC is apart
    any = _mm256_or_si256(any, _mm256_or_si256(a, b));
  }
  const int64_t dc = (int64_t{in[0]} * mult[0] + 536870911) >> 30;
  out[0] = static_cast<int16_t>(std::clamp<int64_t>(dc, dc_low, dc_high));
  return _mm256_testz_si256(any, any) == 0;
}

struct CodingOrder {
  alignas(32) uint8_t position[64];
  CodingOrder() {
    for (int k = 0; k < 64; ++k) position[k] = static_cast<uint8_t>(kCoeffOrder[k]);
  }
};

const CodingOrder &Order() {
  static const CodingOrder order;
  return order;
}

// Bit lengths, plus base where nonzero, of the nibbles of v at `shift`.
KYR_TARGET inline __m256i NibbleLengths(__m256i v, int shift, char base) {
  const __m128i table = _mm_setr_epi8(0, base + 1, base + 2, base + 2, base + 3, base + 3,
                                      base + 3, base + 3, base + 4, base + 4, base + 4, base + 4,
                                      base + 4, base + 4, base + 4, base + 4);
  const __m256i n = _mm256_and_si256(_mm256_srli_epi16(v, shift), _mm256_set1_epi8(15));
  return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(table), n);
}

// Bit lengths of the 16-bit values with bytes high and low (each answer in
// the byte of its value).
KYR_TARGET inline __m256i BitLengths(__m256i high, __m256i low) {
  return _mm256_max_epu8(_mm256_max_epu8(NibbleLengths(high, 4, 12), NibbleLengths(high, 0, 8)),
                         _mm256_max_epu8(NibbleLengths(low, 4, 4), NibbleLengths(low, 0, 0)));
}

// Magnitudes split into their low and high bytes by position, then both
// put in coding order by a 64-byte lookup; each group is one 32-bit lane.
// The tops come in the low half, the counts in the high one.
KYR_TARGET inline __attribute__((always_inline)) __m256i Groups(const int16_t coeffs[64]) {
  alignas(32) uint8_t low_bytes[64], high_bytes[64];
  const __m256i byte = _mm256_set1_epi16(0xFF);
  for (int h = 0; h < 2; ++h) {
    const __m256i a = _mm256_abs_epi16(Load(coeffs + 32 * h));
    const __m256i b = _mm256_abs_epi16(Load(coeffs + 32 * h + 16));
    const __m256i low = _mm256_packus_epi16(_mm256_and_si256(a, byte), _mm256_and_si256(b, byte));
    const __m256i high = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    _mm256_store_si256(reinterpret_cast<__m256i *>(low_bytes + 32 * h),
                       _mm256_permute4x64_epi64(low, 0xD8));
    _mm256_store_si256(reinterpret_cast<__m256i *>(high_bytes + 32 * h),
                       _mm256_permute4x64_epi64(high, 0xD8));
  }
  const Table64 lows = LoadTable64(low_bytes), highs = LoadTable64(high_bytes);
  const __m256i ones = _mm256_set1_epi8(1), word_ones = _mm256_set1_epi16(1);
  const __m256i lane_byte = _mm256_set1_epi32(0xFF);
  __m256i tops[2], counts[2];
  for (int h = 0; h < 2; ++h) {
    const __m256i index = Load(Order().position + 32 * h);
    __m256i low = Lookup64(lows, index), high = Lookup64(highs, index);
    if (h == 0) {  // without the DC
      const __m256i keep = _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                            -1, -1, -1, -1);
      low = _mm256_and_si256(low, keep);
      high = _mm256_and_si256(high, keep);
    }
    const __m256i nonzero = _mm256_min_epu8(_mm256_or_si256(low, high), ones);
    counts[h] = _mm256_madd_epi16(_mm256_maddubs_epi16(nonzero, ones), word_ones);
    // The highest bit of a group is that of its values ORed together.
    low = _mm256_or_si256(low, _mm256_srli_epi32(low, 8));
    low = _mm256_or_si256(low, _mm256_srli_epi32(low, 16));
    high = _mm256_or_si256(high, _mm256_srli_epi32(high, 8));
    high = _mm256_or_si256(high, _mm256_srli_epi32(high, 16));
    tops[h] = _mm256_and_si256(BitLengths(high, low), lane_byte);
  }
  // Lanes to bytes: per 128-bit half the packs interleave, the final
  // permute restores group order, tops in the low half and counts above.
  const __m256i words_top = _mm256_packus_epi32(tops[0], tops[1]);
  const __m256i words_count = _mm256_packus_epi32(counts[0], counts[1]);
  const __m256i bytes = _mm256_packus_epi16(words_top, words_count);
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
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

#undef KYR_TARGET

}  // namespace
}  // namespace avx2

bool QuantKernelsAVX2(QuantKernels &k) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return false;
  k.quantize = avx2::Quantize;
  k.group_stats = avx2::GroupStats;
  k.dct_bits = avx2::DCTBits;
  return true;
}

}  // namespace kyr

#else

bool kyr::QuantKernelsAVX2(QuantKernels &) { return false; }

#endif
