// PNG, TIFF, GIF and JPEG variants made by their own libraries, read by the
// kit.
#include "kyrstatus.h"
#include "tests/imaging/image_fixture.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace {

using namespace kyrtest;

// Samples of a picture: `channels` per pixel, rows from the top.
struct Samples {
  // The vector holds w * h * channels samples, one uint32_t each whatever the bit depth, with the
  // channels of a pixel side by side. At() checks no bounds. With w = 13 and 3 channels, At(2, 1,
  // 0) reads v[(13 + 2) * 3] = v[45].
  uint32_t w, h, channels;
  std::vector<uint32_t> v;
  uint32_t At(uint32_t x, uint32_t y, uint32_t c) const { return v[(y * w + x) * channels + c]; }
};

// The mask keeps the low `bits` bits, so 4 bits give samples from 0 to 15. The fixed seed makes
// the same picture on each run, which lets a failing pixel be reproduced. `bits` must stay below
// 32 for the shift.
Samples Random(uint32_t w, uint32_t h, uint32_t channels, uint32_t bits, uint32_t seed) {
  std::mt19937 rng(seed);
  Samples s{w, h, channels, {}};
  for (uint32_t i = 0; i < w * h * channels; ++i) s.v.push_back(rng() & ((1u << bits) - 1));
  return s;
}

// One row packed: below 8 bits the first sample high; 16 bits big-endian
// (PNG) or host order (TIFF).
std::vector<uint8_t> Pack(const Samples &s, uint32_t y, uint32_t bits, bool big_endian, int only_channel = -1) {
  std::vector<uint8_t> out;
  uint32_t acc = 0, n = 0;
  for (uint32_t x = 0; x < s.w; ++x)
    for (uint32_t c = 0; c < s.channels; ++c) {
      // Planar TIFF stores each channel in a plane of its own, so WriteTiff asks for one channel
      // at a time. The default of -1 keeps the channels interleaved.
      if (only_channel >= 0 && c != uint32_t(only_channel)) continue;
      const uint32_t v = s.At(x, y, c);
      if (bits == 16) {
        // The copy narrows the sample to 16 bits, so the two bytes taken from its address are in
        // the machine's own order. libtiff expects that and does the swapping itself if the file
        // needs it.
        const uint16_t host = uint16_t(v);
        if (big_endian) out.push_back(uint8_t(v >> 8)), out.push_back(uint8_t(v));
        else out.insert(out.end(), reinterpret_cast<const uint8_t *>(&host), reinterpret_cast<const uint8_t *>(&host) + 2);
      } else if (bits == 8) {
        out.push_back(uint8_t(v));
      } else {
        // Samples enter from the right, so the first one ends up highest: at 4 bits, 0xA then 0x3
        // gives 0xA3. The exact test for 8 below works because 1, 2 and 4 divide 8; other depths
        // under 8 could step over it.
        acc = acc << bits | v, n += bits;
        if (n == 8) out.push_back(uint8_t(acc)), acc = n = 0;
      }
    }
  // A row ends on a byte boundary, so leftover samples move to the high end and zeros fill the
  // rest. For 13 one-bit samples, one byte is already out and the remaining 5 bits shift left by
  // 3.
  if (n) out.push_back(uint8_t(acc << (8 - n)));
  return out;
}

// Expected kit pixel at (x, y), and the whole check.
using Expected = std::function<void(uint32_t x, uint32_t y, uint8_t *out)>;

// Compares the top left w x h pixels only, so an image made wider than the picture passes whatever
// its spare columns hold. The ASSERTs leave this function alone at the first bad pixel; the
// calling test runs on.
void ExpectPicture(const Image &got, uint32_t w, uint32_t h, int32_t depth, const Expected &want, int tolerance = 0) {
  ASSERT_EQ(got.d.depth, depth);
  const int bytes = depth / 8;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // `want` fills in blue, green, red order for 24 bits and just the first byte for 8 bits.
      // Three bytes are the room there is, so depths above 24 do not fit this check.
      uint8_t e[3] = {};
      want(x, y, e);
      for (int c = 0; c < bytes; ++c)
        ASSERT_LE(std::abs(int(got.Row(int32_t(y))[x * uint32_t(bytes) + uint32_t(c)]) - int(e[c])), tolerance)
            << "pixel " << x << "," << y << " channel " << c;
    }
}

