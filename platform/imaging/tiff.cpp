// TIFF through libtiff: palette and grey pictures of up to 8 bits as
// indexes, every other kind through libtiff's RGBA reader.
#include "platform/imaging/imaging.h"
#include "platform/imaging/kit.h"

#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace kyr::imaging;

namespace {

// libtiff's messages are kept quiet. A tag whose data lies past the end of
// the file is only a warning to libtiff, which then drops the tag and may
// guess another layout (a palette picture without its colour map becomes
// grey); the kit counts it as damage.
struct TiffMessages {
  // Raised by WarningHandler; ReadTags looks at it once the directory is read and LoadTiff again
  // after the pixels.
  int cut_short = 0;
};

// Returning 1 tells libtiff the message is dealt with, so its process-wide handler is not called
// as well.
int QuietHandler(TIFF *, void *, const char *, const char *, va_list) { return 1; }
int WarningHandler(TIFF *, void *user, const char *, const char *format, va_list args) {
  char text[256];
  // Formatted before the search because the words may come from the arguments. The match depends
  // on libtiff's wording.
  vsnprintf(text, sizeof text, format, args);
  if (std::strstr(text, "IO error")) ++static_cast<TiffMessages *>(user)->cut_short;
  return 1;
}

struct TiffCloser {
  void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle Open(const char *name, const char *mode, TiffMessages *messages) {
  if (!name) return nullptr;
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  // No single allocation past a 16384 x 16384 picture of 64-bit pixels.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(*kyr::CheckedImageBytes(kyr::kMaxImageSide, kyr::kMaxImageSide, 64)));
  // These handlers belong to this handle alone, so other users of libtiff in the process keep
  // theirs. The messages object must outlive the handle.
  TIFFOpenOptionsSetErrorHandlerExtR(options, QuietHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, WarningHandler, messages);
  TiffHandle tif(TIFFOpenExt(name, mode, options));
  // libtiff has copied the options by now, so they are freed whether or not the file opened.
  TIFFOpenOptionsFree(options);
  return tif;
}

// Why a file did not open as a TIFF: missing, or not a TIFF.
int32_t OpenFailure(const char *name) {
  return name && access(name, R_OK) == 0 ? KYRIMAGE_ERR_FORMAT : KYRIMAGE_ERR_OPEN;
}

// Grey, palette, RGB, CMYK and YCbCr pictures with an alpha sample or a few
// more; a file of thousands of samples a pixel is no picture.
constexpr uint16_t kMaxSamples = 8;

struct Tiff {
  uint32_t width = 0, height = 0;
  // Bits, samples, compression and planar start at the values TIFF gives a missing tag: one sample
  // of one bit, uncompressed, contiguous.
  uint16_t bits = 1, samples = 1, photometric = 0, compression = 1, planar = PLANARCONFIG_CONTIG, extras = 0;
  uint16_t alpha_kind = EXTRASAMPLE_UNSPECIFIED;

  // RGBA has 4 samples and 1 extra, so 3. An extras count that reaches samples gives 1 rather than
  // zero or a wrapped number.
  uint32_t ColourSamples() const { return samples > extras ? uint32_t(samples - extras) : 1; }
  uint32_t ColourBits() const { return uint32_t(bits) * ColourSamples(); }
  uint32_t AlphaBits() const { return extras ? bits : 0; }
  // Palette and grey of up to 8 bits load as indexes.
  bool Indexed() const {
    return bits <= 8 && ColourSamples() == 1 &&
           (photometric == PHOTOMETRIC_PALETTE || photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
  }
};

int32_t ReadTags(TIFF *tif, const TiffMessages &messages, Tiff &t) {
  // Opening for reading has already read the first directory, so a tag dropped for lying past the
  // end shows here, before a default can stand in for it.
  if (messages.cut_short) return KYRIMAGE_ERR_DATA;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height))
    return KYRIMAGE_ERR_FORMAT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &t.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &t.planar);
  uint16_t *types = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &t.extras, &types);
  // The array belongs to libtiff, so the kind is copied out. Only the first extra sample's kind is
  // kept.
  if (t.extras && types) t.alpha_kind = types[0];
  // Without the tag the kind is guessed from the samples: three or more mean RGB, fewer mean grey
  // with 0 as black.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric))
    t.photometric = t.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  if (t.width == 0 || t.height == 0 || t.bits == 0 || t.bits > 32 || t.samples == 0) return KYRIMAGE_ERR_FORMAT;
  if (t.samples > kMaxSamples) return KYRIMAGE_ERR_UNSUPPORTED;
  if (!kyr::ImageSizeOk(t.width, t.height)) return KYRIMAGE_ERR_TOO_BIG;
  return KYRIMAGE_OK;
}

