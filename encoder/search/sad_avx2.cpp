#include "encoder/search/sad.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace kyr {
namespace avx2 {
namespace {

#define KYR_TARGET __attribute__((target("avx2")))

// vmpsadbw takes, per 128-bit lane, 4 bytes of the block against an 11-byte
// window: lane 0 the block's bytes 0-3 at window offset 0, lane 1 its bytes
// 4-7 at window offset 4. Both lanes together give eight 8-byte SADs.
constexpr int kHalves = (5 << 3) | 0;

// Window of 15 bytes from p; the last group's load ends one byte early and
// shifts, so that no byte past the row's n + 7 is read.
KYR_TARGET inline __m256i Window(const uint8_t *p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
KYR_TARGET inline __m256i WindowEndingEarly(const uint8_t *p) {
  const __m256i w = Window(p - 1);
  return _mm256_alignr_epi8(w, w, 1);
}

KYR_TARGET inline __m128i Fold(__m256i s) {
  return _mm_add_epi16(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
}

KYR_TARGET inline uint32_t Smallest(__m128i g0, __m128i g1, __m128i g2, __m128i g3) {
  const __m128i low = _mm_min_epu16(_mm_min_epu16(g0, g1), _mm_min_epu16(g2, g3));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(low)) & 0xffff);
}

// Rows first to first + 3 into the four groups' sums.
KYR_TARGET inline __attribute__((always_inline)) void Rows(const uint8_t *a, ptrdiff_t ap,
                                                           const uint8_t *b, ptrdiff_t bp,
                                                           const int base[3], int last,
                                                           __m256i s[4], int first) {
  a += first * ap;
  b += first * bp;
  for (int y = 0; y < 4; ++y, a += ap, b += bp) {
    int64_t row;
    std::memcpy(&row, a, 8);
    const __m256i block = _mm256_set1_epi64x(row);
    s[0] = _mm256_add_epi16(s[0], _mm256_mpsadbw_epu8(Window(b + base[0]), block, kHalves));
    s[1] = _mm256_add_epi16(s[1], _mm256_mpsadbw_epu8(Window(b + base[1]), block, kHalves));
    s[2] = _mm256_add_epi16(s[2], _mm256_mpsadbw_epu8(Window(b + base[2]), block, kHalves));
    s[3] = _mm256_add_epi16(s[3], _mm256_mpsadbw_epu8(WindowEndingEarly(b + last), block, kHalves));
  }
}

// Four groups of eight offsets starting at 0, 8, 16 (at most n - 9) and
// n - 8; groups overlap when n < 32 and then write equal values twice.
// After half the rows the sums are lower bounds of the whole ones: most
// rows of a search are given up there.
KYR_TARGET uint32_t Sad8RowWide(const uint8_t *a, ptrdiff_t ap, const uint8_t *b, ptrdiff_t bp,
                                int n, uint16_t *out, uint32_t limit) {
  const int last = n - 8;
  const int base[3] = {0, std::min(8, last - 1), std::min(16, last - 1)};
  __m256i s[4] = {};
  Rows(a, ap, b, bp, base, last, s, 0);
  const uint32_t partial = Smallest(Fold(s[0]), Fold(s[1]), Fold(s[2]), Fold(s[3]));
  if (partial >= limit) return partial;
  Rows(a, ap, b, bp, base, last, s, 4);
  const __m128i g0 = Fold(s[0]), g1 = Fold(s[1]), g2 = Fold(s[2]), g3 = Fold(s[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + base[0]), g0);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + base[1]), g1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + base[2]), g2);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + last), g3);
  return Smallest(g0, g1, g2, g3);
}

KYR_TARGET inline __m256i Load32(const uint8_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Rows 0-3 of an 8x8 block in one register.
KYR_TARGET inline __m256i FourRows(const uint8_t *p, ptrdiff_t pitch) {
  const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  const __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + pitch));
  const __m128i r2 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 2 * pitch));
  const __m128i r3 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 3 * pitch));
  return _mm256_setr_m128i(_mm_unpacklo_epi64(r0, r1), _mm_unpacklo_epi64(r2, r3));
}

// 8x8 against 8x8: the candidates' blocks (pitch 8) in two loads a side.
KYR_TARGET uint32_t Sad8(const uint8_t *a, ptrdiff_t ap, const uint8_t *b, ptrdiff_t bp) {
  __m256i s;
  if (ap == 8 && bp == 8) {
    s = _mm256_add_epi64(_mm256_sad_epu8(Load32(a), Load32(b)),
                         _mm256_sad_epu8(Load32(a + 32), Load32(b + 32)));
  } else {
    s = _mm256_add_epi64(_mm256_sad_epu8(FourRows(a, ap), FourRows(b, bp)),
                         _mm256_sad_epu8(FourRows(a + 4 * ap, ap), FourRows(b + 4 * bp, bp)));
  }
  const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(t) + _mm_extract_epi32(t, 2));
}

// Too narrow for the windows: run on a copy padded to nine offsets. Kept
// out of line, so that the usual call pays nothing for its frame.
__attribute__((noinline)) KYR_TARGET uint32_t Sad8RowNarrow(const uint8_t *a, ptrdiff_t ap,
                                                            const uint8_t *b, ptrdiff_t bp, int n,
                                                            uint16_t *out) {
  uint8_t rows[8 * 16] = {};
  for (int y = 0; y < 8; ++y) std::memcpy(rows + 16 * y, b + y * bp, static_cast<size_t>(n) + 7);
  uint16_t all[9];
  Sad8RowWide(a, ap, rows, 16, 9, all, ~0u);
  std::memcpy(out, all, sizeof all[0] * static_cast<size_t>(n));
  return *std::min_element(all, all + n);
}

KYR_TARGET uint32_t Sad8Row(const uint8_t *a, ptrdiff_t ap, const uint8_t *b, ptrdiff_t bp, int n,
                            uint16_t *out, uint32_t limit) {
  if (n >= 9) return Sad8RowWide(a, ap, b, bp, n, out, limit);
  return Sad8RowNarrow(a, ap, b, bp, n, out);
}

#undef KYR_TARGET

}  // namespace
}  // namespace avx2

bool SadKernelsAVX2(SadKernels &k) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return false;
  k.sad8 = avx2::Sad8;
  k.sad8_row = avx2::Sad8Row;
  return true;
}

}  // namespace kyr

#else

namespace kyr {
bool SadKernelsAVX2(SadKernels &) { return false; }
}  // namespace kyr

#endif
