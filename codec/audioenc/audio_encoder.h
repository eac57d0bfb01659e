// Internal side of the Vexo sound encoder: the record and the steps of one
// block (perceptual model, quantiser choice, coefficient writer), exposed for
// the tests and the benchmarks.
#pragma once

#include "codec/audio/audio_format.h"
#include "vexoaudioenc.h"

#include <cstddef>
#include <cstdint>

struct VexoAudioEncoder {
  uint32_t transform_length;      // N
  uint32_t block_bytes;           // B
  uint32_t overlap_bytes;         // O
  uint32_t transforms_per_block;  // T
  uint32_t flags;                 // open flags, bit 0 = DCT coder
  float transform_scale;          // 1 / sqrt(N)
  float masking_base;             // 12, times the channels for the FFT coder
  int16_t *input;                 // B bytes of interleaved PCM
  uint8_t *coded;                 // 1.5 B bytes: the last coded block
  uint32_t first_block;           // 1 until the first block is coded
  uint32_t band_count;            // K
  uint32_t decoded_total;         // decoded bytes reported so far
  uint32_t input_total;           // input bytes received so far
  uint32_t *band_edges;           // K + 1 values, e_0 = 0
  float *spread_norms;            // K values
  int32_t *dct_work;              // the coding DCT's pair (null for the FFT coder)
  float *dct_tables;
  int32_t *fft_work;              // the analysis FFT's pair, also the FFT coder's
  float *fft_tables;
  float *previous_spectra;        // per transform R1, F1, R2, F2 (N/2 each)
  float *hearing;                 // N values, dB, per coefficient
  float *band_hearing;            // K values, dB: the band minimum
};

