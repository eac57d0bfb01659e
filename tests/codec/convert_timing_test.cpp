// The timed variant choice on a scripted cycle counter.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "codec/convert/convert.h"
#include "codec/convert/entries.h"
#include "codec/convert/timing.h"
#include "codec/cpu.h"
#include "codec/rowscratch.h"
#include "convert_model.h"
#include "kyrcommon.h"

namespace {

using kyr::convert::LoadVotes;
using kyr::convert::VoteIndex;
using kyr::convert::VoteState;

// Reads come in pairs around each timed span; the script gives the length
// of measurement m (its first read is number 2m).
class ScriptedCounter {
 public:
  explicit ScriptedCounter(std::function<uint64_t(uint64_t)> length, bool usable = true)
      : length_(std::move(length)), counter_{&Read, this, usable} {
    kyr::convert::SetCycleCounter(&counter_);
    kyr::convert::Init(-1);
  }
  ~ScriptedCounter() { kyr::convert::SetCycleCounter(nullptr); }
  uint64_t reads() const { return reads_; }

 private:
  static uint64_t Read(void *self) {
    auto *c = static_cast<ScriptedCounter *>(self);
    const uint64_t index = c->reads_++;
    if (index & 1) c->now_ += c->length_(index / 2);
    return c->now_;
  }
  std::function<uint64_t(uint64_t)> length_;
  kyr::convert::CycleCounter counter_;
  uint64_t reads_ = 0, now_ = 1000;
};

// Even measurements time lead4 (or convert twice), odd ones the other.
uint64_t OtherWins(uint64_t m) { return (m & 1) ? 50 : 100; }
uint64_t Equal(uint64_t) { return 100; }

struct Planes {
  convmodel::Frame frame{32, 2048, 5};
  kyr::convert::VexoPlanes planes;
  Planes() { kyr::convert::PackedPlanes(frame.luma(), frame.pw, frame.ph, nullptr, &planes); }
};

// Converts a rectangle into a fresh 32-bit buffer and answers the buffer.
std::vector<uint8_t> Convert(const Planes &p, int dx, int sx, int width, int height, uint32_t flags) {
  const int64_t pitch = 4 * 80;
  std::vector<uint8_t> out(static_cast<size_t>(pitch * (2 * height + 2)), 0xEE);
  kyr::convert::Init(3);
  kyr::convert::ConvertRect(3, out.data(), pitch, 2 * height + 2, p.planes, {dx, 0, sx, 0, width, height},
                            3 | flags);
  return out;
}

VoteState Align(bool simd = false) { return LoadVotes(kyr::convert::kFmt32Bgr).align[VoteIndex(false, false, simd)]; }
VoteState Rows(bool simd = false) { return LoadVotes(kyr::convert::kFmt32Bgr).rows[VoteIndex(false, false, simd)]; }

constexpr uint32_t kPlain = kyr::kFlagNoMMX;
constexpr uint32_t kMode1 = 1u << 28;

TEST(ConvertTiming, AlignmentSettlesOnLead2AfterSeventeenVotesAcrossConversions) {
  ScriptedCounter counter(OtherWins);
  Planes p;
  // Destination x 1 needs a lead4 of 3, source x 0 a lead2 of 0: one timed
  // row pair per two-row conversion.
  for (int pair = 1; pair <= 33; ++pair) Convert(p, 1, 0, 20, 2, kPlain);
  EXPECT_FALSE(Align().settled);
  EXPECT_EQ(Align().votes, 0);
  Convert(p, 1, 0, 20, 2, kPlain);
  EXPECT_TRUE(Align().settled);
  EXPECT_TRUE(Align().variant);  // lead2
  const uint64_t reads = counter.reads();
  for (int i = 0; i < 5; ++i) Convert(p, 1, 0, 20, 2, kPlain);
  EXPECT_EQ(counter.reads(), reads) << "a settled choice is not timed";
}

TEST(ConvertTiming, AlignmentSettlesOnLead4AfterSixteenVotes) {
  ScriptedCounter counter(Equal);
  Planes p;
  Convert(p, 1, 0, 20, 62, kPlain);  // 31 timed pairs
  EXPECT_FALSE(Align().settled);
  Convert(p, 1, 0, 20, 2, kPlain);
  EXPECT_TRUE(Align().settled);
  EXPECT_FALSE(Align().variant);
  EXPECT_EQ(counter.reads(), 64u);
}

TEST(ConvertTiming, SettledAlignmentIsMeasuredAgainAfter2048Rows) {
  ScriptedCounter counter(Equal);
  Planes p;
  Convert(p, 1, 0, 20, 64, kPlain);
  ASSERT_TRUE(Align().settled);
  // Odd row counts age the choice but never start a stray measurement.
  for (int h : {3, 5, 7, 1}) Convert(p, 1, 0, 20, h, kPlain);
  EXPECT_TRUE(Align().settled);
  EXPECT_EQ(counter.reads(), 64u);
  Convert(p, 1, 0, 20, 2048 - 16 - 1, kPlain);
  EXPECT_TRUE(Align().settled);
  EXPECT_EQ(Align().value, 2047u);
  Convert(p, 1, 0, 20, 1, kPlain);  // 2048 rows now
  EXPECT_TRUE(Align().settled);
  Convert(p, 1, 0, 20, 2, kPlain);
  EXPECT_FALSE(Align().settled) << "measuring again";
  EXPECT_EQ(counter.reads(), 66u);
}

TEST(ConvertTiming, LongTimingsDoNotOverflowTheReference) {
  // 2^24 cycles and more: a reference scaled by 256 into a 32-bit word would
  // wrap; the lead2 pair is still seen as the faster one.
  ScriptedCounter counter([](uint64_t m) { return (m & 1) ? 0x00F00000u : 0x01000000u; });
  Planes p;
  Convert(p, 1, 0, 20, 4, kPlain);
  EXPECT_EQ(Align().votes, 15);
}

TEST(ConvertTiming, HeightDoublingSettlesOnlyWithinOneConversion) {
  ScriptedCounter counter(Equal);
  Planes p;
  // 48 rows give 24 timed body calls (12 votes) per conversion: the vote
  // starts again every time and never settles.
  for (int i = 0; i < 8; ++i) Convert(p, 0, 0, 16, 48, kPlain | kMode1);
  EXPECT_FALSE(Rows().settled);
  EXPECT_EQ(Rows().votes, 32 + 12);
  // Convert twice wins its 32 votes in 64 timed calls.
  Convert(p, 0, 0, 16, 128, kPlain | kMode1);
  EXPECT_TRUE(Rows().settled);
  EXPECT_FALSE(Rows().variant);
  const uint64_t reads = counter.reads();
  Convert(p, 0, 0, 16, 128, kPlain | kMode1);
  EXPECT_EQ(counter.reads(), reads);
}

TEST(ConvertTiming, HeightDoublingSettlesOnCopy) {
  ScriptedCounter counter(OtherWins);
  Planes p;
  Convert(p, 0, 0, 16, 128, kPlain | kMode1);  // 64 calls: 32 votes, counter 32 -> 0
  EXPECT_FALSE(Rows().settled);
  Convert(p, 0, 0, 16, 132, kPlain | kMode1);  // 66 calls: 33 votes
  EXPECT_TRUE(Rows().settled);
  EXPECT_TRUE(Rows().variant);
  Convert(p, 0, 0, 16, 2046, kPlain | kMode1);
  Convert(p, 0, 0, 16, 2, kPlain | kMode1);  // aged 2048 rows since it settled
  EXPECT_TRUE(Rows().settled);
  Convert(p, 0, 0, 16, 2, kPlain | kMode1);
  EXPECT_FALSE(Rows().settled) << "measured again after 2048 rows";
}

TEST(ConvertTiming, UnusableCounterGivesTheFixedChoices) {
  ScriptedCounter counter(OtherWins, false);
  Planes p;
  for (int i = 0; i < 40; ++i) Convert(p, 1, 0, 20, 4, kPlain | (i & 1 ? kMode1 : 0));
  EXPECT_EQ(counter.reads(), 0u);
  EXPECT_EQ(kyr::convert::CycleCounterState(), -1);
  EXPECT_FALSE(Align().settled);
  EXPECT_FALSE(Rows().settled);
}

TEST(ConvertTiming, PlainPixelsDoNotDependOnTheChoices) {
  Planes p;
  for (uint32_t mode : {0u, 1u, 4u, 2u}) {
    const uint32_t flags = kPlain | (mode << 28);
    std::vector<uint8_t> fixed;
    {
      ScriptedCounter counter(Equal, false);
      fixed = Convert(p, 1, 1, 23, 9, flags);
    }
    for (auto script : {OtherWins, Equal}) {
      ScriptedCounter counter(script);
      for (int i = 0; i < 70; ++i) Convert(p, 1, 1, 23, 9, flags);  // settles both votes on the way
      Convert(p, 1, 0, 23, 150, flags);
      Convert(p, 1, 0, 23, 150, flags);
      EXPECT_EQ(Convert(p, 1, 1, 23, 9, flags), fixed) << "mode " << mode;
      EXPECT_EQ(Convert(p, 1, 0, 23, 9, flags), [&] {
        ScriptedCounter none(Equal, false);
        return Convert(p, 1, 0, 23, 9, flags);
      }()) << "mode " << mode;
    }
  }
}

// Allocations fail while this lives.
struct NoMemory {
  static void *Fail(uint32_t) { return KYR_ALLOC_FAIL; }
  NoMemory() {
    kyr::RowScratchFree();
    KYRSetMemory(&Fail, nullptr);
  }
  ~NoMemory() { KYRSetMemory(nullptr, nullptr); }
};

TEST(ConvertTiming, NoScratchConvertsTwice) {
  Planes p;
  for (uint32_t mode : {1u, 4u}) {
    for (uint32_t simd : {kPlain, 0u}) {
      const uint32_t flags = simd | (mode << 28);
      std::vector<uint8_t> with_scratch;
      {
        ScriptedCounter counter(Equal, false);  // fixed choice: convert once and copy
        with_scratch = Convert(p, 0, 0, 24, 7, flags);
      }
      ScriptedCounter counter(Equal, false);
      NoMemory none;
      EXPECT_EQ(Convert(p, 0, 0, 24, 7, flags), with_scratch);
      EXPECT_EQ(kyr::CurrentRowScratch().capacity, 0u);
    }
  }
}

TEST(ConvertTiming, SetupTwiceGivesTheSamePitch) {
  ScriptedCounter counter(Equal, false);
  kyr::convert::FormatVotes votes = LoadVotes(kyr::convert::kFmt32Bgr);
  for (uint32_t mode : {0u, 1u, 3u, 4u}) {
    kyr::convert::BlitState s;
    const auto &f = kyr::convert::Format(kyr::convert::kFmt32Bgr);
    const auto first = kyr::convert::VexoBlitSetup(f, mode << 28, -640, 16, 16, votes, s);
    const auto second = kyr::convert::VexoBlitSetup(f, mode << 28, -640, 32, 16, votes, s);
    EXPECT_EQ(first.pitch, second.pitch);
    EXPECT_EQ(first.pitch, (mode == 1 || mode == 4) ? -1280 : -640);
    EXPECT_EQ(second.row_skip, first.row_skip - 16 * 4 * ((mode == 3 || mode == 4) ? 2 : 1));
  }
}

}  // namespace
