// An independent per-pixel model of the pixel converters, for differential
// tests: it computes every destination byte from the colour formulas, pixel
// by pixel, and knows which pixels the SIMD bodies convert (with the fixed
// lead of a conversion without a usable cycle counter).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace convmodel {

// A frame as the container lays it out: luma, first chroma (V), second
// chroma (U); plus an alpha plane.
struct Frame {
  int pw = 0, ph = 0;
  std::vector<uint8_t> planes, alpha;
  // The buffer holds full-size luma followed by two quarter-size chroma planes (32x32 gives 1536
  // bytes), so both dimensions have to be even. The same seed gives the same bytes.
  Frame(int w, int h, uint32_t seed) : pw(w), ph(h), planes(w * h * 3 / 2), alpha(w * h) {
    std::mt19937 rng(seed);
    for (auto &b : planes) b = static_cast<uint8_t>(rng());
    for (auto &b : alpha) b = static_cast<uint8_t>(rng());
  }
  const uint8_t *luma() const { return planes.data(); }
  int Y(int x, int y) const { return planes[y * pw + x]; }
  int V(int cx, int cy) const { return planes[pw * ph + cy * (pw / 2) + cx]; }  // first plane
  int U(int cx, int cy) const { return planes[pw * ph + pw * ph / 4 + cy * (pw / 2) + cx]; }
  int A(int x, int y) const { return alpha[y * pw + x]; }
};

// A right shift would round negative products down: -1 must give 0 here, not -1.
inline int Div32768(int64_t v) { return static_cast<int>(v / 32768); }  // toward zero
inline int PlainLuma(int y) { return Div32768(int64_t{std::clamp(y - 16, 0, 219)} * 38154); }
// Same scale as PlainLuma but without the upper clamp: both give 254 for y = 235, while y = 255
// gives 278 here. Colour clamps only after adding chroma, so the excess can offset a negative
// chroma term.
inline int SimdLuma(int y) { return (std::max(y - 16, 0) * 4 * 19077) >> 16; }
inline int Clamp255(int v) { return std::clamp(v, 0, 255); }

struct Rgb {
  int b, g, r;
};

// Each product is truncated on its own before the sum, green's two terms included; adding the
// products first could change a result by one. With u = v = 128 all three channels equal the
// clamped l.
inline Rgb Colour(int l, int u, int v) {
  return {Clamp255(l + Div32768(int64_t{66101} * (u - 128))),
          Clamp255(l + Div32768(int64_t{12837} * (128 - u)) + Div32768(int64_t{26639} * (128 - v))),
          Clamp255(l + Div32768(int64_t{52299} * (v - 128)))};
}
inline int PlainGrey(int y) { return y <= 16 ? 0 : y >= 235 ? 255 : 255 * (y - 16) / 219; }
// Not interchangeable with PlainGrey: y = 235 gives 254 here and 255 there.
inline int SimdGrey(int y) { return std::min(SimdLuma(y), 255); }

// 16-bit layouts: widths and shifts of blue, green, red; the SIMD grey.
struct Bits16 {
  // Blue starts at bit 0, so it has no shift. SIMD grey is one level of at most top, scaled by k,
  // and multiplying it by pattern copies it into all three fields: 31 * 0x421 = 0x7FFF.
  int wb, wg, sg, wr, sr, k, top, pattern;
};
inline Bits16 Bits16For(int code) {
  switch (code) {
    case 7: return {4, 4, 4, 4, 8, 4769, 15, 0x111};
    case 8:
    case 9: return {5, 5, 5, 5, 10, 9538, 31, 0x421};
    case 10: return {5, 6, 5, 5, 11, 9538, 31, 0x841};
    case 11: return {6, 5, 6, 5, 11, 9538, 31, 0x842};
    case 12: return {6, 6, 6, 4, 12, 4769, 15, 0x1104};
    default: return {};
  }
}

// The bytes of one RGB or 16-bit pixel.
struct PixelBytes {
  uint8_t b[4];
  int n;
};

