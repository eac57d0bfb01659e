// Sums of absolute differences used by the search, in per-kernel tables:
// plain defaults, SSE2 where the processor allows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kyr {

struct SadKernels {
  // 8x8 against 8x8.
  uint32_t (*sad8)(const uint8_t *a, ptrdiff_t a_pitch, const uint8_t *b, ptrdiff_t b_pitch);
  // 8x8 against one colour.
  uint32_t (*sad8_colour)(const uint8_t *a, ptrdiff_t a_pitch, uint8_t colour);
  // An 8x8 half-resolution block (each value a 2x2 square) against 16x16.
  uint32_t (*sad_doubled)(const uint8_t half[64], const uint8_t *b, ptrdiff_t b_pitch);
  // 16x16 against one colour.
  uint32_t (*sad16_colour)(const uint8_t *a, ptrdiff_t a_pitch, uint8_t colour);
};

void SadKernelsScalar(SadKernels &k);
bool SadKernelsSSE2(SadKernels &k);  // false when not built for this target
// Plain kernels, then SIMD ones when the processor has them and the flags
// lack the no-MMX bit.
void SadKernelsInit(SadKernels &k, uint32_t flags);

}  // namespace kyr

// 8x8 SAD that gives up once the partial sum (taken row by row) exceeds
// `limit`; answers a value above limit then.
uint32_t VexoEncSad8(const uint8_t *a, ptrdiff_t a_pitch, const uint8_t *b, ptrdiff_t b_pitch,
                     uint32_t limit);
