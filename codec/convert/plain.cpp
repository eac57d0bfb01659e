// The plain row routines, written once over the layout, and the eleven
// descriptors that collect them.
#include <utility>

#include "codec/convert/convert.h"
#include "codec/convert/layouts.h"

namespace kyr::convert {
namespace {

// Converts n source pixels starting at source x (only its parity matters)
// from luma row 0 (and 1) into destination row A (and B), each pixel kWide
// times side by side and, when kTall, once more one undoubled pitch down.
// Advances every pointer past the span; the chroma pointers move after each
// pixel at an odd x.
template <class L, int kWide, bool kGrey, bool kTall, bool kTwoRows>
void RgbSpan(BlitState &s, int32_t x, int32_t n) {
  const ColourTables &t = *s.tables;
  const ptrdiff_t down = s.undoubled_pitch;
  const int rows = kTwoRows ? 2 : 1;
  const uint8_t *luma[2] = {s.luma0, s.luma1};
  const uint8_t *alpha[2] = {s.alpha0, s.alpha1};
  uint8_t *dst[2] = {s.row_a, s.row_b};
  for (int32_t i = 0; i < n; ++i, ++x) {
    const int u = *s.u, v = *s.v;
    for (int r = 0; r < rows; ++r) {
      const int y = luma[r][i];
      int b, g, red;
      if (kGrey) {
        b = g = red = t.grey[y];
      } else {
        const int l = t.luma[y];
        b = t.Clamp(l + t.ub[u]);
        g = t.Clamp(l + t.ug[u] + t.vg[v]);
        red = t.Clamp(l + t.vr[v]);
      }
      if (s.swap) std::swap(b, red);
      const int a = L::kHasAlpha ? alpha[r][i] : 0;
      uint8_t *d = dst[r] + ptrdiff_t{i} * kWide * L::kBytes;
      for (int w = 0; w < kWide; ++w) {
        L::Put(s, d + w * L::kBytes, b, g, red, a);
        if (kTall) L::Put(s, d + w * L::kBytes + down, b, g, red, a);
      }
    }
    if (x & 1) ++s.u, ++s.v;
  }
  s.luma0 += n, s.luma1 += n;
  if (L::kHasAlpha) s.alpha0 += n, s.alpha1 += n;
  s.row_a += ptrdiff_t{n} * kWide * L::kBytes;
  s.row_b += ptrdiff_t{n} * kWide * L::kBytes;
}

// The packed YUV form: n / 2 source pixel pairs from an even x, one 4-byte
// group per pair (two per pair in double width). The whole-rectangle path
// only passes even counts.
template <class L, int kWide, bool kGrey, bool kTall, bool kTwoRows>
void PackedSpan(BlitState &s, int32_t, int32_t n) {
  const ptrdiff_t down = s.undoubled_pitch;
  const int rows = kTwoRows ? 2 : 1;
  const int32_t pairs = n / 2;
  const uint8_t *luma[2] = {s.luma0, s.luma1};
  uint8_t *dst[2] = {s.row_a, s.row_b};
  for (int32_t p = 0; p < pairs; ++p) {
    int u = kGrey ? 128 : s.u[p], v = kGrey ? 128 : s.v[p];
    if (s.swap) std::swap(u, v);
    for (int r = 0; r < rows; ++r) {
      const int y0 = luma[r][2 * p], y1 = luma[r][2 * p + 1];
      uint8_t *d = dst[r] + ptrdiff_t{p} * 4 * kWide;
      if (kWide == 1) {
        L::PutGroup(d, y0, y1, u, v);
        if (kTall) L::PutGroup(d + down, y0, y1, u, v);
      } else {
        L::PutGroup(d, y0, y0, u, v);
        L::PutGroup(d + 4, y1, y1, u, v);
        if (kTall) L::PutGroup(d + down, y0, y0, u, v), L::PutGroup(d + down + 4, y1, y1, u, v);
      }
    }
  }
  s.luma0 += 2 * pairs, s.luma1 += 2 * pairs;
  s.u += pairs, s.v += pairs;
  s.row_a += ptrdiff_t{pairs} * 4 * kWide;
  s.row_b += ptrdiff_t{pairs} * 4 * kWide;
}

template <class L, int kWide, bool kGrey, bool kTall, bool kTwoRows>
void Span(BlitState &s, int32_t x, int32_t n) {
  if constexpr (L::kPackedYuv)
    PackedSpan<L, kWide, kGrey, kTall, kTwoRows>(s, x, n);
  else
    RgbSpan<L, kWide, kGrey, kTall, kTwoRows>(s, x, n);
}

template <class L, int kWide, bool kGrey, int kStartParity>
void Pair(BlitState &s, int32_t units) {
  Span<L, kWide, kGrey, false, true>(s, kStartParity, 4 * units);
}

template <class L, int kWide, bool kGrey, bool kTall>
void Row(BlitState &s, int32_t x, int32_t n) {
  Span<L, kWide, kGrey, kTall, false>(s, x, n);
}

template <class L, int kWide, bool kGrey, bool kTall>
int32_t Edge(BlitState &s, int32_t n, int32_t x) {
  Span<L, kWide, kGrey, kTall, true>(s, x, n);
  return x + n;
}

template <class L, int kWide, bool kGrey, bool kTall>
constexpr EdgeSlot Edges() {
  return EdgeSlot{&Row<L, kWide, kGrey, kTall>, &Edge<L, kWide, kGrey, kTall>};
}

template <class L>
VexoBlitFormat MakeFormat(FormatId id, Layout16Source layout16) {
  // The packed YUV layouts have one routine for both starts (spans always
  // start at an even x there).
  constexpr int kOdd = L::kPackedYuv ? 0 : 1;
  VexoBlitFormat f{};
  f.id = id;
  f.bytes = L::kBytes;
  f.packed_yuv = L::kPackedYuv;
  f.has_alpha = L::kHasAlpha;
  f.layout16 = layout16;
  f.plain[kColourEven] = {2, &Pair<L, 1, false, 0>};
  f.plain[kColourOdd] = {2, &Pair<L, 1, false, kOdd>};
  f.plain[kGrey] = {2, &Pair<L, 1, true, 0>};
  f.plain[kWideColourEven] = {2, &Pair<L, 2, false, 0>};
  f.plain[kWideColourOdd] = {2, &Pair<L, 2, false, kOdd>};
  f.plain[kWideGrey] = {2, &Pair<L, 2, true, 0>};
  f.edges[kEdgeColour] = Edges<L, 1, false, false>();
  f.edges[kEdgeGrey] = Edges<L, 1, true, false>();
  f.edges[kEdgeWideColour] = Edges<L, 2, false, false>();
  f.edges[kEdgeWideGrey] = Edges<L, 2, true, false>();
  f.edges[kEdgeTallColour] = Edges<L, 1, false, true>();
  f.edges[kEdgeTallGrey] = Edges<L, 1, true, true>();
  f.edges[kEdgeBigColour] = Edges<L, 2, false, true>();
  f.edges[kEdgeBigGrey] = Edges<L, 2, true, true>();
  for (int i = 0; i < 6; ++i) f.simd[i] = f.plain[i];
  FillSimdSlots(id, f.simd);
  return f;
}

struct AllFormats {
  VexoBlitFormat f[kFormatCount];
  AllFormats() {
    f[kFmt32Bgr] = MakeFormat<Layout32Bgr>(kFmt32Bgr, Layout16Source::kNone);
    f[kFmt32Rgb] = MakeFormat<Layout32Rgb>(kFmt32Rgb, Layout16Source::kNone);
    f[kFmt32Bgra] = MakeFormat<Layout32Bgra>(kFmt32Bgra, Layout16Source::kNone);
    f[kFmt32Rgba] = MakeFormat<Layout32Rgba>(kFmt32Rgba, Layout16Source::kNone);
    f[kFmt24Bgr] = MakeFormat<Layout24Bgr>(kFmt24Bgr, Layout16Source::kNone);
    f[kFmt24Rgb] = MakeFormat<Layout24Rgb>(kFmt24Rgb, Layout16Source::kNone);
    f[kFmt16] = MakeFormat<Layout16Plain>(kFmt16, Layout16Source::kInitCode);
    f[kFmt4444] = MakeFormat<Layout4444>(kFmt4444, Layout16Source::kCode7);
    f[kFmt1555] = MakeFormat<Layout1555>(kFmt1555, Layout16Source::kCode8);
    f[kFmtYuy2] = MakeFormat<LayoutYuy2>(kFmtYuy2, Layout16Source::kNone);
    f[kFmtUyvy] = MakeFormat<LayoutUyvy>(kFmtUyvy, Layout16Source::kNone);
  }
};

}  // namespace

const VexoBlitFormat &Format(FormatId id) {
  static const AllFormats formats;
  return formats.f[(id >= 0 && id < kFormatCount) ? id : 0];
}

}  // namespace kyr::convert
