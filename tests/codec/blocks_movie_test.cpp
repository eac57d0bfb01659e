// A movie whose delta frames keep whole blocks, played through the clock
// with changed-block copies (plain routines): after every frame the screen
// holds what a whole-rectangle copy of that frame gives.
#include "codec/movie/playback.h"
#include "codec/movie/sound.h"
#include "support/fake_timer.h"
#include "support/movie_fixture.h"
#include "support/sink_output.h"
#include "vexo.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kStereo22k = 22050 | 0x80000000u | 0x20000000u | 0x40000000u;
constexpr uint32_t kWholeRect = 0x80000000u;
// The plain routines: the SIMD bodies round a few values differently from
// the plain edge routines, so only plain conversions of any split agree.
constexpr uint32_t kNoSimd = 0x40000u;


struct CopyCase {
  const char *name;
  uint32_t code, mode;
  int32_t sx, sy, w, h;  // the source rectangle (the whole frame is 64 x 48)
  int bpp, across, down;  // destination bytes per pixel, width and height factors
};

class BlocksMovieTest : public ::testing::TestWithParam<CopyCase> {
 protected:
  void SetUp() override {
    kyr::ResetSoundProvider();
    VexoSetSoundOutput(kyrtest::SinkProvider, 0);
  }
  void TearDown() override {
    if (v_) VexoClose(v_);
    kyr::ResetSoundProvider();
  }
  std::vector<uint8_t> movie_;
  Vexo *v_ = nullptr;
};

TEST_P(BlocksMovieTest, ChangedBlockCopiesKeepTheScreenEqualToWholeCopies) {
  const CopyCase &c = GetParam();
  kyrtest::FakeTimer clock;
  kyrtest::FixtureOptions o;
  o.frames = 90;
  o.width = 64;
  o.height = 48;
  o.keep_whole_blocks = true;
  o.tracks = {{kStereo22k, 0}};
  movie_ = kyrtest::MakeFixtureMovie(o).bytes;
  v_ = VexoOpenMemory(movie_.data(), movie_.size(), 0);
  ASSERT_NE(v_, nullptr);

  const int32_t pitch = 64 * c.across * c.bpp + 8, rows = 48 * c.down + 2;
  std::vector<uint8_t> screen(size_t(pitch) * rows, 0xA5), whole = screen;
  const uint32_t flags = c.code | (c.mode << 28) | kNoSimd;
  int partial_copies = 0;
  for (int f = 0; f < 90; ++f) {
    while (VexoShouldWait(v_)) clock.Advance(1);
    ASSERT_EQ(VexoDecodeFrame(v_), 0);
    if (std::memchr(v_->change_map, 0, v_->block_count)) ++partial_copies;
    ASSERT_EQ(VexoBlitRect(v_, screen.data(), pitch, rows, 1, 1, c.sx, c.sy, c.w, c.h, flags), 0);
    EXPECT_GE(VexoChangedRects(v_, 0), 1);
    ASSERT_EQ(VexoBlitRect(v_, whole.data(), pitch, rows, 1, 1, c.sx, c.sy, c.w, c.h, flags | kWholeRect), 0);
    size_t diff = 0;
    while (diff < screen.size() && screen[diff] == whole[diff]) ++diff;
    ASSERT_EQ(diff, screen.size()) << c.name << " frame " << f << " row " << diff / pitch << " byte "
                                   << diff % pitch;
    VexoAdvanceFrame(v_);
    clock.Advance(5);
  }
  // Key frames change every block; the delta frames between keep half.
  EXPECT_GE(partial_copies, 60);
  VexoSummary s;
  VexoFillSummary(v_, &s);
  EXPECT_EQ(s.frames_decoded, 90u);
  EXPECT_EQ(s.skipped_copies, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, BlocksMovieTest,
    ::testing::Values(CopyCase{"whole frame", 3, 0, 0, 0, 64, 48, 4, 1, 1},
                      CopyCase{"strips, double height", 1, 1, 16, 16, 45, 31, 3, 1, 2},
                      CopyCase{"YUY2 doubled", 13, 4, 0, 16, 37, 32, 2, 2, 2},
                      CopyCase{"every other row", 10, 6, 0, 0, 64, 48, 2, 1, 1},
                      CopyCase{"off the grid", 4, 0, 8, 4, 40, 40, 4, 1, 1}),
    [](const ::testing::TestParamInfo<CopyCase> &info) {
      std::string name = info.param.name;
      for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
