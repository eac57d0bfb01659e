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

inline __m128i MulLoConst(__m128i a, __m128i c) {
  const __m128i even = _mm_mul_epu32(a, c);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), c);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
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
