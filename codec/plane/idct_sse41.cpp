#include "codec/plane/idct.h"

#if defined(__x86_64__) || defined(__i386__)
#include <smmintrin.h>

namespace kyr {
namespace sse41 {

#define KYR_TARGET __attribute__((target("sse4.1")))

struct MulConst {
  __m128i c;
};
KYR_TARGET inline MulConst MakeMulConst(int32_t c) { return {_mm_set1_epi32(c)}; }
KYR_TARGET inline __m128i MulLoConst(__m128i a, const MulConst &c) { return _mm_mullo_epi32(a, c.c); }

KYR_TARGET inline __m128i Dequant(const int16_t *coeffs, const int32_t *quant) {
  const __m128i c = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(coeffs)));
  const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i *>(quant));
  return _mm_srai_epi32(_mm_mullo_epi32(c, q), 11);
}

KYR_TARGET inline bool IsZero(__m128i v) { return _mm_testz_si128(v, v); }

// Bits 8-15 of each lane; a0, b0 are rows 0-3 and 4-7 of one column, a1,
// b1 of the next. Bytes 2r and 2r+1 of the result are row r of the two.
KYR_TARGET inline __m128i PairBytes(__m128i a0, __m128i b0, __m128i a1, __m128i b1) {
  const __m128i ta0 = _mm_setr_epi8(1, -1, 5, -1, 9, -1, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i tb0 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 1, -1, 5, -1, 9, -1, 13, -1);
  const __m128i ta1 = _mm_setr_epi8(-1, 1, -1, 5, -1, 9, -1, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i tb1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 1, -1, 5, -1, 9, -1, 13);
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, ta0), _mm_shuffle_epi8(b0, tb0)),
                      _mm_or_si128(_mm_shuffle_epi8(a1, ta1), _mm_shuffle_epi8(b1, tb1)));
}

#include "codec/plane/idct_simd.inc"

#undef KYR_TARGET

}  // namespace sse41

bool IdctKernelsSSE41(IdctKernels &k) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("sse4.1")) return false;
  k.put = sse41::Put;
  k.put_doubled = sse41::PutDoubled;
  k.add = sse41::Add;
  return true;
}

}  // namespace kyr

#else

namespace kyr {
bool IdctKernelsSSE41(IdctKernels &) { return false; }
}  // namespace kyr

#endif