namespace kyr {

// M(d): the share of a band's energy that reaches the band d places above
// it, for d from kVexoAudioSpreadLowest up; 0 outside the table.
constexpr int kVexoAudioSpreadLowest = -3;
constexpr int kVexoAudioSpreadCount = 11;
extern const float VexoAudioSpreadTable[kVexoAudioSpreadCount];
float VexoAudioSpreadWeight(int d);

// The level offset g in dB: 0 at level 0, 36 at 4, 96 at 99.
float VexoAudioEncLevelOffset(uint32_t level);

// Analysis window: smooth ramps over the first and last N/32 values.
void VexoAudioEncCrossfade(float *x, uint32_t n);

// Bin powers and phases of a scaled packed spectrum of n values (n/2 bins).
// Bin 0 becomes (1, 0) in the spectrum itself, with power 1 and phase 0.
void VexoAudioEncPowerPhase(float *spectrum, uint32_t n, float *power, float *phase);

// Per band, the magnitude-weighted tone weight from a two-frame prediction;
// updates previous (R1, F1, R2, F2 of n/2 bins each) for the bins in bands.
void VexoAudioEncTonality(const float *power, const float *phase, float *previous, uint32_t n, uint32_t band_count,
                          const uint32_t *edges, float *tonality);

void VexoAudioEncTonalEnergy(const float *energy, const float *tonality, uint32_t band_count, float *tonal);

// y[j] = sum over i of M(j - i) x[i].
void VexoAudioEncSpread(const float *x, uint32_t band_count, float *y);

// Allowed noise energy per band from the spread energies.
void VexoAudioEncThresholds(const float *spread_energy, const float *spread_tonal, const float *norms,
                            uint32_t band_count, float base_offset, float g, float *allowed);

// The whole model for transform t on its scaled analysis spectrum.
void VexoAudioEncMasking(VexoAudioEncoder *e, uint32_t t, float *spectrum, float g, float *allowed);

// The summed squared error of quantising count values with one step, the
// quantiser search's inner loop. Value i adds into lane i % 4 and the lanes
// add up as (0 + 1) + (2 + 3), so that both kernels give the same sum.
using QuantiseErrorFn = float (*)(const float *values, uint32_t count, float step);
struct AudioEncKernels {
  QuantiseErrorFn quantise_error;
};
// The scalar kernels, the SSE2 ones (null when not built), and those the
// encoder runs.
const AudioEncKernels &AudioEncScalarKernels();
const AudioEncKernels *AudioEncSSE2Kernels();
const AudioEncKernels &AudioEncActiveKernels();

// Per band the largest-error quantiser whose error stays within the allowed
// noise (binary search); 255 for a silent band, 0 when none passes.
void VexoAudioEncChooseQuant(const float *spectrum, uint32_t band_count, const uint32_t *edges, const float *allowed,
                             uint8_t *quantisers);

// Raises quantisers whose step is below the level's hearing floor.
void VexoAudioEncMinStep(uint8_t *quantisers, uint32_t band_count, const float *band_hearing, float g);

// Little-endian 32-bit words filled from the least significant bit up,
// into a buffer of fixed capacity. The caller sizes the buffer for the
// largest block; bits past the capacity are dropped and flagged.
class AudioEncBitWriter {
 public:
  AudioEncBitWriter(uint8_t *buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  // n from 0 to 32; bits of value above n are ignored.
  void Put(uint32_t value, unsigned n);
  // Pads to a 32-bit boundary with zeros; answers the bytes written.
  size_t Finish();
  uint64_t BitCount() const { return 8 * written_ + held_; }
  bool Overflowed() const { return overflowed_; }

 private:
  uint8_t *buffer_;
  size_t capacity_;
  size_t written_ = 0;  // whole bytes stored
  uint64_t bits_ = 0;   // pending bits, lowest first
  unsigned held_ = 0;   // how many (below 8 between calls)
  bool overflowed_ = false;
};

// x rounded half away from zero, within +-32767.
inline int32_t VexoAudioEncQuantiseValue(float x) {
  if (x >= 32767.0f) return 32767;
  if (!(x > -32767.0f)) return -32767;  // NaN too: never a bad cast
  const int32_t t = static_cast<int32_t>(x);  // towards zero
  const float fraction = x - static_cast<float>(t);  // exact
  return t + (fraction >= 0.5f) - (fraction <= -0.5f);
}

// 29 bits: exponent, mantissa, sign, as VexoAudioUnpackFloat reads them.
uint32_t VexoAudioEncPackFloat(float x);

// Quantised coefficients 0 .. n-1 (band b covers 2e_b .. 2e_(b+1) - 1):
// 0 below the hearing threshold raised by g, else c / step rounded half away
// from zero, within +-32767.
void VexoAudioEncQuantize(const float *coefficients, uint32_t n, uint32_t band_count, const uint32_t *edges,
                          const uint8_t *quantisers, const float *hearing, float g, int32_t *values);

// Bit lengths of the largest magnitude per group of 8 from coefficient 2
// (the last group may be shorter); answers the group count.
uint32_t VexoAudioEncWidths(const int32_t *values, uint32_t n, uint8_t *widths);

// The run that starts at group `first`: the table index taken (-1 for a
// single group) and the groups it covers (cut at the last group).
struct AudioWidthRun {
  int index;
  uint32_t groups;
};
AudioWidthRun VexoAudioEncWidthRuns(const uint8_t *widths, uint32_t group_count, uint32_t first);

// Runs for coefficients 2 .. n-1.
void VexoAudioEncPutCoefs(AudioEncBitWriter &w, const int32_t *values, uint32_t n, const uint8_t *widths,
                          uint32_t group_count);

// Quantise, widths, runs and write, for the coefficients of one transform.
void VexoAudioEncCodeBands(AudioEncBitWriter &w, const float *coefficients, uint32_t n, uint32_t band_count,
                           const uint32_t *edges, const uint8_t *quantisers, const float *hearing, float g);

// Codes one block from the `bytes` bytes in the input buffer into the coded
// buffer; answers the coded bytes.
uint32_t VexoAudioEncBlock(VexoAudioEncoder *e, uint32_t bytes, uint32_t level);

// Largest coded block of a geometry, in bytes (what the coded buffer holds).
uint32_t VexoAudioEncCodedCapacity(uint32_t block_bytes);

}  // namespace kyr
