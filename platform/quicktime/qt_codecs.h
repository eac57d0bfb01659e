// Decoding one video sample of the codings we read ('raw ', '2vuy', 'jpeg',
// 'mjpa', 'png ') into 32-bit blue, green, red, alpha pixels.
#pragma once

#include "platform/quicktime/qt_movie.h"

#include <cstdint>
#include <vector>

namespace kyr::qt {

struct BgraImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width x 4 bytes a row, top row first
};

bool CodingSupported(uint32_t format);

// Decodes a sample; the picture's size is the description's, or the
// coding's own for JPEG and PNG. False on damage.
bool DecodeSample(const SampleDescription &d, const uint8_t *data, uint64_t size, BgraImage *out);

// Copies src into a width x height BGRA buffer of the given row bytes,
// scaled by the nearest pixel when the sizes differ.
void ScaleNearest(const BgraImage &src, uint8_t *dst, uint32_t width, uint32_t height, uint32_t row_bytes);

}  // namespace kyr::qt