// code: the surface code; alpha: whether the alpha layout is in use.
inline PixelBytes Pixel(int code, bool alpha, bool grey, bool swap, bool simd, int y, int u, int v, int a) {
  Rgb c;
  if (grey) {
    const int g = simd ? SimdGrey(y) : PlainGrey(y);
    c = {g, g, g};
  } else {
    c = Colour(simd ? SimdLuma(y) : PlainLuma(y), u, v);
  }
  // Swapping before the layout is chosen makes it work for every code: code 1 with swap writes the
  // bytes of code 2. Grey has equal channels and is unaffected.
  if (swap) std::swap(c.b, c.r);
  PixelBytes p{};
  auto put = [&](std::initializer_list<int> bytes) {
    for (int x : bytes) p.b[p.n++] = static_cast<uint8_t>(x);
  };
  switch (code) {
    case 1: put({c.b, c.g, c.r}); break;
    case 2: put({c.r, c.g, c.b}); break;
    case 3: put({c.b, c.g, c.r, 0}); break;
    case 4: put({c.r, c.g, c.b, 0}); break;
    case 5: put({c.b, c.g, c.r, alpha ? a : 0}); break;
    case 6: put({c.r, c.g, c.b, alpha ? a : 0}); break;
    default: {
      const Bits16 l = Bits16For(code);
      int w;
      if (grey && simd) {
        // Grey is scaled straight to the field's range, not reduced from 8 bits, and the two can
        // differ: y = 229 gives (213 * 9538) >> 16 = 30, while SimdGrey gives 248, whose top five
        // bits are 31.
        w = std::min((std::max(y - 16, 0) * l.k) >> 16, l.top) * l.pattern;
      } else {
        w = (c.b >> (8 - l.wb)) | ((c.g >> (8 - l.wg)) << l.sg) | ((c.r >> (8 - l.wr)) << l.sr);
      }
      // The layout leaves bits 12 to 15 clear, so the top four alpha bits can be ORed in. Code 8
      // likewise has only bit 15 free, set when alpha is 128 or more.
      if (alpha && code == 7) w |= (a >> 4) << 12;
      if (alpha && code == 8) w |= (a >> 7) << 15;
      put({w & 0xFF, (w >> 8) & 0xFF});
    }
  }
  return p;
}

struct Case {
  // Modes 3, 4 and 5 double the width; 1 and 4 write each source row twice; 2, 5 and 6 write every
  // other destination row; 6 also halves the source rows; 7 acts as 0.
  int code, mode;
  bool grey, swap;
  int sx, sy, w, h, dx, dy;
  bool negative;
  int misalign;
  bool simd;
};

inline int BytesPerPixel(int code) {
  if (code == 1 || code == 2) return 3;
  if (code >= 3 && code <= 6) return 4;
  if (code == 15) return 1;
  return 2;
}

// Where the destination lives inside a guarded buffer.
struct Target {
  std::vector<uint8_t> buffer;
  size_t origin;  // offset of the destination's first byte
  int64_t pitch;
  int rows;
};

constexpr size_t kGuard = 64;

inline Target MakeTarget(const Case &c) {
  Target t;
  const int bpp = BytesPerPixel(c.code);
  // Room for a doubled width plus slack, whatever the mode. The stride need not be a multiple of
  // 4, so later rows can be aligned differently from the first.
  const int64_t stride = (c.dx + 2 * c.w + 8) * int64_t{std::max(bpp, 2)} + 4;
  t.rows = c.dy + 2 * c.h + 4;
  // Code 15 stores two chroma planes behind the luma rows; they need half as much again, and
  // doubling covers that.
  const int64_t body = stride * t.rows * (c.code == 15 ? 2 : 1);
  t.buffer.resize(static_cast<size_t>(body) + 2 * kGuard + 4);
  for (size_t i = 0; i < t.buffer.size(); ++i) t.buffer[i] = static_cast<uint8_t>(i * 7 + 0x5B);
  // The first byte's address modulo 4 is the misalignment.
  const size_t base = kGuard + ((4 - reinterpret_cast<uintptr_t>(t.buffer.data() + kGuard) % 4) % 4);
  t.origin = base + c.misalign;
  t.pitch = stride;
  // A negative pitch starts at the last row in memory and walks back, staying inside the same
  // body. Code 15 keeps its positive pitch, since ModelYV12 writes nothing for others.
  if (c.negative && c.code != 15) {
    t.origin += static_cast<size_t>(stride * (t.rows - 1));
    t.pitch = -stride;
  }
  return t;
}

