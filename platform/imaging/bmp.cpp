// BMP: every header size (OS/2 core and 2.x, Windows 3 to 5), 1 to 32 bits,
// bit fields, RLE8, RLE4, top-down rows.
#include "platform/imaging/dib_rle.h"
#include "platform/imaging/imaging.h"
#include "platform/imaging/kit.h"

#include <bit>

using namespace kyr::imaging;

namespace {

// Size of the file header. The info header starts right after it, and the h + n offsets in
// ParseBmp count from there.
constexpr uint32_t kFileHeader = 14;
enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

// What ParseBmp learns from the headers. The masks stay zero for 24-bit pixels and for those of 8
// bits or fewer, which use no masks.
struct Bmp {
  uint64_t width = 0, height = 0;
  bool top_down = false;
  uint32_t bits = 0, compression = kRgb;
  uint32_t masks[4] = {};  // red, green, blue, alpha
  uint32_t palette_entries = 0, entry_bytes = 4;
  // Both count from the start of the file, and neither passes its end once ParseBmp has returned
  // KYRIMAGE_OK.
  uint64_t palette_at = 0, data_at = 0;

  // Alpha bits are those of the alpha mask inside the pixel and outside the colours.
  uint32_t AlphaBits() const {
    if (bits <= 8 || bits == 24) return 0;
    // Shifting a 32-bit value by 32 is undefined, so 32-bit pixels get their mask directly. At 16
    // bits the mask is 0xFFFF, which drops alpha mask bits lying above the pixel.
    const uint32_t pixel = bits == 32 ? ~0u : (1u << bits) - 1;
    return uint32_t(std::popcount(masks[3] & pixel & ~(masks[0] | masks[1] | masks[2])));
  }
  // With the usual 32-bit colour masks and alpha mask 0xFF000000 this gives 24; with no alpha mask
  // it gives 32.
  uint32_t ColourBits() const { return bits - AlphaBits(); }
};

// Reads and checks the headers only. That the pixel rows fit in the file is left to LoadBmp.
int32_t ParseBmp(const uint8_t *p, uint64_t size, Bmp &bmp) {
  // The smallest accepted file is 26 bytes, the file header and a 12-byte core header, so the
  // fixed reads below stay inside it.
  if (size < kFileHeader + 12 || p[0] != 'B' || p[1] != 'M') return KYRIMAGE_ERR_FORMAT;
  const uint32_t header = Le32(p + kFileHeader);
  // The reads at h + n rely on this check: each branch reads only fields that a header of its size
  // contains.
  if (header < 12 || header > size - kFileHeader) return KYRIMAGE_ERR_FORMAT;
  const uint8_t *h = p + kFileHeader;
  uint32_t planes;
  bool os2 = false;
  // The core header has unsigned 16-bit sizes and palette entries of 3 bytes instead of 4.
  if (header == 12) {
    bmp.width = Le16(h + 4), bmp.height = Le16(h + 6), planes = Le16(h + 8), bmp.bits = Le16(h + 10);
    bmp.entry_bytes = 3;
  } else if (header >= 16) {
    // Sizes up to 64 other than 40, 52 and 56 count as OS/2, where compression codes 3 and 4 have
    // other meanings. Code 3 in a 64-byte header is therefore refused below instead of being read
    // as bit fields.
    os2 = header <= 64 && header != 40 && header != 52 && header != 56;
    const int32_t w = int32_t(Le32(h + 4)), ht = int32_t(Le32(h + 8));
    if (w <= 0 || ht == 0 || ht == INT32_MIN) return KYRIMAGE_ERR_FORMAT;
    bmp.width = uint64_t(w);
    // A negative height means the top row is stored first: -480 gives 480 rows with top_down set.
    bmp.top_down = ht < 0;
    bmp.height = uint64_t(ht < 0 ? -int64_t(ht) : ht);
    planes = Le16(h + 12), bmp.bits = Le16(h + 14);
    // Shorter headers end before these fields. They then count as uncompressed, and a palette
    // count of 0 becomes a full table further down.
    bmp.compression = header >= 20 ? Le32(h + 16) : kRgb;
    bmp.palette_entries = header >= 36 ? Le32(h + 32) : 0;
  } else {
    return KYRIMAGE_ERR_FORMAT;
  }
  if (planes != 1) return KYRIMAGE_ERR_FORMAT;
  switch (bmp.bits) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: return KYRIMAGE_ERR_FORMAT;
  }
  if (bmp.width == 0 || bmp.height == 0) return KYRIMAGE_ERR_FORMAT;
  if (!kyr::ImageSizeOk(bmp.width, bmp.height)) return KYRIMAGE_ERR_TOO_BIG;

