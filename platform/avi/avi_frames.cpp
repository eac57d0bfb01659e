/*
 * Turns a stream's format block into a decoder that writes each frame into one in-memory bitmap.
 * FrameDecoder::Make parses the block and picks a subclass by its compression code. The subclass
 * constructor calls Layout, which sizes the bitmap and sets the row pointer that the decoding
 * methods write through, so nothing may touch rows or colours before it has run. Make then hands
 * over the format's colours and copies them into the bitmap's table, where later palette changes
 * overwrite them until a reset.
 */
#include "platform/avi/avi_frames.h"

#include "platform/avi/avi_riff.h"
#include "platform/imaging/dib_rle.h"
#include "platform/imaging/jpeg_memory.h"
#include "util/bt601.h"
#include "util/imagesize.h"

#include <algorithm>
#include <cstring>

namespace kyr::avi {
namespace {


// The parsed format block. The masks stand in red, green, blue order and stay zero unless the
// compression is BI_BITFIELDS.
struct Format {
  uint32_t width, height, bits, compression;
  bool top_down;
  uint32_t masks[3];
  std::vector<RGBQUAD> colours;
};

bool AnyOf(uint32_t c, std::initializer_list<const char *> codes) {
  for (const char *s : codes)
    if (c == mmioFOURCC(s[0], s[1], s[2], s[3])) return true;
  return false;
}
bool IsMotionJpeg(uint32_t c) { return AnyOf(c, {"MJPG", "mjpg", "AVRn", "AVDJ", "ADJV", "dmb1", "JPEG", "jpeg"}); }
bool IsYuy2(uint32_t c) { return AnyOf(c, {"YUY2", "yuy2", "YUYV", "YUNV", "V422"}); }
bool IsUyvy(uint32_t c) { return AnyOf(c, {"UYVY", "uyvy", "UYNV", "Y422"}); }
bool IsI420(uint32_t c) { return AnyOf(c, {"I420", "i420", "IYUV", "iyuv"}); }
bool IsYv12(uint32_t c) { return AnyOf(c, {"YV12", "yv12"}); }

// Output layout for an uncompressed format, or 0 when refused.
uint32_t RgbOutputDepth(const Format &f) {
  switch (f.bits) {
    case 1:
    case 2:
    case 8: return 8;
    // 4-bit rows keep their packing, so they can be copied whole, while 1 and 2-bit pixels are
    // widened to a byte each.
    case 4: return 4;
    case 24: return f.compression == BI_RGB ? 24 : 0;
    case 16:
      if (f.compression == BI_RGB) return 16;
      // Layout writes a BI_RGB header, which at 16 bits means 5-5-5. Other masks, such as 5-6-5,
      // would show wrong colours under it and so go to 24 bits.
      return f.masks[0] == 0x7C00 && f.masks[1] == 0x3E0 && f.masks[2] == 0x1F ? 16 : 24;
    case 32:
      if (f.compression == BI_RGB) return 32;
      return f.masks[0] == 0xFF0000 && f.masks[1] == 0xFF00 && f.masks[2] == 0xFF ? 32 : 24;
    default: return 0;
  }
}

class RgbDecoder : public FrameDecoder {
 public:
  explicit RgbDecoder(const Format &f) : in_(f) {
    Layout(f.width, f.height, RgbOutputDepth(f));
    // Length of a source row, which differs from row_bytes_ when the depth changes: 10 pixels of 1
    // bit take 4 bytes in and 12 bytes out at 8 bits.
    in_row_ = ImageRowBytes(f.width, f.bits, 4);
    for (int c = 0; c < 3; ++c) {
      uint32_t m = f.masks[c];
      shift_[c] = 0;
      while (m && !(m & 1)) m >>= 1, ++shift_[c];
      // With its trailing zeros shifted out, a mask of contiguous bits is also the channel's
      // largest value: 0xF800 gives shift 11 and maximum 31. An absent channel ends with 0 here.
      max_[c] = m;
    }
  }
  uint8_t *DirectRows(size_t size) override {
    // Equal depth and width mean equal row lengths, so row order is the only other thing that can
    // differ. Top-down data has to go through Decode to be flipped.
    const bool same = in_.bits == depth_ && !in_.top_down;
    return same && size >= in_row_ * height_ ? rows_ : nullptr;
  }
  bool Decode(const uint8_t *data, size_t size) override {
    // Checked before a row is written, so a short frame leaves the previous picture whole.
    if (size < in_row_ * height_) return false;
    for (uint32_t r = 0; r < height_; ++r) {
      const uint8_t *s = data + size_t(r) * in_row_;
      ConvertRow(s, in_.top_down ? RowFromTop(r) : Row(r));
    }
    return true;
  }

