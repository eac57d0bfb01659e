// De-noise: the median of each byte's 3 x 3 neighbourhood.
#include "media/processing/processing.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kyr {
namespace {

inline void Order(uint8_t &a, uint8_t &b) {
  // Both results are taken before either is stored, since a is overwritten first.
  const uint8_t lo = std::min(a, b), hi = std::max(a, b);
  a = lo, b = hi;
}

// The fifth smallest of nine by a fixed network of 19 exchanges: no
// branches, so the loop over a row's bytes vectorises.
inline uint8_t MedianOfNine(uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6,
                            uint8_t p7, uint8_t p8) {
  // These three lines sort each triple p0-p2, p3-p5 and p6-p8 on its own.
  Order(p1, p2), Order(p4, p5), Order(p7, p8);
  Order(p0, p1), Order(p3, p4), Order(p6, p7);
  Order(p1, p2), Order(p4, p5), Order(p7, p8);
  // From here p6 collects the largest of the three minima, p2 the smallest of the three maxima and
  // p4 the median of the middles.
  Order(p0, p3), Order(p5, p8), Order(p4, p7);
  Order(p3, p6), Order(p1, p4), Order(p2, p5);
  // After p4's last exchange with p7, the median of p6, p4 and p2 is the median of all nine.
  Order(p4, p7), Order(p4, p2), Order(p6, p4);
  Order(p4, p2);
  return p4;
}

}  // namespace

// out must not overlap the frame: row y - 1 is read again after its output was written.
void Denoise(const FrameView &frame, const Frame32 &out) {
  const uint32_t width = frame.width, height = frame.height;
  // Three fetched rows are in use at once, so each needs its own third.
  std::vector<uint32_t> scratch(3 * size_t{width});
  if (height < 3) {
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(out.Row(y), FetchRow(frame, y, scratch.data()), 4 * size_t{width});
    return;
  }
  std::memcpy(out.Row(0), FetchRow(frame, 0, scratch.data()), 4 * size_t{width});
  std::memcpy(out.Row(height - 1), FetchRow(frame, height - 1, scratch.data()), 4 * size_t{width});
  for (uint32_t y = 1; y + 1 < height; ++y) {
    const auto *a = reinterpret_cast<const uint8_t *>(FetchRow(frame, y - 1, scratch.data()));
    const auto *b = reinterpret_cast<const uint8_t *>(FetchRow(frame, y, scratch.data() + width));
    const auto *c = reinterpret_cast<const uint8_t *>(FetchRow(frame, y + 1, scratch.data() + 2 * size_t{width}));
    auto *to = reinterpret_cast<uint8_t *>(out.Row(y));
    // The edge pixels lack a neighbour column and are copied; at width 1 both copies hit the same
    // pixel.
    std::memcpy(to, b, 4);
    std::memcpy(to + 4 * (size_t{width} - 1), b + 4 * (size_t{width} - 1), 4);
    // A step of 4 bytes reaches the same channel of the next pixel. Width 5 filters bytes 4 to 15,
    // pixels 1 to 3.
    for (size_t i = 4; i + 4 < 4 * size_t{width}; ++i)
      to[i] = MedianOfNine(a[i - 4], a[i], a[i + 4], b[i - 4], b[i], b[i + 4], c[i - 4], c[i], c[i + 4]);
  }
}

}  // namespace kyr
