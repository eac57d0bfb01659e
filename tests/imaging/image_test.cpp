// Pictures in memory: allocation and the palette conversions.
#include "tests/imaging/image_fixture.h"

#include <dlfcn.h>

#include <set>

namespace {

using namespace kyrtest;

// Allocation comes first, then the conversions between 8-bit and 24-bit pictures, then the set of
// names libkyrutil.so exports. The conversion tests compare colours and not index numbers, because
// a palette built from a 24-bit picture may list its entries in another order. Pictures held in
// Image free themselves, while the allocation tests use bare descriptors to see what the calls
// leave in them.
TEST(ImageAlloc, ClearedRowsOfTheDocumentedWidth) {
  for (int32_t depth : {8, 24})
    for (int32_t w = 1; w <= 6; ++w) {
      ImageDescriptor d;
      // Junk in every field first, so that one allocimage leaves unset shows up in the checks
      // below.
      std::memset(&d, 0xAB, sizeof d);
      ASSERT_EQ(allocimage(&d, w, 3, depth), KYRIMAGE_OK);
      // Rows are rounded up to whole 32-bit words: 5 pixels take 8 bytes at 8 bits, and 16 bytes
      // at 24 bits (15 rounded up).
      EXPECT_EQ(d.rowbytes, (depth * w + 31) / 32 * 4);
      EXPECT_EQ(d.width, w);
      EXPECT_EQ(d.height, 3);
      EXPECT_EQ(d.depth, depth);
      EXPECT_EQ(d.type, 0);
      EXPECT_EQ(d.dibsection, nullptr);
      for (int i = 0; i < 1024; ++i) ASSERT_EQ(d.palette[i], 0);
      for (int i = 0; i < d.rowbytes * 3; ++i) ASSERT_EQ(d.bits[i], 0);
      EXPECT_EQ(freeimage(&d), KYRIMAGE_OK);
      EXPECT_EQ(d.bits, nullptr);
      EXPECT_EQ(freeimage(&d), KYRIMAGE_OK);  // a second free does nothing
    }
}

TEST(ImageAlloc, RefusesBadArgumentsAndSizesPastTheCap) {
  ImageDescriptor d;
  EXPECT_EQ(allocimage(&d, 4, 4, 16), KYRIMAGE_ERR_ARGUMENT);
  EXPECT_EQ(allocimage(&d, 0, 4, 8), KYRIMAGE_ERR_ARGUMENT);
  EXPECT_EQ(allocimage(&d, 4, -1, 8), KYRIMAGE_ERR_ARGUMENT);
  // A single row this wide holds few pixels and is still refused, so the width has a limit of its
  // own besides the total size.
  EXPECT_EQ(allocimage(&d, 16385, 1, 8), KYRIMAGE_ERR_TOO_BIG);
  EXPECT_EQ(allocimage(&d, 16384, 16385, 24), KYRIMAGE_ERR_TOO_BIG);
  // The descriptor was never initialised, so this null has to come from allocimage itself: a
  // refused call leaves no stray pointer behind.
  EXPECT_EQ(d.bits, nullptr);
  EXPECT_EQ(allocimage(nullptr, 4, 4, 8), KYRIMAGE_ERR_ARGUMENT);
  EXPECT_EQ(freeimage(nullptr), KYRIMAGE_ERR_ARGUMENT);
  EXPECT_EQ(viewimage(&d, "no window"), KYRIMAGE_ERR_UNSUPPORTED);
}

TEST(ImageConvert, PaletteToRgbLooksEachIndexUp) {
  Image pal(7, 3, 8);
  Fill(pal, 5);
  Image rgb;
  ASSERT_EQ(convertpaltorgb(&pal.d, &rgb.d), KYRIMAGE_OK);
  ASSERT_EQ(rgb.d.depth, 24);
  // Palette entries are 4 bytes apart, but only the first three are colour and go into the 24-bit
  // pixel.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(std::memcmp(rgb.Row(y) + 3 * x, pal.d.palette + pal.Row(y)[x] * 4, 3), 0);
  Image again;
  EXPECT_EQ(convertpaltorgb(&rgb.d, &again.d), KYRIMAGE_ERR_ARGUMENT);  // already 24-bit
}

// Distinct blue-green-red colours of a 24-bit picture.
std::set<uint32_t> ColoursOf(const Image &img) {
  std::set<uint32_t> out;
  for (int32_t y = 0; y < img.d.height; ++y)
    for (int32_t x = 0; x < img.d.width; ++x) {
      const uint8_t *p = img.Row(y) + 3 * x;
      // Blue lands in the low byte, so the bytes 10, 20, 30 give 0x1E140A and different colours
      // cannot share a key.
      out.insert(p[0] | p[1] << 8 | uint32_t(p[2]) << 16);
    }
  return out;
}

TEST(ImageConvert, RgbToPaletteIsExactUpToTheColourCount) {
  for (int32_t colours : {1, 37, 256}) {
    SCOPED_TRACE(colours);
    Image pal(23, 11, 8);
    Fill(pal, uint32_t(colours));
    // Uses every index below the count for 1 and 37. For 256 the largest value is 22 * 11 + 10 =
    // 252, so 253 indices occur.
    for (int32_t y = 0; y < 11; ++y)
      for (int32_t x = 0; x < 23; ++x) pal.Row(y)[x] = uint8_t((x * 11 + y) % colours);
    Image rgb, back, rgb_again;
    ASSERT_EQ(convertpaltorgb(&pal.d, &rgb.d), KYRIMAGE_OK);
    // Counted from the pixels and not taken from the loop value, since some indices may go unused
    // and random palette entries may coincide. With exactly this many entries allowed, the
    // conversion must lose nothing.
    const size_t distinct = ColoursOf(rgb).size();
    ASSERT_EQ(convertrgbtopal(&rgb.d, &back.d, int32_t(distinct)), KYRIMAGE_OK);
    ASSERT_EQ(convertpaltorgb(&back.d, &rgb_again.d), KYRIMAGE_OK);
    ExpectSamePicture(rgb, rgb_again);
  }
  Image rgb(2, 2, 24), out;
  // An index is one byte, so a palette holds 1 to 256 colours; 0 and 257 are the nearest values
  // outside that range.
  EXPECT_EQ(convertrgbtopal(&rgb.d, &out.d, 0), KYRIMAGE_ERR_ARGUMENT);
  EXPECT_EQ(convertrgbtopal(&rgb.d, &out.d, 257), KYRIMAGE_ERR_ARGUMENT);
}

TEST(ImageConvert, MedianCutSplitsClustersAndFollowsAGradient) {
  // Two tight clusters and two colours: each cluster gets its own entry,
  // the mean of its pixels.
  Image two(20, 10, 24);
  std::mt19937 rng(3);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      const bool first = x < 10;
      uint8_t *p = two.Row(y) + 3 * x;
      // The noise runs from -3 to 3, so the blue of the left half stays within 17 to 23. All six
      // centres lie far enough from 0 and 255 that no byte wraps.
      p[0] = uint8_t((first ? 20 : 220) + int(rng() % 7) - 3);
      p[1] = uint8_t((first ? 40 : 100) + int(rng() % 7) - 3);
      p[2] = uint8_t((first ? 200 : 30) + int(rng() % 7) - 3);
    }
  Image pal2;
  ASSERT_EQ(convertrgbtopal(&two.d, &pal2.d, 2), KYRIMAGE_OK);
  // Which cluster gets which index is left open, so each pixel is compared with the top row's
  // pixel at the start of its own half.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) EXPECT_EQ(pal2.Row(y)[x], pal2.Row(0)[x < 10 ? 0 : 10]);
  // Without this check, one entry shared by both clusters would pass the loop above.
  EXPECT_NE(pal2.Row(0)[0], pal2.Row(0)[10]);
  const uint8_t *blue_first = pal2.d.palette + pal2.Row(0)[0] * 4;
  EXPECT_NEAR(blue_first[0], 20, 2);
  EXPECT_NEAR(blue_first[2], 200, 2);

