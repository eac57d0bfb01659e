// PCX: 1 and 2 bits, 1 bit in 2 to 4 planes, 4, 8 and 24 bits (three or four
// 8-bit planes), run-length coded or plain.
#include "platform/imaging/imaging.h"
#include "platform/imaging/kit.h"

#include <algorithm>

using namespace kyr::imaging;

namespace {

constexpr uint64_t kHeader = 128;
constexpr uint64_t kPaletteBytes = 769;  // 0x0C then 256 red, green, blue

struct Pcx {
  uint64_t width = 0, height = 0;
  uint32_t version = 0, encoding = 0, bits = 0, planes = 0, line_bytes = 0;
  const uint8_t *colour_map = nullptr;  // the header's 16 entries

  // Three 1-bit planes give 3 colour bits. Four 8-bit planes give 24, with the fourth plane
  // counted as alpha by AlphaBits.
  uint32_t ColourBits() const { return bits == 8 && planes == 4 ? 24 : bits * planes; }
  uint32_t AlphaBits() const { return bits == 8 && planes == 4 ? 8 : 0; }
};

// Fills pcx from the header, checking each field that later indexing depends on. colour_map points
// into the file, so pcx must not outlive the mapping.
int32_t ParsePcx(const uint8_t *p, uint64_t size, Pcx &pcx) {
  if (size < kHeader || p[0] != 0x0A) return KYRIMAGE_ERR_FORMAT;
  pcx.version = p[1], pcx.encoding = p[2], pcx.bits = p[3], pcx.planes = p[65], pcx.line_bytes = Le16(p + 66);
  pcx.colour_map = p + 16;
  if (pcx.version > 5 || pcx.version == 1 || pcx.encoding > 1) return KYRIMAGE_ERR_FORMAT;
  const bool known = (pcx.bits == 1 && pcx.planes >= 1 && pcx.planes <= 4) || (pcx.bits == 2 && pcx.planes == 1) ||
                     (pcx.bits == 4 && pcx.planes == 1) || (pcx.bits == 8 && (pcx.planes == 1 || pcx.planes == 3 || pcx.planes == 4));
  if (!known) return KYRIMAGE_ERR_FORMAT;
  const uint32_t xmin = Le16(p + 4), ymin = Le16(p + 6), xmax = Le16(p + 8), ymax = Le16(p + 10);
  // Refused before the subtractions below, which are unsigned and would wrap. The corners are
  // inclusive: columns 0 to 639 make a width of 640.
  if (xmax < xmin || ymax < ymin) return KYRIMAGE_ERR_FORMAT;
  pcx.width = uint64_t(xmax - xmin) + 1, pcx.height = uint64_t(ymax - ymin) + 1;
  if (!kyr::ImageSizeOk(pcx.width, pcx.height)) return KYRIMAGE_ERR_TOO_BIG;
  // Lines may carry padding but must hold all the pixels of a plane, because LoadPcx reads width
  // pixels from each one without further checks.
  if (pcx.line_bytes < kyr::ImageRowBytes(pcx.width, pcx.bits)) return KYRIMAGE_ERR_FORMAT;
  return KYRIMAGE_OK;
}

// The run-length stream, decoded a scan line at a time; a run may go on
// into the next line.
class PcxRuns {
 public:
  PcxRuns(const uint8_t *at, const uint8_t *end, bool coded) : at_(at), end_(end), coded_(coded) {}
  // Fills exactly bytes bytes or returns false when the data runs out. What is left of a run stays
  // in pending_ and value_ for the next call, so lines must be asked for in order.
  bool Line(uint8_t *out, size_t bytes) {
    uint8_t *const stop = out + bytes;
    if (!coded_) {
      if (size_t(end_ - at_) < bytes) return false;
      std::memcpy(out, at_, bytes);
      at_ += bytes;
      return true;
    }
    while (out < stop) {
      if (pending_) {
        const size_t n = std::min<size_t>(pending_, size_t(stop - out));
        std::memset(out, value_, n);
        out += n, pending_ -= uint32_t(n);
        continue;
      }
      // While a whole run fits, each code writes 64 bytes and moves on by
      // its count, so that the loop has no branch on the codes.
      while (stop - out >= 64 && end_ - at_ >= 2) {
        const uint8_t code = at_[0];
        const bool run = code >= 0xC0;
        const uint8_t value = run ? at_[1] : code;
        std::memset(out, value, 64);
        // The low six bits are the count: C5 07 gives five bytes of 07, while a byte below C0
        // gives itself once.
        out += run ? code & 0x3F : 1;
        at_ += run ? 2 : 1;
      }
      if (out == stop) break;
      // Plain bytes below 0xC0 stand for themselves.
      const uint8_t *lit = at_;
      // The slower path for the end of a line or of the data, where writing 64 bytes could
      // overrun.
      const size_t room = std::min<size_t>(size_t(stop - out), size_t(end_ - at_));
      size_t n = 0;
      while (n < room && lit[n] < 0xC0) ++n;
      std::memcpy(out, lit, n);
      out += n, at_ += n;
      if (out == stop) break;
      // Here the next byte is a run code or the data has ended; a run code without its value byte
      // is also cut short.
      if (end_ - at_ < 2) return false;
      // The run is only noted here and written at the top of the loop, which stops at the end of
      // the line and keeps the rest.
      pending_ = at_[0] & 0x3F, value_ = at_[1];
      at_ += 2;
    }
    return true;
  }
  const uint8_t *Position() const { return at_; }

