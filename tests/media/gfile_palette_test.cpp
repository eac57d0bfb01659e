// Palettes of 8-bit output through GFileGet: a true-colour movie from the
// project's encoder at several palette intervals, rotation, palette mode 3,
// palette files, cancels and failures.
#include "kyrgfile.h"
#include "media/graphics/gfile_internal.h"
#include "media/palette/palette.h"
#include "platform/imaging/imaging.h"
#include "support/media_builders.h"
#include "util/kyrfile_fixture.h"
#include "vexomake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using kyrtest::MediaBytes;

std::vector<std::pair<std::string, uint32_t>> g_heard;
std::string g_cancel_on;  // an answer of 1 to the first text that starts so
// `rfind` with position 0 can match at the start of the text and nowhere else, so it is a prefix
// test. The cancel text is cleared before the 1 is returned, so one setting cancels once and later
// messages get 0. A null text is recorded as an empty one.
uint32_t Listen(const char *text, uint32_t code) {
  g_heard.emplace_back(text ? text : "", code);
  if (!g_cancel_on.empty() && text && std::string(text).rfind(g_cancel_on, 0) == 0) {
    g_cancel_on.clear();
    return 1;
  }
  return 0;
}
size_t Heard(const std::string &start, uint32_t code) {
  size_t n = 0;
  // The two comparisons bind before `&&`, and the resulting bool adds 0 or 1. Both the prefix and
  // the code have to match.
  for (const auto &m : g_heard) n += m.first.rfind(start, 0) == 0 && m.second == code;
  return n;
}

class GFilePalettes : public kyrtest::KYRFileTest {
 protected:
  void SetUp() override {
    KYRFileTest::SetUp();
    // The listener is a plain function and reports through globals, which outlive a test. Without
    // this reset the counts would include messages from the test before.
    g_heard.clear();
    g_cancel_on.clear();
  }

  static constexpr uint32_t kWidth = 64, kHeight = 48, kFrames = 20;
  // Gradients with a moving square, B, G, R, A bytes, through the encoder.
  std::string WriteMovie() {
    const std::string name = Path("movie.vxo");
    VexoMakeHandle *h = VexoMake(name.c_str(), kWidth * 4, kWidth, kHeight, kFrames, 5, 0, 15, 1, 0, nullptr, 0,
                                 nullptr);
    EXPECT_NE(h, nullptr);
    std::vector<uint8_t> px(kWidth * kHeight * 4);
    for (uint32_t n = 0; n < kFrames; ++n) {
      for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
          uint8_t *p = &px[(y * kWidth + x) * 4];
          // The square moves two columns per frame: columns 0 to 15 in the first, 38 to 53 in
          // frame 20, so it stays inside the 64 columns. Its movement changes the set of colours
          // from frame to frame, which makes the palette interval matter.
          const bool square = x >= 2 * n && x < 2 * n + 16 && y >= 10 && y < 26;
          p[0] = uint8_t(x * 4), p[1] = uint8_t(square ? 230 : y * 5), p[2] = uint8_t(square ? 40 : 255 - x * 3);
          p[3] = 255;
        }
      VexoMakePutVideo(h, 40000, 1u << 20, n == 0, px.data());
    }
    EXPECT_GT(VexoMakeClose(h, 0), 0u);
    return name;
  }
  // 8-bit frames of w x h, index (i + f) mod 256; a new palette before
  // frame `new_palette_at` (counted from 1), none when 0.
  std::string WriteRaw(const std::string &name, uint32_t frames, uint32_t w, uint32_t h, uint32_t new_palette_at = 0) {
    MediaBytes palette(768), b = kyrtest::RawHeader(frames, w, h, -40);
    // The first byte of an entry is its own index, so no two of the 256 colours are equal.
    for (uint32_t i = 0; i < 256; ++i) palette[3 * i] = uint8_t(i), palette[3 * i + 1] = uint8_t(255 - i), palette[3 * i + 2] = uint8_t(i * 3);
    kyrtest::RawPalette(b, palette);
    for (uint32_t f = 0; f < frames; ++f) {
      // `f` counts from 0 and the parameter from 1. `f + 1` is at least 1, so the default 0
      // matches no frame.
      if (f + 1 == new_palette_at) {
        // The exclusive or changes every byte, so no entry of the new palette equals its old one.
        for (uint8_t &v : palette) v = uint8_t(v ^ 0x5A);
        kyrtest::RawPalette(b, palette);
      }
      MediaBytes px(w * h);
      // A 16 x 16 frame uses each of the 256 indices exactly once, so a conversion has to place
      // every palette colour. An 8 x 8 frame uses 64 of them, one further along in each frame.
      for (uint32_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i + f);
      kyrtest::RawPixels(b, px);
    }
    kyrtest::WriteWholeFile(Path(name), b);
    return Path(name);
  }
  static GFile *Open(const std::string &name, uint32_t flags, uint32_t per_palette, uint32_t first = 0,
                     uint32_t count = 256, uint32_t rotation = 0, uint32_t system = 0, const char *palette_file = nullptr) {
    return GFileOpen(name.c_str(), flags, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, per_palette, first, count, rotation,
                     system, 2, palette_file, nullptr, Listen);
  }
  // Neutral settings: no denoising or smoothing, contrast 0, brightness 100 percent, gamma 1 and
  // black clamp 0. Colour differences then come from the palette and not from the picture
  // processing.
  static uint8_t Get(GFile *g) { return GFileGet(g, 0, 0, 0, 100, 1.0f, 0); }
  // Rows lie `pitch` bytes apart, which need not equal the width.
  static uint8_t Index(GFile *g, uint32_t x, uint32_t y) { return g->output_buffer[uint64_t{y} * g->pitch + x]; }
};