// Builds a 256-entry palette of four bytes each; the fourth byte and the entries past `levels`
// stay 0. Four levels give 0, 85, 170, 255, or the reverse when inverted. `levels` must be at
// least 2, or the division is by zero.
std::vector<uint8_t> GreyRamp(uint32_t levels, bool inverted = false) {
  std::vector<uint8_t> p(1024, 0);
  for (uint32_t i = 0; i < levels; ++i) std::fill_n(p.begin() + i * 4, 3, uint8_t((inverted ? levels - 1 - i : i) * 255 / (levels - 1)));
  return p;
}

// Copies all 256 entries, so a comparison also covers those the picture does not use: they must be
// zero, as in the expected palettes.
std::vector<uint8_t> PaletteOf(const Image &img) { return std::vector<uint8_t>(img.d.palette, img.d.palette + 1024); }

void WritePng(const std::string &path, const Samples &s, int type, int bits, bool interlaced, const std::vector<png_color> &plte) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  // The header goes in before the palette because libpng checks the palette's length against the
  // colour type and depth set here.
  png_set_IHDR(png, info, s.w, s.h, bits, type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!plte.empty()) png_set_PLTE(png, info, plte.data(), int(plte.size()));
  png_write_info(png, info);
  // The row buffers must live until png_write_image returns, since libpng gets only pointers into
  // them. It takes the whole picture at once and makes the Adam7 passes itself, so the rows are in
  // plain top-down order even when interlaced.
  std::vector<std::vector<uint8_t>> rows;
  std::vector<png_bytep> pointers;
  for (uint32_t y = 0; y < s.h; ++y) rows.push_back(Pack(s, y, uint32_t(bits), true));
  for (auto &r : rows) pointers.push_back(r.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the buffered tail of the file. The kit opens the same path by name right
  // afterwards and would otherwise see it cut short.
  fclose(f);
}