 private:
  void ConvertRow(const uint8_t *s, uint8_t *o) {
    if (in_.bits == depth_) {
      std::memcpy(o, s, in_row_);
      return;
    }
    // Just 1 and 2 bits get here. The leftmost pixel sits in the high bits: at 2 bits, pixel 5 is
    // in byte 1, shifted right by 8 - 2 * 2 = 4 and masked with 3.
    if (in_.bits < 8) {
      const uint32_t per = 8 / in_.bits, mask = (1u << in_.bits) - 1;
      for (uint32_t x = 0; x < width_; ++x)
        o[x] = uint8_t(s[x / per] >> (8 - in_.bits * (x % per + 1)) & mask);
      return;
    }
    // Bit fields into blue, green, red.
    for (uint32_t x = 0; x < width_; ++x, o += 3) {
      const uint32_t v = in_.bits == 16 ? Le16(s + 2 * x) : Le32(s + 4 * x);
      for (int c = 0; c < 3; ++c) {
        // 64 bits, because a wide mask times 255 would overflow 32.
        const uint64_t part = (v & in_.masks[c]) >> shift_[c];
        // Scales the channel to 0..255, so a 5-bit 31 becomes 255 and 16 becomes 131. A zero mask
        // gives 0 instead of a division by zero. Index 2 - c turns the masks' red-first order into
        // the bitmap's blue-first order.
        o[2 - c] = uint8_t(max_[c] ? part * 255 / max_[c] : 0);
      }
    }
  }

  Format in_;
  size_t in_row_;
  uint32_t shift_[3], max_[3];
};

// Output is 8 bits for RLE4 too, so its 16 colours fill only the start of a 256-entry table.
// Decode does not clear the rows first, since pixels a frame skips must keep the previous picture.
class RleDecoder : public FrameDecoder {
 public:
  explicit RleDecoder(const Format &f) : bits_(f.compression == BI_RLE4 ? 4 : 8) { Layout(f.width, f.height, 8); }
  bool Deltas() const override { return true; }
  bool Decode(const uint8_t *data, size_t size) override {
    imaging::DecodeDibRle(data, size, bits_, {rows_, ptrdiff_t(row_bytes_), width_, height_});
    return true;
  }

 private:
  int bits_;
};

class JpegDecoder : public FrameDecoder {
 public:
  explicit JpegDecoder(const Format &f) { Layout(f.width, f.height, 24); }
  bool Decode(const uint8_t *data, size_t size) override {
    // Place fills in two_fields during the decode, once the picture's size is known.
    Field first{this, 0, false};
    size_t end = 0;
    if (!imaging::DecodeJpegMemory(data, size, imaging::JpegPixels::kBgr, Place, &first, &end)) return false;
    if (!first.two_fields) return true;
    // The second field starts at the next start-of-image marker.
    size_t at = end;
    while (at + 1 < size && !(data[at] == 0xFF && data[at + 1] == 0xD8)) ++at;
    Field second{this, 1, true};
    if (at + 1 < size && imaging::DecodeJpegMemory(data + at, size - at, imaging::JpegPixels::kBgr, Place, &second,
                                                   nullptr))
      return true;
    // Without a usable second field each odd row repeats the even row above it, which also covers
    // whatever a failed decode left there.
    for (uint32_t y = 1; y < height_; y += 2) std::memcpy(RowFromTop(y), RowFromTop(y - 1), row_bytes_);
    return true;
  }

