#include "codec/audioenc/audio_encoder.h"

#include "codec/fft/fft.h"
#include "util/kyrmem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kyr {

float VexoAudioEncLevelOffset(uint32_t level) {
  if (level <= 4) return static_cast<float>(level * 9);
  return 36.0f + static_cast<float>(level - 4) * 60.0f * 0.010526316f;
}

void VexoAudioEncCrossfade(float *x, uint32_t n) {
  const uint32_t m = n / 32;
  auto ramp = [](float u) { return 3.0f * u * u - 2.0f * u * u * u; };
  auto apply = [](float &v, float s) {
    v *= s;
    if (std::fabs(v) < 0.001f) v = 0.0f;
  };
  for (uint32_t i = 0; i < m; ++i) {
    apply(x[i], ramp(static_cast<float>(i) / static_cast<float>(m)));
    apply(x[n - m + i], ramp(static_cast<float>(m - i) / static_cast<float>(m)));
  }
}

uint32_t VexoAudioEncCodedCapacity(uint32_t block_bytes) {
  // 16 bits per sample at most plus a 9-bit header per 8, and the fixed
  // fields, fit in 24 bits per sample for every geometry.
  return block_bytes / 2 * 3;
}

namespace {

// Transform t's values from the first `loaded` sample frames of the buffer,
// padded with the last value (silence when there is none).
void LoadSamples(const VexoAudioEncoder *e, uint32_t t, uint32_t loaded, float *x) {
  const uint32_t n = e->transform_length, stride = e->transforms_per_block;
  const int16_t *in = e->input + t;
  for (uint32_t i = 0; i < loaded; ++i) x[i] = in[i * stride];
  const float last = loaded ? x[loaded - 1] : 0.0f;
  std::fill(x + loaded, x + n, last);
}

void Scale(float *x, uint32_t n, float scale) {
  for (uint32_t i = 0; i < n; ++i) x[i] *= scale;
}

}  // namespace

uint32_t VexoAudioEncBlock(VexoAudioEncoder *e, uint32_t bytes, uint32_t level) {
  const uint32_t n = e->transform_length, k = e->band_count;
  const bool dct = e->flags & kVexoAudioFlagDCT;
  const float g = VexoAudioEncLevelOffset(level);
  const uint32_t loaded = std::min(bytes / 2 / e->transforms_per_block, n);
  AudioEncBitWriter w(e->coded, VexoAudioEncCodedCapacity(e->block_bytes));
  if (dct) w.Put(0, kVexoAudioDCTPadBits);
  float x[kVexoAudioMaxValues];
  for (uint32_t t = 0; t < e->transforms_per_block; ++t) {
    // The model looks at a windowed spectrum, so that the block's edges do
    // not smear their step across every band.
    LoadSamples(e, t, loaded, x);
    VexoAudioEncCrossfade(x, n);
    RealFFT(static_cast<int>(n), 1, x, e->fft_work, e->fft_tables);
    Scale(x, n, e->transform_scale);
    float allowed[kVexoAudioMaxBands];
    uint8_t quantisers[kVexoAudioMaxBands];
    VexoAudioEncMasking(e, t, x, g, allowed);
    VexoAudioEncChooseQuant(x, k, e->band_edges, allowed, quantisers);
    VexoAudioEncMinStep(quantisers, k, e->band_hearing, g);

    // The coded transform is of the plain block: the decoder's cross-fade
    // hides the seams.
    LoadSamples(e, t, loaded, x);
    if (dct) {
      FastDCT(static_cast<int>(n), -1, x, e->dct_work, e->dct_tables);
      x[0] *= 0.5f;
    } else {
      RealFFT(static_cast<int>(n), 1, x, e->fft_work, e->fft_tables);
    }
    Scale(x, n, e->transform_scale);
    w.Put(VexoAudioEncPackFloat(x[0]), kPackedFloatBits);
    w.Put(VexoAudioEncPackFloat(x[1]), kPackedFloatBits);
    for (uint32_t b = 0; b < k; ++b) w.Put(quantisers[b], kVexoAudioQuantiserBits);
    VexoAudioEncCodeBands(w, x, n, k, e->band_edges, quantisers, e->hearing, g);
  }
  return static_cast<uint32_t>(w.Finish());
}

}  // namespace kyr

using namespace kyr;

namespace {

// Absolute threshold of hearing in dB at f kHz (plus infinity at 0).
double HearingThreshold(double f) {
  if (f <= 0) return std::numeric_limits<double>::infinity();
  return 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 0.001 * f * f * f * f;
}

}  // namespace

