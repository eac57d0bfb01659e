#include "platform/imaging/dib_rle.h"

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

}  // namespace kyr::imaging