 private:
  // Context handed through the JPEG reader to Place. The number is both the field's index and its
  // first row from the top.
  struct Field {
    JpegDecoder *decoder;
    uint32_t number;
    bool two_fields;
  };
  // A picture of half the frame's height is a field: the first goes on the
  // even rows from the top, the second on the odd ones.
  static bool Place(void *context, uint32_t width, uint32_t height, imaging::JpegRows *rows) {
    auto *f = static_cast<Field *>(context);
    JpegDecoder *d = f->decoder;
    // Encoders pad to whole blocks; a picture much taller is not this frame's.
    if (width != d->width_ || height > uint64_t{d->height_} + 16) return false;
    // Decided on the first picture only. For a 480-row frame, 240 or a padded 248 rows make a
    // field, while 239 rows are just a short picture.
    if (f->number == 0) f->two_fields = height < d->height_ && uint64_t{height} * 2 >= d->height_;
    // A short picture does not reach the lower rows, which would otherwise still show the previous
    // frame.
    if (height < d->height_ && !f->two_fields) d->Clear();
    const uint32_t step = f->two_fields ? 2 : 1;
    if (f->number >= d->height_) return false;
    rows->top = d->RowFromTop(f->number);
    // Negative because the bitmap is bottom-up: the next row down the picture lies at a lower
    // address. A step of 2 jumps over the other field's row.
    rows->stride = -ptrdiff_t(d->row_bytes_) * step;
    // Rounded up, so a 5-row frame gives 3 rows to the first field and 2 to the second.
    rows->rows = (d->height_ - f->number + step - 1) / step;
    return true;
  }
};

class YuvDecoder : public FrameDecoder {
 public:
  enum class Kind { kYuy2, kUyvy, kI420, kYv12 };
  YuvDecoder(const Format &f, Kind kind) : kind_(kind) { Layout(f.width, f.height, 24); }
  bool Decode(const uint8_t *data, size_t size) override {
    // Two pixels share a chroma sample, and an odd size rounds up: 5 pixels need 3 samples.
    const size_t w = width_, h = height_, cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (kind_ == Kind::kYuy2 || kind_ == Kind::kUyvy) {
      const size_t stride = cw * 4;
      if (size < stride * h) return false;
      // Byte places within a 4-byte group of two pixels. The second luma and the V sample each lie
      // 2 bytes after the first luma and U.
      const int y0 = kind_ == Kind::kYuy2 ? 0 : 1, u = kind_ == Kind::kYuy2 ? 1 : 0;
      for (size_t r = 0; r < h; ++r) {
        const uint8_t *s = data + r * stride;
        uint8_t *o = RowFromTop(uint32_t(r));
        for (size_t x = 0; x + 1 < w; x += 2, s += 4, o += 6) {
          const Bt601Chroma c(s[u], s[u + 2]);
          Bt601ToBgr(s[y0], c, o);
          Bt601ToBgr(s[y0 + 2], c, o + 3);
        }
        // The loop above stops before an unpaired last pixel, leaving s and o at its group and its
        // output place.
        if (w & 1) Bt601ToBgr(s[y0], Bt601Chroma(s[u], s[u + 2]), o);
      }
      return true;
    }
    // One full-size luma plane and two quarter-size chroma planes without row padding: 5 by 3
    // pixels need 15 + 2 * 6 = 27 bytes.
    if (size < w * h + 2 * cw * ch) return false;
    const uint8_t *luma = data, *first = data + w * h, *second = first + cw * ch;
    // I420 stores U before V, and YV12 the other way round.
    const uint8_t *us = kind_ == Kind::kI420 ? first : second, *vs = kind_ == Kind::kI420 ? second : first;
    for (size_t r = 0; r < h; ++r) {
      const uint8_t *y = luma + r * w, *ur = us + (r / 2) * cw, *vr = vs + (r / 2) * cw;
      uint8_t *o = RowFromTop(uint32_t(r));
      for (size_t x = 0; x < w; x += 2, o += 6) {
        const Bt601Chroma c(ur[x / 2], vr[x / 2]);
        Bt601ToBgr(y[x], c, o);
        // At an odd width the last chroma sample has one pixel. A second would read the next luma
        // row and write past this one.
        if (x + 1 < w) Bt601ToBgr(y[x + 1], c, o + 3);
      }
    }
    return true;
  }