TEST(ImageLibraryVariants, PngEveryColourTypeDepthAndInterlace) {
  TempDir dir;
  const std::string path = dir.File("v.png");
  struct PngCase {
    int type, bits;
  };
  // These are the 15 pairs of colour type and depth that PNG allows. Each is written twice, plain
  // and interlaced, over the same file.
  const PngCase cases[] = {{PNG_COLOR_TYPE_GRAY, 1}, {PNG_COLOR_TYPE_GRAY, 2}, {PNG_COLOR_TYPE_GRAY, 4},
                           {PNG_COLOR_TYPE_GRAY, 8}, {PNG_COLOR_TYPE_GRAY, 16}, {PNG_COLOR_TYPE_PALETTE, 1},
                           {PNG_COLOR_TYPE_PALETTE, 2}, {PNG_COLOR_TYPE_PALETTE, 4}, {PNG_COLOR_TYPE_PALETTE, 8},
                           {PNG_COLOR_TYPE_RGB, 8}, {PNG_COLOR_TYPE_RGB, 16}, {PNG_COLOR_TYPE_GRAY_ALPHA, 8},
                           {PNG_COLOR_TYPE_GRAY_ALPHA, 16}, {PNG_COLOR_TYPE_RGB_ALPHA, 8}, {PNG_COLOR_TYPE_RGB_ALPHA, 16}};
  for (const PngCase &c : cases) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE("type " + std::to_string(c.type) + " bits " + std::to_string(c.bits) + (interlaced ? " interlaced" : ""));
      const bool colour = c.type == PNG_COLOR_TYPE_RGB || c.type == PNG_COLOR_TYPE_RGB_ALPHA;
      const bool alpha = c.type & PNG_COLOR_MASK_ALPHA;
      // A palette picture counts as one channel because its samples are indexes. Grey with alpha
      // has 2 channels, and RGB with alpha has 4.
      const uint32_t channels = (colour ? 3 : 1) + (alpha ? 1 : 0);
      // The seed depends on type and depth but not on interlacing, so both layouts carry the same
      // pixels. A width of 13 leaves a part-filled last byte at 1, 2 and 4 bits.
      const Samples s = Random(13, 7, channels, uint32_t(c.bits), uint32_t(c.type * 100 + c.bits));
      std::vector<png_color> plte;
      std::vector<uint8_t> kept(1024, 0);
      if (c.type == PNG_COLOR_TYPE_PALETTE) {
        std::mt19937 rng(c.bits);
        // The palette gets all 2^bits entries, so each random index has a colour. `kept` holds the
        // same colours as the kit should return them: blue, green, red, then a zero.
        for (int i = 0; i < (1 << c.bits); ++i) {
          plte.push_back(png_color{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
          kept[i * 4] = plte.back().blue, kept[i * 4 + 1] = plte.back().green, kept[i * 4 + 2] = plte.back().red;
        }
      }
      WritePng(path, s, c.type, c.bits, interlaced, plte);
      Loaded got;
      ProbeAndLoad(kPng, path, got);
      ASSERT_EQ(got.probe, KYRIMAGE_OK);
      // `bits` counts the colour channels together and leaves alpha out: 16-bit RGB with alpha
      // must report 48 here and 16 as alphabits.
      EXPECT_EQ(got.info.bits, c.bits * (colour ? 3 : 1));
      EXPECT_EQ(got.info.alphabits, alpha ? c.bits : 0);
      ASSERT_EQ(got.load, KYRIMAGE_OK);
      // The kit's pixels have 8 bits a channel, so a 16-bit sample is expected to keep its high
      // byte: 0xABCD becomes 0xAB.
      const int shift = c.bits == 16 ? 8 : 0;
      // Up to 8 bits the stored sample itself is the index, unscaled, and the palette gives it its
      // grey or colour. 8-bit grey with alpha takes this branch too, with the alpha dropped;
      // 16-bit grey takes the other one.
      if (got.info.bits <= 8) {
        ExpectPicture(got.image, s.w, s.h, 8, [&](uint32_t x, uint32_t y, uint8_t *o) { o[0] = uint8_t(s.At(x, y, 0)); });
        EXPECT_EQ(PaletteOf(got.image), c.type == PNG_COLOR_TYPE_PALETTE ? kept : GreyRamp(1u << c.bits));
      } else {
        ExpectPicture(got.image, s.w, s.h, 24, [&](uint32_t x, uint32_t y, uint8_t *o) {
          // 2 - k turns the stored red, green, blue into blue, green, red. Grey repeats channel 0
          // in all three bytes.
          for (uint32_t k = 0; k < 3; ++k) o[k] = uint8_t(s.At(x, y, colour ? 2 - k : 0) >> shift);
        });
      }
    }
  }
}

// The defaults describe plain 8-bit grey in uncompressed strips, so a test names only what
// differs. Designated initialisers must follow the order of these fields, so moving one breaks the
// callers.
struct TiffPlan {
  uint16_t bits = 8, channels = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  uint16_t compression = COMPRESSION_NONE;
  // A negative value writes no ExtraSamples tag at all.
  int extra = -1;  // an ExtraSamples type for the last channel
  bool tiled = false;
  std::vector<uint16_t> map;  // 3 x 2^bits entries
};

void WriteTiff(const std::string &path, const Samples &s, const TiffPlan &plan) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, plan.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, plan.channels);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, plan.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, plan.planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, plan.compression);
  if (plan.extra >= 0) {
    const uint16_t types[] = {uint16_t(plan.extra)};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, types);
  }
  // The map is one run of reds, then greens, then blues, and libtiff takes a pointer to each run.
  // At 4 bits n is 16 and the runs start at 0, 16 and 32, so the map needs 3 * n entries.
  const size_t n = size_t(1) << plan.bits;
  if (!plan.map.empty()) TIFFSetField(t, TIFFTAG_COLORMAP, plan.map.data(), plan.map.data() + n, plan.map.data() + 2 * n);
  if (plan.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    // Bytes in one row of a tile: 8 for 4-bit grey, 48 for 8-bit RGB. Sixteen pixels fill whole
    // bytes at each depth, so Pack adds no padding here.
    const uint32_t tile_row = (16u * plan.channels * plan.bits + 7) / 8;
    for (uint32_t ty = 0; ty < s.h; ty += 16)
      for (uint32_t tx = 0; tx < s.w; tx += 16) {
        std::vector<uint8_t> tile;
        // A tile is stored at full size even where it hangs over the picture's edge. Samples past
        // the right or bottom edge are written as 0, and the bounds are tested before At(), which
        // does not test them.
        for (uint32_t y = ty; y < ty + 16; ++y) {
          Samples part{16, 1, s.channels, {}};
          for (uint32_t x = tx; x < tx + 16; ++x)
            for (uint32_t c = 0; c < s.channels; ++c) part.v.push_back(x < s.w && y < s.h ? s.At(x, y, c) : 0);
          const std::vector<uint8_t> row = Pack(part, 0, plan.bits, false);
          tile.insert(tile.end(), row.begin(), row.begin() + tile_row);
        }
        ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, 0), 0);
      }
  } else {
    // Short strips make pictures of more than 3 rows span several of them, so a reader that stops
    // after the first strip fails.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
    const bool separate = plan.planar == PLANARCONFIG_SEPARATE;
    // With separate planes, the full height of one channel is written before the next begins.
    // Otherwise the loop runs once and each row holds all channels.
    for (uint16_t plane = 0; plane < (separate ? plan.channels : 1); ++plane)
      for (uint32_t y = 0; y < s.h; ++y) {
        std::vector<uint8_t> row = Pack(s, y, plan.bits, false, separate ? plane : -1);
        ASSERT_GE(TIFFWriteScanline(t, row.data(), y, plane), 0);
      }
  }
  // Closing writes the directory that describes the picture, so the file can be read only after
  // this.
  TIFFClose(t);
}

