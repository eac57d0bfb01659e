// The FLIC sub-chunk packet formats: decoders that stay inside the data and
// the picture whatever the bytes say, and the encoders that write them.
#include "media/byteorder.h"
#include "media/flic/flic.h"

#include <algorithm>
#include <cstring>

namespace kyr::flic {

using media::LoadLE16;
using media::StoreLE16;

namespace {

// A cursor over a sub-chunk's data that never passes its end.
struct Source {
  const uint8_t *p;
  const uint8_t *end;
  // Compares with the bytes left instead of forming p + n, which could point past the data. U8 and
  // U16 do not check for themselves, so callers ask Has first.
  bool Has(uint64_t n) const { return static_cast<uint64_t>(end - p) >= n; }
  uint32_t U8() { return *p++; }
  uint32_t U16() {
    const uint32_t v = LoadLE16(p);
    p += 2;
    return v;
  }
};

// Row writes clipped to the picture's width.
inline void CopyClipped(uint8_t *row, uint64_t x, uint32_t width, const uint8_t *src, uint64_t n) {
  // The test on x also protects width - x, which would wrap round for a start beyond the row.
  if (x < width) std::memcpy(row + x, src, std::min<uint64_t>(n, width - x));
}
inline void FillClipped(uint8_t *row, uint64_t x, uint32_t width, uint8_t value, uint64_t n) {
  if (x < width) std::memset(row + x, value, std::min<uint64_t>(n, width - x));
}
inline void FillWordsClipped(uint8_t *row, uint64_t x, uint32_t width, uint8_t lo, uint8_t hi, uint64_t n) {
  // A word cut by the row's edge keeps its low byte: with width 5, x 2 and two words, bytes 2 and
  // 3 get a pair and byte 4 gets lo alone.
  const uint64_t end = std::min<uint64_t>(x + 2 * n, width);
  for (; x + 1 < end; x += 2) row[x] = lo, row[x + 1] = hi;
  if (x < end) row[x] = lo;
}

}  // namespace

// Each packet holds a count of colours to skip, a count to set and that many RGB triples. The
// colour index runs on from packet to packet. Data that ends early leaves the colours set so far.
void FlicColorChunk(const uint8_t *data, uint32_t size, uint8_t *palette, bool six_bit) {
  Source s{data, data + size};
  if (!s.Has(2)) return;
  uint32_t packets = s.U16();
  if (packets == 0 || packets > 32768) return;
  uint32_t colour = 0;
  for (; packets; --packets) {
    if (!s.Has(2)) return;
    colour += s.U8();
    uint32_t count = s.U8();
    // A byte cannot hold 256, so 0 stands for a whole palette.
    if (count == 0) count = 256;
    for (; count; --count, ++colour, s.p += 3) {
      if (!s.Has(3)) return;
      // Triples beyond colour 255 are still stepped over, which keeps the next packet aligned.
      if (colour >= 256) continue;
      for (int c = 0; c < 3; ++c) {
        // Widens 6 bits to 8 by repeating the top bits at the bottom: 63 gives 252 + 3 = 255, and
        // 32 gives 128 + 2 = 130.
        const uint32_t v = six_bit ? (s.p[c] & 63u) * 4 + (s.p[c] & 63u) / 16 : s.p[c];
        palette[colour * 3 + c] = static_cast<uint8_t>(v);
      }
    }
  }
}

void FlicDeltaSS2(const uint8_t *data, uint32_t size, uint8_t *buffer, uint32_t pitch, uint32_t width,
                  uint32_t height) {
  Source s{data, data + size};
  // A zero width must stop here, because the last-pixel write below uses width - 1.
  if (!s.Has(2) || width == 0) return;
  uint32_t lines = s.U16();
  uint64_t y = 0;
  while (lines) {
    if (!s.Has(2)) return;
    uint32_t word = s.U16();
    // Both top bits set mean a row skip: 0xFFFE moves down 2 rows. Skips do not use up the line
    // count, which covers coded rows only.
    if ((word & 0xC000) == 0xC000) {
      y += 0x10000 - word;  // minus the word as a signed 16-bit value
      continue;
    }
    if (y >= height) return;
    uint8_t *row = buffer + y * pitch;
    // Only the top bit set: the low byte is the row's last pixel, and the packet count follows in
    // a word of its own.
    if (word & 0x8000) {
      row[width - 1] = static_cast<uint8_t>(word);
      if (!s.Has(2)) return;
      word = s.U16();
    }
    uint64_t x = 0;
    for (uint32_t packets = word; packets; --packets) {
      if (!s.Has(2)) return;
      x += s.U8();
      // The count is signed and in words. 3 copies 6 bytes from the data, while 0xFD is -3 and
      // repeats the next word three times.
      const int32_t count = static_cast<int8_t>(s.U8());
      if (count >= 0) {
        const uint64_t bytes = 2ull * count;
        if (!s.Has(bytes)) return;
        CopyClipped(row, x, width, s.p, bytes);
        s.p += bytes;
        x += bytes;
      } else {
        if (!s.Has(2)) return;
        FillWordsClipped(row, x, width, s.p[0], s.p[1], -count);
        s.p += 2;
        // x advances by the full length even if the write was clipped, so later packets land where
        // the data puts them.
        x += 2ull * -count;
      }
    }
    ++y;
    --lines;
  }
}

void FlicDeltaLC(const uint8_t *data, uint32_t size, uint8_t *buffer, uint32_t pitch, uint32_t width,
                 uint32_t height) {
  Source s{data, data + size};
  if (!s.Has(4)) return;
  uint64_t y = s.U16();
  uint32_t lines = s.U16();
  if (lines == 0 || lines > 32768) return;
  for (; lines; --lines, ++y) {
    // Every line uses up a row here, even one with no packets; that is how unchanged rows inside
    // the span are passed.
    if (y >= height || !s.Has(1)) return;
    uint8_t *row = buffer + y * pitch;
    uint64_t x = 0;
    for (uint32_t packets = s.U8(); packets; --packets) {
      if (!s.Has(2)) return;
      x += s.U8();
      // Counts are in bytes: positive copies that many, negative repeats one byte.
      const int32_t count = static_cast<int8_t>(s.U8());
      if (count >= 0) {
        if (!s.Has(count)) return;
        CopyClipped(row, x, width, s.p, count);
        s.p += count;
        x += count;
      } else {
        if (!s.Has(1)) return;
        FillClipped(row, x, width, s.U8(), -count);
        x += -count;
      }
    }
  }
}

void FlicByteRun(const uint8_t *data, uint32_t size, uint8_t *buffer, uint32_t pitch, uint32_t width,
                 uint32_t height) {
  Source s{data, data + size};
  for (uint32_t y = 0; y < height; ++y) {
    if (!s.Has(1)) return;
    s.p++;  // the packet count: rows end by width
    uint8_t *row = buffer + uint64_t{y} * pitch;
    for (uint64_t x = 0; x < width;) {
      if (!s.Has(2)) return;
      const int32_t count = static_cast<int8_t>(s.U8());
      // The signs are the reverse of the delta formats: negative copies bytes, positive repeats
      // one. A zero count draws nothing but still uses two bytes, so the loop ends with the data
      // at the latest.
      if (count < 0) {
        if (!s.Has(-count)) return;
        CopyClipped(row, x, width, s.p, -count);
        s.p += -count;
        x += -count;
      } else {
        FillClipped(row, x, width, s.U8(), count);
        x += count;
      }
    }
  }
}

// --- Encoders ---

namespace {

// The encoders' output: every write first checks that the data stays
// below the limit.
struct Sink {
  uint8_t *out;
  uint32_t limit;
  uint32_t pos = 0;
  // Reaching the limit exactly already counts as full, which gives the encoders their "limit bytes
  // or more" failure.
  bool Room(uint64_t n) const { return pos + n < limit; }
  void U8(uint32_t v) { out[pos++] = static_cast<uint8_t>(v); }
  void U16(uint32_t v) {
    StoreLE16(out + pos, v);
    pos += 2;
  }
  void Bytes(const uint8_t *src, uint32_t n) {
    std::memcpy(out + pos, src, n);
    pos += n;
  }
};

// True when the bytes from x on, up to 4 of them inside the row, are the
// same in both frames.
inline bool Agree4(const uint8_t *previous, const uint8_t *frame, uint32_t x, uint32_t width) {
  const uint32_t end = std::min(x + 4, width);
  for (; x < end; ++x)
    if (frame[x] != previous[x]) return false;
  return true;
}

// Index behind the last byte of the row that differs; 0 when none does.
inline uint32_t ChangedEnd(const uint8_t *previous, const uint8_t *frame, uint32_t width) {
  // Scans from the right, 8 bytes at a time and then singly. The encoders stop at this end, so an
  // unchanged row tail costs nothing.
  uint32_t end = width;
  while (end >= 8 && std::memcmp(previous + end - 8, frame + end - 8, 8) == 0) end -= 8;
  while (end > 0 && previous[end - 1] == frame[end - 1]) --end;
  return end;
}

inline uint32_t Word(const uint8_t *p) { return LoadLE16(p); }

}  // namespace

uint32_t OFlicEncodeLC(const uint8_t *previous, const uint8_t *frame, uint32_t width, uint32_t height, uint8_t *out,
                       uint32_t limit) {
  auto row_equal = [&](uint32_t y) {
    return std::memcmp(previous + uint64_t{y} * width, frame + uint64_t{y} * width, width) == 0;
  };
  // Equal rows at the top and bottom are left out. With two identical frames first reaches height,
  // and the result is just the 4-byte header with zero lines.
  uint32_t first = 0, last = height;
  while (first < height && row_equal(first)) ++first;
  while (last > first && row_equal(last - 1)) --last;
  if (first > 0xFFFF || last - first > 32768) return 0;
  Sink sink{out, limit};
  if (!sink.Room(4)) return 0;
  sink.U16(first);
  sink.U16(last - first);
  for (uint32_t y = first; y < last; ++y) {
    const uint8_t *p = previous + uint64_t{y} * width, *c = frame + uint64_t{y} * width;
    if (!sink.Room(1)) return 0;
    // The packet count is known only after the row is coded, so its byte is reserved now and
    // filled in below.
    const uint32_t count_at = sink.pos;
    sink.U8(0);
    uint32_t packets = 0;
    const uint32_t end = ChangedEnd(p, c, width);
    for (uint32_t x = 0; x < end;) {
      // Needs no test against end, since the byte before end differs and stops the skip. After 255
      // equal bytes the packet must still carry at least one byte, changed or not.
      uint32_t skip = 0;
      while (skip < 255 && c[x] == p[x]) ++skip, ++x;
      uint32_t n = 1;
      // Four equal bytes start a fill packet. It stops early where the frames agree again for four
      // bytes, leaving those to the next skip.
      if (x + 3 < width && c[x] == c[x + 1] && c[x] == c[x + 2] && c[x] == c[x + 3]) {
        while (n < 127 && x + n < width && c[x + n] == c[x] && !Agree4(p, c, x + n, width)) ++n;
        if (!sink.Room(3)) return 0;
        sink.U8(skip);
        // Stores -n as a byte: a fill of 5 is written as 251, which the decoder reads as -5.
        sink.U8(0x100 - n);
        sink.U8(c[x]);
      } else {
        // A literal run ends where four bytes agree with the previous frame or four equal ones
        // could start a fill.
        while (n < 127 && x + n < width && !Agree4(p, c, x + n, width) &&
               !(width - (x + n) > 3 && c[x + n] == c[x + n + 1] && c[x + n] == c[x + n + 2] &&
                 c[x + n] == c[x + n + 3]))
          ++n;
        if (!sink.Room(2 + n)) return 0;
        sink.U8(skip);
        sink.U8(n);
        sink.Bytes(c + x, n);
      }
      x += n;
      if (++packets > 255) return 0;
    }
    out[count_at] = static_cast<uint8_t>(packets);
  }
  return sink.pos;
}

uint32_t OFlicEncodeSS2(const uint8_t *previous, const uint8_t *frame, uint32_t width, uint32_t height, uint8_t *out,
                        uint32_t limit) {
  // Packets work in whole words, so an odd width is refused and the caller gets 0.
  if (width & 1) return 0;
  Sink sink{out, limit};
  if (!sink.Room(2)) return 0;
  sink.U16(0);
  uint32_t lines = 0, unchanged = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *p = previous + uint64_t{y} * width, *c = frame + uint64_t{y} * width;
    const uint32_t end = ChangedEnd(p, c, width);
    if (end == 0) {
      ++unchanged;
      continue;
    }
    // Skips are written only once a changed row follows, so unchanged rows at the bottom cost
    // nothing. One word skips at most 16384 rows, as 0xC000 is the lowest value with both top bits
    // set: 20000 rows become 0xC000 and 0xF1E0.
    for (; unchanged; unchanged -= std::min(unchanged, 16384u)) {
      if (!sink.Room(2)) return 0;
      sink.U16(0x10000 - std::min(unchanged, 16384u));
    }
    if (!sink.Room(2)) return 0;
    const uint32_t count_at = sink.pos;
    sink.U16(0);
    uint32_t packets = 0;
    for (uint32_t x = 0; x < end;) {
      // Stops at 254 because skips here go in steps of two and must fit a byte.
      uint32_t skip = 0;
      while (skip < 254 && Word(c + x) == Word(p + x)) skip += 2, x += 2;
      uint32_t n = 1;
      const uint32_t w = Word(c + x);
      // A lone last word may go out as a fill, since that takes 4 bytes just as a literal word
      // would.
      if (x + 2 >= width || Word(c + x + 2) == w) {
        while (n < 127 && x + 2 * n < width && Word(c + x + 2 * n) == w) ++n;
        if (!sink.Room(4)) return 0;
        sink.U8(skip);
        sink.U8(0x100 - n);
        sink.U16(w);
      } else {
        for (; n < 127 && x + 2 * n < width; ++n) {
          const uint32_t at = x + 2 * n;
          if (Agree4(p, c, at, width)) break;
          // Three equal words ahead end the literal so that a fill can take them.
          if (width - at > 4 && Word(c + at) == Word(c + at + 2) && Word(c + at) == Word(c + at + 4)) break;
        }
        if (!sink.Room(2 + 2 * n)) return 0;
        sink.U8(skip);
        sink.U8(n);
        sink.Bytes(c + x, 2 * n);
      }
      x += 2 * n;
      ++packets;
    }
    StoreLE16(out + count_at, packets);
    ++lines;
  }
  if (lines > 0xFFFF) return 0;
  // The line count leaves out skipped rows, matching how FlicDeltaSS2 counts down.
  StoreLE16(out, lines);
  return sink.pos;
}

