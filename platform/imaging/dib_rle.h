// Run-length coded DIB pixels (RLE8 and RLE4), as BMP files and AVI frames
// carry them. The codes paint 8-bit rows, one index a byte, counted from the
// bottom row up. Pixels the codes skip (delta, end of line, end of bitmap)
// keep their bytes, so a delta frame decodes over the previous one; pixels
// painted past the right edge or the top row are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kyr::imaging {

struct DibRleTarget {
  uint8_t *bottom_row;  // the first row the codes paint
  ptrdiff_t stride;     // from one row to the one above it
  uint32_t width, height;
};

enum class DibRleEnd {
  kEndOfBitmap,  // the end-of-bitmap code was reached
  kOutOfData,    // the bytes ran out first
};

// bits_per_pixel: 8 (RLE8) or 4 (RLE4).
DibRleEnd DecodeDibRle(const uint8_t *src, size_t size, int bits_per_pixel, const DibRleTarget &target);

// Appends the RLE8 codes of one row (no end-of-line code): repeats of two
// or more as runs, other stretches of three or more as absolute runs.
void EncodeDibRle8Row(const uint8_t *row, uint32_t width, std::vector<uint8_t> &out);

}  // namespace kyr::imaging
