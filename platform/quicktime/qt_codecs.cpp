/*
 * Turns one stored video sample into a top-down BGRA picture, and copies such a picture into a
 * caller's buffer with nearest-pixel scaling. DecodeSample picks a decoder by the description's
 * format: raw and 2vuy take the picture's size from the description, JPEG and PNG from the coded
 * data. Output buffers are sized through Allocate, so the size check sits in one place. A Motion
 * JPEG sample may hold two fields, which are decoded in turn into alternate rows of one frame.
 */
#include "platform/quicktime/qt_codecs.h"

#include "platform/imaging/jpeg_memory.h"
#include "util/bt601.h"
#include "util/imagesize.h"

#include <cstring>

#include <png.h>

namespace kyr::qt {
namespace {

// The size check comes first because the product below has no overflow test of its own. On false,
// out is left as it was.
bool Allocate(BgraImage *out, uint64_t width, uint64_t height) {
  if (!ImageSizeOk(width, height)) return false;
  out->width = uint32_t(width);
  out->height = uint32_t(height);
  // Every decoder writes every pixel: a picture of the last frame's size
  // keeps its buffer as it is.
  out->pixels.resize(width * height * 4);
  return true;
}

// Bytes a row of the raw coding: the sample's own when it says so
// (rows padded by the writer), else packed.
uint64_t RawRowBytes(uint64_t packed, uint64_t height, uint64_t size) {
  // With packed 30 and height 4, 128 bytes divide into rows of 32, while 130 bytes do not divide
  // and fall back to 30.
  if (height && size % height == 0 && size / height >= packed) return size / height;
  return packed;
}

bool DecodeRaw(const SampleDescription &d, const uint8_t *p, uint64_t size, BgraImage *out) {
  const uint32_t bits = d.depth > 32 ? d.depth - 32 : d.depth;  // 40: grey 8-bit
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (!Allocate(out, d.width, d.height)) return false;
  const uint64_t packed = uint64_t{d.width} * bits / 8;
  const uint64_t row = RawRowBytes(packed, d.height, size);
  // Packed rows may still need more than the sample holds; past this test every row read lies
  // inside it.
  if (row * d.height > size) return false;
  for (uint32_t y = 0; y < d.height; ++y) {
    const uint8_t *s = p + y * row;
    uint8_t *o = &out->pixels[uint64_t{y} * d.width * 4];
    for (uint32_t x = 0; x < d.width; ++x, o += 4) {
      switch (bits) {
        case 8:
          // The table is already in blue, green, red order, so the entry is copied as it is.
          std::memcpy(o, d.color_table[s[x]], 3);
          o[3] = 255;
          break;
        case 16: {  // x1r5g5b5, big-endian
          const uint32_t v = uint32_t(s[2 * x]) << 8 | s[2 * x + 1];
          const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
          // The top bits are repeated at the bottom so that five bits span a whole byte: 31
          // becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
          o[0] = uint8_t(b << 3 | b >> 2), o[1] = uint8_t(g << 3 | g >> 2), o[2] = uint8_t(r << 3 | r >> 2);
          o[3] = 255;
          break;
        }
        case 24:
          o[0] = s[3 * x + 2], o[1] = s[3 * x + 1], o[2] = s[3 * x], o[3] = 255;
          break;
        default:  // alpha, red, green, blue
          o[0] = s[4 * x + 3], o[1] = s[4 * x + 2], o[2] = s[4 * x + 1], o[3] = s[4 * x];
          break;
      }
    }
  }
  return true;
}

void YuvToBgra(uint8_t y, uint8_t u, uint8_t v, uint8_t *o) {
  Bt601ToBgr(y, Bt601Chroma(u, v), o);
  o[3] = 255;
}

bool Decode2vuy(const SampleDescription &d, const uint8_t *p, uint64_t size, BgraImage *out) {
  if (!Allocate(out, d.width, d.height)) return false;
  // Two pixels share four bytes, and an odd width still takes a whole last pair: width 5 needs 3
  // pairs, 12 bytes.
  const uint64_t packed = (uint64_t{d.width} + 1) / 2 * 4;
  const uint64_t row = RawRowBytes(packed, d.height, size);
  if (row * d.height > size) return false;
  for (uint32_t y = 0; y < d.height; ++y) {
    const uint8_t *s = p + y * row;  // u y0 v y1
    uint8_t *o = &out->pixels[uint64_t{y} * d.width * 4];
    for (uint32_t x = 0; x < d.width; ++x) {
      const uint8_t *pair = s + (x / 2) * 4;
      YuvToBgra(pair[1 + 2 * (x & 1)], pair[0], pair[2], o + 4 * x);
    }
  }
  return true;
}

struct JpegRowsWanted {
  BgraImage *out;
  uint32_t first_row, step;
  bool allocate;
};

// Callback for DecodeJpegMemory, telling it where the image's rows go. With allocate set, out
// takes the image's size; without it, out keeps its size and an image of another width is refused.
bool PlaceJpegRows(void *context, uint32_t width, uint32_t height, imaging::JpegRows *rows) {
  auto *w = static_cast<JpegRowsWanted *>(context);
  if (w->allocate && !Allocate(w->out, width, uint64_t{height} * w->step)) return false;
  if (width != w->out->width || w->first_row >= w->out->height) return false;
  rows->top = &w->out->pixels[uint64_t{w->first_row} * width * 4];
  rows->stride = ptrdiff_t{width} * 4 * w->step;
  // Rounded up: height 480 from row 1 in steps of 2 gives (479 + 1) / 2 = 240 rows.
  rows->rows = (w->out->height - w->first_row + w->step - 1) / w->step;
  return true;
}

// One JPEG image into every `step`-th row of out from `first_row`; the
// image must be out's width. *end is where its data ended.
bool DecodeJpegRows(const uint8_t *p, uint64_t size, BgraImage *out, uint32_t first_row, uint32_t step,
                    bool allocate, uint64_t *end) {
  JpegRowsWanted wanted{out, first_row, step, allocate};
  size_t used = 0;
  if (!imaging::DecodeJpegMemory(p, size, imaging::JpegPixels::kBgra, PlaceJpegRows, &wanted, &used)) return false;
  *end = used;
  return true;
}

bool DecodeJpeg(const SampleDescription &d, const uint8_t *p, uint64_t size, BgraImage *out, bool fields) {
  uint64_t end = 0;
  if (!fields) return DecodeJpegRows(p, size, out, 0, 1, true, &end);
  // Motion JPEG A: one image, or two fields (first on the even rows).
  if (!DecodeJpegRows(p, size, out, 0, 1, true, &end)) return false;
  // With 480 rows described, a decoded height of 480 is the full frame and 240 is a field. The + 1
  // admits a 240-row field of a 479-row frame.
  if (out->height * 2 > uint64_t{d.height} + 1 || end >= size) return true;
  // A second field follows: the frame is twice the field's height.
  BgraImage field = *out;
  // This resizes the buffer that held the first field, hence the copy above; the loop then spreads
  // its rows over the even ones.
  if (!Allocate(out, field.width, uint64_t{field.height} * 2)) return false;
  for (uint32_t y = 0; y < field.height; ++y)
    std::memcpy(&out->pixels[uint64_t{2 * y} * out->width * 4], &field.pixels[uint64_t{y} * field.width * 4],
                field.width * 4);
  // Find the second image's start.
  uint64_t at = end;
  while (at + 1 < size && !(p[at] == 0xFF && p[at + 1] == 0xD8)) ++at;
  uint64_t second_end;
  // FF D8 opens a JPEG image. If none follows, or it fails or has another width, all odd rows are
  // overwritten from the first field, so a half-decoded second one does not show.
  if (at + 1 >= size || !DecodeJpegRows(p + at, size - at, out, 1, 2, false, &second_end)) {
    // One field only: repeat its rows.
    for (uint32_t y = 0; y < field.height; ++y)
      std::memcpy(&out->pixels[uint64_t{2 * y + 1} * out->width * 4], &field.pixels[uint64_t{y} * field.width * 4],
                  field.width * 4);
  }
  return true;
}

bool DecodePng(const uint8_t *p, uint64_t size, BgraImage *out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, p, size)) return false;
  // Set between begin and finish, this makes libpng convert the file's own layout to 8-bit BGRA.
  image.format = PNG_FORMAT_BGRA;
  if (!Allocate(out, image.width, image.height)) {
    // The read that was begun still holds libpng's memory, so leaving early must release it.
    png_image_free(&image);
    return false;
  }
  const bool ok = png_image_finish_read(&image, nullptr, out->pixels.data(), png_int_32(out->width * 4), nullptr);
  png_image_free(&image);
  return ok;
}

}  // namespace

