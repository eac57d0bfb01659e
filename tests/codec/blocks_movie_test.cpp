// A movie whose delta frames keep whole blocks, played through the clock:
// after every frame the screen of the frame copy's own choice of path, the
// screen of changed-block copies and the screen of whole-rectangle copies
// hold the same bytes, and the changed rectangles fit the change map.
#include "codec/convert/entries.h"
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
// The SIMD ones agree where no edge routine runs: a destination x on 4
// pixels and whole blocks.
constexpr uint32_t kNoSimd = 0x40000u;


struct CopyCase {
  const char *name;
  uint32_t code, mode;
  int32_t sx, sy, w, h;  // the source rectangle (the whole frame is 64 x 48)
  int bpp, across, down;  // destination bytes per pixel, width and height factors
  int32_t dx = 1, dy = 1;  // where it goes
  bool simd = false;
};

// The changed-block path forced: its converter entry on the frame's planes.
// The display is the movie's own size (the copies scale), and the cases fit
// the destination, so the frame copy takes the rectangle as it is.
void CopyChangedBlocks(const Vexo *v, uint8_t *dst, int32_t pitch, const CopyCase &c, uint32_t flags) {
  ASSERT_EQ(v->width, v->header_width);
  ASSERT_EQ(v->height, v->header_height);
  kyr::convert::Init(int32_t(c.code));
  kyr::convert::VexoPlanes planes;
  ASSERT_TRUE(kyr::convert::PackedPlanes(v->plane_sets[v->current_plane_set], int32_t(v->luma_width),
                                         int32_t(v->luma_height), nullptr, &planes));
  const kyr::convert::BlitRect r{c.dx, c.dy, c.sx, c.sy, c.w, c.h};
  ASSERT_TRUE(kyr::convert::ConvertBlocks(int32_t(c.code), dst, pitch, planes, r, flags | (v->flags & 0x70030000u),
                                          v->change_map, v->blocks_across));
}

// The rectangles cover every changed block that the display shows (a mode
// of the copy alone scales past it), and each is trimmed to them: its first
// and last block rows and columns hold a changed block.
void ExpectRectanglesFitTheMap(const Vexo *v, int count, const CopyCase &c) {
  auto changed = [&](int bx, int by) { return v->change_map[by * int(v->blocks_across) + bx] != 0; };
  std::vector<bool> covered(v->block_count);
  for (int i = 0; i < count; ++i) {
    const VexoRect &r = v->rectangles[i];
    const int x0 = r.x / c.across / 16, y0 = r.y / c.down / 16;
    const int x1 = (r.x + r.width + 16 * c.across - 1) / c.across / 16;
    const int y1 = (r.y + r.height + 16 * c.down - 1) / c.down / 16;
    bool top = false, bottom = false, left = false, right = false;
    for (int by = y0; by < y1; ++by)
      for (int bx = x0; bx < x1; ++bx) {
        if (!changed(bx, by)) continue;
        covered[size_t(by) * v->blocks_across + bx] = true;
        top |= by == y0, bottom |= by == y1 - 1, left |= bx == x0, right |= bx == x1 - 1;
      }
    EXPECT_TRUE(top && bottom && left && right) << "rectangle " << i << " is not trimmed: " << r.x << "," << r.y
                                                << " " << r.width << "x" << r.height;
  }
  for (uint32_t b = 0; b < v->block_count; ++b) {
    const bool shown = b % v->blocks_across * 16 * c.across < v->width && b / v->blocks_across * 16 * c.down < v->height;
    if (v->change_map[b] && shown) EXPECT_TRUE(covered[b]) << "block " << b << " outside every rectangle";
  }
}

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

TEST_P(BlocksMovieTest, ChosenChangedBlockAndWholeCopiesKeepEqualScreens) {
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
  std::vector<uint8_t> screen(size_t(pitch) * rows, 0xA5), whole = screen, blocks = screen;
  const uint32_t flags = c.code | (c.mode << 28) | (c.simd ? 0 : kNoSimd);
  int partial_copies = 0;
  auto expect_same = [&](const std::vector<uint8_t> &other, const char *path, int f) {
    size_t diff = 0;
    while (diff < screen.size() && screen[diff] == other[diff]) ++diff;
    EXPECT_EQ(diff, screen.size()) << c.name << " against " << path << ": frame " << f << " row " << diff / pitch
                                   << " byte " << diff % pitch;
    return diff == screen.size();
  };
  for (int f = 0; f < 90; ++f) {
    while (VexoShouldWait(v_)) clock.Advance(1);
    ASSERT_EQ(VexoDecodeFrame(v_), 0);
    if (std::memchr(v_->change_map, 0, v_->block_count)) ++partial_copies;
    ASSERT_EQ(VexoBlitRect(v_, screen.data(), pitch, rows, c.dx, c.dy, c.sx, c.sy, c.w, c.h, flags), 0);
    const int count = VexoChangedRects(v_, 0);
    EXPECT_GE(count, 1);
    ExpectRectanglesFitTheMap(v_, count, c);
    ASSERT_EQ(VexoBlitRect(v_, whole.data(), pitch, rows, c.dx, c.dy, c.sx, c.sy, c.w, c.h, flags | kWholeRect), 0);
    CopyChangedBlocks(v_, blocks.data(), pitch, c, flags);
    if (!expect_same(whole, "whole-rectangle copies", f) || !expect_same(blocks, "changed-block copies", f)) return;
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
                      CopyCase{"off the grid", 4, 0, 8, 4, 40, 40, 4, 1, 1},
                      CopyCase{"whole frame, SIMD", 3, 0, 0, 0, 64, 48, 4, 1, 1, 0, 0, true},
                      CopyCase{"YUY2 doubled, SIMD", 13, 4, 0, 0, 64, 48, 2, 2, 2, 0, 0, true}),
    [](const ::testing::TestParamInfo<CopyCase> &info) {
      std::string name = info.param.name;
      for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
