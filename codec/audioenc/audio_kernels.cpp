// The quantiser search's inner loop, the encoder's hot spot: the scalar
// kernel and an SSE2 one that gives the same sums bit for bit.
#include "codec/audioenc/audio_encoder.h"

#include "codec/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define KYR_AUDIOENC_SSE2 1
#endif

namespace kyr {

namespace {

float QuantiseErrorScalar(const float *v, uint32_t count, float step) {
  float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (uint32_t i = 0; i < count; ++i) {
    const float d = static_cast<float>(VexoAudioEncQuantiseValue(v[i] / step)) * step - v[i];
    lane[i & 3] += d * d;
  }
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

#ifdef KYR_AUDIOENC_SSE2
float QuantiseErrorSSE2(const float *v, uint32_t count, float step) {
  const __m128 s = _mm_set1_ps(step);
  const __m128 lo = _mm_set1_ps(-32767.0f), hi = _mm_set1_ps(32767.0f);
  const __m128 half = _mm_set1_ps(0.5f), minus_half = _mm_set1_ps(-0.5f), one = _mm_set1_ps(1.0f);
  __m128 sum = _mm_setzero_ps();
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 value = _mm_loadu_ps(v + i);
    // Clamped first (a NaN becomes -32767, as in the scalar rounding), then
    // truncated, then one away from zero when the fraction is a half or more.
    const __m128 x = _mm_min_ps(_mm_max_ps(_mm_div_ps(value, s), lo), hi);
    const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
    const __m128 fraction = _mm_sub_ps(x, t);
    const __m128 up = _mm_and_ps(_mm_cmpge_ps(fraction, half), one);
    const __m128 down = _mm_and_ps(_mm_cmple_ps(fraction, minus_half), one);
    const __m128 rounded = _mm_sub_ps(_mm_add_ps(t, up), down);
    const __m128 d = _mm_sub_ps(_mm_mul_ps(rounded, s), value);
    sum = _mm_add_ps(sum, _mm_mul_ps(d, d));
  }
  float lane[4];
  _mm_storeu_ps(lane, sum);
  for (; i < count; ++i) {
    const float d = static_cast<float>(VexoAudioEncQuantiseValue(v[i] / step)) * step - v[i];
    lane[i & 3] += d * d;
  }
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}
#endif

}  // namespace

const AudioEncKernels &AudioEncScalarKernels() {
  static const AudioEncKernels k{QuantiseErrorScalar};
  return k;
}

const AudioEncKernels *AudioEncSSE2Kernels() {
#ifdef KYR_AUDIOENC_SSE2
  static const AudioEncKernels k{QuantiseErrorSSE2};
  return &k;
#else
  return nullptr;
#endif
}

const AudioEncKernels &AudioEncActiveKernels() {
  static const AudioEncKernels &active =
      AudioEncSSE2Kernels() && ProcessorHasSIMD() ? *AudioEncSSE2Kernels() : AudioEncScalarKernels();
  return active;
}

}  // namespace kyr