uint32_t Sample(const uint8_t *row, uint64_t index, uint32_t bits) {
  if (bits == 8) return row[index];
  // Samples are packed from the high bit down and may cross bytes: index 3 at 4 bits starts at bit
  // 12, the low half of byte 1.
  const uint64_t bit = index * bits;
  uint32_t v = 0;
  for (uint32_t i = 0; i < bits; ++i) v = v << 1 | ((row[(bit + i) / 8] >> (7 - (bit + i) % 8)) & 1);
  return v;
}

// The rows of one sample plane (all samples, for contiguous files), from
// strips one at a time or from tiles gathered into the whole plane.
class PlaneRows {
 public:
  PlaneRows(TIFF *tif, uint16_t sample, size_t line, uint32_t width, uint32_t height, uint64_t bits_per_pixel)
      : tif_(tif), sample_(sample), line_(line), width_(width), height_(height), bits_per_pixel_(bits_per_pixel) {}
  // With strips the same buffer is refilled, so the pointer is good only until the next call. Rows
  // are best asked for from the top down, as compressed strips decode in order.
  const uint8_t *Row(uint32_t y) {
    if (!TIFFIsTiled(tif_)) {
      buffer_.resize(line_);
      return TIFFReadScanline(tif_, buffer_.data(), y, sample_) < 0 ? nullptr : buffer_.data();
    }
    // An empty buffer means the tiles have not been read yet. Gathering them takes line_ * height_
    // bytes, the whole plane.
    if (buffer_.empty() && !GatherTiles()) return nullptr;
    return buffer_.data() + size_t(y) * line_;
  }

 private:
  bool GatherTiles() {
    uint32_t tile_w = 0, tile_h = 0;
    TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tile_w);
    TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tile_h);
    const tmsize_t tile_bytes = TIFFTileSize(tif_), tile_line = TIFFTileRowSize(tif_);
    // Tiles must start on whole bytes of the row.
    if (tile_w == 0 || tile_h == 0 || tile_bytes <= 0 || tile_line <= 0 || (uint64_t(tile_w) * bits_per_pixel_) % 8)
      return false;
    std::vector<uint8_t> tile(static_cast<size_t>(tile_bytes));
    buffer_.assign(line_ * height_, 0);
    // Tiles at the right and bottom edges are stored full size, so the copies below are cut to the
    // picture.
    for (uint32_t ty = 0; ty < height_; ty += tile_h)
      for (uint64_t tx = 0; tx < width_; tx += tile_w) {
        if (TIFFReadTile(tif_, tile.data(), uint32_t(tx), ty, 0, sample_) < 0) return false;
        // The byte where the tile starts in a row: tx 16 at 4 bits a pixel is byte 8. The
        // whole-byte check above makes the division exact.
        const size_t at = size_t(tx * bits_per_pixel_ / 8);
        if (at >= line_) break;
        // With 25-byte rows and 16-byte tile rows, the second tile adds 9 bytes.
        const size_t n = std::min(size_t(tile_line), line_ - at);
        for (uint32_t r = 0; r < tile_h && ty + r < height_; ++r)
          std::memcpy(buffer_.data() + size_t(ty + r) * line_ + at, tile.data() + size_t(r) * size_t(tile_line), n);
      }
    return true;
  }

  TIFF *tif_;
  uint16_t sample_;
  size_t line_;
  uint32_t width_, height_;
  uint64_t bits_per_pixel_;
  std::vector<uint8_t> buffer_;
};