TEST_F(GFilePalettes, AMovieTo8BitStaysNearItsColours) {
  const std::string movie = WriteMovie();
  // The same movie read with flags 0 gives 32-bit frames. Measuring against these instead of the
  // drawn gradients keeps whatever the encoder changed out of the palette's error.
  GFile *reference = Open(movie, 0, 65536);
  ASSERT_NE(reference, nullptr);
  std::vector<std::vector<uint32_t>> frames;
  for (uint32_t f = 0; f < kFrames; ++f) {
    ASSERT_EQ(Get(reference), 1);
    std::vector<uint32_t> px(kWidth * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) std::memcpy(&px[y * kWidth], reference->output_buffer + y * reference->pitch, 4 * kWidth);
    frames.push_back(px);
  }
  GFileClose(reference);

  struct Case {
    uint32_t per_palette;
    size_t palettes;
  } cases[] = {{1, kFrames}, {15, 2}, {65536, 1}};
  for (const Case &c : cases) {
    g_heard.clear();
    GFile *g = Open(movie, 2, c.per_palette);
    ASSERT_NE(g, nullptr);
    uint64_t error = 0;
    for (uint32_t f = 0; f < kFrames; ++f) {
      ASSERT_EQ(Get(g), 1);
      for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
          // Palette entries are red, green, blue, while the reference pixel holds red in bits 16
          // to 23. The palette is looked up again for each frame because it may have been replaced
          // since the last one.
          const uint8_t *e = g->palette + 3 * Index(g, x, y);
          const uint32_t p = frames[f][y * kWidth + x];
          error += std::abs(int(e[0]) - int(p >> 16 & 255)) + std::abs(int(e[1]) - int(p >> 8 & 255)) +
                   std::abs(int(e[2]) - int(p & 255));
        }
    }
    // The mean is per channel: 64 x 48 pixels, 20 frames and 3 channels are 184,320 differences.
    const double mean = double(error) / (3.0 * kWidth * kHeight * kFrames);
    // 6-bit cells alone cost about 1.5; one palette for all 20 frames about 4.
    EXPECT_LT(mean, 5.0) << "U " << c.per_palette;
    EXPECT_EQ(Heard("Minimizing palette changes...", 1), c.palettes) << "U " << c.per_palette;
    EXPECT_EQ(Heard("Analyzing colors in frame 1 of 20...", 1), 1u);
    GFileClose(g);
  }
}

