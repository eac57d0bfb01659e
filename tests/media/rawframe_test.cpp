// Raw frame files: the header, rates from the duration, records read one
// frame at a time, frames that end early, rewinding.
#include "media/rawframe/rawframe.h"
#include "support/media_builders.h"
#include "util/kyrfile_fixture.h"

#include <gtest/gtest.h>

namespace {

using kyr::RawFrameFile;
using kyrtest::MediaBytes;

// Each test builds the bytes of a raw file in memory, writes them to a path from the fixture and
// reads them back through RawFrameFile. Header tests look at the accessors or at a null result.
// Reading tests hand ReadFrame their own pixel and palette buffers, and what one call leaves there
// is the starting state for the next, so the order of the reads matters.
class RawFrames : public kyrtest::KYRFileTest {
 protected:
  std::unique_ptr<RawFrameFile> Open(const MediaBytes &bytes, const std::string &name = "a.raw") {
    kyrtest::WriteWholeFile(Path(name), bytes);
    return RawFrameFile::Open(Path(name).c_str());
  }
};

// A positive duration d gives 100000 / d and a negative one 1000 / -d, in lowest terms; zero gives
// 15 / 1. So 2000 becomes 50 / 1, -40 becomes 25 / 1, and INT32_MIN, whose magnitude does not fit
// an int32_t, becomes 1000 / 2147483648 = 125 / 268435456.
TEST_F(RawFrames, RatesFromTheDuration) {
  struct Case {
    int32_t duration;
    uint32_t numerator, denominator;
  } cases[] = {{6667, 100000, 6667}, {2000, 50, 1}, {-40, 25, 1}, {-1000, 1, 1}, {0, 15, 1}, {INT32_MIN, 125, 268435456}};
  for (const Case &c : cases) {
    auto raw = Open(kyrtest::RawHeader(3, 4, 2, c.duration));
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->frame_duration(), c.duration);
    EXPECT_EQ(raw->rate_numerator(), c.numerator) << c.duration;
    EXPECT_EQ(raw->rate_denominator(), c.denominator) << c.duration;
  }
}

TEST_F(RawFrames, HeaderFieldsNamesAndRefusals) {
  MediaBytes header = kyrtest::RawHeader(3, 4, 2, 100);
  kyrtest::WriteWholeFile(Path("clip.raw"), header);
  auto raw = RawFrameFile::Open(Path("clip").c_str());
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->frames(), 3u);
  EXPECT_EQ(raw->width(), 4u);
  EXPECT_EQ(raw->height(), 2u);
  EXPECT_EQ(raw->frame_bytes(), 8u);

  MediaBytes bad_magic = header;
  bad_magic[3] = 'C';
  for (const MediaBytes &bytes : {bad_magic, MediaBytes(header.begin(), header.begin() + 19),
                                  kyrtest::RawHeader(1, 0, 2, 100), kyrtest::RawHeader(1, 20000, 20000, 100)})
    EXPECT_EQ(Open(bytes), nullptr);
  EXPECT_EQ(RawFrameFile::Open(Path("none.raw").c_str()), nullptr);
  EXPECT_EQ(RawFrameFile::Open(nullptr), nullptr);
}

TEST_F(RawFrames, FramesWithPalettesThenFramesThatEndEarly) {
  MediaBytes palette1(768, 1), palette2(768, 2), frame1 = {1, 2, 3, 4, 5, 6, 7, 8}, frame2(8, 9);
  MediaBytes bytes = kyrtest::RawHeader(5, 4, 2, 100);
  kyrtest::RawPalette(bytes, palette1);
  kyrtest::RawPalette(bytes, palette2);  // the last one counts
  kyrtest::RawPixels(bytes, frame1);
  kyrtest::RawPixels(bytes, frame2);
  kyrtest::PutLE32(bytes, 7);  // an unknown tag ends the frame
  auto raw = Open(bytes);
  ASSERT_NE(raw, nullptr);
  MediaBytes pixels(8, 0xEE), palette(768, 0);
  bool changed = false;
  EXPECT_TRUE(raw->ReadFrame(pixels.data(), palette.data(), &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(palette, palette2);
  EXPECT_EQ(pixels, frame1);
  // Cleared by hand because the first read left it true; the check below then shows that a frame
  // without a palette does not set it.
  changed = false;
  EXPECT_TRUE(raw->ReadFrame(pixels.data(), palette.data(), &changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(pixels, frame2);
  // The header promises five frames, but only two are complete, so its count alone does not make a
  // read succeed.
  EXPECT_FALSE(raw->ReadFrame(pixels.data(), palette.data(), &changed));
  EXPECT_EQ(pixels, frame2);
  EXPECT_FALSE(raw->ReadFrame(pixels.data(), palette.data(), &changed));  // and the end of the file

  raw->Rewind();
  EXPECT_TRUE(raw->ReadFrame(pixels.data(), palette.data(), &changed));
  EXPECT_EQ(pixels, frame1);
}

TEST_F(RawFrames, ShortRecordsLeaveThePixelsAndPaletteAsTheyWere) {
  MediaBytes bytes = kyrtest::RawHeader(2, 4, 2, 100);
  kyrtest::RawPixels(bytes, MediaBytes(8, 3));
  // Both copies already hold one whole frame, so the first read succeeds and the second meets 7 of
  // 8 pixel bytes or 700 of 768 palette bytes.
  MediaBytes short_pixels = bytes, short_palette = bytes;
  kyrtest::RawPixels(short_pixels, MediaBytes(7, 4));
  kyrtest::RawPalette(short_palette, MediaBytes(700, 5));
  for (const MediaBytes &b : {short_pixels, short_palette}) {
    auto raw = Open(b);
    ASSERT_NE(raw, nullptr);
    MediaBytes pixels(8, 0), palette(768, 0);
    bool changed = false;
    ASSERT_TRUE(raw->ReadFrame(pixels.data(), palette.data(), &changed));
    EXPECT_FALSE(raw->ReadFrame(pixels.data(), palette.data(), &changed));
    EXPECT_EQ(pixels, MediaBytes(8, 3));
    EXPECT_EQ(palette, MediaBytes(768, 0));
    EXPECT_FALSE(changed);
  }
}

}  // namespace
