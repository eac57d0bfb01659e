// TGA: colour-mapped, true-colour and grey pictures (types 1-3), plain or
// run-length coded (9-11). TGA has no magic number, so its probe is strict:
// every header field must hold a value a TGA can have and the pixels the
// header promises must be in the file.
#include "platform/imaging/imaging.h"
#include "platform/imaging/kit.h"

#include <algorithm>

using namespace kyr::imaging;

namespace {

// Reads TGA pictures into indexed or 24-bit images, with an optional alpha plane, and writes
// images back out. ParseTga must run first: it fills a Tga from the header and refuses a file
// whose colour map or pixels do not fit, so Unpack and the row loop in LoadTga can index without
// checking again. LoadTga then checks the caller's targets, sets the palette and places rows and
// pixels by the two direction flags. WriteTga builds the whole file in memory, bottom row first,
// before it is saved.
constexpr uint64_t kHeader = 18;
enum : uint32_t { kMapped = 1, kTrue = 2, kGrey = 3, kRunLength = 8 };

struct Tga {
  // Held in 64 bits so that width * height * PixelBytes(), at most 65535 * 65535 * 32, cannot
  // overflow.
  uint64_t width = 0, height = 0;
  uint32_t type = 0, depth = 0, alpha_bits = 0;
  bool top_down = false, right_to_left = false;
  uint32_t map_first = 0, map_length = 0, map_bits = 0;
  uint64_t map_at = 0, data_at = 0;