  uint64_t after_header = kFileHeader + uint64_t(header);
  const bool fields = bmp.compression == kBitFields || bmp.compression == kAlphaBitFields;
  if (os2 && bmp.compression > kRle4) return KYRIMAGE_ERR_UNSUPPORTED;  // OS/2 Huffman and RLE24
  if (fields) {
    if (bmp.bits != 16 && bmp.bits != 32) return KYRIMAGE_ERR_FORMAT;
    const uint32_t count = bmp.compression == kAlphaBitFields ? 4 : 3;
    // Three masks need a header of 52 bytes and four need 56. After a 40-byte header three masks
    // sit at file offset 54, and after_header moves to 66 so that the palette is looked for behind
    // them.
    if (header >= 40 + 4 * count) {
      for (uint32_t i = 0; i < count; ++i) bmp.masks[i] = Le32(h + 40 + 4 * i);
    } else {
      // The masks follow a short header.
      if (size < after_header + 4 * count) return KYRIMAGE_ERR_DATA;
      for (uint32_t i = 0; i < count; ++i) bmp.masks[i] = Le32(p + after_header + 4 * i);
      after_header += 4 * count;
    }
    // The loop above read only the three colour masks for kBitFields; headers this long have an
    // alpha mask right after them.
    if (header >= 56 && bmp.compression == kBitFields) bmp.masks[3] = Le32(h + 52);
  } else if (bmp.compression == kRgb) {
    // Without masks in the file, 16-bit pixels are 5-5-5 with the top bit unused, and 32-bit
    // pixels are blue, green, red and an ignored byte.
    if (bmp.bits == 16) bmp.masks[0] = 0x7C00, bmp.masks[1] = 0x03E0, bmp.masks[2] = 0x001F;
    if (bmp.bits == 32) bmp.masks[0] = 0xFF0000, bmp.masks[1] = 0xFF00, bmp.masks[2] = 0xFF;
  } else if (!(bmp.compression == kRle8 && bmp.bits == 8) && !(bmp.compression == kRle4 && bmp.bits == 4)) {
    // A run-length code at the wrong depth is a format error; codes not handled here are
    // unsupported.
    return bmp.compression <= kRle4 ? KYRIMAGE_ERR_FORMAT : KYRIMAGE_ERR_UNSUPPORTED;
  }

  if (bmp.ColourBits() == 0) return KYRIMAGE_ERR_FORMAT;  // all alpha, no colour
  bmp.palette_at = after_header;
  if (bmp.bits <= 8) {
    const uint32_t full = 1u << bmp.bits;
    // Zero stands for a full table. The cap keeps LoadBmp's palette copy within 256 entries: a
    // 4-bit file claiming 300 gets 16.
    if (bmp.palette_entries == 0 || bmp.palette_entries > full) bmp.palette_entries = full;
  } else {
    bmp.palette_entries = 0;  // a colour table of a deep picture is only a hint
  }
  const uint64_t palette_end = bmp.palette_at + uint64_t(bmp.palette_entries) * bmp.entry_bytes;
  if (palette_end > size) return KYRIMAGE_ERR_DATA;
  // An offset that points into the headers, such as 0, is ignored and the pixels are taken to
  // follow the palette: 14 + 40 + 256 * 4 = 1078 for a common 8-bit file.
  const uint64_t offset = Le32(p + 10);
  bmp.data_at = offset >= after_header ? offset : palette_end;
  // LoadBmp subtracts data_at from the file size, which would wrap without this check.
  if (bmp.data_at > size) return KYRIMAGE_ERR_DATA;
  return KYRIMAGE_OK;
}

