#include "codec/cpu.h"
#include "codec/rowscratch.h"
#include "codec/timer.h"
#include "kyrcommon.h"
#include "support/fake_timer.h"

#include <gtest/gtest.h>

namespace {

TEST(Timer, FirstCallIsZeroThenFollowsTheCounter) {
  kyrtest::FakeTimer clock;
  EXPECT_EQ(KYRTimerRead(), 0u);
  clock.Advance(1500);
  EXPECT_EQ(KYRTimerRead(), 1500u);
  clock.AdvanceCounter(999);  // under a millisecond
  EXPECT_EQ(KYRTimerRead(), 1500u);
}

TEST(Timer, DriftRule) {
  struct Step {
    int64_t counter_us;
    uint32_t tick_ms;
    uint32_t expect;
  };
  // Each row moves the two clocks, then reads the timer.
  const Step steps[] = {
      {100000, 100, 100},  // in step
      {0, 200, 100},       // tick 200 ahead: within the tolerance
      {0, 201, 301},       // 201 ahead since the last call: the clock jumps with it
      {50000, 50, 351},    // the correction stays
      {0, 300, 651},       // a further 300 ms jump
      {-100000, 0, 651},   // the counter runs back: keep the last answer
      {200000, 100, 751},  // and carry on from there
  };
  kyrtest::FakeTimer clock;
  KYRTimerRead();
  for (const Step &s : steps) {
    clock.AdvanceCounter(s.counter_us);
    clock.AdvanceTick(s.tick_ms);
    EXPECT_EQ(KYRTimerRead(), s.expect);
  }
}

TEST(Timer, TickFallingBehindPullsTheClockBack_ButNeverBackwards) {
  kyrtest::FakeTimer clock;
  KYRTimerRead();
  clock.Advance(1000);
  EXPECT_EQ(KYRTimerRead(), 1000u);
  clock.AdvanceCounter(500000);  // counter runs 500 ms ahead of the tick
  const uint32_t t = KYRTimerRead();
  EXPECT_EQ(t, 1000u);  // following the tick back would go backwards
  clock.Advance(100);
  EXPECT_GE(KYRTimerRead(), t);
}

TEST(Timer, MonthsOfUptimeDoNotOverflow) {
  // With a nanosecond counter, (counter x 1000) alone passes 64 bits after
  // about 213 days.
  kyrtest::FakeTimer clock(1000000000u);
  KYRTimerRead();
  for (int i = 0; i < 10; ++i) clock.Advance(30u * 86400u * 1000u);
  EXPECT_EQ(KYRTimerRead(), uint32_t(uint64_t{300} * 86400 * 1000));
}

TEST(Timer, RealClockRuns) {
  kyr::TimerSetSource(kyr::SystemTimerSource());
  const uint32_t a = KYRTimerRead();
  const uint32_t b = KYRTimerRead();
  EXPECT_LE(b - a, 1000u);
}

TEST(CheckMMX, FlagSwitchesTheSimdRoutinesOffAndOn) {
  kyr::ForceProcessorSIMD(1);
  EXPECT_EQ(CheckMMX(0), 1);
  EXPECT_TRUE(kyr::UseMMX());
  EXPECT_EQ(CheckMMX(kyr::kFlagNoMMX), 0);
  EXPECT_FALSE(kyr::UseMMX());
  EXPECT_EQ(CheckMMX(0), 1);
  kyr::ForceProcessorSIMD(0);
  EXPECT_EQ(CheckMMX(0), 0);
  kyr::ForceProcessorSIMD(-1);
#if defined(__x86_64__)
  EXPECT_TRUE(kyr::ProcessorHasSIMD());
#endif
}

// The cap names every set, and capping at plain keeps even the
// converters' switch off.
TEST(KernelSets, NamesAndCap) {
  for (int s = 0; s < kyr::kKernelSets; ++s) {
    kyr::KernelSet set = kyr::KernelSet::kPlain;
    ASSERT_TRUE(kyr::KernelSetFromName(kyr::KernelSetName(static_cast<kyr::KernelSet>(s)), set));
    EXPECT_EQ(static_cast<int>(set), s);
  }
  kyr::KernelSet set = kyr::KernelSet::kSSE2;
  EXPECT_FALSE(kyr::KernelSetFromName("avx", set));
  EXPECT_FALSE(kyr::KernelSetFromName(nullptr, set));
  EXPECT_EQ(set, kyr::KernelSet::kSSE2);
  kyr::ForceKernelSet(static_cast<int>(kyr::KernelSet::kAVX2));
  EXPECT_TRUE(kyr::UseKernelSet(kyr::KernelSet::kAVX2, 0) == kyr::ProcessorHasSIMD());
  EXPECT_FALSE(kyr::UseKernelSet(kyr::KernelSet::kAVX512, 0));
  EXPECT_FALSE(kyr::UseKernelSet(kyr::KernelSet::kSSE2, kyr::kFlagNoMMX));
  kyr::ForceKernelSet(static_cast<int>(kyr::KernelSet::kPlain));
  EXPECT_FALSE(kyr::ProcessorHasSIMD());
  EXPECT_EQ(CheckMMX(0), 0);
  kyr::ForceKernelSet(-1);
}

TEST(RowScratch, GrowsOnlyWhenNeeded) {
  ASSERT_TRUE(VexoRowScratch(100));
  const kyr::RowScratch &s = kyr::CurrentRowScratch();
  EXPECT_EQ(s.capacity, 256u);
  uint8_t *block = s.block;
  EXPECT_EQ(s.second_row, block + 128);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
  ASSERT_TRUE(VexoRowScratch(64));
  EXPECT_EQ(s.block, block);
  EXPECT_EQ(s.second_row, block + 64);
  ASSERT_TRUE(VexoRowScratch(200));
  EXPECT_EQ(s.capacity, 448u);
  kyr::RowScratchFree();
  EXPECT_EQ(s.capacity, 0u);
  EXPECT_FALSE(VexoRowScratch(0xFFFFFFF0u));  // cannot be allocated: no scratch
  EXPECT_EQ(s.capacity, 0u);
}

}  // namespace