TEST(ImageLibraryVariants, TiffIndexesGreyAndPaletteAndReadsTheRestAsRgb) {
  KYRVICInit();
  TempDir dir;
  const std::string path = dir.File("v.tif");
  // Writes the plan and reads it back through the general probe and load. An ASSERT in here leaves
  // only the lambda, so the caller's own checks still run after a failure.
  auto load = [&](const Samples &s, const TiffPlan &plan, Loaded &got) {
    WriteTiff(path, s, plan);
    ProbeAndLoad(kTif, path, got);
    ASSERT_EQ(got.probe, KYRIMAGE_OK);
    ASSERT_EQ(got.load, KYRIMAGE_OK);
  };
  // The returned function refers to `s` and does not copy it, so the samples must outlive the
  // comparison.
  auto index = [](const Samples &s) {
    return [&s](uint32_t x, uint32_t y, uint8_t *o) { o[0] = uint8_t(s.At(x, y, 0)); };
  };
  for (uint16_t bits : {1, 4, 8}) {
    SCOPED_TRACE("grey " + std::to_string(bits));
    const Samples s = Random(19, 6, 1, bits, bits);
    Loaded got;
    load(s, {.bits = bits}, got);
    EXPECT_EQ(got.info.bits, bits);
    ExpectPicture(got.image, s.w, s.h, 8, index(s));
    EXPECT_EQ(PaletteOf(got.image), GreyRamp(1u << bits));
  }
  {
    const Samples s = Random(5, 5, 1, 8, 3);
    Loaded got;
    // Min-is-white leaves the indexes as stored and turns the palette round instead: sample 0 maps
    // to 255 and sample 255 to 0.
    load(s, {.photometric = PHOTOMETRIC_MINISWHITE, .compression = COMPRESSION_LZW}, got);
    ExpectPicture(got.image, s.w, s.h, 8, index(s));
    EXPECT_EQ(PaletteOf(got.image), GreyRamp(256, true));
  }
  for (bool narrow : {false, true}) {  // 16-bit entries, and 8-bit values stored in them
    SCOPED_TRACE(narrow ? "palette of 8-bit values" : "palette");
    const uint16_t bits = narrow ? 8 : 4;
    const Samples s = Random(7, 3, 1, bits, 5);
    std::vector<uint16_t> map;
    std::vector<uint8_t> kept(1024, 0);
    std::mt19937 rng(bits);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < (1 << bits); ++i) {
        const uint8_t v = uint8_t(rng());
        // Multiplying by 257 repeats the byte, so 0xAB becomes 0xABAB and fills the 16-bit range.
        // The narrow map stores 0xAB itself, and both must come back as 0xAB.
        map.push_back(narrow ? v : uint16_t(v * 257));
        // The map is built a channel at a time, red first, while the kit's palette runs blue,
        // green, red: c = 0 lands at byte 2 of the entry.
        kept[i * 4 + 2 - c] = v;
      }
    Loaded got;
    load(s, {.bits = bits, .photometric = PHOTOMETRIC_PALETTE, .map = map}, got);
    ExpectPicture(got.image, s.w, s.h, 8, index(s));
    EXPECT_EQ(PaletteOf(got.image), kept);
  }
  {
    SCOPED_TRACE("grey with alpha");
    const Samples s = Random(6, 4, 2, 8, 9);
    // Written without the `load` helper because loadtifalpha is tested here, which fills a colour
    // image and an alpha image in one call.
    WriteTiff(path, s, {.channels = 2, .extra = EXTRASAMPLE_ASSOCALPHA});
    ImageInfo info;
    ASSERT_EQ(tiffinfo(path.c_str(), &info), KYRIMAGE_OK);
    EXPECT_EQ(info.bits, 8);
    EXPECT_EQ(info.alphabits, 8);
    EXPECT_EQ(info.samples, 2);
    // The colour image is one column wider than the picture, so this also checks that a larger
    // target is accepted and its rows still line up.
    Image colour(7, 4, 8), alpha(6, 4, 8);
    ASSERT_EQ(loadtifalpha(path.c_str(), &colour.d, &alpha.d), KYRIMAGE_OK);
    ExpectPicture(colour, s.w, s.h, 8, index(s));
    ExpectPicture(alpha, s.w, s.h, 8, [&](uint32_t x, uint32_t y, uint8_t *o) { o[0] = uint8_t(s.At(x, y, 1)); });
  }
  auto rgb = [](const Samples &s, int shift = 0) {
    return [&s, shift](uint32_t x, uint32_t y, uint8_t *o) {
      for (uint32_t k = 0; k < 3; ++k) o[k] = uint8_t(s.At(x, y, 2 - k) >> shift);
    };
  };
  {
    const Samples s = Random(21, 18, 3, 8, 11);
    // Three layouts of the same samples must read as the same picture. At 21 x 18 the tiled one
    // needs 2 x 2 tiles, with padding on the right and at the bottom.
    for (const TiffPlan &plan : {TiffPlan{.channels = 3, .photometric = PHOTOMETRIC_RGB, .compression = COMPRESSION_LZW},
                                 TiffPlan{.channels = 3, .photometric = PHOTOMETRIC_RGB, .planar = PLANARCONFIG_SEPARATE},
                                 TiffPlan{.channels = 3, .photometric = PHOTOMETRIC_RGB, .tiled = true}}) {
      SCOPED_TRACE("rgb planar " + std::to_string(plan.planar) + (plan.tiled ? " tiled" : ""));
      Loaded got;
      load(s, plan, got);
      EXPECT_EQ(got.info.bits, 24);
      ExpectPicture(got.image, s.w, s.h, 24, rgb(s));
    }
  }
  {
    SCOPED_TRACE("16-bit rgb and grey");
    Samples s = Random(4, 3, 3, 8, 12);
    // With both bytes equal, taking the high byte and dividing by 257 agree: 200 * 257 = 51400
    // gives 200 either way. The expected value is therefore exact.
    for (uint32_t &v : s.v) v *= 257;
    Loaded got;
    load(s, {.bits = 16, .channels = 3, .photometric = PHOTOMETRIC_RGB}, got);
    EXPECT_EQ(got.info.bits, 48);
    ExpectPicture(got.image, s.w, s.h, 24, rgb(s, 8));
    Samples g = Random(4, 3, 1, 8, 13);
    for (uint32_t &v : g.v) v *= 257;
    Loaded grey;
    // 16-bit grey does not fit an index, so it is expected as a 24-bit picture with three equal
    // bytes a pixel.
    load(g, {.bits = 16}, grey);
    ExpectPicture(grey.image, g.w, g.h, 24, [&](uint32_t x, uint32_t y, uint8_t *o) { std::fill_n(o, 3, uint8_t(g.At(x, y, 0) >> 8)); });
  }
  for (int kind : {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNASSALPHA}) {
    SCOPED_TRACE("rgba extra sample " + std::to_string(kind));
    Samples s = Random(8, 4, 4, 8, 14);
    // Alpha stays between 128 and 255. Going through premultiplied colour loses more the lower the
    // alpha is; at 128 one step is worth about two steps of the original, which is the tolerance
    // allowed below.
    for (uint32_t i = 3; i < s.v.size(); i += 4) s.v[i] = 128 + s.v[i] % 128;
    if (kind == EXTRASAMPLE_ASSOCALPHA)  // associated colours never exceed their alpha
      for (uint32_t i = 0; i < s.v.size(); ++i) s.v[i] = i % 4 == 3 ? s.v[i] : s.v[i] % (s.v[i - i % 4 + 3] + 1);
    WriteTiff(path, s, {.channels = 4, .photometric = PHOTOMETRIC_RGB, .extra = kind});
    ImageInfo info;
    ASSERT_EQ(tiffinfo(path.c_str(), &info), KYRIMAGE_OK);
    EXPECT_EQ(info.bits, 24);
    EXPECT_EQ(info.alphabits, 8);
    Image colour(9, 4, 24), alpha(8, 4, 8);
    ASSERT_EQ(loadtifalpha(path.c_str(), &colour.d, &alpha.d), KYRIMAGE_OK);
    // Unassociated colours come back as stored, up to the rounding of
    // libtiff's premultiplication.
    ExpectPicture(colour, s.w, s.h, 24, rgb(s), kind == EXTRASAMPLE_UNASSALPHA ? 2 : 0);
    ExpectPicture(alpha, s.w, s.h, 8, [&](uint32_t x, uint32_t y, uint8_t *o) { o[0] = uint8_t(s.At(x, y, 3)); });
  }
  {
    SCOPED_TRACE("cmyk");
    const Samples s = Random(5, 4, 4, 8, 15);
    Loaded got;
    load(s, {.channels = 4, .photometric = PHOTOMETRIC_SEPARATED}, got);
    ExpectPicture(got.image, s.w, s.h, 24, [&](uint32_t x, uint32_t y, uint8_t *o) {
      // Each ink takes away light and black scales what is left. Cyan 55 with black 155 gives 100
      // * 200 / 255 = 78 for red, rounded down and stored at byte 2.
      const uint32_t k = 255 - s.At(x, y, 3);
      for (uint32_t c = 0; c < 3; ++c) o[2 - c] = uint8_t(k * (255 - s.At(x, y, c)) / 255);
    });
  }
  for (uint16_t bits : {4, 8}) {
    SCOPED_TRACE("tiled grey " + std::to_string(bits));
    // 37 x 20 needs 3 x 2 tiles. The last column of tiles has 5 real pixels a row and the bottom
    // ones have 4 real rows, so padding that leaked into the picture would show.
    const Samples s = Random(37, 20, 1, bits, 16);
    Loaded got;
    load(s, {.bits = bits, .tiled = true}, got);
    ExpectPicture(got.image, s.w, s.h, 8, index(s));
  }
  {
    SCOPED_TRACE("tiled grey with alpha");
    // Both sides exceed 16, so the split into colour and alpha is checked across tile borders as
    // well.
    const Samples s = Random(20, 18, 2, 8, 17);
    WriteTiff(path, s, {.channels = 2, .extra = EXTRASAMPLE_ASSOCALPHA, .tiled = true});
    Image colour(20, 18, 8), alpha(20, 18, 8);
    ASSERT_EQ(loadtifalpha(path.c_str(), &colour.d, &alpha.d), KYRIMAGE_OK);
    ExpectPicture(colour, s.w, s.h, 8, index(s));
    ExpectPicture(alpha, s.w, s.h, 8, [&](uint32_t x, uint32_t y, uint8_t *o) { o[0] = uint8_t(s.At(x, y, 1)); });
  }
}

