// The encoder's perceptual model: how much noise each critical band may
// carry, and the coarsest quantiser whose error stays within it.
#include "codec/audioenc/audio_encoder.h"

#include <algorithm>
#include <cmath>

namespace kyr {

const float VexoAudioSpreadTable[kVexoAudioSpreadCount] = {
    0.0000038f, 0.0010497f, 0.13477009f, 1.0f,      0.07875f,  0.0146941f,
    0.0052495f, 0.0005273f, 0.0000507f,  0.0000048f, 0.0000004f};

float VexoAudioSpreadWeight(int d) {
  const int i = d - kVexoAudioSpreadLowest;
  return i >= 0 && i < kVexoAudioSpreadCount ? VexoAudioSpreadTable[i] : 0.0f;
}

namespace {

// Powers at or below this count as this, with no phase.
constexpr float kPowerFloor = 0.0005f;
// Magnitude sums below this (per bin) are too quiet to judge tonality.
constexpr float kQuietMagnitude = 2.5f;

// From about 1 for a bin that follows its prediction to about 0 for noise.
float ToneWeight(float u) { return -0.43f * std::log(u) - 0.29f; }

}  // namespace

void VexoAudioEncPowerPhase(float *spectrum, uint32_t n, float *power, float *phase) {
  // Bin 0 packs the DC and Nyquist terms, which travel as packed floats.
  spectrum[0] = 1.0f;
  spectrum[1] = 0.0f;
  power[0] = 1.0f;
  phase[0] = 0.0f;
  for (uint32_t k = 1; k < n / 2; ++k) {
    const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
    const float p = re * re + im * im;
    if (p <= kPowerFloor) {
      power[k] = kPowerFloor;
      phase[k] = 0.0f;
    } else {
      power[k] = p;
      phase[k] = std::atan2(-im, re);
    }
  }
}

void VexoAudioEncTonality(const float *power, const float *phase, float *previous, uint32_t n, uint32_t band_count,
                          const uint32_t *edges, float *tonality) {
  // Most bins are quiet or unpredictable: their weight is that of u = 0.5.
  const float noise_weight = ToneWeight(0.5f);
  const uint32_t half = n / 2;
  float *r1 = previous, *f1 = previous + half, *r2 = previous + 2 * half, *f2 = previous + 3 * half;
  for (uint32_t b = 0; b < band_count; ++b) {
    float sum_r = 0.0f, sum_weighted = 0.0f;
    for (uint32_t k = edges[b]; k < edges[b + 1]; ++k) {
      const float r = std::sqrt(power[k]);
      const float predicted_r = 2.0f * r1[k] - r2[k];
      const float predicted_phase = 2.0f * f1[k] - f2[k];
      r2[k] = r1[k];
      f2[k] = f1[k];
      r1[k] = r;
      f1[k] = phase[k];
      // How far the bin strays from its prediction: near 0 for a steady
      // tone, 0.5 and above for noise.
      const float scale = r + std::fabs(predicted_r);
      float weight = noise_weight;
      if (scale >= kQuietMagnitude) {
        const float dp = predicted_phase - phase[k], dr = predicted_r - r;
        const float u = std::sqrt(dp * dp + dr * dr) / scale;
        if (u <= 0.5f && u >= 0.05f) weight = ToneWeight(u);
      }
      sum_r += r;
      sum_weighted += r * weight;
    }
    const uint32_t bins = edges[b + 1] - edges[b];
    tonality[b] = bins == 0 || sum_r < kQuietMagnitude * static_cast<float>(bins) ? 0.0f : sum_weighted / sum_r;
  }
}

void VexoAudioEncTonalEnergy(const float *energy, const float *tonality, uint32_t band_count, float *tonal) {
  for (uint32_t b = 0; b < band_count; ++b) tonal[b] = energy[b] * tonality[b];
}

void VexoAudioEncSpread(const float *x, uint32_t band_count, float *y) {
  const int k = static_cast<int>(band_count);
  for (int j = 0; j < k; ++j) {
    // Only bands within the table's reach contribute.
    const int lo = std::max(0, j - (kVexoAudioSpreadLowest + kVexoAudioSpreadCount - 1));
    const int hi = std::min(k - 1, j - kVexoAudioSpreadLowest);
    float sum = 0.0f;
    for (int i = lo; i <= hi; ++i) sum += VexoAudioSpreadWeight(j - i) * x[i];
    y[j] = sum;
  }
}

void VexoAudioEncThresholds(const float *spread_energy, const float *spread_tonal, const float *norms,
                            uint32_t band_count, float base_offset, float g, float *allowed) {
  // Higher levels lower the masking offset, so more noise is allowed.
  const float level_shift = g < 48.0f ? g / 4.0f : 12.0f;
  for (uint32_t b = 0; b < band_count; ++b) {
    const float se = spread_energy[b];
    float d = se <= kPowerFloor ? 0.0f : spread_tonal[b] / se;
    d = std::clamp(d, 0.0f, 1.0f);
    // Tones mask less than noise: the offset grows with the tonal share.
    const float offset =
        base_offset + d * (static_cast<float>(b) + 14.5f) + (1.0f - d) * 5.5f - level_shift;
    const float e = 10.0f * std::log10(se);
    const float t = e < offset ? 0.0f : std::pow(10.0f, (e - offset) / 10.0f);
    allowed[b] = t * norms[b];
  }
}

void VexoAudioEncMasking(VexoAudioEncoder *e, uint32_t t, float *spectrum, float g, float *allowed) {
  const uint32_t n = e->transform_length, k = e->band_count;
  const uint32_t *edges = e->band_edges;
  float power[kVexoAudioMaxValues / 2], phase[kVexoAudioMaxValues / 2];
  VexoAudioEncPowerPhase(spectrum, n, power, phase);
  float energy[kVexoAudioMaxBands], tonality[kVexoAudioMaxBands], tonal[kVexoAudioMaxBands];
  for (uint32_t b = 0; b < k; ++b) {
    float sum = 0.0f;
    for (uint32_t i = edges[b]; i < edges[b + 1]; ++i) sum += power[i];
    energy[b] = sum;
  }
  VexoAudioEncTonality(power, phase, e->previous_spectra + size_t{t} * 2 * n, n, k, edges, tonality);
  VexoAudioEncTonalEnergy(energy, tonality, k, tonal);
  float spread_energy[kVexoAudioMaxBands], spread_tonal[kVexoAudioMaxBands];
  VexoAudioEncSpread(energy, k, spread_energy);
  VexoAudioEncSpread(tonal, k, spread_tonal);
  VexoAudioEncThresholds(spread_energy, spread_tonal, e->spread_norms, k, e->masking_base, g, allowed);
}

void VexoAudioEncChooseQuant(const float *spectrum, uint32_t band_count, const uint32_t *edges, const float *allowed,
                             uint8_t *quantisers) {
  const QuantiseErrorFn quantise_error = AudioEncActiveKernels().quantise_error;
  for (uint32_t b = 0; b < band_count; ++b) {
    const float *v = spectrum + 2 * edges[b];
    const uint32_t count = 2 * (edges[b + 1] - edges[b]);
    uint32_t low = 0, high = 256, q = 128, chosen = 0;
    float chosen_error = 0.0f;
    for (;;) {
      const float error = quantise_error(v, count, VexoAudioStep(q));
      if (error <= allowed[b]) {
        low = q;
        if (error >= chosen_error) chosen = q, chosen_error = error;
      } else {
        high = q;
      }
      const uint32_t next = (low + high) / 2;
      if (next == q) break;
      q = next;
    }
    quantisers[b] = static_cast<uint8_t>(chosen);
  }
}

void VexoAudioEncMinStep(uint8_t *quantisers, uint32_t band_count, const float *band_hearing, float g) {
  // A quantiser step of q is 10 log10(step) = q x 0.664 dB; the rounding
  // offset of just under half a step gives the smallest q that reaches x.
  constexpr float kDbPerQuantiser = 10.0f * kVexoAudioStepFactor;
  for (uint32_t b = 0; b < band_count; ++b) {
    if (quantisers[b] >= 255) continue;
    const float x = g * 0.5f + band_hearing[b];
    if (x <= kDbPerQuantiser * static_cast<float>(quantisers[b])) continue;
    const float q = std::round((x + 0.3319f) * (1.0f / kDbPerQuantiser));
    quantisers[b] = static_cast<uint8_t>(q >= 255.0f ? 255.0f : q);
  }
}

}  // namespace kyr
