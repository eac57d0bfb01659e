// A 64-byte table lookup in AVX2 registers, for the kernels that permute
// 64 values (vpshufb reaches 16 bytes; two blends pick the quarter).
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

namespace kyr::avx2 {

// The table's four 16-byte quarters, each in both lanes.
struct Table64 {
  __m256i quarter[4];
};

__attribute__((target("avx2"))) inline Table64 LoadTable64(const uint8_t table[64]) {
  Table64 t;
  for (int q = 0; q < 4; ++q)
    t.quarter[q] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(table + 16 * q)));
  return t;
}

// table[index] for 32 indexes below 64: bits 4 and 5 of each index, moved
// to bit 7, choose the quarter.
__attribute__((target("avx2"))) inline __m256i Lookup64(const Table64 &t, __m256i index) {
  const __m256i bit4 = _mm256_slli_epi16(index, 3), bit5 = _mm256_slli_epi16(index, 2);
  const __m256i low = _mm256_blendv_epi8(_mm256_shuffle_epi8(t.quarter[0], index),
                                         _mm256_shuffle_epi8(t.quarter[1], index), bit4);
  const __m256i high = _mm256_blendv_epi8(_mm256_shuffle_epi8(t.quarter[2], index),
                                          _mm256_shuffle_epi8(t.quarter[3], index), bit4);
  return _mm256_blendv_epi8(low, high, bit5);
}

}  // namespace kyr::avx2

#endif