void WriteGif(const std::string &path, int screen_w, int screen_h, int background, const std::vector<GifColorType> &global,
              const std::vector<GifColorType> &local, int left, int top, const Samples &s, bool interlaced,
              bool extensions_and_second_image) {
  int error;
  GifFileType *gif = EGifOpenFileName(path.c_str(), false, &error);
  ASSERT_NE(gif, nullptr);
  // An empty list means no map, which for the local one makes the image use the global map. giflib
  // accepts only a power of two as the count; the tests use 4 and 256.
  auto map = [](const std::vector<GifColorType> &c) { return c.empty() ? nullptr : GifMakeMapObject(int(c.size()), c.data()); };
  ColorMapObject *g = map(global), *l = map(local);
  // The version is part of the header that EGifPutScreenDesc writes, so it must be chosen before
  // that call. The extension blocks below belong to GIF89.
  EGifSetGifVersion(gif, true);
  ASSERT_NE(EGifPutScreenDesc(gif, screen_w, screen_h, 8, background, g), GIF_ERROR);
  if (extensions_and_second_image) {
    const char comment[] = "made by the tests";
    EGifPutComment(gif, comment);
    GifByteType control[4] = {0, 10, 0, 0};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
  }
  ASSERT_NE(EGifPutImageDesc(gif, left, top, int(s.w), int(s.h), interlaced, l), GIF_ERROR);
  // Interlaced images take their rows pass by pass.
  std::vector<uint32_t> order;
  if (interlaced) {
    // Each pass has a first row and a step. Ten rows are written as 0, 8, then 4, then 2, 6, then
    // 1, 3, 5, 7, 9. giflib stores lines in the order they arrive and does not rearrange them.
    for (int pass = 0; pass < 4; ++pass)
      for (uint32_t y = uint32_t((int[]){0, 4, 2, 1}[pass]); y < s.h; y += uint32_t((int[]){8, 8, 4, 2}[pass])) order.push_back(y);
  } else {
    for (uint32_t y = 0; y < s.h; ++y) order.push_back(y);
  }
  for (uint32_t y : order) {
    // giflib takes one byte a pixel even for a map of 4 colours, and does the packing itself.
    std::vector<GifPixelType> row = Pack(s, y, 8, false);
    ASSERT_NE(EGifPutLine(gif, row.data(), int(s.w)), GIF_ERROR);
  }
  if (extensions_and_second_image) {
    // A second picture of index 1 covers the top left corner. A reader that went on past the first
    // image would change those pixels and fail the comparison.
    ASSERT_NE(EGifPutImageDesc(gif, 0, 0, 2, 2, false, nullptr), GIF_ERROR);
    GifPixelType other[4] = {1, 1, 1, 1};
    ASSERT_NE(EGifPutLine(gif, other, 4), GIF_ERROR);
  }
  EGifCloseFile(gif, &error);
  // giflib keeps its own copies of the maps, so these remain the caller's to free. Freeing a null
  // local map does nothing.
  GifFreeMapObject(g);
  GifFreeMapObject(l);
}