  // A smooth gradient of 4096 colours in 16 entries stays close.
  Image grad(64, 64, 24);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      uint8_t *p = grad.Row(y) + 3 * x;
      // Blue and green step by 4 from 0 to 252 and red stays fixed, so no two of the 64 * 64
      // pixels have the same colour.
      p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 4), p[2] = uint8_t(128);
    }
  Image pal16, back;
  ASSERT_EQ(convertrgbtopal(&grad.d, &pal16.d, 16), KYRIMAGE_OK);
  ASSERT_EQ(convertpaltorgb(&pal16.d, &back.d), KYRIMAGE_OK);
  std::set<uint8_t> used;
  double error = 0;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      used.insert(pal16.Row(y)[x]);
      for (int c = 0; c < 3; ++c) error += std::abs(int(grad.Row(y)[3 * x + c]) - int(back.Row(y)[3 * x + c]));
    }
  // All the entries asked for must be in use, so none is wasted on a box without pixels.
  EXPECT_EQ(used.size(), 16u);
  // In a box of 16 by 16 pixels, blue and green each lie 16 levels from their mean on average and
  // red 0, which gives 32 / 3, about 10.7, just under the limit.
  EXPECT_LT(error / (64 * 64 * 3), 12.0);  // each of 16 boxes spans about 64 x 64 levels
}

// The kit's calls for outside tools are exported from libkyrutil.so; its
// writers, the PNG pair and the alpha loaders stay inside.
TEST(ImageExports, OutsideCallsAreExportedAndTheRestStaysInside) {
  void *util = dlopen(KYR_UTIL_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(util, nullptr) << dlerror();
  // The names are looked up unmangled, so a call that lost its C linkage would count as missing
  // here. The handle limits the search to the library and what it depends on, which keeps this
  // program's own symbols out of the answer.
  for (const char *name : {"bmpinfo", "gifinfo", "jpeginfo", "pcxinfo", "tgainfo", "tiffinfo", "loadbmp", "loadgif",
                           "loadjpg", "loadpcx", "loadtga", "loadtif", "allocimage", "freeimage", "viewimage",
                           "convertpaltorgb", "convertrgbtopal", "KYRVICInit"})
    EXPECT_NE(dlsym(util, name), nullptr) << name;
  for (const char *name : {"pnginfo", "loadpng", "loadtgaalpha", "loadtifalpha", "writebmp", "writejpg", "writetga",
                           "writetif", "writepcx", "writegif", "writepng"})
    EXPECT_EQ(dlsym(util, name), nullptr) << name;
  auto probe = reinterpret_cast<int32_t (*)(const char *, ImageInfo *)>(dlsym(util, "bmpinfo"));
  ImageInfo info;
  // Calls one export through the looked-up pointer, to show that it runs and reports a missing
  // file with an error code. This has to come before dlclose, after which the pointer may no
  // longer be used.
  EXPECT_EQ(probe("/nonexistent/file.bmp", &info), KYRIMAGE_ERR_OPEN);
  dlclose(util);
}

}  // namespace