 private:
  const uint8_t *at_, *end_;
  bool coded_;
  uint32_t pending_ = 0;
  uint8_t value_ = 0;
};

// Files store red, green, blue and the palette blue, green, red; the entry's fourth byte is left
// alone.
void SetColour(ImageDescriptor *image, uint32_t i, const uint8_t *rgb) {
  image->palette[i * 4] = rgb[2], image->palette[i * 4 + 1] = rgb[1], image->palette[i * 4 + 2] = rgb[0];
}

int32_t LoadPcx(const char *name, ImageDescriptor *image) {
  MappedFile file(name, Reading::kWhole);
  if (!file.Opened()) return KYRIMAGE_ERR_OPEN;
  Pcx pcx;
  const uint8_t *p = file.Data();
  const uint64_t size = file.Size();
  if (const int32_t e = ParsePcx(p, size, pcx)) return e;
  if (const int32_t e = CheckTarget(image, pcx.width, pcx.height, pcx.ColourBits())) return e;

  const size_t line = size_t(pcx.line_bytes), w = size_t(pcx.width);
  // One scan line holds all planes one after another, each line bytes long, and runs may cross
  // from plane to plane.
  std::vector<uint8_t> scan(line * pcx.planes);
  // ParsePcx has made sure of at least 128 bytes, so the stream's end is never before its start.
  PcxRuns runs(p + kHeader, p + size, pcx.encoding == 1);
  for (uint64_t y = 0; y < pcx.height; ++y) {
    if (!runs.Line(scan.data(), scan.size())) return KYRIMAGE_ERR_DATA;
    uint8_t *out = RowFromTop(image, y);
    if (pcx.bits == 8 && pcx.planes == 1) {
      std::memcpy(out, scan.data(), w);
    } else if (pcx.bits == 8) {
      // The planes come as red, green, blue. A fourth one is decoded to keep the stream in step
      // but is not stored.
      for (size_t x = 0; x < w; ++x, out += 3)
        out[0] = scan[2 * line + x], out[1] = scan[line + x], out[2] = scan[x];
    } else {
      const uint32_t per_byte = 8 / pcx.bits, mask = (1u << pcx.bits) - 1;
      for (size_t x = 0; x < w; ++x) {
        // The leftmost pixel sits in the highest bits: at 2 bits, x = 5 is in byte 1 with a shift
        // of 8 - 2 * 2 = 4.
        const uint32_t shift = 8 - pcx.bits * (uint32_t(x % per_byte) + 1);
        uint32_t index = 0;
        // Each plane gives one bit of the index, plane 0 the lowest: bits 1, 0, 1 from planes 0,
        // 1, 2 make index 5.
        for (uint32_t plane = 0; plane < pcx.planes; ++plane)
          index |= ((scan[plane * line + x / per_byte] >> shift) & mask) << plane;
        out[x] = uint8_t(index);
      }
    }
  }

  // Done after the pixels, so damaged pixel data leaves the image's palette as it was.
  ResetPalette(image);
  const uint32_t colour_bits = pcx.ColourBits();
  // A plain two-level picture ignores the header's colours: 0 is black and 1 is white.
  if (colour_bits == 1 && pcx.planes == 1) {
    SetGreyPalette(image, 2);
  } else if (colour_bits < 8) {
    for (uint32_t i = 0; i < (1u << colour_bits); ++i) SetColour(image, i, pcx.colour_map + 3 * i);
  } else if (colour_bits == 8) {
    // The 256-colour table follows the pixels at the end of the file; only
    // version 5 files carry one, and there it must be whole.
    const bool present = size - kHeader >= kPaletteBytes && size - kPaletteBytes >= uint64_t(runs.Position() - p) &&
                         p[size - kPaletteBytes] == 0x0C;
    // The table's place is fixed from the end of the file. The size test keeps the subtraction
    // from wrapping, and the position test keeps pixel data from being taken for a table.
    if (present) {
      for (uint32_t i = 0; i < 256; ++i) SetColour(image, i, p + size - kPaletteBytes + 1 + 3 * i);
    } else if (pcx.version == 5) {
      return KYRIMAGE_ERR_DATA;
    } else {
      SetGreyPalette(image, 256);
    }
  }
  return KYRIMAGE_OK;
}

// Appends one line as runs of at most 63, the most six bits can count. Three bytes of 05 become C3
// 05, a lone 05 stays 05, and a lone C8 becomes C1 C8, since a bare byte from C0 up would read as
// a run code.
void EncodeLine(const uint8_t *in, size_t n, std::vector<uint8_t> &out) {
  for (size_t x = 0; x < n;) {
    size_t run = 1;
    while (x + run < n && run < 63 && in[x + run] == in[x]) ++run;
    if (run > 1 || in[x] >= 0xC0) out.push_back(uint8_t(0xC0 | run));
    out.push_back(in[x]);
    x += run;
  }
}

int32_t WritePcx(const char *name, const ImageDescriptor *image) {
  if (const int32_t e = CheckSource(image)) return e;
  if (image->width > 65536 || image->height > 65536) return KYRIMAGE_ERR_TOO_BIG;
  const uint32_t w = uint32_t(image->width), h = uint32_t(image->height);
  const uint32_t planes = image->depth == 24 ? 3 : 1;
  // Rounds the line up to an even length: 5 becomes 6 and 6 stays 6. The padding byte keeps the
  // zero that scan starts with.
  const uint32_t line = (w + 1) & ~1u;
  std::vector<uint8_t> out(kHeader, 0);
  // Version 5, run-length coded, 8 bits per plane. Version 5 is the one for which LoadPcx insists
  // on a colour table after the pixels.
  out[0] = 0x0A, out[1] = 5, out[2] = 1, out[3] = 8;
  const auto put16 = [&](size_t at, uint32_t v) { out[at] = uint8_t(v), out[at + 1] = uint8_t(v >> 8); };
  // The header stores the last column and row, not the size: a width of 640 is written as 639.
  put16(8, w - 1), put16(10, h - 1), put16(12, 72), put16(14, 72);
  out[65] = uint8_t(planes);
  put16(66, line);
  put16(68, IsGrey(image) ? 2 : 1);
  std::vector<uint8_t> scan(line, 0);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t *row = RowFromTop(image, y);
    // Plane 0 takes byte 2 of each pixel, which is red, and plane 2 takes byte 0, blue. Each plane
    // is coded by itself, so no run crosses into the next.
    for (uint32_t plane = 0; plane < planes; ++plane) {
      if (planes == 1)
        std::memcpy(scan.data(), row, w);
      else
        for (uint32_t x = 0; x < w; ++x) scan[x] = row[3 * x + 2 - plane];
      EncodeLine(scan.data(), line, out);
    }
  }
  // Must be the last thing in the file, because readers find the marker 769 bytes before the end.
  // Grey images carry their ramp here too.
  if (planes == 1) {
    out.push_back(0x0C);
    for (uint32_t i = 0; i < 256; ++i)
      for (int c = 2; c >= 0; --c) out.push_back(image->palette[i * 4 + uint32_t(c)]);
  }
  return WriteWholeFile(name, out);
}

}  // namespace

// Maps on demand and reads only the header, so the result says nothing about whether the pixels
// are whole.
KYR_API int32_t pcxinfo(const char *name, ImageInfo *info) noexcept {
  if (!info) return KYRIMAGE_ERR_ARGUMENT;
  return Guarded([&] {
    MappedFile file(name, Reading::kOnDemand);
    if (!file.Opened()) return int32_t(KYRIMAGE_ERR_OPEN);
    Pcx pcx;
    if (const int32_t e = ParsePcx(file.Data(), file.Size(), pcx)) return e;
    *info = ImageInfo{int32_t(pcx.width), int32_t(pcx.height), int32_t(pcx.ColourBits()), int32_t(pcx.AlphaBits()),
                      int32_t(pcx.encoding), int32_t(pcx.planes), pcx.ColourBits() <= 8 ? 3 : 2};
    return int32_t(KYRIMAGE_OK);
  });
}

KYR_API int32_t loadpcx(const char *name, ImageDescriptor *image) noexcept {
  return Guarded([&] { return LoadPcx(name, image); });
}

int32_t writepcx(const char *name, const ImageDescriptor *image) noexcept {
  return Guarded([&] { return WritePcx(name, image); });
}
