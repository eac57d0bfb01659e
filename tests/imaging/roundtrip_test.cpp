// Every writer's files read back by the matching loader: the same pixels and
// palette (JPEG: close in luma).
#include "tests/imaging/image_fixture.h"

namespace {

using namespace kyrtest;

struct Size {
  int32_t w, h;
};
// Neither the widths nor their 24-bit rows of 3, 9 and 99 bytes are multiples of four, so a writer
// or loader that mixes up pixel bytes and row step can be caught.
const Size kSizes[] = {{1, 1}, {3, 5}, {33, 17}};

// Nine pictures go through each writer: 8-bit colour, 8-bit grey and 24-bit, in three sizes. A
// failed ASSERT leaves the whole test, so the writers after it are not tried.
TEST(ImageRoundTrip, EveryLosslessWriterReadsBackExactly) {
  TempDir dir;
  // Runs on through the cases, so a file left over from an earlier case is unlikely to pass for
  // the present one.
  uint32_t seed = 1;
  for (const Writer &writer : kWriters) {
    for (int32_t depth : {8, 24}) {
      for (bool grey : {false, true}) {
        if (grey && depth == 24) continue;
        for (const Size &size : kSizes) {
          SCOPED_TRACE(std::string(writer.name) + " depth " + std::to_string(depth) + (grey ? " grey " : " ") +
                       std::to_string(size.w) + "x" + std::to_string(size.h));
          Image src(size.w, size.h, depth);
          Fill(src, seed++, grey);
          // The name depends on the format alone, so cases overwrite each other's file. When the
          // grey or depth loop moves on, a 1x1 picture replaces a 33x17 one.
          const std::string path = dir.File(std::string("rt.") + writer.format.name);
          const int32_t written = writer.write(path.c_str(), &src.d);
          // The GIF writer is known by its loader. A GIF colour table holds at most 256 entries,
          // so 24-bit pictures must be refused, not reduced.
          if (depth == 24 && writer.format.load == loadgif) {
            EXPECT_EQ(written, KYRIMAGE_ERR_UNSUPPORTED);
            continue;
          }
          ASSERT_EQ(written, KYRIMAGE_OK);
          Loaded got;
          ProbeAndLoad(writer.format, path, got);
          ASSERT_EQ(got.probe, KYRIMAGE_OK);
          EXPECT_EQ(got.info.width, size.w);
          EXPECT_EQ(got.info.height, size.h);
          EXPECT_EQ(got.info.bits, depth);
          ASSERT_EQ(got.load, KYRIMAGE_OK);
          ExpectSamePicture(src, got.image);
        }
      }
    }
  }
}

// Luma PSNR of the decoded picture against the 24-bit original.
double LumaPsnr(const Image &want, const Image &got) {
  double sum = 0;
  for (int32_t y = 0; y < want.d.height; ++y)
    for (int32_t x = 0; x < want.d.width; ++x) {
      // Both pictures must be 24-bit, since pixels are read three bytes apart, and got must be at
      // least as large as want.
      const double d = Luma(want.Row(y) + 3 * x) - Luma(got.Row(y) + 3 * x);
      sum += d * d;
    }
  const double mse = sum / (double(want.d.width) * want.d.height);
  // Equal pictures would divide by zero, so 99 stands for a perfect match. The 40 dB limit used
  // below allows a mean squared error of about 6.5, as 65025 / 6.5 is roughly 10^4.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(ImageRoundTrip, JpegAtQuality95KeepsLumaAbove40dB) {
  TempDir dir;
  const std::string path = dir.File("rt.jpg");
  for (const Size &size : kSizes) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    // 24-bit, and an 8-bit palette picture (written through its palette).
    Image rgb(size.w, size.h, 24);
    FillSmooth(rgb, 7);
    Image pal(size.w, size.h, 8);
    FillSmooth(pal, 8);
    // Blue rises, green falls and red rises at half speed: index 100 becomes 100, 155, 50.
    // Neighbouring indices get close colours, so smooth indices stay a smooth picture, which JPEG
    // needs to keep its error low.
    for (int i = 0; i < 256; ++i)  // a colour ramp
      pal.d.palette[i * 4] = uint8_t(i), pal.d.palette[i * 4 + 1] = uint8_t(255 - i), pal.d.palette[i * 4 + 2] = uint8_t(i / 2);
    // Clears KYRIMAGE_GREY with the other type bits, so the palette counts and the file must come
    // back as 24-bit.
    pal.d.type = 0;
    Image pal_rgb;
    ASSERT_EQ(convertpaltorgb(&pal.d, &pal_rgb.d), KYRIMAGE_OK);
    for (const Image *src : {&rgb, &pal}) {
      ASSERT_EQ(writejpg(path.c_str(), &src->d, 95), KYRIMAGE_OK);
      Loaded got;
      ProbeAndLoad(kJpg, path, got);
      ASSERT_EQ(got.probe, KYRIMAGE_OK);
      ASSERT_EQ(got.load, KYRIMAGE_OK);
      EXPECT_EQ(got.info.bits, 24);
      // The palette picture is compared through its converted copy, because LumaPsnr cannot read
      // one-byte pixels.
      EXPECT_GE(LumaPsnr(src == &rgb ? rgb : pal_rgb, got.image), 40.0);
    }
    // Grey stays 8-bit grey.
    Image grey(size.w, size.h, 8);
    FillSmooth(grey, 9);
    ASSERT_EQ(writejpg(path.c_str(), &grey.d, 95), KYRIMAGE_OK);
    Loaded got;
    ProbeAndLoad(kJpg, path, got);
    ASSERT_EQ(got.load, KYRIMAGE_OK);
    EXPECT_EQ(got.info.bits, 8);
    EXPECT_EQ(got.image.d.type & KYRIMAGE_GREY, KYRIMAGE_GREY);
    // The same measure as LumaPsnr, worked out here on single grey bytes.
    double sum = 0;
    for (int32_t y = 0; y < size.h; ++y)
      for (int32_t x = 0; x < size.w; ++x) sum += std::pow(double(grey.Row(y)[x]) - got.image.Row(y)[x], 2);
    const double mse = sum / (size.w * size.h);
    EXPECT_GE(mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse), 40.0);
  }
}

