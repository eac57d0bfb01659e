// Golden-byte builders for the media readers' tests, fuzz seeds and
// benchmarks: FLIC chunks, RLA images and raw frame files, written here
// byte by byte and independently of the readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kyrtest {

using MediaBytes = std::vector<uint8_t>;

inline void PutLE16(MediaBytes &b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void PutLE32(MediaBytes &b, uint32_t v) { PutLE16(b, v), PutLE16(b, v >> 16); }
inline void PutBE16(MediaBytes &b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
inline void PutBE32(MediaBytes &b, uint32_t v) { PutBE16(b, v >> 16), PutBE16(b, v); }
inline void Append(MediaBytes &b, const MediaBytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// --- FLIC ---

struct FlicFields {
  uint32_t magic = 0xAF12;
  uint32_t frames = 1;
  uint32_t width = 4;
  uint32_t height = 2;
  uint32_t speed = 66;
  int32_t precise = 0;
  uint32_t frame1 = 128;
};

inline MediaBytes FlicHeader(const FlicFields &f, uint32_t file_size) {
  MediaBytes h;
  PutLE32(h, file_size);
  PutLE16(h, f.magic);
  PutLE16(h, f.frames);
  PutLE16(h, f.width);
  PutLE16(h, f.height);
  PutLE16(h, 8);
  PutLE16(h, 3);
  PutLE32(h, f.speed);
  h.resize(26);
  PutLE32(h, static_cast<uint32_t>(f.precise));
  h.resize(80);
  PutLE32(h, f.frame1);
  h.resize(128);
  return h;
}

// A sub-chunk: u32 size with its 6-byte header, u16 type, data.
inline MediaBytes FlicChunk(uint32_t type, const MediaBytes &data) {
  MediaBytes c;
  PutLE32(c, static_cast<uint32_t>(data.size() + 6));
  PutLE16(c, type);
  Append(c, data);
  return c;
}

// A frame chunk: u32 size, type, u16 sub-chunk count, 8 zero bytes, sub-chunks.
inline MediaBytes FlicFrame(const std::vector<MediaBytes> &chunks, uint32_t type = 0xF1FA) {
  MediaBytes body;
  for (const auto &c : chunks) Append(body, c);
  MediaBytes f;
  PutLE32(f, static_cast<uint32_t>(body.size() + 16));
  PutLE16(f, type);
  PutLE16(f, static_cast<uint32_t>(chunks.size()));
  f.resize(16);
  Append(f, body);
  return f;
}

inline MediaBytes FlicFile(const FlicFields &fields, const std::vector<MediaBytes> &frames) {
  MediaBytes body;
  for (const auto &f : frames) Append(body, f);
  MediaBytes file = FlicHeader(fields, static_cast<uint32_t>(128 + body.size()));
  Append(file, body);
  return file;
}

// A palette chunk's data from (skip, colours as r, g, b bytes) packets.
inline MediaBytes FlicPaletteData(const std::vector<std::pair<uint32_t, MediaBytes>> &packets) {
  MediaBytes d;
  PutLE16(d, static_cast<uint32_t>(packets.size()));
  for (const auto &[skip, colours] : packets) {
    d.push_back(static_cast<uint8_t>(skip));
    d.push_back(static_cast<uint8_t>(colours.size() / 3));
    Append(d, colours);
  }
  return d;
}

// --- RLA ---

// One byte plane as the format codes it: a big-endian byte count, then
// runs of 3 or more as repeats and the rest as literals.
inline MediaBytes RlaPlane(const MediaBytes &values) {
  MediaBytes packets;
  for (size_t i = 0; i < values.size();) {
    size_t run = 1;
    while (i + run < values.size() && run < 128 && values[i + run] == values[i]) ++run;
    if (run >= 3) {
      packets.push_back(static_cast<uint8_t>(run - 1));
      packets.push_back(values[i]);
      i += run;
      continue;
    }
    size_t n = 0;
    while (i + n < values.size() && n < 128 &&
           !(i + n + 2 < values.size() && values[i + n] == values[i + n + 1] && values[i + n] == values[i + n + 2]))
      ++n;
    packets.push_back(static_cast<uint8_t>(-static_cast<int>(n)));
    packets.insert(packets.end(), values.begin() + i, values.begin() + i + n);
    i += n;
  }
  MediaBytes plane;
  PutBE16(plane, static_cast<uint32_t>(packets.size()));
  Append(plane, packets);
  return plane;
}

// The byte planes of 32-bit values, most significant first.
inline std::vector<MediaBytes> RlaWordPlanes(const std::vector<uint32_t> &values) {
  std::vector<MediaBytes> planes(4);
  for (uint32_t v : values)
    for (int k = 0; k < 4; ++k) planes[k].push_back(static_cast<uint8_t>(v >> (24 - 8 * k)));
  return planes;
}
inline uint32_t FloatBits(float f) {
  uint32_t bits;
  static_assert(sizeof bits == sizeof f);
  __builtin_memcpy(&bits, &f, 4);
  return bits;
}

struct RlaFields {
  int32_t left = 0, right = 0, bottom = 0, top = 0;
  int32_t colour_channels = 3, matte_channels = 1, revision = -2, colour_bits = 8, matte_bits = 8;
  std::string program;
};

// lines: the stored scan lines, each its byte planes in order (already
// coded with RlaPlane or hand-made).
inline MediaBytes RlaFile(const RlaFields &f, const std::vector<std::vector<MediaBytes>> &lines) {
  MediaBytes h(740, 0);
  auto put16 = [&](size_t at, int32_t v) { h[at] = uint8_t(uint32_t(v) >> 8), h[at + 1] = uint8_t(v); };
  put16(8, f.left);
  put16(10, f.right);
  put16(12, f.bottom);
  put16(14, f.top);
  put16(20, f.colour_channels);
  put16(22, f.matte_channels);
  put16(26, f.revision);
  for (size_t i = 0; i < f.program.size() && i < 64; ++i) h[400 + i] = static_cast<uint8_t>(f.program[i]);
  put16(658, f.colour_bits);
  put16(662, f.matte_bits);
  MediaBytes table, data;
  const uint32_t data_start = static_cast<uint32_t>(740 + 4 * lines.size());
  for (const auto &line : lines) {
    PutBE32(table, data_start + static_cast<uint32_t>(data.size()));
    for (const auto &plane : line) Append(data, plane);
  }
  Append(h, table);
  Append(h, data);
  return h;
}

// --- Raw frame files ---

inline MediaBytes RawHeader(uint32_t frames, uint32_t width, uint32_t height, int32_t duration) {
  MediaBytes b{'R', 'A', 'W', 'B'};
  PutLE32(b, frames);
  PutLE32(b, width);
  PutLE32(b, height);
  PutLE32(b, static_cast<uint32_t>(duration));
  return b;
}
inline void RawPalette(MediaBytes &b, const MediaBytes &palette) {
  PutLE32(b, 0);
  Append(b, palette);
}
inline void RawPixels(MediaBytes &b, const MediaBytes &pixels) {
  PutLE32(b, 1);
  Append(b, pixels);
}

}  // namespace kyrtest
