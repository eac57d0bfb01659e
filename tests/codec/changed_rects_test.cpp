/*
 * Checks how a map of changed 16x16 blocks turns into a short list of rectangles, and how playback
 * timing adds up into statistics. The rectangle tests open a small generated movie in memory,
 * write the handle's change map directly, and compare what VexoChangedRects leaves in the handle
 * with expected lists or a block-by-block check. Scaling is read from the copy flags kept in the
 * playback state, so the tests set these by hand. The statistics test decodes against a fake clock
 * that it moves itself.
 */
#include "codec/movie/playback.h"
#include "support/fake_timer.h"
#include "support/movie_fixture.h"
#include "vexo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

// Kept outside the unnamed namespace, beside the global VexoRect, because std::vector's comparison
// and GoogleTest's printer find this operator and PrintTo by argument-dependent lookup.
bool operator==(const VexoRect &a, const VexoRect &b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
void PrintTo(const VexoRect &r, std::ostream *os) {
  *os << "{" << r.x << "," << r.y << " " << r.width << "x" << r.height << "}";
}

namespace {

class ChangedRectsTest : public ::testing::Test {
 protected:
  // The mode sits from bit 28 up, so mode 4 becomes 0x40000000. It also goes into last_copy_flags,
  // since no frame is copied here.
  void Open(uint32_t w, uint32_t h, uint32_t scale_mode = 0) {
    kyrtest::FixtureOptions o;
    o.width = w;
    o.height = h;
    o.frames = 2;
    movie_ = kyrtest::MakeFixtureMovie(o).bytes;
    v_ = VexoOpenMemory(movie_.data(), movie_.size(), scale_mode << 28);
    ASSERT_NE(v_, nullptr);
    v_->playback->last_copy_flags = scale_mode << 28;
  }
  void TearDown() override { VexoClose(v_); }
  // Takes block coordinates, not pixels. The whole map is cleared first, so each call replaces the
  // blocks of the one before.
  void Map(const std::vector<std::pair<int, int>> &blocks) {
    std::memset(v_->change_map, 0, v_->block_count);
    for (auto [bx, by] : blocks) v_->change_map[by * v_->blocks_across + bx] = 1;
    v_->rectangle_count = -1;
  }
  std::vector<VexoRect> Rects(uint32_t flags = 0) {
    const int n = VexoChangedRects(v_, flags);
    return std::vector<VexoRect>(v_->rectangles, v_->rectangles + n);
  }
  // A member, so that the bytes handed over by pointer still exist when TearDown closes the
  // handle.
  std::vector<uint8_t> movie_;
  Vexo *v_ = nullptr;
};

TEST_F(ChangedRectsTest, ExactRectangles) {
  Open(128, 64);
  Map({});
  EXPECT_TRUE(Rects().empty());
  Map({{0, 0}});
  EXPECT_EQ(Rects(), (std::vector<VexoRect>{{0, 0, 16, 16}}));
  // Two far corners: one rectangle each.
  Map({{0, 0}, {7, 3}});
  EXPECT_EQ(Rects(), (std::vector<VexoRect>{{0, 0, 16, 16}, {112, 48, 16, 16}}));
  // A row: kept whole, since splitting it saves nothing.
  Map({{2, 1}, {3, 1}, {4, 1}});
  EXPECT_EQ(Rects(), (std::vector<VexoRect>{{32, 16, 48, 16}}));
  // Everything changed.
  std::vector<std::pair<int, int>> all;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) all.push_back({x, y});
  Map(all);
  EXPECT_EQ(Rects(), (std::vector<VexoRect>{{0, 0, 128, 64}}));
  // The window scales: one rectangle of the whole plane.
  Map({{0, 0}, {7, 3}});
  EXPECT_EQ(Rects(0x8000000), (std::vector<VexoRect>{{0, 0, 128, 64}}));
  // Straight to the screen: none.
  Map({{0, 0}});
  EXPECT_TRUE(Rects(0x4000000).empty());
}

TEST_F(ChangedRectsTest, ScaledForTheModeAndClippedToTheDisplay) {
  Open(40, 24, 4);  // mode 4 doubles both; planes are 48x32
  Map({{0, 0}});
  EXPECT_EQ(Rects(), (std::vector<VexoRect>{{0, 0, 32, 32}}));
  // The height is cut too: y 32..64 doubled, clipped to 48, leaves 16 rows.
  Map({{2, 1}});  // x 64..96 doubled, clipped to the 80-pixel display
  EXPECT_EQ(Rects(), (std::vector<VexoRect>{{64, 32, 16, 16}}));
}

// A copy that doubles by its own flags, on a display of the movie's size:
// what scales past the display is left out, never a rectangle of no or
// negative size.
TEST_F(ChangedRectsTest, RectanglesScaledPastTheDisplayAreLeftOut) {
  Open(64, 48);
  v_->playback->last_copy_flags = 4u << 28;
  Map({{0, 0}, {3, 2}});
  EXPECT_EQ(Rects(), (std::vector<VexoRect>{{0, 0, 32, 32}}));
  // Block 2,0 starts at pixel 32, doubled 64, which is exactly the display's width, so no column
  // of it is left.
  Map({{2, 0}, {3, 2}});
  EXPECT_TRUE(Rects().empty());
}

TEST_F(ChangedRectsTest, RandomMapsAreCoveredByAtMostEightRectangles) {
  Open(320, 240);
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<int, int>> blocks;
    // A percentage from 0 to 29; a round that draws 0 gives an empty map, which must give no
    // rectangles.
    const int density = int(rng() % 30);
    for (uint32_t by = 0; by < v_->luma_height / 16; ++by)
      for (uint32_t bx = 0; bx < v_->blocks_across; ++bx)
        if (int(rng() % 100) < density) blocks.push_back({int(bx), int(by)});
    Map(blocks);
    const std::vector<VexoRect> rects = Rects();
    ASSERT_LE(rects.size(), 8u);
    EXPECT_EQ(rects.empty(), blocks.empty());
    for (const VexoRect &r : rects) {
      EXPECT_GE(r.x, 0);
      EXPECT_GE(r.y, 0);
      EXPECT_LE(r.x + r.width, int32_t(v_->width));
      EXPECT_LE(r.y + r.height, int32_t(v_->height));
    }
    for (auto [bx, by] : blocks) {
      bool covered = false;
      for (const VexoRect &r : rects)
        covered |= bx * 16 >= r.x && bx * 16 < r.x + r.width && by * 16 >= r.y && by * 16 < r.y + r.height;
      ASSERT_TRUE(covered) << "block " << bx << "," << by << " round " << round;
    }
    // Rectangles come out top to bottom, left to right.
    for (size_t i = 1; i < rects.size(); ++i)
      EXPECT_LE(int64_t(rects[i - 1].y) * 65536 + rects[i - 1].x, int64_t(rects[i].y) * 65536 + rects[i].x);
  }
}