 private:
  Kind kind_;
};

bool ParseFormat(const uint8_t *p, size_t size, Format *f, std::string *why) {
  if (size < 40 || Le32(p) < 40 || Le32(p) > size) {
    *why = "bad video format";
    return false;
  }
  const uint32_t header = Le32(p);
  // Widened to 64 bits so that negating the lowest 32-bit height cannot overflow. A negative
  // height marks top-down rows.
  const int64_t w = int32_t(Le32(p + 4)), h = int32_t(Le32(p + 8));
  f->width = w > 0 ? uint32_t(w) : 0;
  f->top_down = h < 0;
  const uint64_t height = uint64_t(h < 0 ? -h : h);
  if (!ImageSizeOk(f->width, height)) {
    *why = "picture size refused";
    return false;
  }
  f->height = uint32_t(height);
  f->bits = Le16(p + 14);
  f->compression = Le32(p + 16);
  const bool fields = f->compression == BI_BITFIELDS;
  // Bit fields follow the basic header, or are inside a larger one.
  if (fields && size < 52) {
    *why = "bit fields missing";
    return false;
  }
  for (int c = 0; c < 3; ++c) f->masks[c] = fields ? Le32(p + 40 + 4 * c) : 0;
  // Colours start after the header, plus the three masks when they follow a basic 40-byte header:
  // at 52 in that case.
  const size_t table = header + (fields && header == 40 ? 12 : 0);
  const uint32_t bits = f->compression == BI_RLE8 ? 8 : f->compression == BI_RLE4 ? 4 : f->bits;
  uint64_t count = Le32(p + 32);
  if (count == 0 && bits <= 8) count = uint64_t{1} << bits;
  // Never more colours than the block holds. A table starting past the end counts as none, which
  // also keeps the subtraction from wrapping.
  count = std::min<uint64_t>({count, 256, table <= size ? (size - table) / 4 : 0});
  f->colours.resize(size_t(count));
  if (count) std::memcpy(f->colours.data(), p + table, size_t(count) * 4);
  return true;
}

}  // namespace

std::unique_ptr<FrameDecoder> FrameDecoder::Make(const uint8_t *format, size_t size, std::string *why) {
  Format f;
  if (!ParseFormat(format, size, &f, why)) return nullptr;
  std::unique_ptr<FrameDecoder> d;
  const uint32_t c = f.compression;
  if (c == BI_RGB || c == BI_BITFIELDS) {
    // A depth of 0 leaves the decoder null, and the common refusal below sets the reason.
    if (RgbOutputDepth(f)) d = std::make_unique<RgbDecoder>(f);
  } else if ((c == BI_RLE8 && f.bits == 8) || (c == BI_RLE4 && f.bits == 4)) {
    if (!f.top_down) d = std::make_unique<RleDecoder>(f);
  } else if (IsMotionJpeg(c)) {
    d = std::make_unique<JpegDecoder>(f);
  } else if (IsYuy2(c)) {
    d = std::make_unique<YuvDecoder>(f, YuvDecoder::Kind::kYuy2);
  } else if (IsUyvy(c)) {
    d = std::make_unique<YuvDecoder>(f, YuvDecoder::Kind::kUyvy);
  } else if (IsI420(c)) {
    d = std::make_unique<YuvDecoder>(f, YuvDecoder::Kind::kI420);
  } else if (IsYv12(c)) {
    d = std::make_unique<YuvDecoder>(f, YuvDecoder::Kind::kYv12);
  }
  if (!d) {
    *why = "video coding not supported";
    return nullptr;
  }
  // Moved only now, after the constructor has taken what it needs from the format. ResetColours
  // relies on the header that Layout wrote.
  d->format_colours_ = std::move(f.colours);
  d->ResetColours();
  return d;
}

void FrameDecoder::Layout(uint32_t width, uint32_t height, uint32_t depth) {
  width_ = width, height_ = height, depth_ = depth;
  row_bytes_ = ImageRowBytes(width, depth, 4);
  const size_t colours = depth <= 8 ? size_t{1} << depth : 0;
  const size_t table = 40 + colours * 4;
  // Sized once: rows_ points into this buffer, so a later reallocation would leave it dangling. At
  // 8 bits the rows start at 40 + 256 * 4 = 1064.
  bitmap_.assign(table + row_bytes_ * height, 0);
  rows_ = bitmap_.data() + table;
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = int32_t(width);
  h.biHeight = int32_t(height);
  h.biPlanes = 1;
  h.biBitCount = uint16_t(depth);
  h.biCompression = BI_RGB;
  h.biSizeImage = uint32_t(row_bytes_ * height);
  // Also the table size that SetColours and ResetColours read back. It is 0 above 8 bits, which
  // turns colour changes into no-ops.
  h.biClrUsed = uint32_t(colours);
  std::memcpy(bitmap_.data(), &h, sizeof h);
}

void FrameDecoder::Clear() { std::memset(rows_, 0, row_bytes_ * height_); }

void FrameDecoder::SetColours(uint32_t first, const RGBQUAD *colours, uint32_t count) {
  const uint32_t table = Header().biClrUsed;
  if (first >= table) return;
  // Entries past the table are dropped: 10 colours from entry 250 of 256 store 6.
  count = std::min(count, table - first);
  if (count) std::memcpy(bitmap_.data() + 40 + size_t(first) * 4, colours, size_t(count) * 4);
}

void FrameDecoder::ResetColours() {
  const uint32_t table = Header().biClrUsed;
  // The format may bring fewer colours than the table has, and entries set by the movie must not
  // survive in the rest.
  std::memset(bitmap_.data() + 40, 0, size_t(table) * 4);
  SetColours(0, format_colours_.data(), uint32_t(format_colours_.size()));
}

}  // namespace kyr::avi