TEST(ImageRoundTrip, AlphaLoadersGiveOpaqueAlphaForFilesWithout) {
  TempDir dir;
  Image src(3, 5, 24);
  Fill(src, 3);
  for (bool tif : {false, true}) {
    const std::string path = dir.File(tif ? "a.tif" : "a.tga");
    ASSERT_EQ(tif ? writetif(path.c_str(), &src.d, 1) : writetga(path.c_str(), &src.d, 1), KYRIMAGE_OK);
    // The caller provides both pictures. The colour one is a pixel wider than the 3x5 file, the
    // alpha one fits exactly.
    Image colour(4, 5, 24), alpha(3, 5, 8);
    ASSERT_EQ((tif ? loadtifalpha : loadtgaalpha)(path.c_str(), &colour.d, &alpha.d), KYRIMAGE_OK);
    ExpectSamePicture(src, colour);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(alpha.Row(y)[x], 255);
  }
}

}  // namespace

namespace {

using namespace kyrtest;

TEST(ImageWrite, RefusesBadImagesAndUnwritablePaths) {
  TempDir dir;
  Image good(3, 3, 8);
  ImageDescriptor no_bits{};
  // Four bytes are enough for a row of three 8-bit pixels, so the missing pixel data is what the
  // writers must object to.
  no_bits.width = no_bits.height = 3, no_bits.depth = 8, no_bits.rowbytes = 4;
  ImageDescriptor bad_depth = good.d;
  bad_depth.depth = 16;
  ImageDescriptor short_rows = good.d;
  // One byte less than three 8-bit pixels take.
  short_rows.rowbytes = 2;
  // The parent folders do not exist, so opening fails although the picture is valid.
  const std::string unwritable = dir.File("missing/folder/out");
  for (const Writer &writer : kWriters) {
    SCOPED_TRACE(writer.name);
    const std::string path = dir.File(std::string("w.") + writer.format.name);
    EXPECT_EQ(writer.write(path.c_str(), nullptr), KYRIMAGE_ERR_ARGUMENT);
    EXPECT_EQ(writer.write(path.c_str(), &no_bits), KYRIMAGE_ERR_ARGUMENT);
    EXPECT_EQ(writer.write(path.c_str(), &bad_depth), KYRIMAGE_ERR_ARGUMENT);
    EXPECT_EQ(writer.write(path.c_str(), &short_rows), KYRIMAGE_ERR_ARGUMENT);
    EXPECT_EQ(writer.write(unwritable.c_str(), &good.d), KYRIMAGE_ERR_OPEN);
  }
  // Called apart from the table because it takes a quality as well.
  EXPECT_EQ(writejpg(unwritable.c_str(), &good.d, 90), KYRIMAGE_ERR_OPEN);
}

}  // namespace