int32_t LoadIndexed(TIFF *tif, const Tiff &t, ImageDescriptor *image, ImageDescriptor *alpha) {
  // Indexed() caps bits at 8, so there are at most 256 levels, as many as the palette has entries.
  const uint32_t levels = 1u << t.bits;
  if (t.photometric == PHOTOMETRIC_PALETTE) {
    uint16_t *r, *g, *b;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) return KYRIMAGE_ERR_FORMAT;
    bool wide = false;  // some writers store 8-bit values in the 16-bit table
    for (uint32_t i = 0; i < levels; ++i) wide |= r[i] > 255 || g[i] > 255 || b[i] > 255;
    // A 16-bit table keeps its high byte, 0xFF00 giving 255; a table with nothing above 255 is
    // used unshifted.
    const int shift = wide ? 8 : 0;
    for (uint32_t i = 0; i < levels; ++i) {
      image->palette[i * 4] = uint8_t(b[i] >> shift);
      image->palette[i * 4 + 1] = uint8_t(g[i] >> shift);
      image->palette[i * 4 + 2] = uint8_t(r[i] >> shift);
    }
  } else {
    SetGreyPalette(image, levels);
    // White-is-zero is met by reversing the palette. The indexes stay as stored, so index 0 shows
    // as 255.
    if (t.photometric == PHOTOMETRIC_MINISWHITE)
      for (uint32_t i = 0; i < levels; ++i)
        for (int c = 0; c < 3; ++c) image->palette[i * 4 + uint32_t(c)] = uint8_t(255 - image->palette[i * 4 + uint32_t(c)]);
  }
  const tmsize_t line = TIFFScanlineSize(tif);
  const bool contiguous = t.planar == PLANARCONFIG_CONTIG;
  const uint64_t step = contiguous ? t.samples : 1;  // samples from one pixel to the next
  // Guards the colour reads in Sample: ten 4-bit pixels of one sample need 40 bits, so a line
  // under 5 bytes is refused.
  if (line <= 0 || uint64_t(line) * 8 < uint64_t(t.width) * step * t.bits) return KYRIMAGE_ERR_FORMAT;
  PlaneRows colour(tif, 0, size_t(line), t.width, t.height, step * t.bits);
  // In a planar file the first extra sample is plane 1, as Indexed() allows one colour sample.
  // Nothing is read until Row is called.
  PlaneRows extra(tif, 1, size_t(line), t.width, t.height, t.bits);
  const bool separate_alpha = alpha && t.extras && !contiguous;
  for (uint32_t y = 0; y < t.height; ++y) {
    const uint8_t *row = colour.Row(y), *extra_row = separate_alpha ? extra.Row(y) : nullptr;
    if (!row || (separate_alpha && !extra_row)) return KYRIMAGE_ERR_DATA;
    uint8_t *out = RowFromTop(image, y);
    for (uint32_t x = 0; x < t.width; ++x) out[x] = uint8_t(Sample(row, x * step, t.bits));
    if (!alpha) continue;
    uint8_t *a = RowFromTop(alpha, y);
    for (uint32_t x = 0; x < t.width; ++x) {
      if (!t.extras) {
        a[x] = 255;
        continue;
      }
      const uint32_t v = contiguous ? Sample(row, x * step + 1, t.bits) : Sample(extra_row, x, t.bits);
      // Spreads the sample over 0-255: at 4 bits, 7 becomes 7 * 255 / 15 = 119 and 15 becomes 255.
      a[x] = uint8_t(v * 255 / (levels - 1));
    }
  }
  return KYRIMAGE_OK;
}

int32_t LoadRgba(TIFF *tif, const Tiff &t, ImageDescriptor *image, ImageDescriptor *alpha) {
  char message[1024];
  // libtiff writes its reason into the buffer and expects room for 1024 characters; the text is
  // not used.
  if (!TIFFRGBAImageOK(tif, message)) return KYRIMAGE_ERR_UNSUPPORTED;
  std::vector<uint32_t> raster(size_t(t.width) * t.height);
  // The last argument makes libtiff stop at the first error, so damage fails the load instead of
  // giving a partly filled picture.
  if (!TIFFReadRGBAImageOriented(tif, t.width, t.height, raster.data(), ORIENTATION_TOPLEFT, 1))
    return KYRIMAGE_ERR_DATA;
  // The reader premultiplies unassociated alpha; the colours are wanted as stored.
  const bool unassociated = t.extras && t.alpha_kind == EXTRASAMPLE_UNASSALPHA;
  for (uint32_t y = 0; y < t.height; ++y) {
    const uint32_t *in = raster.data() + size_t(y) * t.width;
    uint8_t *out = RowFromTop(image, y);
    uint8_t *a = alpha ? RowFromTop(alpha, y) : nullptr;
    for (uint32_t x = 0; x < t.width; ++x, out += 3) {
      out[0] = uint8_t(TIFFGetB(in[x])), out[1] = uint8_t(TIFFGetG(in[x])), out[2] = uint8_t(TIFFGetR(in[x]));
      // The multiplication is undone with rounding: 50 at opacity 100 gives (12750 + 50) / 100 =
      // 128. At opacity 0 the colour is lost and at 255 it was not changed, so both are left as
      // they are.
      const uint32_t opacity = TIFFGetA(in[x]);
      if (unassociated && opacity > 0 && opacity < 255)
        for (int c = 0; c < 3; ++c) out[c] = uint8_t(std::min<uint32_t>(255, (out[c] * 255u + opacity / 2) / opacity));
      if (a) a[x] = uint8_t(opacity);
    }
  }
  return KYRIMAGE_OK;
}