TEST_F(GFilePalettes, ASecondFrameUnderOnePaletteNeedsNoSearch) {
  // A still delivered twice: the second conversion finds every colour known.
  const std::string movie = WriteMovie();
  // First and last frame are both 1 and the output rate is 30/1, so one source frame is stretched
  // over two output frames.
  GFile *g = GFileOpen(movie.c_str(), 2, 0, 0, 30, 1, 0, 0, 0, 0, 0, 0, 1, 1, 65536, 0, 256, 0, 0, 2, nullptr,
                       nullptr, Listen);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->output_frames, 2u);
  ASSERT_EQ(Get(g), 1);
  const uint16_t *cache = kyr::media::Private(g).cache;
  ASSERT_NE(cache, nullptr);
  // The table is copied so that its contents can be compared after the next call. An unchanged
  // pointer shows that the table was kept, and unchanged contents that no cell was filled in
  // later.
  const std::vector<uint16_t> known(cache, cache + kyr::kHistogramCells);
  const std::vector<uint8_t> first(g->output_buffer, g->output_buffer + g->pitch * kHeight);
  ASSERT_EQ(Get(g), 1);
  EXPECT_EQ(kyr::media::Private(g).cache, cache);
  EXPECT_TRUE(std::equal(known.begin(), known.end(), cache));
  EXPECT_EQ(std::vector<uint8_t>(g->output_buffer, g->output_buffer + g->pitch * kHeight), first);
  EXPECT_EQ(Heard("Minimizing palette changes...", 1), 1u);
  GFileClose(g);
}

TEST_F(GFilePalettes, RotationAlternatesTheTwoRanges) {
  // One palette per frame with a rotation of 64: each palette gets 256 - 64 = 192 entries, and
  // neighbouring frames use different ends of the table.
  GFile *g = Open(WriteRaw("rot.raw", 4, 16, 16), 2, 1, 0, 256, 64);
  ASSERT_NE(g, nullptr);
  for (uint32_t f = 0; f < 4; ++f) {
    ASSERT_EQ(Get(g), 1);
    // Even `f` expects indices 0 to 191 and odd `f` 64 to 255. The two ranges share 64 to 191.
    const uint32_t lo = f % 2 ? 64 : 0, hi = lo + 191;
    for (uint32_t i = 0; i < 256; ++i) {
      const uint8_t index = Index(g, i % 16, i / 16);
      ASSERT_TRUE(index >= lo && index <= hi) << "frame " << f << " index " << int(index);
    }
  }
  GFileClose(g);
}

TEST_F(GFilePalettes, SystemColoursKeepTheirEntries) {
  // The range is 16 entries from index 0. The first ten keep system colours, 30 bytes of the
  // table, which leaves entries 10 to 15 for colours taken from the picture.
  GFile *g = Open(WriteRaw("sys.raw", 2, 16, 16), 2, 1, 0, 16, 0, 0);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(Get(g), 1);
  EXPECT_EQ(std::memcmp(g->palette, kyr::kSystemColours, 30), 0);
  bool new_entry_used = false;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t index = Index(g, i % 16, i / 16);
    ASSERT_LT(index, 16);
    new_entry_used = new_entry_used || index >= 10;
  }
  EXPECT_TRUE(new_entry_used);
  GFileClose(g);
}

TEST_F(GFilePalettes, PaletteMode3EndsARunWhereTheSourcePaletteChanges) {
  // An interval of 65536 would put all 40 frames under one palette, so the split comes from the
  // source alone: frames 1 to 29, then 30 to 40.
  GFile *g = Open(WriteRaw("mode3.raw", 40, 8, 8, 30), 3, 65536);
  ASSERT_NE(g, nullptr);
  // The first call already analyses the whole run ahead of its output. Code 1 is expected with the
  // first frame of an analysis and code 0 with the frames after it, so the counts below tell a new
  // analysis from a continued one.
  ASSERT_EQ(Get(g), 1);
  EXPECT_EQ(Heard("Minimizing palette changes...", 1), 1u);
  EXPECT_EQ(Heard("Analyzing colors in frame 29 of 40...", 0), 1u);
  EXPECT_EQ(Heard("Analyzing colors in frame 30 of 40...", 0), 1u);  // read, then left pending
  EXPECT_EQ(Heard("Analyzing colors in frame 31 of 40...", 0), 0u);
  // These 28 frames use the palette that already exists, so the count of palettes stays at 1.
  for (uint32_t f = 2; f <= 29; ++f) ASSERT_EQ(Get(g), 1);
  EXPECT_EQ(Heard("Minimizing palette changes...", 1), 1u);
  ASSERT_EQ(Get(g), 1);  // frame 30: the next palette, from the pending frame on
  EXPECT_EQ(Heard("Minimizing palette changes...", 1), 2u);
  EXPECT_EQ(Heard("Analyzing colors in frame 30 of 40...", 1), 1u);
  EXPECT_EQ(Heard("Analyzing colors in frame 40 of 40...", 0), 1u);
  EXPECT_EQ(kyr::media::Private(g).palette_input, nullptr);  // it reached its end
  GFileClose(g);
}

