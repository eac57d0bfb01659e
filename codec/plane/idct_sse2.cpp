#include "codec/plane/idct.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kyr {
namespace sse2 {

#define KYR_TARGET

// A 16-bit factor c times a 32-bit x = h 2^16 + l (l the signed low half,
// h the high half rounded for it): c l from a multiply-add, plus the low 16
// bits of c h placed in the high half. Exact modulo 2^32 for any x.
struct MulConst {
  __m128i low, high;  // 16-bit pairs (c, 0) and (0, c)
};

inline MulConst MakeMulConst(int32_t c) {
  return {_mm_set1_epi32(c & 0xFFFF), _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(c) << 16))};
}

inline __m128i MulLoConst(__m128i x, const MulConst &c) {
  const __m128i rounded = _mm_add_epi32(x, _mm_set1_epi32(0x8000));
  return _mm_add_epi32(_mm_madd_epi16(x, c.low), _mm_mullo_epi16(rounded, c.high));
}

// The coefficients are the 16-bit factors, the multipliers the 32-bit ones.
inline __m128i Dequant(const int16_t *coeffs, const int32_t *quant) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(coeffs));
  const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i *>(quant));
  return _mm_srai_epi32(MulLoConst(q, {_mm_unpacklo_epi16(c, zero), _mm_unpacklo_epi16(zero, c)}), 11);
}

inline bool IsZero(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

// Bits 8-15 of each lane; a0, b0 are rows 0-3 and 4-7 of one column, a1,
// b1 of the next. Bytes 2r and 2r+1 of the result are row r of the two.
inline __m128i PairBytes(__m128i a0, __m128i b0, __m128i a1, __m128i b1) {
  const __m128i mask = _mm_set1_epi32(255);
  auto pixels = [&](__m128i v) { return _mm_and_si128(_mm_srli_epi32(v, 8), mask); };
  const __m128i first = _mm_packs_epi32(pixels(a0), pixels(b0));
  const __m128i second = _mm_packs_epi32(pixels(a1), pixels(b1));
  return _mm_or_si128(first, _mm_slli_epi16(second, 8));
}

#include "codec/plane/idct_simd.inc"

#undef KYR_TARGET

}  // namespace sse2

bool IdctKernelsSSE2(IdctKernels &k) {
  k.put = sse2::Put;
  k.put_doubled = sse2::PutDoubled;
  k.add = sse2::Add;
  return true;
}

}  // namespace kyr

#else

namespace kyr {
bool IdctKernelsSSE2(IdctKernels &) { return false; }
}  // namespace kyr

#endif