std::vector<GifColorType> Colours(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<GifColorType> c;
  for (int i = 0; i < n; ++i) c.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
  return c;
}

// Turns the colours into the kit's palette layout. For 4 colours, the bytes after the first 16
// stay 0.
std::vector<uint8_t> Kept(const std::vector<GifColorType> &c) {
  std::vector<uint8_t> p(1024, 0);
  for (size_t i = 0; i < c.size(); ++i) p[i * 4] = c[i].Blue, p[i * 4 + 1] = c[i].Green, p[i * 4 + 2] = c[i].Red;
  return p;
}

TEST(ImageLibraryVariants, GifFirstImageOnItsScreen) {
  TempDir dir;
  const std::string path = dir.File("v.gif");
  struct GifCase {
    const char *name;
    int screen_w, screen_h, left, top, colours;
    bool local, interlaced, extras;
  };
  const GifCase cases[] = {
      {"plain", 13, 11, 0, 0, 256, false, false, false},
      {"interlaced", 13, 11, 0, 0, 256, false, true, false},
      {"local map, offset on a larger screen", 10, 8, 3, 2, 256, true, false, false},
      {"4 colours", 5, 5, 0, 0, 4, false, false, false},
      {"extensions first, a second image after", 6, 6, 0, 0, 256, false, false, true},
      {"image larger than the screen", 4, 4, 0, 0, 256, false, false, false},
  };
  for (const GifCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The image reaches the right edge of the screen but stops one row short, so a row of
    // background is left to check: the offset case is 7 x 5 on 10 x 8. The screen of width 4 marks
    // the case with an oversized image, 6 x 5.
    const uint32_t w = c.screen_w == 4 ? 6 : uint32_t(c.screen_w - c.left), h = c.screen_w == 4 ? 5 : uint32_t(c.screen_h - c.top - 1);
    Samples s = Random(w, h, 1, 8, uint32_t(c.screen_w));
    // Keeps the indexes inside the map, which has only 4 entries in one case.
    for (uint32_t &v : s.v) v %= uint32_t(c.colours);
    const auto global = Colours(c.colours, 1), local = c.local ? Colours(256, 2) : std::vector<GifColorType>{};
    WriteGif(path, c.screen_w, c.screen_h, 3, global, local, c.left, c.top, s, c.interlaced, c.extras);
    Loaded got;
    ProbeAndLoad(kGif, path, got);
    ASSERT_EQ(got.probe, KYRIMAGE_OK);
    // The expected size grows to hold the image where it lies: a 4 x 4 screen with a 6 x 5 image
    // at the corner gives 6 x 5, while 10 x 8 with 7 x 5 at (3, 2) stays 10 x 8.
    const uint32_t sw = std::max<uint32_t>(uint32_t(c.screen_w), w + uint32_t(c.left));
    const uint32_t sh = std::max<uint32_t>(uint32_t(c.screen_h), h + uint32_t(c.top));
    EXPECT_EQ(uint32_t(got.info.width), sw);
    EXPECT_EQ(uint32_t(got.info.height), sh);
    EXPECT_EQ(got.info.bits, c.colours == 4 ? 2 : 8);
    ASSERT_EQ(got.load, KYRIMAGE_OK);
    ExpectPicture(got.image, sw, sh, 8, [&](uint32_t x, uint32_t y, uint8_t *o) {
      // The comparisons with left and top come first because the subtractions are unsigned and
      // would wrap for a pixel left of or above the image.
      const bool inside = x >= uint32_t(c.left) && y >= uint32_t(c.top) && x - uint32_t(c.left) < w && y - uint32_t(c.top) < h;
      o[0] = inside ? uint8_t(s.At(x - uint32_t(c.left), y - uint32_t(c.top), 0)) : 3;  // the background index
    });
    EXPECT_EQ(PaletteOf(got.image), Kept(c.local ? local : global));
  }
}

