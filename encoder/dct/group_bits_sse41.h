// The coefficient bit count from the group statistics in registers, for
// the SIMD kernels that make them there: the plain BitsOfGroups as byte
// sums (every term stays below 256).
#pragma once

#if defined(__x86_64__)
#include <smmintrin.h>

#include <cstdint>

namespace kyr::simd {

// The sum of the 16 bytes. (A function, not a lambda: GCC does not give a
// lambda its enclosing function's target.)
__attribute__((target("sse4.1"))) inline uint32_t SumOfBytes(__m128i bytes) {
  const __m128i s = _mm_sad_epu8(bytes, _mm_setzero_si128());
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_extract_epi32(s, 2));
}

// top and count: the 16 groups' bytes.
__attribute__((target("sse4.1"))) inline uint32_t BitsOfGroupVectors(__m128i top, __m128i count) {
  __m128i high = _mm_max_epu8(top, _mm_srli_si128(top, 8));
  high = _mm_max_epu8(high, _mm_srli_si128(high, 4));
  high = _mm_max_epu8(high, _mm_srli_si128(high, 2));
  high = _mm_max_epu8(high, _mm_srli_si128(high, 1));
  const uint32_t planes = static_cast<uint32_t>(_mm_cvtsi128_si32(high)) & 0xFF;
  if (planes == 0) return 4;
  const __m128i ones = _mm_set1_epi8(1);
  // Each group of the three quads: 3 top + (top > 0) + count.
  const __m128i weight =
      _mm_add_epi8(_mm_add_epi8(top, _mm_add_epi8(top, top)), _mm_add_epi8(_mm_min_epu8(top, ones), count));
  const __m128i in_quads = _mm_setr_epi8(0, 0, -1, -1, -1, -1, 0, -1, -1, -1, -1, 0, -1, -1, -1, -1);
  // The singles' count, and each tree's first group's.
  const __m128i counted = _mm_setr_epi8(-1, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0);
  // Per tree (32-bit lanes 0-2) the quad's highest bit mq and the tree's m.
  const __m128i quads = _mm_shuffle_epi8(top, _mm_setr_epi8(2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 14, 15,
                                                            -1, -1, -1, -1));
  const __m128i heads = _mm_shuffle_epi8(top, _mm_setr_epi8(1, -1, -1, -1, 6, -1, -1, -1, 11, -1, -1,
                                                            -1, -1, -1, -1, -1));
  __m128i mq = _mm_max_epu8(quads, _mm_srli_epi32(quads, 8));
  mq = _mm_max_epu8(mq, _mm_srli_epi32(mq, 16));
  mq = _mm_and_si128(mq, _mm_setr_epi32(0xFF, 0xFF, 0xFF, 0));
  const __m128i m = _mm_max_epu8(mq, heads);
  // (m > 0) + 4 m + (mq > 0) + 3 mq: at most 107.
  const __m128i trees = _mm_add_epi8(
      _mm_add_epi8(_mm_slli_epi32(m, 2), _mm_min_epu8(m, ones)),
      _mm_add_epi8(_mm_add_epi8(mq, _mm_add_epi8(mq, mq)), _mm_min_epu8(mq, ones)));
  return 4 + 6 * planes + SumOfBytes(_mm_and_si128(count, counted)) +
         SumOfBytes(_mm_and_si128(weight, in_quads)) + SumOfBytes(trees);
}

}  // namespace kyr::simd

#endif
