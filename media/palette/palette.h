// Palettes built from the frames they serve: a histogram of 6-bit colour
// cells is reduced to the wanted number of colours by splitting boxes of
// cells, and the new colours are then matched to palette entries so that
// the entries the previous frame used change as little as possible.
#pragma once

#include "kyrsound.h"

#include <cstdint>
#include <vector>

namespace kyr {

// (red >> 2) << 12 | (green >> 2) << 6 | (blue >> 2).
constexpr uint32_t kHistogramCells = 1u << 18;
constexpr uint32_t ColourCell(uint32_t red, uint32_t green, uint32_t blue) {
  return (red >> 2) << 12 | (green >> 2) << 6 | (blue >> 2);
}

// The 20 colours the desktop keeps: entries 0-9 and 246-255.
extern const uint8_t kSystemColours[20][3];
void WriteSystemColours(uint8_t *palette);

// How many entries of first .. first + count - 1 the system colours hold:
// those in 0-9 (low, at the range's start) and in 246-255 (high, at its end).
void SystemColourEntries(uint32_t first, uint32_t count, uint32_t *low, uint32_t *high);

// A colour histogram: 2^18 cells that saturate at 2^32 - 1 instead of
// wrapping.
class ColourHistogram {
 public:
  ColourHistogram();
  uint32_t *cells() { return cells_.data(); }
  const uint32_t *cells() const { return cells_.data(); }

  void Add(uint32_t cell, uint64_t pixels);
  // One row of width pixels of the given depth: 32 (0xAARRGGBB), 24 (blue,
  // green, red bytes), 16 (15-bit 5-5-5, each channel x 2 in its 6-bit
  // slot), 8 or 4 (two pixels a byte, high nibble first) through palette
  // (768 bytes).
  void AddRow(const uint8_t *row, uint32_t width, uint32_t depth, const uint8_t *palette);

 private:
  std::vector<uint32_t> cells_;
  // Pixels counted so far: while they stay below 2^32 no cell can saturate,
  // and rows are counted without the check.
  uint64_t total_ = 0;
};

// Reduces the histogram to at most count - reserved_low - reserved_high
// colours and places them in the entries first + reserved_low on, matched
// against the entries' present colours weighted by usage (256 counters,
// null for none). The cells of the reserved entries' colours are cleared
// first. Answers the number of colours made; the callback hears the
// reduction's progress (a nonzero low byte of its answer stops it) and
// "Minimizing palette changes...".
uint32_t GFileBuildPalette(uint32_t *histogram, uint8_t *palette, uint32_t first, uint32_t count,
                           uint32_t reserved_low, uint32_t reserved_high, const uint32_t *usage,
                           MessageCallback callback);

// The pieces of GFileBuildPalette, apart for their tests.
// Box colours (0x00RRGGBB) of at most target boxes, in box order, into
// colours; answers how many were made.
uint32_t ReduceHistogram(const uint32_t *histogram, uint32_t target, uint32_t *colours,
                         MessageCallback callback);
// Writes n colours into the target entries first .. first + target - 1
// (n <= target), each to the entry that costs least to change.
void MatchColours(const uint32_t *colours, uint32_t n, uint8_t *palette, uint32_t first,
                  uint32_t target, const uint32_t *usage);
// 100 x the Euclidean distance of two 8-bit colours, rounded.
uint16_t ColourDistance(const uint8_t *a, const uint8_t *b);

}  // namespace kyr