int32_t LoadTiff(const char *name, ImageDescriptor *image, ImageDescriptor *alpha) {
  // Declared before the handle so that it is destroyed after it, since the handle's warning
  // handler keeps a pointer to it.
  TiffMessages messages;
  TiffHandle tif = Open(name, "r", &messages);
  if (!tif) return OpenFailure(name);
  Tiff t;
  if (const int32_t e = ReadTags(tif.get(), messages, t)) return e;
  // Indexed pictures need an 8-bit target whatever their own depth; the rest need 24 bits.
  if (const int32_t e = CheckTarget(image, t.width, t.height, t.Indexed() ? 8 : 24)) return e;
  if (const int32_t e = CheckAlphaTarget(alpha, t.width, t.height)) return e;
  // The targets are changed from here on, so a later failure may leave them partly filled.
  ResetPalette(image);
  if (alpha) {
    ResetPalette(alpha);
    SetGreyPalette(alpha, 256);
  }
  const int32_t e = t.Indexed() ? LoadIndexed(tif.get(), t, image, alpha) : LoadRgba(tif.get(), t, image, alpha);
  // Warnings can also come while pixels are read, so the count is looked at again.
  return e ? e : messages.cut_short ? KYRIMAGE_ERR_DATA : KYRIMAGE_OK;
}

int32_t WriteTiff(const char *name, const ImageDescriptor *image, bool lzw) {
  if (const int32_t e = CheckSource(image)) return e;
  TiffMessages messages;
  TiffHandle tif = Open(name, "w", &messages);
  if (!tif) return KYRIMAGE_ERR_OPEN;
  TIFF *t = tif.get();
  const bool rgb = image->depth == 24, grey = IsGrey(image);
  const uint32_t w = uint32_t(image->width), h = uint32_t(image->height);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
  // Comes after the size, sample and compression tags, which libtiff uses to work out the strip
  // height.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  std::vector<uint16_t> map(3 * 256);
  if (!rgb && !grey) {
    // The map is three tables in a row, red, green and blue, taken from entries that store blue
    // first. Times 257 spreads 0-255 over 0-65535: 128 gives 0x8080, and the shift in LoadIndexed
    // brings back 128.
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) map[size_t(c) * 256 + size_t(i)] = uint16_t(image->palette[i * 4 + 2 - c] * 257);
    TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
  }
  std::vector<uint8_t> row(size_t(w) * (rgb ? 3 : 1));
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t *in = RowFromTop(image, y);
    if (rgb)
      for (uint32_t x = 0; x < w; ++x) row[3 * x] = in[3 * x + 2], row[3 * x + 1] = in[3 * x + 1], row[3 * x + 2] = in[3 * x];
    else
      std::memcpy(row.data(), in, w);
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return KYRIMAGE_ERR_WRITE;
  }
  // TIFFClose returns no result, so pending writes are forced out here, where a failure can still
  // be reported.
  if (!TIFFFlush(t)) return KYRIMAGE_ERR_WRITE;
  return KYRIMAGE_OK;
}

}  // namespace

namespace kyr::imaging {
// Null handlers silence libtiff for the whole process, including handles opened without handlers
// of their own; Open does not depend on this.
void SilenceTiff() {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
}
}  // namespace kyr::imaging

// Reports the depth stored in the file, not the one to load into: a 4-bit grey picture gives 4
// here but needs an 8-bit target in loadtif.
KYR_API int32_t tiffinfo(const char *name, ImageInfo *info) noexcept {
  if (!info) return KYRIMAGE_ERR_ARGUMENT;
  return Guarded([&] {
    TiffMessages messages;
    TiffHandle tif = Open(name, "r", &messages);
    if (!tif) return OpenFailure(name);
    Tiff t;
    if (const int32_t e = ReadTags(tif.get(), messages, t)) return e;
    *info = ImageInfo{int32_t(t.width), int32_t(t.height), int32_t(t.ColourBits()), int32_t(t.AlphaBits()),
                      t.compression, t.samples, t.photometric};
    return int32_t(KYRIMAGE_OK);
  });
}

KYR_API int32_t loadtif(const char *name, ImageDescriptor *image) noexcept {
  return Guarded([&] { return LoadTiff(name, image, nullptr); });
}

int32_t loadtifalpha(const char *name, ImageDescriptor *image, ImageDescriptor *alpha) noexcept {
  if (!alpha) return KYRIMAGE_ERR_ARGUMENT;
  return Guarded([&] { return LoadTiff(name, image, alpha); });
}

int32_t writetif(const char *name, const ImageDescriptor *image, int32_t lzw) noexcept {
  return Guarded([&] { return WriteTiff(name, image, lzw != 0); });
}
