#include "codec/plane/idct.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kyr {
namespace sse2 {

#define KYR_TARGET

// SSE2 has no 32-bit low multiply: two even-lane 32 x 32 -> 64 products.
inline __m128i MulLo(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// A 16-bit constant c times a 32-bit x = h 2^16 + l (l the signed low
// half, h the high half rounded for it): c l from a multiply-add, plus the
// low 16 bits of c h placed in the high half.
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

inline __m128i Widen16(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }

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
