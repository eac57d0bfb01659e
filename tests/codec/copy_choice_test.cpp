// The frame copy's choice between the changed-block path and the whole
// rectangle: the prediction from the measured figures, how measurements
// fold into them, and that a copy takes the path they predict.
#include "codec/convert/copy_choice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/convert/entries.h"
#include "codec/cpu.h"

namespace {

using kyr::convert::CopyCosts;

// Trusted figures for the whole rectangle and for one share of blocks.
CopyCosts Costs(uint32_t whole, int bucket, uint32_t block, uint32_t samples = kyr::convert::kTrustedSamples) {
  CopyCosts c;
  c.whole = {whole, samples};
  c.blocks[bucket] = {block, samples};
  return c;
}

TEST(CopyChoice, FiguresPredictThePath) {
  constexpr uint32_t kOther = kyr::convert::kOtherPathEvery - 1;  // the choice that may take the other path
  struct Case {
    const char *name;
    CopyCosts costs;
    int64_t changed, total;
    uint32_t choice;
    bool blocks;
  } cases[] = {
      {"nothing measured, some changed: the whole rectangle first", {}, 5, 10, 0, false},
      {"measured too few times: the whole rectangle again", Costs(100, 4, 1, 3), 5, 10, 0, false},
      {"nothing changed: only the strips", {}, 0, 10, 0, true},
      {"every block changed", Costs(1, 7, 1), 10, 10, 0, false},
      {"whole trusted, this share not yet", Costs(100, 0, 1), 5, 10, 0, true},
      {"blocks cheaper", Costs(100, 4, 150), 5, 10, 0, true},
      {"blocks as dear: the whole rectangle", Costs(100, 4, 200), 5, 10, 0, false},
      {"a few lonely blocks, though dear each", Costs(100, 0, 900), 1, 10, 0, true},
      {"nearly every block changed", Costs(100, 7, 105), 99, 100, 0, false},
      {"nearly every block, the plain routines", Costs(100, 7, 98), 99, 100, 0, true},
      {"now and then the whole rectangle", Costs(100, 4, 150), 5, 10, kOther, false},
      {"and the blocks", Costs(100, 4, 250), 5, 10, kOther, true},
      {"but not the whole rectangle far dearer", Costs(100, 0, 100), 1, 10, kOther, true},
      {"nor blocks far dearer", Costs(100, 4, 400), 5, 10, kOther, false},
      {"nor before the figures are trusted", Costs(100, 4, 150, 3), 5, 10, kOther, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kyr::convert::ChooseBlocks(c.costs, c.changed, c.total, c.choice), c.blocks) << c.name;
  EXPECT_EQ(kyr::convert::ShareBucket(0, 16), 0);
  EXPECT_EQ(kyr::convert::ShareBucket(8, 16), 4);
  EXPECT_EQ(kyr::convert::ShareBucket(15, 16), 7);
  EXPECT_EQ(kyr::convert::ShareBucket(16, 16), 7);
}

TEST(CopyChoice, MeasurementsKeepTheLowerAndGrowByAnEighth) {
  kyr::convert::CostFigure figure;
  kyr::convert::NoteCost(figure, 800, 8);
  EXPECT_EQ(figure.cycles, 100u);  // the first measurement
  kyr::convert::NoteCost(figure, 8000, 8);
  EXPECT_EQ(figure.cycles, 112u);  // a disturbed copy moves it by an eighth only
  kyr::convert::NoteCost(figure, 480, 8);
  EXPECT_EQ(figure.cycles, 60u);  // a faster copy at once
  kyr::convert::NoteCost(figure, 0, 8);
  EXPECT_EQ(figure.cycles, 1u);
  EXPECT_EQ(figure.samples, 4u);
  kyr::convert::NoteCost(figure, 500, 0);  // no work: no measurement
  EXPECT_EQ(figure.cycles, 1u);
  EXPECT_EQ(figure.samples, 4u);
}

// A cycle counter that moves by `step` at every read: a copy (two reads,
// none inside for these plain, aligned conversions) costs `step`.
class SteppingCounter {
 public:
  explicit SteppingCounter(bool usable) : counter_{&Read, this, usable} {
    kyr::convert::SetCycleCounter(&counter_);
  }
  ~SteppingCounter() { kyr::convert::SetCycleCounter(nullptr); }
  uint64_t step = 1;

 private:
  static uint64_t Read(void *self) {
    auto *c = static_cast<SteppingCounter *>(self);
    return c->now_ += c->step;
  }
  kyr::convert::CycleCounter counter_;
  uint64_t now_ = 0;
};

// A 64 x 64 frame: 16 blocks of 256 pixels.
class CopyPathTest : public ::testing::Test {
 protected:
  CopyPathTest() : planes_(64 * 64 * 3 / 2), dst_(64 * 64 * 4) {
    uint32_t x = 5;
    for (uint8_t &b : planes_) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    kyr::convert::PackedPlanes(planes_.data(), 64, 64, nullptr, &p_);
  }
  // Copies with `changed` of the 16 blocks changed (the last block stays);
  // answers whether the whole rectangle was converted.
  bool WholeConverted(int changed, uint32_t extra_flags = 0) {
    std::vector<uint8_t> map(16 + 1, 0);
    for (int b = 0; b < changed; ++b) map[b] = 1;
    std::fill(dst_.begin(), dst_.end(), 0xEE);
    kyr::convert::Init(3);
    kyr::convert::ConvertFrame(3, dst_.data(), 64 * 4, 64, p_, {0, 0, 0, 0, 64, 64}, 3 | kyr::kFlagNoMMX | extra_flags,
                               map.data(), 4);
    const uint8_t *last_block = dst_.data() + 48 * 64 * 4 + 48 * 4;
    return last_block[0] != 0xEE || last_block[1] != 0xEE;
  }
  std::vector<uint8_t> planes_, dst_;
  kyr::convert::VexoPlanes p_;
};

TEST_F(CopyPathTest, TheCopyTakesThePathItsFiguresPredict) {
  SteppingCounter counter(true);  // fresh figures
  counter.step = 16000;
  for (int learn = 0; learn < 4; ++learn) EXPECT_TRUE(WholeConverted(8));  // 1000 a block's worth
  counter.step = 800;
  for (int learn = 0; learn < 4; ++learn) EXPECT_FALSE(WholeConverted(8));  // 100 a changed block
  EXPECT_FALSE(WholeConverted(8));  // 8 x 100 against 16 x 1000
  EXPECT_FALSE(WholeConverted(0));  // nothing changed
  EXPECT_TRUE(WholeConverted(8, kyr::convert::kFlagWholeRect));  // forced: 50 a block's worth now
  EXPECT_TRUE(WholeConverted(8));   // 8 x 100 against 16 x 50
  EXPECT_FALSE(WholeConverted(1));  // another share, not measured yet
  EXPECT_TRUE(WholeConverted(16));
}

// Every copy costs the same, so the two paths tie and the whole rectangle
// wins; every kOtherPathEvery-th copy with a choice takes the blocks.
TEST_F(CopyPathTest, NowAndThenTheOtherPath) {
  SteppingCounter counter(true);
  counter.step = 1600;
  for (int learn = 0; learn < 8; ++learn) WholeConverted(8);
  int blocks = 0;
  for (uint32_t i = 0; i < 2 * kyr::convert::kOtherPathEvery; ++i) blocks += !WholeConverted(8);
  EXPECT_EQ(blocks, 2);
}

TEST_F(CopyPathTest, WithoutAClockOnlyAFullyChangedFrameGoesWhole) {
  SteppingCounter counter(false);
  EXPECT_FALSE(WholeConverted(15));
  EXPECT_FALSE(WholeConverted(1));
  EXPECT_TRUE(WholeConverted(16));
}

}  // namespace
