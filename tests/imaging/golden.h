// Golden bytes of BMP, PCX and TGA files, built here field by field,
// independent of the kit's writers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kyrtest::golden {

using Bytes = std::vector<uint8_t>;

inline void Le(Bytes &out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Pixel values, row-major from the top row.
struct Picture {
  uint32_t width, height;
  std::vector<uint32_t> values;
  uint32_t At(uint32_t x, uint32_t y) const { return values[y * width + x]; }
};

// A picture of values below 2^bits (up to 32 bits), changing everywhere.
inline Picture Pattern(uint32_t w, uint32_t h, uint32_t bits, uint32_t seed = 0) {
  Picture p{w, h, {}};
  uint64_t s = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (uint32_t i = 0; i < w * h; ++i) {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    p.values.push_back(bits >= 32 ? uint32_t(s) : uint32_t(s & ((1ull << bits) - 1)));
  }
  return p;
}

// One row of values packed at `bits` per pixel: below 8 bits the first
// pixel in the high bits, else little-endian bytes.
inline Bytes PackRow(const Picture &p, uint32_t y, uint32_t bits) {
  Bytes out;
  if (bits < 8) {
    uint32_t acc = 0, n = 0;
    for (uint32_t x = 0; x < p.width; ++x) {
      acc = acc << bits | p.At(x, y), n += bits;
      if (n == 8) out.push_back(uint8_t(acc)), acc = 0, n = 0;
    }
    if (n) out.push_back(uint8_t(acc << (8 - n)));
  } else {
    for (uint32_t x = 0; x < p.width; ++x) Le(out, p.At(x, y), int(bits / 8));
  }
  return out;
}

struct Bmp {
  uint32_t header = 40;  // 12, 16..64 OS/2 2.x, 40, 52, 56, 108, 124
  bool top_down = false;
  uint32_t bits = 8, compression = 0;
  std::vector<uint32_t> masks;  // written after a 40-byte header, or inside a longer one
  Bytes palette;                // as stored (3 or 4 bytes an entry)
  uint32_t colours_used = 0;
  Bytes data;                   // rows as stored; empty: packed from the picture
};

inline Bytes BuildBmp(const Bmp &b, const Picture &p) {
  Bytes pixels = b.data;
  if (pixels.empty()) {
    for (uint32_t r = 0; r < p.height; ++r) {
      Bytes row = PackRow(p, b.top_down ? r : p.height - 1 - r, b.bits);
      while (row.size() % 4) row.push_back(0);
      pixels.insert(pixels.end(), row.begin(), row.end());
    }
  }
  Bytes info;
  Le(info, b.header, 4);
  if (b.header == 12) {
    Le(info, p.width, 2), Le(info, p.height, 2), Le(info, 1, 2), Le(info, b.bits, 2);
  } else {
    Le(info, p.width, 4), Le(info, b.top_down ? uint32_t(-int32_t(p.height)) : p.height, 4);
    Le(info, 1, 2), Le(info, b.bits, 2), Le(info, b.compression, 4), Le(info, pixels.size(), 4);
    Le(info, 2835, 4), Le(info, 2835, 4), Le(info, b.colours_used, 4), Le(info, 0, 4);
    if (b.header > 40)
      for (uint32_t m : b.masks) Le(info, m, 4);
    info.resize(b.header, 0);
  }
  if (b.header == 40)
    for (uint32_t m : b.masks) Le(info, m, 4);
  const uint32_t offset = uint32_t(14 + info.size() + b.palette.size());
  Bytes out{'B', 'M'};
  Le(out, offset + pixels.size(), 4), Le(out, 0, 4), Le(out, offset, 4);
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), b.palette.begin(), b.palette.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// PCX run-length coding of one plane line.
inline void PcxRuns(const Bytes &line, Bytes &out) {
  for (size_t i = 0; i < line.size();) {
    size_t n = 1;
    while (i + n < line.size() && n < 63 && line[i + n] == line[i]) ++n;
    if (n > 1 || line[i] >= 0xC0) out.push_back(uint8_t(0xC0 | n));
    out.push_back(line[i]);
    i += n;
  }
}

struct Pcx {
  uint32_t version = 5, encoding = 1, bits = 8, planes = 1;
  uint32_t extra_line_bytes = 0;  // padding beyond the even width
  Bytes header_palette;           // up to 48 bytes
  Bytes palette;                  // 768 bytes appended after 0x0C, when not empty
  uint32_t xmin = 0, ymin = 0;
};

// `p` holds one value per pixel: an index (split into bit planes), or for
// three or four 8-bit planes 0xAARRGGBB.
inline Bytes BuildPcx(const Pcx &c, const Picture &p) {
  const uint32_t line = uint32_t((p.width * c.bits + 7) / 8 + 1) / 2 * 2 + c.extra_line_bytes;
  Bytes out(128, 0);
  out[0] = 0x0A, out[1] = uint8_t(c.version), out[2] = uint8_t(c.encoding), out[3] = uint8_t(c.bits);
  auto put16 = [&](size_t at, uint32_t v) { out[at] = uint8_t(v), out[at + 1] = uint8_t(v >> 8); };
  put16(4, c.xmin), put16(6, c.ymin), put16(8, c.xmin + p.width - 1), put16(10, c.ymin + p.height - 1);
  for (size_t i = 0; i < c.header_palette.size(); ++i) out[16 + i] = c.header_palette[i];
  out[65] = uint8_t(c.planes);
  put16(66, line);
  Bytes all;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t plane = 0; plane < c.planes; ++plane) {
      Bytes bytes(line, 0);
      for (uint32_t x = 0; x < p.width; ++x) {
        const uint32_t v = p.At(x, y);
        if (c.bits == 8 && c.planes > 1) {
          const int shift = plane == 3 ? 24 : int(16 - 8 * plane);  // red, green, blue, alpha
          bytes[x] = uint8_t(v >> shift);
        } else {
          const uint32_t part = c.planes > 1 ? (v >> plane) & 1 : v;
          const uint32_t bit = x * c.bits;
          bytes[bit / 8] |= uint8_t(part << (8 - c.bits - bit % 8));
        }
      }
      if (c.encoding) PcxRuns(bytes, all);
      else all.insert(all.end(), bytes.begin(), bytes.end());
    }
  }
  out.insert(out.end(), all.begin(), all.end());
  if (!c.palette.empty()) {
    out.push_back(0x0C);
    out.insert(out.end(), c.palette.begin(), c.palette.end());
  }
  return out;
}

