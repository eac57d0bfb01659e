// What the changed-block path must write, built from the per-pixel model of
// the converters: every pixel of a changed block goes through a body routine
// (the SIMD arithmetic when the case asks for SIMD), the right and then the
// bottom strip are whole-rectangle conversions, and an off-grid rectangle is
// one whole-rectangle conversion.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/convert/entries.h"
#include "convert_harness.h"

namespace blockmodel {

using convmodel::Case;
using convmodel::Frame;
using convmodel::Target;

// A change map of `across` x `rows` blocks.
struct Map {
  int across = 0, rows = 0;
  std::vector<uint8_t> bytes;
  Map(int a, int r, uint8_t fill = 0) : across(a), rows(r), bytes(size_t(a) * r, fill) {}
  uint8_t &at(int bx, int by) { return bytes[size_t(by) * across + bx]; }
  uint8_t at(int bx, int by) const { return bytes[size_t(by) * across + bx]; }
};

inline uint32_t FlagsOf(const Case &c) {
  uint32_t flags = static_cast<uint32_t>(c.code) | (uint32_t(c.mode) << 28);
  if (c.grey) flags |= 0x20000;
  if (c.swap) flags |= 0x10000;
  if (!c.simd) flags |= kyr::kFlagNoMMX;
  return flags;
}

inline kyr::convert::VexoPlanes PlanesOf(const Frame &f, const Case &c) {
  kyr::convert::VexoPlanes planes;
  const bool alpha = c.code >= 5 && c.code <= 8;
  kyr::convert::PackedPlanes(f.luma(), f.pw, f.ph, alpha ? f.alpha.data() : nullptr, &planes);
  return planes;
}

// The case converted by the changed-block path (true) or as a whole
// rectangle (false), into a fresh guarded target.
inline Target Convert(const Frame &f, const Case &c, const Map *map) {
  Target t = convmodel::MakeTarget(c);
  kyr::convert::Init(c.code);
  const kyr::convert::BlitRect rect{c.dx, c.dy, c.sx, c.sy, c.w, c.h};
  if (map) {
    kyr::convert::ConvertBlocks(c.code, t.buffer.data() + t.origin, t.pitch, PlanesOf(f, c), rect, FlagsOf(c),
                                map->bytes.data(), map->across);
  } else {
    kyr::convert::ConvertRect(c.code, t.buffer.data() + t.origin, t.pitch, t.rows, PlanesOf(f, c), rect,
                              FlagsOf(c));
  }
  return t;
}

inline int ModeOf(const Case &c) { return c.mode == 7 ? 0 : c.mode; }

// Destination rows (relative to dst y) of virtual source row `rel`.
inline std::vector<int64_t> DestRows(int mode, int rel) {
  if (mode == 1 || mode == 4) return {2 * rel, 2 * rel + 1};
  if (mode == 2 || mode == 5 || mode == 6) return {2 * rel};
  return {rel};
}

// Writes the pixel at source column x of virtual row tv as a body routine
// does; (dx, sx) is the pair-aligned rectangle origin.
inline void PaintPixel(const Frame &f, const Case &c, int dx, int sx, int first, int x, int tv, Target &t) {
  const int mode = ModeOf(c);
  const int k = mode == 6 ? 2 : 1, m = (mode == 3 || mode == 4 || mode == 5) ? 2 : 1;
  const int ly = tv * k, cy = (tv / 2) * k;
  const bool packed = c.code == 13 || c.code == 14;
  const bool alpha = c.code >= 5 && c.code <= 8;
  const int bpp = convmodel::BytesPerPixel(c.code);
  uint8_t bytes[2][4];
  for (int r = 0; r < m; ++r) {
    const int j = m * (x - sx) + r;
    if (packed) {
      int u = c.grey ? 128 : f.U(x / 2, cy), v = c.grey ? 128 : f.V(x / 2, cy);
      if (c.swap) std::swap(u, v);
      const int chroma = (j & 1) ? v : u, luma = f.Y(x, ly);
      bytes[r][0] = static_cast<uint8_t>(c.code == 13 ? luma : chroma);
      bytes[r][1] = static_cast<uint8_t>(c.code == 13 ? chroma : luma);
    } else {
      const convmodel::PixelBytes p = convmodel::Pixel(c.code, alpha, c.grey, c.swap, c.simd, f.Y(x, ly),
                                                       f.U(x / 2, cy), f.V(x / 2, cy), alpha ? f.A(x, ly) : 0);
      std::memcpy(bytes[r], p.b, p.n);
    }
  }
  for (int64_t dr : DestRows(mode, tv - first)) {
    uint8_t *row = t.buffer.data() + t.origin + (c.dy + dr) * t.pitch;
    for (int r = 0; r < m; ++r) std::memcpy(row + int64_t{dx + m * (x - sx) + r} * bpp, bytes[r], bpp);
  }
}

// Writes into t what the changed-block conversion of case c with map must.
inline void Model(const Frame &f, const Case &c, const Map &map, Target &t) {
  const int mode = ModeOf(c);
  const int k = mode == 6 ? 2 : 1, m = (mode == 3 || mode == 4 || mode == 5) ? 2 : 1;
  int dx = c.dx, sx = c.sx, w = c.w;
  if (c.code == 13 || c.code == 14) convmodel::AlignPairs(dx, sx, w);
  const int first = c.sy / k, count = c.h / k;
  const int across = w / 16 * 16, down = count / 16 * 16;
  const bool on_grid = sx % 16 == 0 && c.sy % (16 * k) == 0;
  if (!on_grid || across == 0 || down == 0) return convmodel::Model(f, c, t);
  for (int tv = first; tv < first + down; ++tv) {
    const int by = (tv / 16) * k;  // the band's first map row
    for (int x = sx; x < sx + across; ++x) {
      const bool changed = map.at(x / 16, by) || (k == 2 && map.at(x / 16, by + 1));
      if (changed) PaintPixel(f, c, dx, sx, first, x, tv, t);
    }
  }
  Case right = c;
  right.dx = dx + across * m, right.sx = sx + across, right.w = w - across;
  if (right.w > 0) convmodel::Model(f, right, t);
  Case bottom = c;
  bottom.dx = dx, bottom.sx = sx, bottom.w = w;
  const int rows = down * k;
  bottom.sy = c.sy + rows, bottom.h = c.h - rows;
  bottom.dy = c.dy + ((mode == 1 || mode == 2 || mode == 4 || mode == 5) ? 2 * rows : rows);
  if (bottom.h > 0) convmodel::Model(f, bottom, t);
}

inline ::testing::AssertionResult SameBytes(const Target &want, const Target &got, const std::string &what) {
  for (size_t i = 0; i < want.buffer.size(); ++i) {
    if (want.buffer[i] != got.buffer[i]) {
      const int64_t off = static_cast<int64_t>(i) - static_cast<int64_t>(got.origin);
      return ::testing::AssertionFailure() << what << ": byte " << off << " from the origin is "
                                           << int(got.buffer[i]) << ", want " << int(want.buffer[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace blockmodel
