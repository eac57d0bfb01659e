// The 8x8 integer inverse transform of Vexo planes, with dequantisation
// fused into the column pass. Kernels come in a table chosen per call, so
// one process can run plain and SIMD decodes side by side.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kyr {

// coeffs: 64 quantised values by position; quant: the 64 multipliers of one
// quantiser row. Results keep their low 8 bits (no clamping).
using IdctPutFn = void (*)(const int16_t *coeffs, const int32_t *quant, uint8_t *dst,
                           ptrdiff_t pitch);
using IdctAddFn = void (*)(const int16_t *coeffs, const int32_t *quant, uint8_t *dst,
                           ptrdiff_t pitch, const uint8_t *pred, ptrdiff_t pred_pitch);

struct IdctKernels {
  IdctPutFn put;          // 8x8 bytes
  IdctPutFn put_doubled;  // each result as a 2x2 square: 16x16 bytes
  IdctAddFn add;          // result + prediction, wrapping
};

// Plain kernels, then the SIMD ones (SSE2, then SSE4.1 and AVX2 where the
// processor has them) when the probe allows, the flags lack the no-MMX
// bit (0x40000) and the kernel-set cap allows (UseKernelSet).
void IdctKernelsInit(IdctKernels &k, uint32_t flags);

// Individual sets, for tests and benchmarks.
void IdctKernelsScalar(IdctKernels &k);
bool IdctKernelsSSE2(IdctKernels &k);   // false when not built for this target
bool IdctKernelsSSE41(IdctKernels &k);  // false when not built or not supported
bool IdctKernelsAVX2(IdctKernels &k);   // likewise

// The plain transform to 64 results (before the low 8 bits are taken).
void IdctScalarBlock(const int16_t *coeffs, const int32_t *quant, int32_t out[64]);

// Every pixel of a block whose only non-zero coefficient is coefficient 0:
// its dequantised value passes both transforms unchanged.
inline uint8_t IdctFlatPixel(int16_t dc, int32_t quant) {
  const uint32_t product = static_cast<uint32_t>(static_cast<int32_t>(dc)) * static_cast<uint32_t>(quant);
  return static_cast<uint8_t>((static_cast<uint32_t>(static_cast<int32_t>(product) >> 11) + 127) >> 8);
}

}  // namespace kyr

void VexoIDCTPut(const kyr::IdctKernels &k, const int16_t *coeffs, const int32_t *quant,
                 uint8_t *dst, ptrdiff_t pitch);
void VexoIDCTPutDoubled(const kyr::IdctKernels &k, const int16_t *coeffs, const int32_t *quant,
                        uint8_t *dst, ptrdiff_t pitch);
// Doubled put with row q of the intra table.
void VexoIDCTDoubledQuant(const kyr::IdctKernels &k, const int16_t *coeffs, int q, uint8_t *dst,
                          ptrdiff_t pitch);
// Adds the transform with row q of the inter table to the prediction.
void VexoIDCTAdd(const kyr::IdctKernels &k, const int16_t *coeffs, int q, uint8_t *dst,
                 ptrdiff_t pitch, const uint8_t *pred, ptrdiff_t pred_pitch);