struct Tga {
  uint32_t type = 2, depth = 24, alpha_bits = 0;
  bool top_down = false, right_to_left = false;
  Bytes id;
  uint32_t map_first = 0, map_bits = 0;
  Bytes map;  // entries as stored
  uint32_t map_length = 0;
};

// TGA packets: a run for each stretch of equal pixels, raw packets for the rest.
inline void TgaPackets(const Bytes &pixels, size_t bytes, Bytes &out) {
  const size_t n = pixels.size() / bytes;
  auto same = [&](size_t a, size_t b) {
    return std::equal(pixels.begin() + ptrdiff_t(a * bytes), pixels.begin() + ptrdiff_t((a + 1) * bytes),
                      pixels.begin() + ptrdiff_t(b * bytes));
  };
  for (size_t i = 0; i < n;) {
    size_t run = 1;
    while (i + run < n && run < 128 && same(i, i + run)) ++run;
    if (run > 1) {
      out.push_back(uint8_t(0x80 | (run - 1)));
      out.insert(out.end(), pixels.begin() + ptrdiff_t(i * bytes), pixels.begin() + ptrdiff_t((i + 1) * bytes));
      i += run;
      continue;
    }
    size_t raw = 1;
    while (i + raw < n && raw < 128 && !(i + raw + 1 < n && same(i + raw, i + raw + 1))) ++raw;
    out.push_back(uint8_t(raw - 1));
    out.insert(out.end(), pixels.begin() + ptrdiff_t(i * bytes), pixels.begin() + ptrdiff_t((i + raw) * bytes));
    i += raw;
  }
}

inline Bytes BuildTga(const Tga &t, const Picture &p) {
  Bytes out;
  out.push_back(uint8_t(t.id.size()));
  out.push_back(t.map.empty() ? 0 : 1);
  out.push_back(uint8_t(t.type));
  Le(out, t.map_first, 2), Le(out, t.map_length, 2), out.push_back(uint8_t(t.map_bits));
  Le(out, 0, 2), Le(out, 0, 2), Le(out, p.width, 2), Le(out, p.height, 2);
  out.push_back(uint8_t(t.depth));
  out.push_back(uint8_t(t.alpha_bits | (t.right_to_left ? 0x10 : 0) | (t.top_down ? 0x20 : 0)));
  out.insert(out.end(), t.id.begin(), t.id.end());
  out.insert(out.end(), t.map.begin(), t.map.end());
  const uint32_t bytes = (t.depth + 7) / 8;
  Bytes pixels;
  for (uint32_t r = 0; r < p.height; ++r) {
    const uint32_t y = t.top_down ? r : p.height - 1 - r;
    for (uint32_t i = 0; i < p.width; ++i) Le(pixels, p.At(t.right_to_left ? p.width - 1 - i : i, y), int(bytes));
  }
  if (t.type >= 9) TgaPackets(pixels, bytes, out);
  else out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

}  // namespace kyrtest::golden
