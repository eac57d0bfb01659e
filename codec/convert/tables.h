// Colour tables of the converters: built once per process, then read only.
#pragma once

#include <cstdint>

namespace kyr::convert {

struct ColourTables {
  int16_t luma[256];  // L[y]: (y - 16) scaled to 0..254
  int16_t ub[256];    // blue term of a U sample
  int16_t ug[256];    // green term of a U sample
  int16_t vg[256];    // green term of a V sample
  int16_t vr[256];    // red term of a V sample
  uint8_t grey[256];  // plain grey level g
  // i clamped to 0..255, for i in -258..511 (the sums the arithmetic can reach).
  uint8_t Clamp(int i) const { return clamp_storage[i + 258]; }
  uint8_t clamp_storage[770];
};

// One 16-bit channel layout: channel 0 blue, 1 green, 2 red. The plain grey
// pixel is the packing of (g, g, g).
struct Layout16 {
  int width[3];
  int shift[3];
  // The SIMD grey: min(((y - 16)+ x grey_k) >> 16, grey_top) x grey_pattern.
  uint16_t grey_k;
  uint16_t grey_top;
  uint16_t grey_pattern;
};

const ColourTables &Tables();

// The layout for a surface code: codes 7-12 have one, every other code has
// all widths 0. Every layout is built once.
const Layout16 &Layout16For(int code);

// Packs clamped 0..255 channels into a 16-bit pixel of the layout.
inline uint16_t Pack16(const Layout16 &l, int b, int g, int r) {
  return static_cast<uint16_t>(((b >> (8 - l.width[0])) << l.shift[0]) |
                               ((g >> (8 - l.width[1])) << l.shift[1]) |
                               ((r >> (8 - l.width[2])) << l.shift[2]));
}

}  // namespace kyr::convert
