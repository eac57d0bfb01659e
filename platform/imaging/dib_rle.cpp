#include "platform/imaging/dib_rle.h"

#include <vector>

namespace kyr::imaging {

DibRleEnd DecodeDibRle(const uint8_t *src, size_t size, int bits_per_pixel, const DibRleTarget &target) {
  const bool four = bits_per_pixel == 4;
  uint64_t x = 0, y = 0;
  size_t at = 0;
  auto paint = [&](uint32_t index) {
    if (x < target.width && y < target.height) target.bottom_row[ptrdiff_t(y) * target.stride + ptrdiff_t(x)] = uint8_t(index);
    ++x;
  };
  while (size - at >= 2) {
    const uint32_t count = src[at], value = src[at + 1];
    at += 2;
    if (count > 0) {
      for (uint32_t i = 0; i < count; ++i) paint(four ? (i & 1 ? value & 15 : value >> 4) : value);
    } else if (value == 0) {
      x = 0, ++y;
    } else if (value == 1) {
      return DibRleEnd::kEndOfBitmap;
    } else if (value == 2) {
      if (size - at < 2) break;
      x += src[at], y += src[at + 1];
      at += 2;
    } else {
      // Absolute run of `value` pixels, padded to a 16-bit boundary.
      const size_t bytes = four ? (value + 1) / 2 : value;
      if (size - at < bytes) break;
      for (uint32_t i = 0; i < value; ++i) paint(four ? (i & 1 ? src[at + i / 2] & 15 : src[at + i / 2] >> 4) : src[at + i]);
      at += bytes + (bytes & 1);
      if (at > size) at = size;
    }
  }
  return DibRleEnd::kOutOfData;
}

// RLE8 codes of one row: repeats of two or more as runs, other stretches of
// three or more as absolute runs.
void EncodeDibRle8Row(const uint8_t *row, uint32_t width, std::vector<uint8_t> &out) {
  uint32_t x = 0;
  while (x < width) {
    uint32_t run = 1;
    while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(run)), out.push_back(row[x]);
      x += run;
      continue;
    }
    uint32_t n = 1;  // literal stretch up to the next repeat
    while (x + n < width && n < 255 && !(x + n + 1 < width && row[x + n] == row[x + n + 1])) ++n;
    if (n < 3) {
      for (uint32_t i = 0; i < n; ++i) out.push_back(1), out.push_back(row[x + i]);
    } else {
      out.push_back(0), out.push_back(uint8_t(n));
      out.insert(out.end(), row + x, row + x + n);
      if (n & 1) out.push_back(0);
    }
    x += n;
  }
}

}  // namespace kyr::imaging
