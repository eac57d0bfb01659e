// PNG through libpng: every colour type, bit depth and interlace. libpng
// reports errors by longjmp, so every call into it sits in a small C-style
// function whose frame holds nothing with a destructor.
#include "platform/imaging/imaging.h"
#include "platform/imaging/kit.h"

#include <png.h>

#include <cstdio>

using namespace kyr::imaging;

namespace {

// Read position in a mapped file; at never passes size, which ReadBytes relies on.
struct PngSource {
  const uint8_t *data;
  size_t size, at;
};

struct PngHeader {
  png_uint_32 width, height;
  int bit_depth, colour_type, interlace, compression, channels;
};

void ReadBytes(png_structp png, png_bytep out, size_t n) {
  auto *src = static_cast<PngSource *>(png_get_io_ptr(png));
  // Compares what is left, so a huge n cannot overflow a sum. png_error does not return, so the
  // copy is not reached.
  if (src->size - src->at < n) png_error(png, "cut short");
  std::memcpy(out, src->data + src->at, n);
  src->at += n;
}
// Ends up at the setjmp of the function that made the png struct, so each such function sets it
// before its first call that can fail.
void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Quiet(png_structp, png_const_charp) {}

png_structp NewReader() {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
  if (png) {
    // libpng then refuses larger pictures itself, and any chunk that needs more than 16 MiB of
    // memory.
    png_set_user_limits(png, kyr::kMaxImageSide, kyr::kMaxImageSide);
    png_set_chunk_malloc_max(png, 1u << 24);
  }
  return png;
}

bool HasAlpha(int colour_type) { return (colour_type & PNG_COLOR_MASK_ALPHA) != 0; }
uint32_t ColourBits(const PngHeader &h) {
  // Alpha is left out: 8-bit RGBA gives 24 and 16-bit grey gives 16. Palette pictures have the
  // colour bit set too but store one index per pixel, so they count once.
  return uint32_t(h.bit_depth) * (h.colour_type & PNG_COLOR_MASK_COLOR && h.colour_type != PNG_COLOR_TYPE_PALETTE ? 3 : 1);
}

// The picture's size from the IHDR chunk, before libpng allocates anything.
int32_t PreCheck(const uint8_t *p, uint64_t size) {
  if (size < 8 || png_sig_cmp(p, 0, 8) != 0) return KYRIMAGE_ERR_FORMAT;
  // After the 8-byte signature come a 4-byte length and the chunk name at 12, then width at 16 and
  // height at 20, which makes 24 bytes.
  if (size >= 24 && std::memcmp(p + 12, "IHDR", 4) == 0) {
    // PNG numbers are big-endian: 00 00 02 80 is 640.
    const uint64_t w = uint64_t(p[16]) << 24 | p[17] << 16 | p[18] << 8 | p[19];
    const uint64_t h = uint64_t(p[20]) << 24 | p[21] << 16 | p[22] << 8 | p[23];
    // A zero side is passed on for libpng to reject, so it is reported as damage and not as too
    // big.
    if (w && h && !kyr::ImageSizeOk(w, h)) return KYRIMAGE_ERR_TOO_BIG;
  }
  return KYRIMAGE_OK;
}

// Reads up to the first pixel data and frees everything again. No pixels are decoded, so out
// describes the file as stored, before any conversion.
int ReadHeader(PngSource *src, PngHeader *out) {
  png_structp png = NewReader();
  if (!png) return KYRIMAGE_ERR_MEMORY;
  png_infop info = png_create_info_struct(png);
  // Any failure from here on, including a cut-short file, returns a format error;
  // png_destroy_read_struct accepts a null info.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return KYRIMAGE_ERR_FORMAT;
  }
  png_set_read_fn(png, src, ReadBytes);
  png_read_info(png, info);
  png_get_IHDR(png, info, &out->width, &out->height, &out->bit_depth, &out->colour_type, &out->interlace,
               &out->compression, nullptr);
  out->channels = png_get_channels(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return KYRIMAGE_OK;
}

// Decodes into `rows` (one pointer per image row, top first); 8-bit output
// gets its palette. The result code lives in `*status` so that it survives
// the longjmp.
void Decode(PngSource *src, ImageDescriptor *image, png_bytep *rows, int *status) {
  png_structp png = NewReader();
  if (!png) {
    *status = KYRIMAGE_ERR_MEMORY;
    return;
  }
  png_infop info = png_create_info_struct(png);
  *status = KYRIMAGE_ERR_DATA;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_set_read_fn(png, src, ReadBytes);
  png_read_info(png, info);
  PngHeader h;
  png_get_IHDR(png, info, &h.width, &h.height, &h.bit_depth, &h.colour_type, &h.interlace, nullptr, nullptr);
  const uint32_t bits = ColourBits(h);
  // Checked before the palette is cleared, so a picture that does not fit leaves the image
  // unchanged.
  if (const int32_t e = CheckTarget(image, h.width, h.height, bits)) {
    *status = e;
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  ResetPalette(image);
  // The conversions from here to png_read_update_info bring each format down to one index byte or
  // three BGR bytes per pixel, which is what the row pointers have room for.
  if (HasAlpha(h.colour_type)) png_set_strip_alpha(png);
  if (h.bit_depth == 16) png_set_strip_16(png);
  // Spreads packed pixels to one byte each without scaling them, so 2-bit grey keeps the values 0
  // to 3 and needs the four-level ramp set below.
  if (h.bit_depth < 8) png_set_packing(png);
  // 16-bit grey lands here too: its 16 bits ask for a 24-bit image, so the grey value is repeated
  // in all three colours.
  if (bits > 8) {
    if (!(h.colour_type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    png_set_bgr(png);
  } else if (h.colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette;
    int count = 0;
    // A table shorter than 256 entries leaves the rest at the zeros from ResetPalette.
    if (png_get_PLTE(png, info, &palette, &count) == PNG_INFO_PLTE)
      for (int i = 0; i < count && i < 256; ++i) {
        image->palette[i * 4] = palette[i].blue;
        image->palette[i * 4 + 1] = palette[i].green;
        image->palette[i * 4 + 2] = palette[i].red;
      }
  } else {
    SetGreyPalette(image, 1u << h.bit_depth);
  }
  // Must be asked for before the update below; png_read_image then makes all the passes over the
  // same rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  png_read_image(png, rows);
  // Reads the chunks behind the pixels as well, so damage there also fails the load, although the
  // rows are already filled.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  *status = KYRIMAGE_OK;
}

int32_t LoadPng(const char *name, ImageDescriptor *image) {
  MappedFile file(name, Reading::kWhole);
  if (!file.Opened()) return KYRIMAGE_ERR_OPEN;
  if (const int32_t e = PreCheck(file.Data(), file.Size())) return e;
  // Only what building the row pointers needs; Decode makes the full check once libpng has given
  // the format.
  if (!image || !image->bits || image->height <= 0) return KYRIMAGE_ERR_FIT;
  // Owned here and not in Decode, since a longjmp would skip a destructor there. There is a
  // pointer for each image row, of which a shorter picture uses the first ones.
  std::vector<png_bytep> rows(size_t(image->height));
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = RowFromTop(image, y);
  PngSource src{file.Data(), size_t(file.Size()), 0};
  int status;
  Decode(&src, image, rows.data(), &status);
  return status;
}

// A null palette with an 8-bit image means grey. The file stays open on every path, and the caller
// closes it.
int Encode(FILE *f, const ImageDescriptor *image, png_bytep *rows, png_colorp palette, int interlaced) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
  if (!png) return KYRIMAGE_ERR_MEMORY;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return KYRIMAGE_ERR_WRITE;
  }
  png_init_io(png, f);
  const int type = image->depth == 24 ? PNG_COLOR_TYPE_RGB : palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, info, png_uint_32(image->width), png_uint_32(image->height), 8, type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette has to be set before png_write_info, which writes the chunks that stand before the
  // pixels.
  if (palette) png_set_PLTE(png, info, palette, 256);
  png_write_info(png, info);
  // libpng swaps the bytes as it writes, so the image's own BGR rows are not changed.
  if (image->depth == 24) png_set_bgr(png);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return KYRIMAGE_OK;
}

int32_t WritePng(const char *name, const ImageDescriptor *image, bool interlaced) {
  if (const int32_t e = CheckSource(image)) return e;
  if (!name) return KYRIMAGE_ERR_ARGUMENT;
  std::vector<png_bytep> rows(size_t(image->height));
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = RowFromTop(image, y);
  // Rows and palette are prepared before fopen, so running out of memory does not empty an
  // existing file.
  png_color palette[256];
  for (int i = 0; i < 256; ++i)
    palette[i] = png_color{image->palette[i * 4 + 2], image->palette[i * 4 + 1], image->palette[i * 4]};
  FILE *f = std::fopen(name, "wb");
  if (!f) return KYRIMAGE_ERR_OPEN;
  // Grey images are written as true grey without a palette, on the strength of their flag alone;
  // the palette entries are not compared.
  const bool mapped = image->depth == 8 && !IsGrey(image);
  const int status = Encode(f, image, rows.data(), mapped ? palette : nullptr, interlaced);
  // Closed after success and failure alike; an error from closing counts only when Encode reported
  // none.
  const bool closed = std::fclose(f) == 0;
  return status ? status : closed ? KYRIMAGE_OK : KYRIMAGE_ERR_WRITE;
}

}  // namespace

int32_t pnginfo(const char *name, ImageInfo *info) noexcept {
  if (!info) return KYRIMAGE_ERR_ARGUMENT;
  return Guarded([&] {
    MappedFile file(name, Reading::kOnDemand);
    if (!file.Opened()) return int32_t(KYRIMAGE_ERR_OPEN);
    if (const int32_t e = PreCheck(file.Data(), file.Size())) return e;
    PngSource src{file.Data(), size_t(file.Size()), 0};
    PngHeader h;
    if (const int e = ReadHeader(&src, &h)) return int32_t(e);
    if (!kyr::ImageSizeOk(h.width, h.height)) return int32_t(KYRIMAGE_ERR_TOO_BIG);
    // Palette files have the colour bit set as well, so the type is tested for a palette first
    // when the colour code is chosen.
    const bool colour = h.colour_type & PNG_COLOR_MASK_COLOR;
    *info = ImageInfo{int32_t(h.width), int32_t(h.height), int32_t(ColourBits(h)),
                      HasAlpha(h.colour_type) ? h.bit_depth : 0, h.compression, h.channels,
                      h.colour_type == PNG_COLOR_TYPE_PALETTE ? 3 : colour ? 2 : 1};
    return int32_t(KYRIMAGE_OK);
  });
}

int32_t loadpng(const char *name, ImageDescriptor *image) noexcept {
  return Guarded([&] { return LoadPng(name, image); });
}

int32_t writepng(const char *name, const ImageDescriptor *image, int32_t interlaced) noexcept {
  return Guarded([&] { return WritePng(name, image, interlaced != 0); });
}
