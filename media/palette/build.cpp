// Building one palette range from a histogram.
#include "media/palette/palette.h"

#include <algorithm>

namespace kyr {

// Clips the range, zeroes the reserved entries' cells, then reduces and matches into the free
// entries between. The caller's histogram is changed in place.
uint32_t GFileBuildPalette(uint32_t *histogram, uint8_t *palette, uint32_t first, uint32_t count,
                           uint32_t reserved_low, uint32_t reserved_high, const uint32_t *usage,
                           MessageCallback callback) {
  if (first >= 256) return 0;
  // Cuts the range off at entry 255: first 250 with count 20 leaves 6.
  count = std::min(count, 256 - first);
  reserved_low = std::min(reserved_low, count);
  // The low end is served first and the high end gets what remains, so target below can reach 0
  // but not wrap.
  reserved_high = std::min(reserved_high, count - reserved_low);
  // Colours the reserved entries already show need no entry of their own.
  auto clear = [&](uint32_t entry) {
    const uint8_t *c = palette + 3 * entry;
    histogram[ColourCell(c[0], c[1], c[2])] = 0;
  };
  for (uint32_t i = 0; i < reserved_low; ++i) clear(first + i);
  for (uint32_t i = 0; i < reserved_high; ++i) clear(first + count - reserved_high + i);
  first += reserved_low;
  const uint32_t target = count - reserved_low - reserved_high;

  uint32_t colours[256];
  const uint32_t made = ReduceHistogram(histogram, target, colours, callback);
  // Zero means an empty histogram or no free entries; the palette is left as it was.
  if (made == 0) return 0;
  if (callback) callback("Minimizing palette changes...", 1);
  MatchColours(colours, made, palette, first, target, usage);
  return made;
}

}  // namespace kyr
