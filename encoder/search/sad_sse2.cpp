/*
 * Computes the sums with psadbw, which adds the absolute differences of each 8-byte half into its
 * own 64-bit lane. The kernels gather rows into 16-byte registers, accumulate both lanes and join
 * them at the end. Built without SSE2, the registration function answers false and leaves the
 * table alone.
 */
#include "encoder/search/sad.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <emmintrin.h>
#include <cstring>

namespace kyr {
namespace {

inline __m128i Load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
// The low 32 bits of each lane are enough: the largest sum here, 16x16 at 255, is 65280.
inline uint32_t Total(__m128i s) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

uint32_t Sad8(const uint8_t *a, ptrdiff_t ap, const uint8_t *b, ptrdiff_t bp) {
  __m128i s = _mm_setzero_si128();
  if (ap == 8 && bp == 8) {  // the candidates' blocks: two rows a load
    for (int i = 0; i < 64; i += 16) s = _mm_add_epi64(s, _mm_sad_epu8(Load16(a + i), Load16(b + i)));
    return Total(s);
  }
  // Load8 takes eight bytes, so no row is read past its block.
  for (int y = 0; y < 8; y += 2, a += 2 * ap, b += 2 * bp) {
    const __m128i x = _mm_unpacklo_epi64(Load8(a), Load8(a + ap));
    const __m128i z = _mm_unpacklo_epi64(Load8(b), Load8(b + bp));
    s = _mm_add_epi64(s, _mm_sad_epu8(x, z));
  }
  return Total(s);
}

uint32_t Sad8Colour(const uint8_t *a, ptrdiff_t ap, uint8_t c) {
  const __m128i v = _mm_set1_epi8(static_cast<char>(c));
  __m128i s = _mm_setzero_si128();
  for (int y = 0; y < 8; y += 2, a += 2 * ap)
    s = _mm_add_epi64(s, _mm_sad_epu8(_mm_unpacklo_epi64(Load8(a), Load8(a + ap)), v));
  return Total(s);
}

uint32_t Sad16Colour(const uint8_t *a, ptrdiff_t ap, uint8_t c) {
  const __m128i v = _mm_set1_epi8(static_cast<char>(c));
  __m128i s = _mm_setzero_si128();
  for (int y = 0; y < 16; ++y, a += ap) s = _mm_add_epi64(s, _mm_sad_epu8(Load16(a), v));
  return Total(s);
}

uint32_t SadDoubled(const uint8_t half[64], const uint8_t *b, ptrdiff_t bp) {
  __m128i s = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y, b += 2 * bp) {
    const __m128i h = Load8(half + 8 * y);
    // Pairing each byte with itself doubles the row across: 3, 7 becomes 3, 3, 7, 7. Meeting two
    // rows of b doubles it down.
    const __m128i d = _mm_unpacklo_epi8(h, h);
    s = _mm_add_epi64(s, _mm_sad_epu8(d, Load16(b)));
    s = _mm_add_epi64(s, _mm_sad_epu8(d, Load16(b + bp)));
  }
  return Total(s);
}

}  // namespace

bool SadKernelsSSE2(SadKernels &k) {
  k.sad8 = Sad8;
  k.sad8_colour = Sad8Colour;
  k.sad_doubled = SadDoubled;
  k.sad16_colour = Sad16Colour;
  // Runs Sad8 once per offset and ignores the limit, so out is filled for all n.
  k.sad8_row = Sad8RowOf<Sad8>;
  return true;
}

}  // namespace kyr

#else

namespace kyr {
bool SadKernelsSSE2(SadKernels &) { return false; }
}  // namespace kyr

#endif