// One bit-field channel scaled to 8 bits.
struct Field {
  // The initialisers run in member order, so shift must stay declared before max. An empty mask
  // gets shift 0, since countr_zero would give 32, and then max 0 makes the channel read as 0.
  explicit Field(uint32_t mask) : mask(mask), shift(mask ? std::countr_zero(mask) : 0), max(mask >> shift) {}
  uint8_t operator()(uint32_t pixel) const {
    // Adding max / 2 rounds to nearest: 16 in a 5-bit field gives (16 * 255 + 15) / 31 = 132, and
    // 31 gives 255. The product needs 64 bits for wide masks.
    return max ? uint8_t((uint64_t((pixel & mask) >> shift) * 255 + max / 2) / max) : 0;
  }
  uint32_t mask;
  int shift;
  uint32_t max;
};

// Turns one stored row into palette indices, one a byte, for up to 8 bits, and into blue, green,
// red bytes for deeper pixels.
void ConvertRow(const Bmp &bmp, const uint8_t *in, uint8_t *out) {
  const uint64_t w = bmp.width;
  switch (bmp.bits) {
    case 1: case 2: case 4: {
      const uint32_t per_byte = 8 / bmp.bits, mask = (1u << bmp.bits) - 1;
      for (uint64_t x = 0; x < w; ++x) {
        // The leftmost pixel is in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
        const uint32_t shift = 8 - bmp.bits * (uint32_t(x % per_byte) + 1);
        out[x] = uint8_t((in[x / per_byte] >> shift) & mask);
      }
      break;
    }
    case 8: std::memcpy(out, in, w); break;
    case 24: std::memcpy(out, in, w * 3); break;
    case 32:
      // With these masks the bytes are already in output order, so no scaling is needed. Other
      // masks fall through to the general path shared with 16 bits.
      if (bmp.masks[0] == 0xFF0000 && bmp.masks[1] == 0xFF00 && bmp.masks[2] == 0xFF) {
        for (uint64_t x = 0; x < w; ++x, in += 4, out += 3) out[0] = in[0], out[1] = in[1], out[2] = in[2];
        break;
      }
      [[fallthrough]];
    default: {
      const Field red(bmp.masks[0]), green(bmp.masks[1]), blue(bmp.masks[2]);
      const uint32_t bytes = bmp.bits / 8;
      for (uint64_t x = 0; x < w; ++x, in += bytes, out += 3) {
        const uint32_t v = bytes == 2 ? Le16(in) : Le32(in);
        out[0] = blue(v), out[1] = green(v), out[2] = red(v);
      }
    }
  }
}

int32_t LoadBmp(const char *name, ImageDescriptor *image) {
  MappedFile file(name, Reading::kWhole);
  if (!file.Opened()) return KYRIMAGE_ERR_OPEN;
  Bmp bmp;
  if (const int32_t e = ParseBmp(file.Data(), file.Size(), bmp)) return e;
  if (const int32_t e = CheckTarget(image, bmp.width, bmp.height, bmp.ColourBits())) return e;
  const uint8_t *p = file.Data();
  ResetPalette(image);
  // The entries are 3 or 4 bytes in the file but 4 apart in the image, so only the three colour
  // bytes are copied.
  for (uint32_t i = 0; i < bmp.palette_entries; ++i)
    std::memcpy(image->palette + i * 4, p + bmp.palette_at + uint64_t(i) * bmp.entry_bytes, 3);
  const uint64_t available = file.Size() - bmp.data_at;
  if (bmp.compression == kRle8 || bmp.compression == kRle4) {
    const ptrdiff_t rowbytes = image->rowbytes;
    // The decoder moves from each row to the one above it. For a top-down file it starts at the
    // top row with a negated stride, so its steps lead down the picture.
    const DibRleTarget target{RowFromTop(image, bmp.top_down ? 0 : bmp.height - 1),
                              bmp.top_down ? -rowbytes : rowbytes, uint32_t(bmp.width), uint32_t(bmp.height)};
    return DecodeDibRle(p + bmp.data_at, size_t(available), int(bmp.bits), target) == DibRleEnd::kEndOfBitmap
               ? KYRIMAGE_OK
               : KYRIMAGE_ERR_DATA;
  }
  // Stored rows are padded to 4 bytes: five 24-bit pixels take 16 bytes, not 15. The total is
  // checked before the loop, so ConvertRow cannot read past the file.
  const uint64_t stride = kyr::ImageRowBytes(bmp.width, bmp.bits, 4);
  if (stride * bmp.height > available) return KYRIMAGE_ERR_DATA;
  for (uint64_t r = 0; r < bmp.height; ++r)
    ConvertRow(bmp, p + bmp.data_at + r * stride, RowFromTop(image, bmp.top_down ? r : bmp.height - 1 - r));
  return KYRIMAGE_OK;
}

