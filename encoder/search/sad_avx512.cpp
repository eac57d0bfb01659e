#include "encoder/search/sad.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <array>
#include <cstring>

namespace kyr {
namespace avx512 {
namespace {

#define KYR_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

// vpermb lays the 8-byte windows of eight offsets side by side, vpsadbw
// takes each against the block's row: one row of eight offsets per pair.
// Group g, window k, byte j: row byte 8g + k + j.
constexpr auto kWindows = [] {
  std::array<std::array<uint8_t, 64>, 4> index{};
  for (int g = 0; g < 4; ++g)
    for (int k = 0; k < 8; ++k)
      for (int j = 0; j < 8; ++j) index[g][8 * k + j] = static_cast<uint8_t>(8 * g + k + j);
  return index;
}();

KYR_TARGET inline __m512i Index(int g) { return _mm512_loadu_si512(kWindows[g].data()); }

// The all-lanes masked forms below stand for the plain ones, on which
// GCC 12 warns about the headers' undefined vectors.
constexpr __mmask64 kAll = ~__mmask64{0};

KYR_TARGET inline __m512i Sad(__m512i index, __m512i ref, __m512i block) {
  return _mm512_sad_epu8(_mm512_maskz_permutexvar_epi8(kAll, index, ref), block);
}

// Eight SADs as 16-bit values; those at n or past it (windows over the
// zeroed bytes) are neither stored nor counted, as they read 0xffff.
KYR_TARGET inline __m128i Group(__m512i sums, uint16_t *out, __mmask8 valid) {
  const __m128i sads = _mm512_maskz_cvtepi64_epi16(0xff, sums);
  _mm_mask_storeu_epi16(out, valid, sads);
  return _mm_mask_blend_epi16(valid, _mm_set1_epi16(-1), sads);
}

// A group's sums with those at n or past it read as 0xffff.
KYR_TARGET inline __m512i Valid(__m512i sums, uint32_t valid) {
  return _mm512_mask_blend_epi64(static_cast<__mmask8>(valid), _mm512_set1_epi64(0xffff), sums);
}

// Rows first to first + 3 into the four groups' sums.
KYR_TARGET inline __attribute__((always_inline)) void Rows(const uint8_t *a, ptrdiff_t ap,
                                                           const uint8_t *b, ptrdiff_t bp,
                                                           __mmask64 span, const __m512i index[4],
                                                           __m512i s[4], int first) {
  a += first * ap;
  b += first * bp;
  for (int y = 0; y < 4; ++y, a += ap, b += bp) {
    int64_t row;
    std::memcpy(&row, a, 8);
    const __m512i block = _mm512_set1_epi64(row);
    const __m512i ref = _mm512_maskz_loadu_epi8(span, b);
    for (int g = 0; g < 4; ++g) s[g] = _mm512_add_epi64(s[g], Sad(index[g], ref, block));
  }
}

KYR_TARGET uint32_t Sad8Row(const uint8_t *a, ptrdiff_t ap, const uint8_t *b, ptrdiff_t bp, int n,
                            uint16_t *out, uint32_t limit) {
  // The row's n + 7 bytes; the masked load reads none past them.
  const __mmask64 span = (__mmask64{1} << (n + 7)) - 1;
  __m512i s[4] = {};
  const __m512i index[4] = {Index(0), Index(1), Index(2), Index(3)};
  const uint32_t valid = n >= 32 ? ~0u : (1u << n) - 1;
  // After half the rows the sums are lower bounds of the whole ones: most
  // rows of a search are given up there.
  Rows(a, ap, b, bp, span, index, s, 0);
  const __m512i low01 = _mm512_maskz_min_epu64(0xff, Valid(s[0], valid), Valid(s[1], valid >> 8));
  const __m512i low23 = _mm512_maskz_min_epu64(0xff, Valid(s[2], valid >> 16), Valid(s[3], valid >> 24));
  const __m512i least = _mm512_maskz_min_epu64(0xff, low01, low23);
  const __m128i bounds = _mm512_maskz_cvtepi64_epi16(0xff, least);
  const uint32_t bound = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(bounds)) & 0xffff);
  if (bound >= limit) return bound;
  Rows(a, ap, b, bp, span, index, s, 4);
  const __m128i g0 = Group(s[0], out, static_cast<__mmask8>(valid));
  const __m128i g1 = Group(s[1], out + 8, static_cast<__mmask8>(valid >> 8));
  const __m128i g2 = Group(s[2], out + 16, static_cast<__mmask8>(valid >> 16));
  const __m128i g3 = Group(s[3], out + 24, static_cast<__mmask8>(valid >> 24));
  const __m128i low = _mm_min_epu16(_mm_min_epu16(g0, g1), _mm_min_epu16(g2, g3));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(low)) & 0xffff);
}

#undef KYR_TARGET

}  // namespace
}  // namespace avx512

bool SadKernelsAVX512(SadKernels &k) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx512vl") ||
      !__builtin_cpu_supports("avx512vbmi"))
    return false;
  k.sad8_row = avx512::Sad8Row;
  return true;
}

}  // namespace kyr

#else

namespace kyr {
bool SadKernelsAVX512(SadKernels &) { return false; }
}  // namespace kyr

#endif