// The rectangle after the packed YUV entries' pair alignment.
inline void AlignPairs(int &dx, int &sx, int &w) {
  // One pixel is dropped at most, even when both starts are odd: dx 5, sx 7, w 5 becomes 6, 8, 4.
  // A width of 1 can drop to 0, which the caller must check.
  if (dx & 1) {
    dx += 1;
    sx += sx & 1;
    w -= 1;
  } else if (sx & 1) {
    sx += 1;
    w -= 1;
  }
  w &= ~1;
}

inline void ModelYV12(const Frame &f, const Case &c, Target &t) {
  if (t.pitch <= 0) return;
  uint8_t *dst = t.buffer.data() + t.origin;
  const int64_t pitch = t.pitch;
  const int oddx = (c.dx | c.sx) & 1, oddy = (c.dy | c.sy) & 1;
  const int sx = c.sx + (c.sx & 1), sy = c.sy + (c.sy & 1), dx = c.dx + (c.dx & 1), dy = c.dy + (c.dy & 1);
  const int w = (c.w - oddx) & ~1, h = (c.h - oddy) & ~1;
  if (w <= 0 || h <= 0) return;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[(dy + y) * pitch + dx + x] = static_cast<uint8_t>(f.Y(sx + x, sy + y));
  uint8_t *first = dst + pitch * t.rows;
  // The product is halved, not the row count, which matters when rows is odd: 13 rows at pitch 36
  // put the second plane 117 bytes after the first, not 6 * 18 = 108.
  uint8_t *second = first + (t.rows * (pitch / 2)) / 2;
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      const int cx = sx / 2 + x, cy = sy / 2 + y;
      const int64_t o = (dy / 2 + y) * (pitch / 2) + dx / 2 + x;
      first[o] = static_cast<uint8_t>(c.grey ? 128 : c.swap ? f.U(cx, cy) : f.V(cx, cy));
      second[o] = static_cast<uint8_t>(c.grey ? 128 : c.swap ? f.V(cx, cy) : f.U(cx, cy));
    }
}

