// The Vexo sound bitstream's shared constants and geometry, used by the
// decoder here and by the encoder.
#pragma once

#include <cstdint>

namespace kyr {

// Lower edges of the critical bands, in Hz.
constexpr uint32_t kVexoAudioMaxBands = 25;
extern const uint32_t VexoAudioBandHz[kVexoAudioMaxBands];

// Run lengths in groups of 8 coefficients, indexed by a 4-bit value.
constexpr uint32_t kVexoAudioRunGroup = 8;
extern const uint8_t VexoAudioRunTable[16];

// Field widths of a block.
constexpr unsigned kVexoAudioDCTPadBits = 2;  // leads every DCT block
constexpr unsigned kVexoAudioQuantiserBits = 8;
constexpr unsigned kVexoAudioRunFlagBits = 1;
constexpr unsigned kVexoAudioRunIndexBits = 4;
constexpr unsigned kVexoAudioWidthBits = 4;

// Packed float: 29 bits, exponent in bits 0-4, mantissa in bits 5-27, sign
// in bit 28. Value m x 2^(e - 23); exponents above 23 mean 0.
constexpr unsigned kPackedFloatBits = 29;
constexpr unsigned kPackedFloatExponentBits = 5;
constexpr unsigned kPackedFloatMantissaBits = 23;
constexpr uint32_t kPackedFloatSignBit = 1u << 28;
constexpr uint32_t kPackedFloatMaxExponent = 23;
float VexoAudioUnpackFloat(uint32_t bits);

// Quantiser byte q -> step 10^(q x 0.0664), the constant and the step in
// single precision. Table built once, then read-only.
constexpr float kVexoAudioStepFactor = 0.0664f;
float VexoAudioStep(uint32_t q);

// Track format word bits.
constexpr uint32_t kVexoFormatRateMask = 0xFFFF;
constexpr uint32_t kVexoFormatDCT = 0x10000000;
constexpr uint32_t kVexoFormatStereo = 0x20000000;
constexpr uint32_t kVexoFormat16Bit = 0x40000000;
constexpr uint32_t kVexoFormatFFT = 0x80000000;

// Open flag bit 0: the DCT coder (else the FFT coder).
constexpr uint32_t kVexoAudioFlagDCT = 1;

// The largest block: 2048 samples of two channels.
constexpr uint32_t kVexoAudioMaxValues = 4096;

struct VexoAudioGeometry {
  uint32_t samples_per_channel;  // L
  uint32_t transform_length;     // N
  uint32_t transforms;           // T: channels for the DCT coder, else 1
  uint32_t block_bytes;          // B
  uint32_t overlap_bytes;        // O = B / 16
  uint32_t nyquist;              // (r' + 1) / 2, r' the band rate
  uint32_t band_count;           // K
  // e_0 .. e_K, in coefficient pairs. e_0 is raised to 1 (coefficients 0
  // and 1 travel as packed floats); the encoder's analysis lowers it to 0.
  uint32_t edges[kVexoAudioMaxBands + 1];
};

// Block size and bands for a sample rate, 1 or 2 channels and a coder.
// False when the channel count is neither.
bool VexoAudioComputeGeometry(uint32_t rate, uint32_t channels, bool dct, VexoAudioGeometry *g);

}  // namespace kyr