// Keep this list in step with DecodeSample. It judges the format alone: a 'raw ' sample of depth 4
// passes here but fails in DecodeRaw.
bool CodingSupported(uint32_t format) {
  return format == FourCC("raw ") || format == FourCC("2vuy") || format == FourCC("jpeg") ||
         format == FourCC("mjpa") || format == FourCC("png ");
}

bool DecodeSample(const SampleDescription &d, const uint8_t *data, uint64_t size, BgraImage *out) {
  if (d.format == FourCC("raw ")) return DecodeRaw(d, data, size, out);
  if (d.format == FourCC("2vuy")) return Decode2vuy(d, data, size, out);
  if (d.format == FourCC("jpeg")) return DecodeJpeg(d, data, size, out, false);
  if (d.format == FourCC("mjpa")) return DecodeJpeg(d, data, size, out, true);
  if (d.format == FourCC("png ")) return DecodePng(data, size, out);
  return false;
}

void ScaleNearest(const BgraImage &src, uint8_t *dst, uint32_t width, uint32_t height, uint32_t row_bytes) {
  if (src.width == 0 || src.height == 0) return;
  for (uint32_t y = 0; y < height; ++y) {
    // Since y is below height, sy stays below src.height: from 3 rows to 6, y = 5 gives 15 / 6 =
    // 2.
    const uint64_t sy = uint64_t{y} * src.height / height;
    const uint8_t *s = &src.pixels[sy * src.width * 4];
    uint8_t *o = dst + uint64_t{y} * row_bytes;
    if (src.width == width) {
      std::memcpy(o, s, uint64_t{width} * 4);
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) std::memcpy(o + 4 * x, s + uint64_t{x} * src.width / width * 4, 4);
  }
}

}  // namespace kyr::qt
