#include "codec/plane/idct.h"

#if defined(__x86_64__) || defined(__i386__)
#include <smmintrin.h>

namespace kyr {
namespace sse41 {

#define KYR_TARGET __attribute__((target("sse4.1")))

KYR_TARGET inline __m128i MulLo(__m128i a, __m128i b) { return _mm_mullo_epi32(a, b); }
struct MulConst {
  __m128i c;
};
KYR_TARGET inline MulConst MakeMulConst(int32_t c) { return {_mm_set1_epi32(c)}; }
KYR_TARGET inline __m128i MulLoConst(__m128i a, const MulConst &c) { return _mm_mullo_epi32(a, c.c); }
KYR_TARGET inline __m128i Widen16(__m128i v) { return _mm_cvtepi16_epi32(v); }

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