// Codes the whole picture without a previous frame. The row 5 5 5 9 8 becomes 0, then 3 5 for the
// run, then 0xFE 9 8 for the two literal bytes.
uint32_t OFlicEncodeRun(const uint8_t *frame, uint32_t width, uint32_t height, uint8_t *out, uint32_t limit) {
  Sink sink{out, limit};
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *c = frame + uint64_t{y} * width;
    if (!sink.Room(1)) return 0;
    // The packet count stays 0, which FlicByteRun accepts because it steps over this byte and ends
    // rows by width.
    sink.U8(0);
    for (uint32_t x = 0; x < width;) {
      uint32_t n;
      if (x + 1 < width && c[x] == c[x + 1]) {
        for (n = 2; n < 127 && x + n < width && c[x + n] == c[x];) ++n;
        if (!sink.Room(2)) return 0;
        sink.U8(n);
        sink.U8(c[x]);
      } else {
        // The literal stops before the next equal pair, so that pair can start a run.
        for (n = 1; n < 127 && x + n < width && !(x + n + 1 < width && c[x + n] == c[x + n + 1]);) ++n;
        if (!sink.Room(1 + n)) return 0;
        sink.U8(0x100 - n);
        sink.Bytes(c + x, n);
      }
      x += n;
    }
  }
  return sink.pos;
}

}  // namespace kyr::flic
