// Forward transform, quantisers and the coefficient and residue writers of
// the encoder; the inverse side is the decoder's own.
#pragma once

#include "encoder/bits.h"

#include <cstdint>

namespace kyr {

// Entry (q, position) = round(2^23 / (B[position] A[row] A[column] S[q])),
// with B, A and S the decoder's constants; row 0 keeps the established
// values where plain rounding would differ.
int32_t ForwardQuantEntry(const uint8_t base[64], int q, int position);
const int32_t *ForwardIntraQuant(int q);  // q in 0..15
const int32_t *ForwardInterQuant(int q);

// Quantiser kernels: out[p] = (in[p] x mult[p] + 2^29 - 1) >> 30, AC
// values clamped to +-32767 and the DC to [dc_low, dc_high]; they answer
// whether any AC value is nonzero. Table entries stay below 2^24, so every
// product fits 56 bits.
using QuantizeFn = bool (*)(const int32_t *mult, int16_t out[64], const int32_t in[64],
                            int dc_low, int dc_high);
// What the coefficient bit count needs of a quantised block (64 values by
// position): per group g of coding indexes 4g..4g+3, the DC left out, the
// bit length of the largest magnitude and the number of nonzero values.
using GroupStatsFn = void (*)(const int16_t coeffs[64], uint8_t top[16], uint8_t count[16]);
struct QuantKernels {
  QuantizeFn quantize;
  GroupStatsFn group_stats;
  // VexoEncDCTBits; the SIMD sets keep the statistics in registers.
  uint32_t (*dct_bits)(const int16_t coeffs[64]);
  // VexoEncForwardDCT and VexoEncForwardDCTResidual.
  void (*forward)(const uint8_t pixels[64], int32_t out[64]);
  void (*forward_residual)(const int8_t residual[64], int32_t out[64]);
};
bool QuantizeScalar(const int32_t *mult, int16_t out[64], const int32_t in[64], int dc_low,
                    int dc_high);
void GroupStatsScalar(const int16_t coeffs[64], uint8_t top[16], uint8_t count[16]);
bool QuantKernelsSSE41(QuantKernels &k);   // false when the processor lacks SSE4.1
bool QuantKernelsAVX2(QuantKernels &k);    // all five; false without AVX2
bool QuantKernelsAVX512(QuantKernels &k);  // all three; false without AVX-512 F, BW, CD
void QuantKernelsInit(QuantKernels &k, uint32_t flags);
constexpr int32_t kForwardQuantLimit = 1 << 24;

// The intra and inter quantisers through a kernel table.
bool QuantizeIntra(const QuantKernels &k, int q, int16_t out[64], const int32_t transform[64]);
bool QuantizeInter(const QuantKernels &k, int q, int16_t out[64], const int32_t transform[64]);
// VexoEncDCTBits through a kernel table.
uint32_t DCTBits(const QuantKernels &k, const int16_t coeffs[64]);

// The largest inter DC magnitude: a chunk's first inter DC has 10 bits.
constexpr int kInterDCLimit = 1023;

// One application of a residue as the decoder replays it: the bits
// consumed from the residue's start once it is applied (the 3-bit shift
// included), the coding index it changes and the value it leaves there.
struct ResidueStep {
  uint16_t bits;
  uint8_t index;
  int8_t value;
};
constexpr int kMaxResidueSteps = 64 * 8;

}  // namespace kyr

// pixels and residuals: 64 values row by row.
void VexoEncForwardDCT(const uint8_t pixels[64], int32_t out[64]);
void VexoEncForwardDCTResidual(const int8_t residual[64], int32_t out[64]);

// Answer whether any of the 63 AC values is nonzero. Values are kept within
// the 15-bit magnitudes the coefficient syntax carries; inter DCs within
// +-kInterDCLimit.
bool VexoEncQuantizeIntra(int q, int16_t out[64], const int32_t transform[64]);
bool VexoEncQuantizeInter(int q, int16_t out[64], const int32_t transform[64]);

// Bits that VexoEncPutDCT writes for positions 1-63 (the 4-bit plane count
// included).
uint32_t VexoEncDCTBits(const int16_t coeffs[64]);
void VexoEncPutDCT(const int16_t coeffs[64], kyr::BitWriter &bw);

// Writes the residue (64 signed bytes by position); answers 0 for an all-zero
// residual (nothing written), else the number of applications, which are
// listed in `steps` when it is given (room for kMaxResidueSteps).
int VexoEncPutResidue(const int8_t residual[64], kyr::BitWriter &bw,
                      kyr::ResidueStep *steps = nullptr);
// The same count and steps without writing; with `most`, only the first
// `most` steps are worked out and the count stops there.
int VexoEncResidueSteps(const int8_t residual[64], kyr::ResidueStep *steps,
                        int most = kyr::kMaxResidueSteps);

// Reads a residue with the given 7-bit count as the decoder does; the
// values are stored by position.
void VexoEncDecodeBack(uint32_t count, kyr::BitReader &br, int8_t residue[64]);