TEST_F(ChangedRectsTest, StatisticsFromAScriptedRun) {
  kyrtest::FakeTimer clock;
  kyrtest::FixtureOptions o;
  o.frames = 45;
  movie_ = kyrtest::MakeFixtureMovie(o).bytes;
  v_ = VexoOpenMemory(movie_.data(), movie_.size(), 0);
  ASSERT_NE(v_, nullptr);
  // The wait ends only because each pass moves the clock by 1 ms; the later step stands for
  // decoding time.
  for (int f = 0; f < 40; ++f) {
    while (VexoShouldWait(v_)) clock.Advance(1);
    clock.Advance(f == 20 ? 12 : 2);  // frame 21 decodes slowly
    VexoDecodeFrame(v_);
    VexoAdvanceFrame(v_);
  }
  VexoRecentStats recent;
  VexoFillRecentStats(v_, 0, &recent);
  EXPECT_EQ(recent.frames_covered, 29u);
  EXPECT_EQ(recent.rate_numerator, 30u);
  // 29 frames at 30 per second last about 967 ms; the bounds are 924 and 1020.
  EXPECT_GE(recent.elapsed_ms, 29u * 33 - 33);
  EXPECT_LE(recent.elapsed_ms, 29u * 34 + 34);
  EXPECT_GT(recent.data_rate, 0u);
  VexoSummary s;
  VexoFillSummary(v_, &s);
  EXPECT_EQ(s.frames, 45u);
  EXPECT_EQ(s.frames_decoded, 40u);
  EXPECT_EQ(s.display_width, 32u);
  EXPECT_EQ(s.header_rate_numerator, 30u);
  // 40 frames have 39 intervals between them, each of at least 33 ms.
  EXPECT_GE(s.playback_ms, 39u * 33);
  EXPECT_GT(s.average_frame_size, 0u);
  EXPECT_GT(s.total_memory, 0u);
  // The summary counts frames from 1, the handle from 0.
  EXPECT_EQ(s.peak_frame, v_->peak_frame + 1);
}

}  // namespace