KYR_API VexoAudioEncoder *VexoAudioEncOpen(uint32_t rate, uint32_t channels, uint32_t flags) {
  const bool dct = flags & kVexoAudioFlagDCT;
  VexoAudioGeometry geometry;
  if (!VexoAudioComputeGeometry(rate, channels, dct, &geometry)) return nullptr;
  const uint32_t n = geometry.transform_length, k = geometry.band_count, t = geometry.transforms;
  VexoAudioEncoder record{};
  // A local registry: encoders may be opened on several threads at once.
  GroupAlloc group;
  group.Add(&record.input, geometry.block_bytes);
  group.Add(&record.coded, VexoAudioEncCodedCapacity(geometry.block_bytes));
  group.Add(&record.band_edges, 4 * (k + 1));
  group.Add(&record.spread_norms, 4 * k);
  if (dct) {
    group.Add(&record.dct_work, 4 * FFTWorkAreaInts(n));
    group.Add(&record.dct_tables, 4 * FastDCTTableFloats(n));
  }
  group.Add(&record.fft_work, 4 * FFTWorkAreaInts(n));
  group.Add(&record.fft_tables, 4 * RealFFTTableFloats(n));
  group.Add(&record.previous_spectra, 4 * t * 2 * n);
  group.Add(&record.hearing, 4 * n);
  group.Add(&record.band_hearing, 4 * k);
  auto *e = static_cast<VexoAudioEncoder *>(group.Commit(sizeof(VexoAudioEncoder)));
  if (!e) return nullptr;
  record.transform_length = n;
  record.block_bytes = geometry.block_bytes;
  record.overlap_bytes = geometry.overlap_bytes;
  record.transforms_per_block = t;
  record.flags = flags;
  record.transform_scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(n)));
  record.masking_base = dct ? 12.0f : 12.0f * static_cast<float>(channels);
  record.first_block = 1;
  record.band_count = k;
  *e = record;

  std::memset(e->input, 0, geometry.block_bytes);
  // The analysis keeps band 0 down to coefficient 0.
  std::memcpy(e->band_edges, geometry.edges, 4 * (k + 1));
  if (k > 0) e->band_edges[0] = 0;
  for (uint32_t b = 0; b < k; ++b) {
    float reach = 0.0f;
    for (uint32_t j = 0; j < k; ++j) reach += VexoAudioSpreadWeight(static_cast<int>(b) - static_cast<int>(j));
    e->spread_norms[b] = 1.0f / reach;
  }
  if (dct) e->dct_work[0] = 0;
  e->fft_work[0] = 0;
  std::memset(e->previous_spectra, 0, size_t{4} * t * 2 * n);
  // The FFT coder's transform runs over interleaved channels: its bins sit
  // at the band rate, the channels' frequencies below it.
  const double frequency_factor = dct ? 1.0 : 1.0 / channels;
  for (uint32_t j = 0; j < n; ++j) {
    const uint64_t hz = uint64_t{j} * geometry.nyquist / n;
    e->hearing[j] = static_cast<float>(HearingThreshold(static_cast<double>(hz) * 0.001 * frequency_factor));
  }
  for (uint32_t b = 0; b < k; ++b) {
    float lowest = 1000.0f;
    for (uint32_t j = 2 * e->band_edges[b]; j < 2 * e->band_edges[b + 1]; ++j) lowest = std::min(lowest, e->hearing[j]);
    e->band_hearing[b] = lowest;
  }
  return e;
}

KYR_API void VexoAudioEncGetInput(VexoAudioEncoder *e, void **input, uint32_t *bytes) {
  if (!e) {
    if (input) *input = nullptr;
    if (bytes) *bytes = 0;
    return;
  }
  const uint32_t carried = e->first_block ? 0 : e->overlap_bytes;
  if (input) *input = reinterpret_cast<uint8_t *>(e->input) + carried;
  if (bytes) *bytes = e->block_bytes - carried;
}

KYR_API void VexoAudioEncFrame(VexoAudioEncoder *e, uint32_t input_bytes, uint32_t level, const void **coded,
                               uint32_t *coded_bytes, uint32_t *decoded_bytes) {
  if (!e) {
    if (coded) *coded = nullptr;
    if (coded_bytes) *coded_bytes = 0;
    if (decoded_bytes) *decoded_bytes = 0;
    return;
  }
  const uint32_t carried = e->first_block ? 0 : e->overlap_bytes;
  // A count past the input area counts as what the area holds.
  const uint32_t placed = std::min(input_bytes, e->block_bytes - carried);
  e->input_total += placed;
  e->first_block = 0;
  const uint32_t coded_count = VexoAudioEncBlock(e, placed + carried, std::min(level, 99u));
  auto *in = reinterpret_cast<uint8_t *>(e->input);
  std::memmove(in, in + e->block_bytes - e->overlap_bytes, e->overlap_bytes);
  // Totals wrap at 32 bits together, so their difference stays right.
  const uint32_t owed = e->input_total - e->decoded_total;
  const uint32_t decoded = std::min(e->block_bytes - e->overlap_bytes, owed);
  e->decoded_total += decoded;
  if (coded) *coded = e->coded;
  if (coded_bytes) *coded_bytes = coded_count;
  if (decoded_bytes) *decoded_bytes = decoded;
}
