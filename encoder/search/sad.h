// Sums of absolute differences used by the search, in per-kernel tables:
// plain defaults, SSE2, AVX2 and AVX-512 where the processor allows.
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
  // 8x8 at a against the 8x8 blocks at b + i for i in [0, n), 1 <= n <= 32,
  // into out[i]; answers the smallest. Reads no byte of b's rows past n + 7.
  // A kernel may stop once every partial sum has reached `limit` (the
  // search wants only rows that beat its best): it answers a value of at
  // least limit then and leaves out unspecified.
  uint32_t (*sad8_row)(const uint8_t *a, ptrdiff_t a_pitch, const uint8_t *b, ptrdiff_t b_pitch,
                       int n, uint16_t *out, uint32_t limit);
};

// The row kernel of a set that has only a one-block kernel.
template <uint32_t (*Sad8)(const uint8_t *, ptrdiff_t, const uint8_t *, ptrdiff_t)>
uint32_t Sad8RowOf(const uint8_t *a, ptrdiff_t ap, const uint8_t *b, ptrdiff_t bp, int n,
                   uint16_t *out, uint32_t /*limit*/) {
  uint32_t low = ~0u;
  for (int i = 0; i < n; ++i) {
    const uint32_t s = Sad8(a, ap, b + i, bp);
    out[i] = static_cast<uint16_t>(s);
    low = s < low ? s : low;
  }
  return low;
}

void SadKernelsScalar(SadKernels &k);
bool SadKernelsSSE2(SadKernels &k);  // false when not built for this target
bool SadKernelsAVX2(SadKernels &k);    // false when not built or not supported
bool SadKernelsAVX512(SadKernels &k);  // likewise (with the byte permutes)
// Plain kernels, then SIMD ones when the processor has them, the flags
// lack the no-MMX bit and the kernel-set cap allows (UseKernelSet).
void SadKernelsInit(SadKernels &k, uint32_t flags);

}  // namespace kyr

// 8x8 SAD that gives up once the partial sum (taken row by row) exceeds
// `limit`; answers a value above limit then.
uint32_t VexoEncSad8(const uint8_t *a, ptrdiff_t a_pitch, const uint8_t *b, ptrdiff_t b_pitch,
                     uint32_t limit);
