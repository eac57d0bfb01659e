// JPEG images in memory through libjpeg-turbo, for the movie readers and
// writers: the caller picks the pixel order and where each row goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kyr::imaging {

enum class JpegPixels { kBgr, kBgra, kRgb };

// Where the rows of one image go, asked for once its size is known.
struct JpegRows {
  uint8_t *top;      // the image's top row
  ptrdiff_t stride;  // from a row to the one below it
  uint32_t rows;     // rows that have a place; the ones below are dropped
};
// Answers false to refuse the image (say, a width that does not fit).
using JpegPlace = bool (*)(void *context, uint32_t width, uint32_t height, JpegRows *rows);

// Decodes one image. Tables the data leaves out are the standard ones, as
// libjpeg-turbo supplies them. *end (may be null) gets the bytes the image
// took. False on damage or refusal; CMYK is refused.
bool DecodeJpegMemory(const uint8_t *data, size_t size, JpegPixels pixels, JpegPlace place, void *context,
                      size_t *end);

// Encodes width x height pixels (3 bytes each, in `pixels` order); row(y)
// gives the top-down row y. Chroma halved across only (4:2:2) or both ways.
struct JpegSource {
  uint32_t width, height;
  JpegPixels pixels;
  const uint8_t *top;  // the top row
  ptrdiff_t stride;    // from a row to the one below it
};
bool EncodeJpegMemory(const JpegSource &source, int quality, bool chroma_422, std::vector<uint8_t> *out);

}  // namespace kyr::imaging