TEST_F(GFilePalettes, APaletteFileWithItsOwnPaletteGivesItDirectly) {
  ImageDescriptor im{};
  ASSERT_EQ(allocimage(&im, 4, 4, 8), 0);
  // The image palette has four bytes per entry with blue first, while the palette of the output
  // has three with red first. That is why the checks below find `200 - e` at position 0 and `e` at
  // position 2.
  for (int i = 0; i < 256; ++i) im.palette[4 * i] = uint8_t(i), im.palette[4 * i + 1] = uint8_t(i * 5), im.palette[4 * i + 2] = uint8_t(200 - i);
  ASSERT_EQ(writebmp(Path("pal.bmp").c_str(), &im, 0), 0);
  freeimage(&im);
  GFile *g = Open(WriteRaw("in.raw", 3, 16, 16), 2, 65536, 16, 200, 0, 2, Path("pal.bmp").c_str());
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(Get(g), 1);
  // The range is 200 entries from 16, so 16 to 215. Entry `e` takes colour `e` of the file and not
  // colour `e - 16`: entry 16 becomes red 184, green 80, blue 16. From 201 on, `200 - e` wraps
  // modulo 256.
  for (uint32_t e = 16; e < 216; ++e) {
    EXPECT_EQ(g->palette[3 * e], uint8_t(200 - e)) << e;
    EXPECT_EQ(g->palette[3 * e + 1], uint8_t(e * 5)) << e;
    EXPECT_EQ(g->palette[3 * e + 2], uint8_t(e)) << e;
  }
  EXPECT_EQ(Heard("Analyzing colors in", 1), 0u);  // no analysis
  GFileClose(g);

  g = Open(WriteRaw("in.raw", 3, 16, 16), 2, 65536, 0, 256, 0, 0, Path("none.bmp").c_str());
  ASSERT_NE(g, nullptr);
  // The palette file is first needed for the first frame. A missing one therefore lets the open
  // succeed and makes this call fail, with a message of code 2.
  EXPECT_EQ(Get(g), 0);
  EXPECT_EQ(Heard("Error opening palette graphics file.", 2), 1u);
  GFileClose(g);
}

TEST_F(GFilePalettes, ACancelledAnalysisKeepsThePaletteForTheRest) {
  GFile *g = Open(WriteRaw("cancel.raw", 6, 16, 16), 2, 2);
  ASSERT_NE(g, nullptr);
  // With two frames per palette the first analysis covers frames 1 and 2, so this stops it on its
  // last frame.
  g_cancel_on = "Analyzing colors in frame 2 of 6";
  ASSERT_EQ(Get(g), 1);
  EXPECT_EQ(kyr::media::Private(g).palette_input, nullptr);
  // Without the cancel, six frames in pairs would start three analyses. The palette at hand has to
  // serve the remaining frames, so one analysis start is heard in total and no reduction of
  // colours.
  for (uint32_t f = 2; f <= 6; ++f) ASSERT_EQ(Get(g), 1);
  EXPECT_EQ(Heard("Reducing the number of colors", 1), 0u);
  EXPECT_EQ(Heard("Analyzing colors in", 1), 1u);
  GFileClose(g);
}

TEST_F(GFilePalettes, BestPaletteRefusesNothingToWorkOn) {
  uint8_t palette[768] = {};
  EXPECT_EQ(GFileBestPalette(nullptr, palette, nullptr, 1, 1, 4, 0, 0, 0, 0, 0, 0, 0, 100, 1.0f, 0), 0u);
}

}  // namespace