int32_t WriteBmp(const char *name, const ImageDescriptor *image, bool run_length) {
  if (const int32_t e = CheckSource(image)) return e;
  const uint32_t w = uint32_t(image->width), h = uint32_t(image->height), depth = uint32_t(image->depth);
  // A run-length request has no effect on 24-bit images.
  const bool rle = run_length && depth == 8;
  const uint32_t colours = depth == 8 ? 256 : 0;
  const uint32_t offset = kFileHeader + 40 + colours * 4;
  const uint64_t stride = kyr::ImageRowBytes(w, depth, 4);
  std::vector<uint8_t> pixels;
  // The pixels are built before the headers because the file and data sizes written there depend
  // on the coded length.
  if (rle) {
    for (uint32_t r = 0; r < h; ++r) {
      EncodeDibRle8Row(RowFromTop(image, h - 1 - r), w, pixels);
      // Each row ends with the end-of-line code 0 0, except the last, the top row, which ends with
      // the end-of-bitmap code 0 1.
      pixels.push_back(0), pixels.push_back(r + 1 == h ? 1 : 0);
    }
  } else {
    // Filling with zeros first sets the padding, as the copy covers only the w * depth / 8 bytes
    // of pixels in a row.
    pixels.assign(stride * h, 0);
    for (uint32_t r = 0; r < h; ++r) std::memcpy(&pixels[r * stride], RowFromTop(image, h - 1 - r), w * depth / 8);
  }
  std::vector<uint8_t> out;
  out.reserve(offset + pixels.size());
  out.push_back('B'), out.push_back('M');
  Put32(out, uint32_t(offset + pixels.size()));
  Put32(out, 0);
  Put32(out, offset);
  Put32(out, 40);
  Put32(out, w);
  Put32(out, h);
  Put16(out, 1);
  Put16(out, depth);
  Put32(out, rle ? kRle8 : kRgb);
  Put32(out, uint32_t(pixels.size()));
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, colours);
  Put32(out, 0);
  for (uint32_t i = 0; i < colours; ++i) {
    // The fourth byte of a file entry is reserved and written as 0, whatever the image palette
    // holds there.
    out.insert(out.end(), image->palette + i * 4, image->palette + i * 4 + 3);
    out.push_back(0);
  }
  out.insert(out.end(), pixels.begin(), pixels.end());
  return WriteWholeFile(name, out);
}

}  // namespace

// Success means only that the headers parse: loadbmp can still fail on the same file when its
// pixels are cut short. `info` is written on success alone.
KYR_API int32_t bmpinfo(const char *name, ImageInfo *info) noexcept {
  if (!info) return KYRIMAGE_ERR_ARGUMENT;
  return Guarded([&] {
    MappedFile file(name, Reading::kOnDemand);
    if (!file.Opened()) return int32_t(KYRIMAGE_ERR_OPEN);
    Bmp bmp;
    if (const int32_t e = ParseBmp(file.Data(), file.Size(), bmp)) return e;
    const uint32_t alpha = bmp.AlphaBits();
    *info = ImageInfo{int32_t(bmp.width), int32_t(bmp.height), int32_t(bmp.ColourBits()), int32_t(alpha),
                      int32_t(bmp.compression), bmp.bits <= 8 ? 1 : alpha ? 4 : 3, bmp.bits <= 8 ? 3 : 2};
    return int32_t(KYRIMAGE_OK);
  });
}

KYR_API int32_t loadbmp(const char *name, ImageDescriptor *image) noexcept {
  return Guarded([&] { return LoadBmp(name, image); });
}

// The vectors in WriteBmp can throw, and an exception leaving a noexcept function ends the
// program, so the work runs inside Guarded.
int32_t writebmp(const char *name, const ImageDescriptor *image, int32_t run_length) noexcept {
  return Guarded([&] { return WriteBmp(name, image, run_length != 0); });
}
