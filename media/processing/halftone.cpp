// The halftone pre-pass: pixels in areas of gentle change are rounded to
// steps of 16 through an ordered dither, so that a palette built afterwards
// shows smooth gradients as fine patterns instead of bands.
#include "media/processing/processing.h"

#include <algorithm>
#include <vector>

namespace kyr {

const uint8_t kHalftoneTable[64] = {
    0, 11, 3, 14, 1,  12, 3, 15, 8, 4, 11, 7, 8,  5, 11, 7, 2,  13, 1, 12, 2,  14, 2, 13, 9,  6, 8, 5, 10, 6, 9, 5,
    0, 12, 3, 15, 0,  12, 3, 14, 8, 4, 11, 7, 8,  4, 11, 7, 2,  14, 1, 13, 2,  14, 1, 13, 10, 6, 9, 5, 10, 6, 9, 5};

bool HalftoneApplies(uint8_t halftone, bool true_colour, uint32_t depth, uint32_t frames) {
  return (!true_colour && halftone == 0 && depth > 8 && frames >= 10) || halftone == 1;
}

namespace {

inline void Store(uint8_t *to, uint32_t p) {
  to[0] = static_cast<uint8_t>(p), to[1] = static_cast<uint8_t>(p >> 8), to[2] = static_cast<uint8_t>(p >> 16);
}

inline uint32_t Dither(uint32_t c, uint32_t threshold) {
  return std::min<uint32_t>(255, ((c >> 4) + (threshold < (c & 15) ? 1 : 0)) * 16);
}

}  // namespace

void Halftone(const FrameView &window, uint8_t *out) {
  const uint32_t width = window.width, height = window.height;
  const size_t pitch = 3 * size_t{width}, row_bytes = 4 * size_t{width};
  std::vector<uint32_t> scratch(3 * size_t{width});
  // Per byte of a row of pixels, the least and greatest of the three rows.
  std::vector<uint8_t> lo(row_bytes), hi(row_bytes);
  auto copy_row = [&](uint32_t y) {
    const uint32_t *row = FetchRow(window, y, scratch.data());
    for (uint32_t x = 0; x < width; ++x) Store(out + y * pitch + 3 * x, row[x]);
  };
  copy_row(0);
  if (height > 1) copy_row(height - 1);
  uint8_t index = 56;
  for (uint32_t y = 1; y + 1 < height; ++y) {
    const uint32_t *above = FetchRow(window, y - 1, scratch.data());
    const uint32_t *row = FetchRow(window, y, scratch.data() + width);
    const uint32_t *below = FetchRow(window, y + 1, scratch.data() + 2 * size_t{width});
    const auto *a = reinterpret_cast<const uint8_t *>(above), *b = reinterpret_cast<const uint8_t *>(row),
               *c = reinterpret_cast<const uint8_t *>(below);
    for (size_t i = 0; i < row_bytes; ++i) {
      lo[i] = std::min({a[i], b[i], c[i]});
      hi[i] = std::max({a[i], b[i], c[i]});
    }
    uint8_t *to = out + y * pitch;
    index = static_cast<uint8_t>((index & 0x38) | ((index - 1) & 7));
    Store(to, row[0]);
    Store(to + 3 * (width - 1), row[width - 1]);
    for (uint32_t x = 1; x + 1 < width; ++x) {
      index = static_cast<uint8_t>(((index - 8) & 0x38) | (index & 7));
      // Blue, green and red bytes of the three columns.
      uint32_t spread = 0, brightest = 0;
      for (size_t k = 4 * size_t{x} - 4; k < 4 * size_t{x} - 1; ++k) {
        const uint32_t h = std::max({hi[k], hi[k + 4], hi[k + 8]});
        spread += h - std::min({lo[k], lo[k + 4], lo[k + 8]});
        brightest = std::max(brightest, h);
      }
      const uint32_t p = row[x];
      if (brightest >= 32 && spread > 4 && spread < 16) {
        const uint32_t threshold = kHalftoneTable[index];
        Store(to + 3 * x, Dither(p >> 16 & 255, threshold) << 16 | Dither(p >> 8 & 255, threshold) << 8 |
                              Dither(p & 255, threshold));
      } else {
        Store(to + 3 * x, p);
      }
    }
  }
}

}  // namespace kyr
