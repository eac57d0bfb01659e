// The encoder's writer: packed floats, quantised coefficients and their
// run-length grouped widths, in the layout the decoder's band reader takes.
#include "codec/audioenc/audio_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kyr {

void AudioEncBitWriter::Put(uint32_t value, unsigned n) {
  if (n == 0) return;
  bits_ |= (uint64_t{value} & ((uint64_t{1} << n) - 1)) << held_;
  held_ += n;
  for (; held_ >= 8; held_ -= 8, bits_ >>= 8, ++written_) {
    if (written_ < capacity_)
      buffer_[written_] = static_cast<uint8_t>(bits_);
    else
      overflowed_ = true;
  }
}

size_t AudioEncBitWriter::Finish() {
  if (held_ > 0) Put(0, 8 - held_);
  while (written_ % 4 != 0) Put(0, 8);
  return std::min(written_, capacity_ / 4 * 4);
}

uint32_t VexoAudioEncPackFloat(float x) {
  const float a = std::fabs(x);
  uint32_t exponent, mantissa;
  constexpr uint32_t kMantissaMax = (1u << kPackedFloatMantissaBits) - 1;
  // Below 2^23 - 1/2 the rounded magnitude has at most 23 bits; larger
  // values (never met: scaled spectra stay below 2^22) take the largest.
  if (!(a < 8388607.5f)) {
    exponent = kPackedFloatMaxExponent;
    mantissa = kMantissaMax;
  } else {
    const auto rounded = static_cast<uint32_t>(std::round(a));
    exponent = rounded == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(rounded));
    const float scaled = std::ldexp(a, static_cast<int>(kPackedFloatMantissaBits) - static_cast<int>(exponent));
    mantissa = std::min(static_cast<uint32_t>(std::round(scaled)), kMantissaMax);
  }
  return exponent | mantissa << kPackedFloatExponentBits | (x < 0 ? kPackedFloatSignBit : 0);
}

void VexoAudioEncQuantize(const float *coefficients, uint32_t n, uint32_t band_count, const uint32_t *edges,
                          const uint8_t *quantisers, const float *hearing, float g, int32_t *values) {
  std::fill(values, values + n, 0);
  for (uint32_t b = 0; b < band_count; ++b) {
    const float inverse_step = 1.0f / VexoAudioStep(quantisers[b]);
    const uint32_t end = std::min(2 * edges[b + 1], n);
    for (uint32_t i = 2 * edges[b]; i < end; ++i) {
      const float c = coefficients[i];
      const int32_t v = VexoAudioEncQuantiseValue(c * inverse_step);
      // Below the hearing threshold (raised by the level) nothing is sent;
      // values that round to 0 need no look at it.
      if (v != 0 && std::pow(10.0f, (hearing[i] + g) / 10.0f) <= c * c) values[i] = v;
    }
  }
}

uint32_t VexoAudioEncWidths(const int32_t *values, uint32_t n, uint8_t *widths) {
  uint32_t groups = 0;
  for (uint32_t j = 2; j < n; j += kVexoAudioRunGroup) {
    const uint32_t end = std::min(j + kVexoAudioRunGroup, n);
    uint32_t largest = 0;
    for (uint32_t i = j; i < end; ++i) largest = std::max(largest, static_cast<uint32_t>(std::abs(values[i])));
    widths[groups++] = static_cast<uint8_t>(largest == 0 ? 0 : 32 - __builtin_clz(largest));
  }
  return groups;
}

AudioWidthRun VexoAudioEncWidthRuns(const uint8_t *widths, uint32_t group_count, uint32_t first) {
  // Groups from `first` that share its width.
  uint32_t same = 1;
  while (first + same < group_count && widths[first + same] == widths[first]) ++same;
  const uint32_t remaining = group_count - first;
  // Each longer table entry is tried in turn; a run cut at the last group
  // counts as taken when every group left shares the width.
  AudioWidthRun run{-1, 1};
  for (int x = 0; x < 16; ++x) {
    const uint32_t groups = std::min<uint32_t>(VexoAudioRunTable[x], remaining);
    if (groups > same) break;
    run = {x, groups};
  }
  return run;
}

void VexoAudioEncPutCoefs(AudioEncBitWriter &w, const int32_t *values, uint32_t n, const uint8_t *widths,
                          uint32_t group_count) {
  for (uint32_t group = 0; group < group_count;) {
    const AudioWidthRun run = VexoAudioEncWidthRuns(widths, group_count, group);
    if (run.index >= 0) {
      w.Put(1, kVexoAudioRunFlagBits);
      w.Put(static_cast<uint32_t>(run.index), kVexoAudioRunIndexBits);
    } else {
      w.Put(0, kVexoAudioRunFlagBits);
    }
    const unsigned width = widths[group];
    w.Put(width, kVexoAudioWidthBits);
    const uint32_t begin = 2 + kVexoAudioRunGroup * group;
    group += run.groups;
    if (width == 0) continue;
    const uint32_t end = std::min(2 + kVexoAudioRunGroup * group, n);
    for (uint32_t j = begin; j < end; ++j) {
      const int32_t v = values[j];
      w.Put(static_cast<uint32_t>(std::abs(v)), width);
      if (v != 0) w.Put(v < 0, 1);
    }
  }
}

void VexoAudioEncCodeBands(AudioEncBitWriter &w, const float *coefficients, uint32_t n, uint32_t band_count,
                           const uint32_t *edges, const uint8_t *quantisers, const float *hearing, float g) {
  int32_t values[kVexoAudioMaxValues];
  uint8_t widths[kVexoAudioMaxValues / kVexoAudioRunGroup];
  VexoAudioEncQuantize(coefficients, n, band_count, edges, quantisers, hearing, g, values);
  const uint32_t groups = VexoAudioEncWidths(values, n, widths);
  VexoAudioEncPutCoefs(w, values, n, widths, groups);
}

}  // namespace kyr
