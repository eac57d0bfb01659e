/*
 * Sums absolute byte differences in plain loops and fills the table of function pointers that
 * holds the kernels. The plain versions go in first, so each entry is set before a SIMD set
 * replaces those it has. A separate 8x8 sum outside the table can stop early.
 */
#include "encoder/search/sad.h"

#include "codec/cpu.h"

#include <cstdlib>

namespace kyr {
namespace {

uint32_t Sad8Scalar(const uint8_t *a, ptrdiff_t ap, const uint8_t *b, ptrdiff_t bp) {
  uint32_t s = 0;
  for (int y = 0; y < 8; ++y, a += ap, b += bp)
    for (int x = 0; x < 8; ++x) s += static_cast<uint32_t>(std::abs(a[x] - b[x]));
  return s;
}

uint32_t SadColourScalar(const uint8_t *a, ptrdiff_t ap, uint8_t c, int n) {
  uint32_t s = 0;
  for (int y = 0; y < n; ++y, a += ap)
    for (int x = 0; x < n; ++x) s += static_cast<uint32_t>(std::abs(a[x] - c));
  return s;
}

uint32_t Sad8ColourScalar(const uint8_t *a, ptrdiff_t ap, uint8_t c) {
  return SadColourScalar(a, ap, c, 8);
}
uint32_t Sad16ColourScalar(const uint8_t *a, ptrdiff_t ap, uint8_t c) {
  return SadColourScalar(a, ap, c, 16);
}

// Halving both coordinates lets one value serve a 2x2 square: y = 5, x = 9 reads half[2 * 8 + 4].
uint32_t SadDoubledScalar(const uint8_t half[64], const uint8_t *b, ptrdiff_t bp) {
  uint32_t s = 0;
  for (int y = 0; y < 16; ++y, b += bp)
    for (int x = 0; x < 16; ++x) s += static_cast<uint32_t>(std::abs(half[(y / 2) * 8 + x / 2] - b[x]));
  return s;
}

}  // namespace

void SadKernelsScalar(SadKernels &k) {
  k.sad8 = Sad8Scalar;
  k.sad8_colour = Sad8ColourScalar;
  k.sad_doubled = SadDoubledScalar;
  k.sad16_colour = Sad16ColourScalar;
  k.sad8_row = Sad8RowOf<Sad8Scalar>;
}

void SadKernelsInit(SadKernels &k, uint32_t flags) {
  SadKernelsScalar(k);
  // The widest set goes last: AVX2 replaces sad8 and sad8_row and leaves the SSE2 colour kernels
  // standing; a set that answers false changes nothing.
  if (UseKernelSet(KernelSet::kSSE2, flags)) SadKernelsSSE2(k);
  if (UseKernelSet(KernelSet::kAVX2, flags)) SadKernelsAVX2(k);
  if (UseKernelSet(KernelSet::kAVX512, flags)) SadKernelsAVX512(k);
}

}  // namespace kyr

uint32_t VexoEncSad8(const uint8_t *a, ptrdiff_t ap, const uint8_t *b, ptrdiff_t bp,
                     uint32_t limit) {
  uint32_t s = 0;
  for (int y = 0; y < 8; ++y, a += ap, b += bp) {
    for (int x = 0; x < 8; ++x) s += static_cast<uint32_t>(std::abs(a[x] - b[x]));
    // A sum equal to limit still goes on to the next row.
    if (s > limit) return s;
  }
  return s;
}
