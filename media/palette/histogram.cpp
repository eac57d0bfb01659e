// The colour histogram's rows and the system colours.
#include "media/palette/palette.h"

#include <algorithm>
#include <cstring>

namespace kyr {

const uint8_t kSystemColours[20][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};

void WriteSystemColours(uint8_t *palette) {
  // 30 bytes are ten colours of three bytes; the table's second ten go to entry 246 on.
  std::memcpy(palette, kSystemColours, 30);
  std::memcpy(palette + 246 * 3, kSystemColours[10], 30);
}

void SystemColourEntries(uint32_t first, uint32_t count, uint32_t *low, uint32_t *high) {
  // With first 5 and count 245, end is 250: low becomes 10 - 5 = 5 and high 250 - 246 = 4.
  const uint32_t end = first + count;
  *low = first < 10 ? std::min(end, 10u) - first : 0;
  *high = end > 246 ? end - std::max(first, 246u) : 0;
}

ColourHistogram::ColourHistogram() : cells_(kHistogramCells, 0) {}

void ColourHistogram::Add(uint32_t cell, uint64_t pixels) {
  const uint64_t sum = cells_[cell] + pixels;
  cells_[cell] = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
  // Grows by the full amount even when the cell was capped, so it stays an upper bound for
  // AddRow's choice of counter.
  total_ += pixels;
}

namespace {

struct Plain {
  static void Count(uint32_t *cells, uint32_t cell) { ++cells[cell]; }
};
struct Saturating {
  static void Count(uint32_t *cells, uint32_t cell) {
    const uint32_t v = cells[cell];
    // Adds 0 once the cell is at its maximum, which holds it there without a branch.
    cells[cell] = v + (v != UINT32_MAX);
  }
};

template <typename Counter>
void CountRow(uint32_t *cells, const uint8_t *row, uint32_t width, uint32_t depth, const uint8_t *palette) {
  switch (depth) {
    case 32:
      for (uint32_t x = 0; x < width; ++x) {
        uint32_t p;
        std::memcpy(&p, row + 4 * x, 4);
        // Each shift drops a channel's low two bits and closes the gap to its neighbour: red's
        // bits 18-23 land in 12-17, green's 10-15 in 6-11, blue's 2-7 in 0-5. Alpha is masked
        // away.
        Counter::Count(cells, (p >> 6 & 0x3F000) | (p >> 4 & 0xFC0) | (p >> 2 & 0x3F));
      }
      return;
    case 24:
      for (uint32_t x = 0; x < width; ++x, row += 3) Counter::Count(cells, ColourCell(row[2], row[1], row[0]));
      return;
    case 16:
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t p = row[2 * x] | row[2 * x + 1] << 8;
        // Five bits moved up by one fill a six-bit slot, so a full channel of 31 counts as 62.
        Counter::Count(cells, (p >> 10 & 31) << 13 | (p >> 5 & 31) << 7 | (p & 31) << 1);
      }
      return;
    default: {
      // Converting the palette once per row leaves a single lookup per pixel. All 256 entries are
      // read, even at depth 4.
      uint32_t of_index[256];
      for (uint32_t i = 0; i < 256; ++i)
        of_index[i] = ColourCell(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]);
      if (depth == 4) {
        for (uint32_t x = 0; x < width; ++x) Counter::Count(cells, of_index[x & 1 ? row[x / 2] & 15 : row[x / 2] >> 4]);
      } else {
        for (uint32_t x = 0; x < width; ++x) Counter::Count(cells, of_index[row[x]]);
      }
    }
  }
}

}  // namespace

void ColourHistogram::AddRow(const uint8_t *row, uint32_t width, uint32_t depth, const uint8_t *palette) {
  // No cell can exceed total_, so if the total still fits after this row, no increment can wrap.
  // This relies on changes made through cells() not raising a count.
  if (total_ + width <= UINT32_MAX)
    CountRow<Plain>(cells_.data(), row, width, depth, palette);
  else
    CountRow<Saturating>(cells_.data(), row, width, depth, palette);
  total_ += width;
}

}  // namespace kyr