void WriteJpeg(const std::string &path, J_COLOR_SPACE space, int components, bool progressive) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The error handler must be in place before jpeg_create_compress, which already reports through
  // it.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  // jpeg_set_defaults picks the stored colour space from the input one, so these fields are set
  // first. Quality and the progressive script come after it because it would reset them.
  cinfo.image_width = 24, cinfo.image_height = 16, cinfo.input_components = components, cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(size_t(24 * components));
  while (cinfo.next_scanline < 16) {
    // A gentle slope survives JPEG with small errors, where noise would not. It never wraps
    // either: the largest value is 71 * 2 + 15 * 4 = 202 for RGB and 95 * 2 + 60 = 250 for CMYK.
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 2 + cinfo.next_scanline * 4);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  fclose(f);
}

TEST(ImageLibraryVariants, JpegProgressiveReadsAndCmykIsRefused) {
  TempDir dir;
  const std::string path = dir.File("v.jpg");
  WriteJpeg(path, JCS_RGB, 3, true);
  Loaded got;
  ProbeAndLoad(kJpg, path, got);
  ASSERT_EQ(got.probe, KYRIMAGE_OK);
  // A progressive file is told apart by compression 2; the files written by the kit's own JPEG
  // writer report 0 in the probe tests.
  EXPECT_EQ(got.info.compression, 2);
  EXPECT_EQ(got.info.photometric, 6);
  ASSERT_EQ(got.load, KYRIMAGE_OK);
  ExpectPicture(got.image, 24, 16, 24, [](uint32_t x, uint32_t y, uint8_t *o) {
    // Repeats WriteJpeg's formula with i = x * 3 + c: pixel (10, 5), channel 1 is 31 * 2 + 20 =
    // 82. The tolerance of 12 covers the loss of JPEG coding.
    for (uint32_t c = 0; c < 3; ++c) o[2 - c] = uint8_t((x * 3 + c) * 2 + y * 4);
  }, 12);

  WriteJpeg(path, JCS_CMYK, 4, false);
  ImageInfo info;
  EXPECT_EQ(jpeginfo(path.c_str(), &info), KYRIMAGE_ERR_UNSUPPORTED);
  // The image has room for the 24 x 16 picture, so the refusal is about the colour space and not
  // about the size.
  Image img(25, 16, 24);
  EXPECT_EQ(loadjpg(path.c_str(), &img.d), KYRIMAGE_ERR_UNSUPPORTED);
}

}  // namespace
