// The batch planner's arithmetic, one function at a time.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/rate/rate.h"
#include "encoder/rate/rate_plan.h"

using namespace kyr;

namespace {

uint32_t EntropyOf(std::vector<std::pair<int, uint32_t>> counts) {
  uint32_t h[257] = {};
  for (auto [s, c] : counts) h[s] = c, h[256] += c;
  return ::VexoEncEntropy(h);
}

TEST(RateEntropy, CountsRoundHalvesToEven) {
  EXPECT_EQ(EntropyOf({}), 0u);
  EXPECT_EQ(EntropyOf({{7, 1000}}), 0u);               // one symbol costs nothing
  EXPECT_EQ(EntropyOf({{1, 2}, {2, 2}}), 0u);          // 4 bits = 0.5 bytes -> 0
  EXPECT_EQ(EntropyOf({{1, 6}, {2, 6}}), 2u);          // 12 bits = 1.5 bytes -> 2
  EXPECT_EQ(EntropyOf({{1, 10}, {2, 10}}), 2u);        // 2.5 -> 2
  std::vector<std::pair<int, uint32_t>> all;
  for (int s = 0; s < 256; ++s) all.push_back({s, 1});
  EXPECT_EQ(EntropyOf(all), 256u);                     // 8 bits each
}

TEST(RateComplexity, KeyAndDeltaPlanes) {
  std::vector<uint8_t> flat(64, 90), ramp(64), ref(64);
  for (int i = 0; i < 64; ++i) ramp[i] = uint8_t(i * 4);
  EXPECT_EQ(VexoMakeKeyComplexity(64, flat.data()), 0u);
  EXPECT_EQ(VexoMakeKeyComplexity(64, ramp.data()), 48u);  // 64 symbols x 6 bits
  // Differences of 2 are below the threshold, 3 above it.
  for (int i = 0; i < 64; ++i) ref[i] = uint8_t(ramp[i] + (i < 32 ? 2 : 3));
  uint32_t h[257] = {};
  for (int i = 32; i < 64; ++i) ++h[ramp[i]], ++h[256];
  EXPECT_EQ(VexoMakeDeltaComplexity(ramp.data(), 64, ref.data(), 2), ::VexoEncEntropy(h));
  EXPECT_EQ(VexoMakeDeltaComplexity(ramp.data(), 64, ramp.data(), 2), 0u);
}

TEST(RateSound, EstimateUsesTheCodedRatioAndTheRemainingBudget) {
  // Stereo 44.1 kHz at 30 frames/s, nothing coded yet: ratio 10/45.
  RateTrackInputs t{176400, 1u << 30, 10, 45};
  EXPECT_EQ(SoundEstimate(t, 2, 30, 1), 11760u * 10 / 45);
  t.still_to_produce = 1000;
  EXPECT_EQ(SoundEstimate(t, 2, 30, 1), 1000u * 10 / 45);
  t = {176400, 1u << 30, 5000, 20000};
  EXPECT_EQ(SoundEstimate(t, 64, 30000, 1001), uint64_t(64) * 176400 * 1001 / 30000 / 4);
  // Products that pass 64 bits do not wrap.
  t = {262140, UINT64_MAX >> 1, UINT64_MAX >> 2, UINT64_MAX >> 2};
  EXPECT_GT(SoundEstimate(t, 64, 1, 0xFFFFFFFFu), 0u);
}

TEST(RateShare, ByComplexityEvenWhenFlatNothingWhenExhausted) {
  struct Case {
    int64_t pool;
    uint64_t sound, c, total;
    uint32_t buffered;
    uint64_t share;
  } cases[] = {
      {10000, 0, 1, 1, 1, 10000},       // one frame: the whole pool
      {10000, 2000, 1, 1, 1, 8000},     // minus the sound
      {10000, 0, 3, 4, 4, 7500},        // by complexity
      {10000, 0, 0, 0, 4, 2500},        // nothing changes: evenly
      {10000, 10000, 3, 4, 4, 0},       // the sound takes it all
      {-500, 0, 3, 4, 4, 0},            // overspent
      {INT64_MAX, 0, UINT32_MAX, UINT32_MAX, 64, uint64_t(INT64_MAX)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(FrameShare(c.pool, c.sound, c.c, c.total, c.buffered), c.share) << c.pool << " " << c.c;
}

TEST(RateFloors, BlockTypeFloorAndTheCapComingLast) {
  // 640x480: 6000 luma blocks, 1500 per chroma plane.
  const uint32_t costs[4] = {435, 307, 307, 332};
  EXPECT_EQ(BlockTypeFloor(costs, 640 * 480, 320 * 240, false, false), (435u * 6000 + 614 * 1500) * 2 >> 11);
  EXPECT_EQ(BlockTypeFloor(costs, 640 * 480, 320 * 240, true, false), 435u * 6000 * 2 >> 11);
  EXPECT_EQ(BlockTypeFloor(costs, 640 * 480, 320 * 240, true, true), (435u + 332) * 6000 * 2 >> 11);
  // The sum and its doubling wrap in 32 bits.
  const uint32_t big[4] = {1u << 20, 0, 0, 0};
  EXPECT_EQ(BlockTypeFloor(big, 16384 * 1024, 0, true, false), uint32_t(uint32_t((1u << 20) * 327680u) * 2u) >> 11);

  EXPECT_EQ(FrameBudget(0, 5000, 100, 100000), 500u);    // target / 10
  EXPECT_EQ(FrameBudget(0, 5000, 900, 100000), 900u);    // block-type floor
  EXPECT_EQ(FrameBudget(7000, 5000, 900, 100000), 7000u);
  EXPECT_EQ(FrameBudget(0, 5000, 900, 300), 300u);       // a small maximum wins
}

TEST(RateClamps, SurplusAndBudget) {
  EXPECT_EQ(ClampSurplus(-90000, 40000), -40000);
  EXPECT_EQ(ClampSurplus(90000, 40000), 40000);
  EXPECT_EQ(ClampSurplus(-10, 40000), -10);
  // A budget of 4 GB sizes no scratch: it is held to what a picture can use.
  EXPECT_LT(ClampBudget(UINT64_MAX, 640 * 480 * 3 / 2), 2u * 1024 * 1024);
  EXPECT_EQ(ClampBudget(1000, 640 * 480), 1000u);
}

}  // namespace