  // Type 10 splits into base 2 (true colour) and the run-length bit 8.
  uint32_t Base() const { return type & ~kRunLength; }
  bool RunLength() const { return (type & kRunLength) != 0; }
  uint32_t PixelBytes() const { return (depth + 7) / 8; }
  // Leaves out the alpha part: 32 becomes 24 and 16 becomes 15. Pixels of 15 bits are still
  // written out as three bytes.
  uint32_t ColourBits() const { return depth == 32 ? 24 : depth == 16 ? 15 : depth; }
};

bool EntryBitsOk(uint32_t bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// Whether the run-length packets cover the picture inside the file.
bool PacketsCover(const uint8_t *p, uint64_t size, const Tga &tga) {
  uint64_t left = tga.width * tga.height, at = tga.data_at;
  const uint64_t bytes = tga.PixelBytes();
  while (left > 0) {
    if (at >= size) return false;
    const uint8_t head = p[at++];
    // The low seven bits hold the count less one: 0x82 is a run of 3 sharing one stored pixel,
    // 0x02 is 3 stored pixels.
    const uint64_t count = (head & 0x7F) + 1u;
    const uint64_t payload = head & 0x80 ? bytes : count * bytes;
    if (size - at < payload) return false;
    at += payload;
    // The last packet may promise more pixels than are left; min keeps the unsigned count from
    // wrapping below zero.
    left -= std::min(left, count);
  }
  return true;
}

int32_t ParseTga(const uint8_t *p, uint64_t size, Tga &tga) {
  if (size < kHeader) return KYRIMAGE_ERR_FORMAT;
  const uint32_t id_length = p[0], map_type = p[1], descriptor = p[17];
  tga.type = p[2];
  tga.map_first = Le16(p + 3), tga.map_length = Le16(p + 5), tga.map_bits = p[7];
  tga.width = Le16(p + 12), tga.height = Le16(p + 14), tga.depth = p[16];
  tga.alpha_bits = descriptor & 15;
  tga.right_to_left = (descriptor & 0x10) != 0, tga.top_down = (descriptor & 0x20) != 0;
  const uint32_t base = tga.Base();
  // Leaves types 1-3 and 9-11: base 0 rules out types 0 and 8, and the mask refuses the other
  // bits.
  if ((tga.type & ~(kRunLength | 3u)) != 0 || base == 0 || map_type > 1 || (descriptor & 0xC0) != 0)
    return KYRIMAGE_ERR_FORMAT;
  if (map_type == 1) {
    if (!EntryBitsOk(tga.map_bits) || tga.map_length == 0) return KYRIMAGE_ERR_FORMAT;
  } else if (tga.map_length != 0 || (tga.map_bits != 0 && !EntryBitsOk(tga.map_bits))) {
    return KYRIMAGE_ERR_FORMAT;
  }
  bool depth_ok;
  switch (base) {
    case kMapped:
      // The palette has 256 entries, so this sum keeps LoadTga's writes inside it: 250 + 6 passes,
      // 250 + 7 does not.
      depth_ok = map_type == 1 && tga.depth == 8 && tga.alpha_bits == 0 && tga.map_first + tga.map_length <= 256;
      break;
    case kTrue:
      depth_ok = (tga.depth == 15 && tga.alpha_bits == 0) || (tga.depth == 16 && tga.alpha_bits <= 1) ||
                 (tga.depth == 24 && tga.alpha_bits == 0) || (tga.depth == 32 && (tga.alpha_bits == 0 || tga.alpha_bits == 8));
      break;
    default:
      depth_ok = tga.depth == 8 && tga.alpha_bits == 0;
  }
  if (!depth_ok || tga.width == 0 || tga.height == 0) return KYRIMAGE_ERR_FORMAT;
  if (!kyr::ImageSizeOk(tga.width, tga.height)) return KYRIMAGE_ERR_TOO_BIG;
  // The map follows the header and the id field. A true-colour or grey picture may carry a map
  // too, and the same sum skips it.
  tga.map_at = kHeader + id_length;
  tga.data_at = tga.map_at + (map_type ? uint64_t(tga.map_length) * ((tga.map_bits + 7) / 8) : 0);
  // Needed before the subtraction below, which would wrap if the data began past the end. It also
  // puts the whole map inside the file.
  if (tga.data_at >= size) return KYRIMAGE_ERR_FORMAT;
  if (tga.RunLength() ? !PacketsCover(p, size, tga)
                      : tga.width * tga.height * tga.PixelBytes() > size - tga.data_at)
    return KYRIMAGE_ERR_FORMAT;
  return KYRIMAGE_OK;
}

// The pixels in file order, run-length packets undone.
std::vector<uint8_t> Unpack(const uint8_t *p, const Tga &tga) {
  const size_t bytes = tga.PixelBytes(), total = size_t(tga.width * tga.height) * bytes;
  if (!tga.RunLength()) return std::vector<uint8_t>(p + tga.data_at, p + tga.data_at + total);
  std::vector<uint8_t> out(total);
  uint8_t *o = out.data(), *const end = o + total;
  const uint8_t *in = p + tga.data_at;
  while (o < end) {  // the probe saw the packets cover the picture
    const uint8_t head = *in++;
    // Cuts an overlong last packet to the room left in out, in whole pixels; n itself is in bytes.
    const size_t n = std::min<size_t>((head & 0x7Fu) + 1, size_t(end - o) / bytes) * bytes;
    if (head & 0x80) {
      for (size_t i = 0; i < n; i += bytes) std::memcpy(o + i, in, bytes);
      in += bytes;
    } else {
      std::memcpy(o, in, n);
      in += n;
    }
    o += n;
  }
  return out;
}

void From555(uint32_t v, uint8_t *bgr) {
  const uint32_t b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
  // Widens five bits to eight by repeating the top three below: 31 gives 248 | 7 = 255 and 16
  // gives 128 | 4 = 132.
  bgr[0] = uint8_t(b << 3 | b >> 2), bgr[1] = uint8_t(g << 3 | g >> 2), bgr[2] = uint8_t(r << 3 | r >> 2);
}

int32_t LoadTga(const char *name, ImageDescriptor *image, ImageDescriptor *alpha) {
  MappedFile file(name, Reading::kWhole);
  if (!file.Opened()) return KYRIMAGE_ERR_OPEN;
  Tga tga;
  const uint8_t *p = file.Data();
  if (const int32_t e = ParseTga(p, file.Size(), tga)) return e;
  if (const int32_t e = CheckTarget(image, tga.width, tga.height, tga.ColourBits())) return e;
  if (const int32_t e = CheckAlphaTarget(alpha, tga.width, tga.height)) return e;
  const std::vector<uint8_t> pixels = Unpack(p, tga);

  ResetPalette(image);
  if (tga.Base() == kGrey) SetGreyPalette(image, 256);
  if (tga.Base() == kMapped) {
    const uint32_t entry = (tga.map_bits + 7) / 8;
    for (uint32_t i = 0; i < tga.map_length; ++i) {
      const uint8_t *e = p + tga.map_at + uint64_t(i) * entry;
      // Map entry i belongs to pixel value map_first + i. Palette entries take four bytes and the
      // fourth is not written here.
      uint8_t *out = image->palette + (tga.map_first + i) * 4;
      if (entry == 2) From555(Le16(e), out);
      else std::memcpy(out, e, 3);
    }
  }
  if (alpha) {
    ResetPalette(alpha);
    SetGreyPalette(alpha, 256);
  }
  const size_t w = size_t(tga.width), bytes = tga.PixelBytes();
  for (uint64_t r = 0; r < tga.height; ++r) {
    // File row 0 is the bottom row unless the top-down flag is set: in a picture of 10 rows it
    // goes to y = 9.
    const uint64_t y = tga.top_down ? r : tga.height - 1 - r;
    const uint8_t *in = pixels.data() + size_t(r) * w * bytes;
    uint8_t *out = RowFromTop(image, y);
    uint8_t *a = alpha ? RowFromTop(alpha, y) : nullptr;
    if (!a && !tga.right_to_left && (bytes == 1 || bytes == 3)) {  // stored as the image keeps it
      std::memcpy(out, in, w * bytes);
      continue;
    }
    for (size_t i = 0; i < w; ++i, in += bytes) {
      const size_t x = tga.right_to_left ? w - 1 - i : i;
      switch (bytes) {
        case 1: out[x] = in[0]; break;
        case 2: From555(Le16(in), out + 3 * x); break;
        default: std::memcpy(out + 3 * x, in, 3);
      }
      // Without declared alpha bits the pixel is opaque, even if a 32-bit pixel has a fourth byte.
      // The single bit of a 16-bit pixel becomes 0 or 255.
      if (a) a[x] = bytes == 4 && tga.alpha_bits ? in[3] : bytes == 2 && tga.alpha_bits ? (in[1] & 0x80 ? 255 : 0) : 255;
    }
  }
  return KYRIMAGE_OK;
}

// Run-length packets of one row (packets never cross rows).
void EncodeRow(const uint8_t *row, size_t width, size_t bytes, std::vector<uint8_t> &out) {
  auto same = [&](size_t a, size_t b) { return std::memcmp(row + a * bytes, row + b * bytes, bytes) == 0; };
  for (size_t x = 0; x < width;) {
    size_t run = 1;
    while (x + run < width && run < 128 && same(x, x + run)) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(0x80 | (run - 1)));
      out.insert(out.end(), row + x * bytes, row + (x + 1) * bytes);
      x += run;
      continue;
    }
    // Stored pixels go on until the next two are equal, leaving those to a run: AAABCC becomes
    // 0x82 A, 0x00 B, 0x81 C.
    size_t n = 1;
    while (x + n < width && n < 128 && !(x + n + 1 < width && same(x + n, x + n + 1))) ++n;
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), row + x * bytes, row + (x + n) * bytes);
    x += n;
  }
}

