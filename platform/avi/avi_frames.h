// Video frames of the codings we read, decoded into one packed bottom-up
// bitmap: its header, 2^depth colours for palette depths, then the rows
// (each a multiple of 4 bytes). Uncompressed 1 to 32 bits and bit fields
// (1 and 2-bit as 8, bit fields other than 555 and 888 as 24, top-down
// rows flipped), RLE8 and RLE4 (as 8 bits), Motion JPEG (one image or two
// fields) and the YUV layouts YUY2, UYVY, I420 and YV12 as 24 bits.
#pragma once

#include "platform/avi/avi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kyr::avi {

class FrameDecoder {
 public:
  virtual ~FrameDecoder() = default;

  // Null with a reason for a format we cannot decode; the picture size has
  // passed the size check.
  static std::unique_ptr<FrameDecoder> Make(const uint8_t *format, size_t size, std::string *why);

  // Frames that paint over the previous one (run-length deltas).
  virtual bool Deltas() const { return false; }
  // Decodes one frame's data into the bitmap; false on damage.
  virtual bool Decode(const uint8_t *data, size_t size) = 0;
  // Where a frame's data can be read straight in as the rows, when the
  // coding is the output layout itself (else null).
  virtual uint8_t *DirectRows(size_t size) {
    (void)size;
    return nullptr;
  }
  // Clears the rows (black, index 0) before a key frame.
  void Clear();

  // The colours of the format, then changes from the movie.
  void SetColours(uint32_t first, const RGBQUAD *colours, uint32_t count);
  void ResetColours();

  const BITMAPINFOHEADER &Header() const { return *reinterpret_cast<const BITMAPINFOHEADER *>(bitmap_.data()); }
  void *Bitmap() { return bitmap_.data(); }
  size_t BitmapSize() const { return bitmap_.size(); }

 protected:
  // Lays out the output bitmap (the size already checked).
  void Layout(uint32_t width, uint32_t height, uint32_t depth);
  uint8_t *Row(uint32_t y_from_bottom) { return rows_ + size_t(y_from_bottom) * row_bytes_; }
  uint8_t *RowFromTop(uint32_t y) { return Row(height_ - 1 - y); }

  uint32_t width_ = 0, height_ = 0, depth_ = 0;
  size_t row_bytes_ = 0;
  uint8_t *rows_ = nullptr;
  std::vector<RGBQUAD> format_colours_;

 private:
  std::vector<uint8_t> bitmap_;
};

}  // namespace kyr::avi
