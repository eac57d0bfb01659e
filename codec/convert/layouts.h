// The destination layouts as the plain routines write them, one pixel (or,
// for the packed YUV layouts, one pixel pair) at a time.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/convert/convert.h"

namespace kyr::convert {

// 32-bit with blue at byte kBlue and red at byte kRed; the fourth byte is
// the alpha sample or 0.
template <int kBlue, int kRed, bool kAlpha>
struct Rgb32Layout {
  static constexpr int kBytes = 4;
  static constexpr bool kPackedYuv = false;
  static constexpr bool kHasAlpha = kAlpha;
  static void Put(const BlitState &, uint8_t *d, int b, int g, int r, int a) {
    d[kBlue] = static_cast<uint8_t>(b);
    d[1] = static_cast<uint8_t>(g);
    d[kRed] = static_cast<uint8_t>(r);
    d[3] = static_cast<uint8_t>(kAlpha ? a : 0);
  }
};

template <int kBlue, int kRed>
struct Rgb24Layout {
  static constexpr int kBytes = 3;
  static constexpr bool kPackedYuv = false;
  static constexpr bool kHasAlpha = false;
  static void Put(const BlitState &, uint8_t *d, int b, int g, int r, int) {
    d[kBlue] = static_cast<uint8_t>(b);
    d[1] = static_cast<uint8_t>(g);
    d[kRed] = static_cast<uint8_t>(r);
  }
};

enum class Alpha16 { kNone, k4444, k1555 };

inline uint16_t Alpha16Bits(Alpha16 kind, int a) {
  switch (kind) {
    case Alpha16::k4444: return static_cast<uint16_t>((a & 0xF0) << 8);
    case Alpha16::k1555: return static_cast<uint16_t>((a & 0x80) << 8);
    default: return 0;
  }
}

// 16-bit little-endian words with the channel layout in the state.
template <Alpha16 kAlphaKind>
struct Word16Layout {
  static constexpr int kBytes = 2;
  static constexpr bool kPackedYuv = false;
  static constexpr bool kHasAlpha = kAlphaKind != Alpha16::kNone;
  static constexpr Alpha16 kAlpha = kAlphaKind;
  static void Put(const BlitState &s, uint8_t *d, int b, int g, int r, int a) {
    const uint16_t p = static_cast<uint16_t>(Pack16(*s.layout16, b, g, r) | Alpha16Bits(kAlphaKind, a));
    d[0] = static_cast<uint8_t>(p);
    d[1] = static_cast<uint8_t>(p >> 8);
  }
};

// YUY2 (Y0 U Y1 V) or UYVY (U Y0 V Y1): one 4-byte group per pixel pair.
template <bool kUyvy>
struct PackedYuvLayout {
  static constexpr int kBytes = 2;
  static constexpr bool kPackedYuv = true;
  static constexpr bool kHasAlpha = false;
  static void PutGroup(uint8_t *d, int y0, int y1, int u, int v) {
    if (kUyvy) {
      d[0] = static_cast<uint8_t>(u), d[1] = static_cast<uint8_t>(y0);
      d[2] = static_cast<uint8_t>(v), d[3] = static_cast<uint8_t>(y1);
    } else {
      d[0] = static_cast<uint8_t>(y0), d[1] = static_cast<uint8_t>(u);
      d[2] = static_cast<uint8_t>(y1), d[3] = static_cast<uint8_t>(v);
    }
  }
};

using Layout32Bgr = Rgb32Layout<0, 2, false>;
using Layout32Rgb = Rgb32Layout<2, 0, false>;
using Layout32Bgra = Rgb32Layout<0, 2, true>;
using Layout32Rgba = Rgb32Layout<2, 0, true>;
using Layout24Bgr = Rgb24Layout<0, 2>;
using Layout24Rgb = Rgb24Layout<2, 0>;
using Layout16Plain = Word16Layout<Alpha16::kNone>;
using Layout4444 = Word16Layout<Alpha16::k4444>;
using Layout1555 = Word16Layout<Alpha16::k1555>;
using LayoutYuy2 = PackedYuvLayout<false>;
using LayoutUyvy = PackedYuvLayout<true>;

}  // namespace kyr::convert
