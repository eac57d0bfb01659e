// PCM conversion kernels of the sound decoder: the scalar pair and an SSE2
// pair that gives the same samples.
#include "codec/audio/audio_decoder.h"

#include "codec/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define KYR_AUDIO_SSE2 1
#endif

namespace kyr {

namespace {

// The float x float product is exact in double; clamping first keeps the
// rounding trick in range (and sends a NaN to -32768, as the SSE2 max does).
inline int16_t ToSample(float x, float scale) {
  double y = static_cast<double>(x) * static_cast<double>(scale);
  y = y > -32768.0 ? y : -32768.0;
  y = y < 32767.0 ? y : 32767.0;
  constexpr double kRound = 6755399441055744.0;  // 1.5 x 2^52: rounds to nearest, ties to even
  return static_cast<int16_t>(static_cast<int32_t>((y + kRound) - kRound));
}

void ToPCMScalar(const float *v, uint32_t count, float scale, int16_t *out) {
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    out[i] = ToSample(v[i], scale);
    out[i + 1] = ToSample(v[i + 1], scale);
  }
  for (; i < count; ++i) out[i] = ToSample(v[i], scale);
}

void ToPCMPlanarScalar(const float *a, const float *b, uint32_t count, float scale, int16_t *out) {
  for (uint32_t i = 0; i < count; ++i) {
    out[2 * i] = ToSample(a[i], scale);
    out[2 * i + 1] = ToSample(b[i], scale);
  }
}

#ifdef KYR_AUDIO_SSE2
// Four values to four rounded, clamped 32-bit samples.
inline __m128i Convert4(const float *v, __m128d scale) {
  const __m128d lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0);
  const __m128 x = _mm_loadu_ps(v);
  __m128d y0 = _mm_mul_pd(_mm_cvtps_pd(x), scale);
  __m128d y1 = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale);
  y0 = _mm_min_pd(_mm_max_pd(y0, lo), hi);
  y1 = _mm_min_pd(_mm_max_pd(y1, lo), hi);
  return _mm_unpacklo_epi64(_mm_cvtpd_epi32(y0), _mm_cvtpd_epi32(y1));
}

void ToPCMSSE2(const float *v, uint32_t count, float scale, int16_t *out) {
  const __m128d s = _mm_set1_pd(scale);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i a = Convert4(v + i, s), b = Convert4(v + i + 4, s);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(a, b));
  }
  ToPCMScalar(v + i, count - i, scale, out + i);
}

void ToPCMPlanarSSE2(const float *a, const float *b, uint32_t count, float scale, int16_t *out) {
  const __m128d s = _mm_set1_pd(scale);
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i x = Convert4(a + i, s), y = Convert4(b + i, s);
    const __m128i xy = _mm_unpacklo_epi16(_mm_packs_epi32(x, x), _mm_packs_epi32(y, y));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), xy);
  }
  ToPCMPlanarScalar(a + i, b + i, count - i, scale, out + 2 * i);
}
#endif

}  // namespace

const AudioPCMKernels &AudioPCMScalarKernels() {
  static const AudioPCMKernels k{ToPCMScalar, ToPCMPlanarScalar};
  return k;
}

const AudioPCMKernels *AudioPCMSSE2Kernels() {
#ifdef KYR_AUDIO_SSE2
  static const AudioPCMKernels k{ToPCMSSE2, ToPCMPlanarSSE2};
  return &k;
#else
  return nullptr;
#endif
}

const AudioPCMKernels &AudioPCMActiveKernels() {
  static const AudioPCMKernels &active =
      AudioPCMSSE2Kernels() && ProcessorHasSIMD() ? *AudioPCMSSE2Kernels() : AudioPCMScalarKernels();
  return active;
}

}  // namespace kyr