int32_t WriteTga(const char *name, const ImageDescriptor *image, bool run_length) {
  if (const int32_t e = CheckSource(image)) return e;
  // The header has 16 bits for each side.
  if (image->width > 65535 || image->height > 65535) return KYRIMAGE_ERR_TOO_BIG;
  const bool mapped = image->depth == 8 && !IsGrey(image);
  const uint32_t type = uint32_t(image->depth == 24 ? kTrue : mapped ? kMapped : kGrey) | (run_length ? uint32_t(kRunLength) : 0u);
  // Byte 17 stays zero, which ParseTga reads as bottom-up, left to right and without alpha; the
  // row loop must keep to that order.
  std::vector<uint8_t> out(kHeader, 0);
  out[1] = mapped ? 1 : 0;
  out[2] = uint8_t(type);
  // Byte 6 is the high half of the map length, so 1 there means 256.
  if (mapped) out[6] = 1, out[7] = 24;  // 256 entries of 24 bits
  out[12] = uint8_t(image->width), out[13] = uint8_t(image->width >> 8);
  out[14] = uint8_t(image->height), out[15] = uint8_t(image->height >> 8);
  out[16] = uint8_t(image->depth);
  if (mapped)
    for (uint32_t i = 0; i < 256; ++i) out.insert(out.end(), image->palette + i * 4, image->palette + i * 4 + 3);
  const size_t bytes = size_t(image->depth / 8), w = size_t(image->width);
  for (int32_t r = 0; r < image->height; ++r) {  // bottom row first
    // rowbytes is the distance between rows and may exceed w * bytes; padding is not written.
    const uint8_t *row = image->bits + size_t(r) * size_t(image->rowbytes);
    if (run_length) EncodeRow(row, w, bytes, out);
    else out.insert(out.end(), row, row + w * bytes);
  }
  return WriteWholeFile(name, out);
}

}  // namespace

KYR_API int32_t tgainfo(const char *name, ImageInfo *info) noexcept {
  if (!info) return KYRIMAGE_ERR_ARGUMENT;
  return Guarded([&] {
    MappedFile file(name, Reading::kOnDemand);
    if (!file.Opened()) return int32_t(KYRIMAGE_ERR_OPEN);
    Tga tga;
    if (const int32_t e = ParseTga(file.Data(), file.Size(), tga)) return e;
    // The last value follows the photometric numbers that tiffinfo puts in the same place: 3
    // palette, 1 grey, 2 RGB.
    const uint32_t base = tga.Base();
    *info = ImageInfo{int32_t(tga.width), int32_t(tga.height), int32_t(tga.ColourBits()), int32_t(tga.alpha_bits),
                      int32_t(tga.type), base == kTrue ? (tga.alpha_bits ? 4 : 3) : 1,
                      base == kMapped ? 3 : base == kGrey ? 1 : 2};
    return int32_t(KYRIMAGE_OK);
  });
}

KYR_API int32_t loadtga(const char *name, ImageDescriptor *image) noexcept {
  return Guarded([&] { return LoadTga(name, image, nullptr); });
}

// A null alpha is an error here, because LoadTga takes null to mean that no alpha is wanted.
int32_t loadtgaalpha(const char *name, ImageDescriptor *image, ImageDescriptor *alpha) noexcept {
  if (!alpha) return KYRIMAGE_ERR_ARGUMENT;
  return Guarded([&] { return LoadTga(name, image, alpha); });
}

int32_t writetga(const char *name, const ImageDescriptor *image, int32_t run_length) noexcept {
  return Guarded([&] { return WriteTga(name, image, run_length != 0); });
}