// Writes into t what the conversion of case c must write.
inline void Model(const Frame &f, const Case &c, Target &t) {
  if (c.code == 0 || c.code > 15) return;
  if (c.code == 15) return ModelYV12(f, c, t);
  const bool packed = c.code == 13 || c.code == 14;
  const bool alpha = c.code >= 5 && c.code <= 8;
  const int bpp = BytesPerPixel(c.code);
  const int mode = c.mode == 7 ? 0 : c.mode;
  const bool wide = mode == 3 || mode == 4 || mode == 5;
  const int m = wide ? 2 : 1;
  int dx = c.dx, sx = c.sx, w = c.w;
  if (packed) AlignPairs(dx, sx, w);
  if (w <= 0) return;
  // In mode 6, tv counts pairs of source rows and k turns it back into a luma row, so a height of
  // 1 leaves nothing to write and 17 gives 8 rows.
  const int k = mode == 6 ? 2 : 1;
  const int first = mode == 6 ? c.sy / 2 : c.sy;
  const int count = mode == 6 ? c.h / 2 : c.h;
  if (count <= 0) return;
  const int last = first + count - 1;

  // The pixels a SIMD body converts in a paired row: [lead, lead + 4 units).
  uint8_t *dst = t.buffer.data() + t.origin;
  const uintptr_t addr = reinterpret_cast<uintptr_t>(dst);
  int64_t align_x = dx;
  if (!packed && bpp == 2 && addr % 4 == 2) align_x += 1;
  // For three bytes per pixel, pixel x is 4-byte aligned when x equals addr modulo 4. With addr %
  // 4 = 1 and dx = 4, align_x is 7 and the lead 1: pixel 5 starts at 1 + 15 = 16.
  if (bpp == 3 && addr % 4) align_x += 4 - static_cast<int64_t>(addr % 4);
  const int lead = static_cast<int>(std::min<int64_t>((4 - align_x % 4) % 4, w));
  const int group = packed ? (c.grey ? 4 : 8) : (c.grey ? 8 : 4);
  // Only whole groups count; the remainder uses the plain formulas. For w = 17 and lead 3 there
  // are three units in colour, pixels 3 to 14, but two in grey, pixels 3 to 10.
  const int units = ((w - lead) / 4) & ~(group / 4 - 1);
  const int paired_from = first + (first & 1);

  for (int tv = first; tv <= last; ++tv) {
    // SIMD needs both rows of an even/odd pair inside the range. For rows 3 to 6, only 4 and 5 are
    // paired; 3 and 6 are converted alone with the plain formulas.
    const bool paired = tv >= paired_from && paired_from + 2 * ((tv - paired_from) / 2) < last;
    // Both rows of a pair share a chroma row. In mode 6, tv 4 and 5 read luma rows 8 and 10, and
    // both take chroma row 4.
    const int ly = tv * k, cy = (tv / 2) * k;
    const int rel = tv - first;
    std::vector<int64_t> rows;
    if (mode == 1 || mode == 4) rows = {2 * rel, 2 * rel + 1};
    else if (mode == 2 || mode == 5 || mode == 6) rows = {2 * rel};
    else rows = {rel};
    for (int64_t dr : rows) {
      uint8_t *row = dst + (c.dy + dr) * t.pitch;
      if (packed) {
        for (int p = 0; p < w / 2; ++p) {
          const int x = sx + 2 * p;
          int u = c.grey ? 128 : f.U(x / 2, cy), v = c.grey ? 128 : f.V(x / 2, cy);
          if (c.swap) std::swap(u, v);
          const int y0 = f.Y(x, ly), y1 = f.Y(x + 1, ly);
          auto group4 = [&](uint8_t *d, int a0, int a1) {
            const int g[4] = {a0, u, a1, v};
            const int q[4] = {u, a0, v, a1};
            for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(c.code == 13 ? g[i] : q[i]);
          };
          if (m == 1) {
            group4(row + (dx + 2 * p) * 2, y0, y1);
          } else {
            // Doubling gives each luma sample a whole two-pixel group of its own and repeats the
            // chroma pair, so the byte order within a group stays valid.
            group4(row + (dx + 4 * p) * 2, y0, y0);
            group4(row + (dx + 4 * p + 2) * 2, y1, y1);
          }
        }
        continue;
      }
      for (int i = 0; i < w; ++i) {
        const int x = sx + i;
        // The lead, the tail and unpaired rows keep the plain formulas even when c.simd is set.
        const bool simd = c.simd && paired && i >= lead && i < lead + 4 * units;
        const PixelBytes px = Pixel(c.code, alpha, c.grey, c.swap, simd, f.Y(x, ly), f.U(x / 2, cy),
                                    f.V(x / 2, cy), alpha ? f.A(x, ly) : 0);
        for (int r = 0; r < m; ++r) std::memcpy(row + (dx + m * i + r) * int64_t{bpp}, px.b, px.n);
      }
    }
  }
}

// Every case of the matrix, in a fixed order.
template <class Fn>
void ForEachCase(Fn &&fn) {
  static const int kWidths[] = {1, 2, 3, 5, 17, 33};
  static const int kHeights[] = {1, 2, 3, 17};
  for (int code = 0; code <= 15; ++code)
    for (int mode = 0; mode < 8; ++mode)
      for (int flags = 0; flags < 4; ++flags)
        for (int odd = 0; odd < 16; ++odd)
          for (int w : kWidths)
            for (int h : kHeights)
              for (int neg = 0; neg < 2; ++neg)
                for (int mis = 0; mis < 4; ++mis) {
                  // The bits of odd pick the parity of sx, sy, dx and dy in turn: odd = 5 gives sx
                  // 7, sy 4, dx 5, dy 2. The loops make 1,572,864 cases, all with simd false, so a
                  // caller wanting SIMD expectations must set it.
                  Case c{code,
                         mode,
                         (flags & 1) != 0,
                         (flags & 2) != 0,
                         6 + (odd & 1),
                         4 - ((odd >> 1) & 1),
                         w,
                         h,
                         4 + ((odd >> 2) & 1),
                         2 + ((odd >> 3) & 1),
                         neg != 0,
                         mis,
                         false};
                  fn(c);
                }
}

}  // namespace convmodel
