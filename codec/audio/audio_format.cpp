/*
 * Turns a sample rate, channel count and coder into block sizes and band edges, and unpacks the
 * two number forms a block carries, packed floats and quantiser bytes. VexoAudioOpen takes its
 * buffer sizes and edges from the geometry computed here, while the block decoder calls the two
 * unpackers for each transform. The step table is the one thing built at run time, on first use.
 */
#include "codec/audio/audio_format.h"

#include <array>
#include <cmath>

namespace kyr {

const uint32_t VexoAudioBandHz[kVexoAudioMaxBands] = {
    0,    100,  200,  300,  400,  510,  630,  770,  920,  1080,  1270,  1480, 1720,
    2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};

const uint8_t VexoAudioRunTable[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};

float VexoAudioUnpackFloat(uint32_t bits) {
  const uint32_t exponent = bits & ((1u << kPackedFloatExponentBits) - 1);
  if (exponent > kPackedFloatMaxExponent) return 0.0f;
  const uint32_t mantissa = (bits >> kPackedFloatExponentBits) & ((1u << kPackedFloatMantissaBits) - 1);
  // A 23-bit mantissa fits a float exactly, and the scaling is by a power of two: mantissa 5 with
  // exponent 23 is 5, with exponent 22 it is 2.5.
  const float value = std::ldexp(static_cast<float>(mantissa),
                                 static_cast<int>(exponent) - static_cast<int>(kPackedFloatMantissaBits));
  return (bits & kPackedFloatSignBit) ? -value : value;
}

float VexoAudioStep(uint32_t q) {
  static const std::array<float, 256> steps = [] {
    std::array<float, 256> t{};
    for (uint32_t i = 0; i < 256; ++i)
      t[i] = static_cast<float>(std::pow(10.0, static_cast<float>(i) * kVexoAudioStepFactor));
    return t;
  }();
  return steps[q & 0xFF];
}

bool VexoAudioComputeGeometry(uint32_t rate, uint32_t channels, bool dct, VexoAudioGeometry *g) {
  if (channels != 1 && channels != 2) return false;
  const uint32_t L = rate >= 44100 ? 2048 : rate >= 22050 ? 1024 : 512;
  g->samples_per_channel = L;
  g->transform_length = dct ? L : L * channels;
  g->transforms = dct ? channels : 1;
  g->block_bytes = 2 * L * channels;
  g->overlap_bytes = g->block_bytes / 16;
  // The FFT coder's one transform spans the interleaved channels, so its
  // bands sit on the doubled rate. 64 bits: the Morlane layer passes any rate.
  const uint64_t band_rate = dct ? uint64_t{rate} : uint64_t{rate} * channels;
  const uint64_t nyquist = (band_rate + 1) / 2;
  g->nyquist = static_cast<uint32_t>(nyquist);
  const uint32_t half = g->transform_length / 2;
  uint32_t k = 0;
  // Rate 0 gives nyquist 0, so the loop does not run and nothing is divided by it.
  while (k < kVexoAudioMaxBands && VexoAudioBandHz[k] < nyquist) {
    // For 44100 Hz stereo in the FFT coder, 100 Hz falls at 100 x 2048 / 44100 = 4, that is
    // coefficient 8.
    const uint64_t edge = uint64_t{VexoAudioBandHz[k]} * half / nyquist;
    g->edges[k] = edge == 0 ? 1 : static_cast<uint32_t>(edge);
    ++k;
  }
  g->band_count = k;
  // Closes the last band at the end of the transform; with all 25 bands this is the array's 26th
  // entry.
  g->edges[k] = half;
  return true;
}

}  // namespace kyr
