/*
 * Quantises a block of 64 transform values, four per pass, and reports whether any AC value came
 * out nonzero. The DC also passes through the loop but is left out of that answer, then recomputed
 * alone with its own limits. The installer sets one table entry and leaves the others as they
 * stood.
 */
#include "encoder/dct/fdct.h"

#include <algorithm>

#if defined(__x86_64__)
#include <smmintrin.h>

namespace kyr {
namespace sse41 {
namespace {

#define KYR_TARGET __attribute__((target("sse4.1")))

// Four products at a time in 64 bits; with entries below 2^24 each
// quotient fits 32 bits, so bits 30..61 of the rounded product are it.
KYR_TARGET bool Quantize(const int32_t *mult, int16_t out[64], const int32_t in[64], int dc_low,
                         int dc_high) {
  const __m128i round = _mm_set1_epi64x(536870911);
  const __m128i low = _mm_set1_epi32(-32767), high = _mm_set1_epi32(32767);
  __m128i any = _mm_setzero_si128();
  for (int p = 0; p < 64; p += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mult + p));
    const __m128i even = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epi32(a, m), round), 30);
    // Shifting left by 2 moves bits 30..61 up to 32..63, so the blend can take the odd quotients
    // from the upper halves.
    const __m128i odd = _mm_slli_epi64(
        _mm_add_epi64(_mm_mul_epi32(_mm_srli_epi64(a, 32), _mm_srli_epi64(m, 32)), round), 2);
    __m128i v = _mm_blend_epi16(even, odd, 0xCC);
    v = _mm_min_epi32(_mm_max_epi32(v, low), high);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + p), _mm_packs_epi32(v, v));
    if (p == 0) v = _mm_and_si128(v, _mm_set_epi32(-1, -1, -1, 0));  // the DC is apart
    any = _mm_or_si128(any, v);
  }
  // Exact halves round down: a product of 2^29 gives 0, and -2^29 gives -1.
  const int64_t dc = (int64_t{in[0]} * mult[0] + 536870911) >> 30;
  out[0] = static_cast<int16_t>(std::clamp<int64_t>(dc, dc_low, dc_high));
  return _mm_testz_si128(any, any) == 0;
}

}  // namespace
}  // namespace sse41

bool QuantKernelsSSE41(QuantKernels &k) {
  if (!__builtin_cpu_supports("sse4.1")) return false;
  k.quantize = sse41::Quantize;
  return true;
}

}  // namespace kyr

#else

bool kyr::QuantKernelsSSE41(QuantKernels &) { return false; }

#endif
