#include "codec/movie/movie_math.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

kyr::VexoHeader Header(uint32_t w, uint32_t h, uint32_t flags, const char *magic = "VXOi") {
  kyr::VexoHeader hd{};
  std::memcpy(hd.magic, magic, 4);
  hd.width = w;
  hd.height = h;
  hd.flags = flags;
  return hd;
}

TEST(MovieMath, Geometry) {
  struct Case {
    uint32_t w, h, header_flags, open_flags;
    const char *magic;
    uint32_t luma_w, luma_h, chroma_w, blocks_across, block_count, display_w, display_h, flags;
  };
  const Case cases[] = {
      {320, 240, 0, 0, "VXOi", 320, 240, 160, 20, 300, 320, 240, 0},
      {33, 17, 0, 0, "VXOi", 48, 32, 24, 3, 6, 33, 17, 0},
      {1, 1, 0, 0, "VXOh", 16, 16, 8, 1, 1, 1, 1, 0x8000},
      {16, 16, 0, 0, "VXOf", 16, 16, 8, 1, 1, 16, 16, 0x18000},
      // grey from the file; alpha asked for but the file has none
      {16, 16, 0x20000, 0x100000, "VXOi", 16, 16, 8, 1, 1, 16, 16, 0x20000},
      {16, 16, 0x100000, 0x100000, "VXOi", 16, 16, 8, 1, 1, 16, 16, 0x100000},
      // the file's mode 2 doubles the height; mode 7 keeps it as it is
      {20, 10, 2u << 28, 0, "VXOi", 32, 16, 16, 2, 2, 20, 20, 2u << 28},
      {20, 10, 2u << 28, 7u << 28, "VXOi", 32, 16, 16, 2, 2, 20, 10, 0},
      // the open's mode wins over the file's: mode 4 doubles both
      {20, 10, 2u << 28, 4u << 28, "VXOi", 32, 16, 16, 2, 2, 40, 20, 4u << 28},
      {20, 10, 0, 3u << 28, "VXOi", 32, 16, 16, 2, 2, 40, 10, 3u << 28},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.magic << " open " << std::hex << c.open_flags);
    const kyr::VexoGeometry g = kyr::ComputeVexoGeometry(Header(c.w, c.h, c.header_flags, c.magic), c.open_flags);
    EXPECT_EQ(g.luma_width, c.luma_w);
    EXPECT_EQ(g.luma_height, c.luma_h);
    EXPECT_EQ(g.chroma_width, c.chroma_w);
    EXPECT_EQ(g.chroma_height, c.luma_h / 2);
    EXPECT_EQ(g.blocks_across, c.blocks_across);
    EXPECT_EQ(g.block_count, c.block_count);
    EXPECT_EQ(g.display_width, c.display_w);
    EXPECT_EQ(g.display_height, c.display_h);
    EXPECT_EQ(g.effective_flags, c.flags);
  }
}

TEST(MovieMath, PeakRateScan) {
  // Frame sizes 10, 50, 10, 10, 60, 10 from offset 1000 (frame 1 a key frame).
  std::vector<uint32_t> offsets = {1000, 1010, 1060, 1070, 1080, 1140, 1150};
  std::vector<uint32_t> index = offsets;
  index[0] |= 1;
  kyr::PeakRate p = kyr::ScanPeakRate(index.data(), 6, 2);
  // spans of 2 frames (entries taken whole): i=0:59, 1:60, 2:20, 3:70 -> i=3
  EXPECT_EQ(p.rate, 70u);
  EXPECT_EQ(p.frame, 3u);
  EXPECT_FALSE(p.all_key);
  // n - s < 1: the average over the movie x s.
  p = kyr::ScanPeakRate(index.data(), 6, 6);
  EXPECT_EQ(p.rate, uint32_t(uint64_t(index[6] - index[0]) * 6 / 6));
  EXPECT_EQ(p.frame, 0u);
  for (auto &e : offsets) e |= 1;
  offsets[6] &= ~1u;
  p = kyr::ScanPeakRate(offsets.data(), 6, 2);
  EXPECT_TRUE(p.all_key);
  EXPECT_EQ(p.rate, 70u);
  const uint32_t one[] = {1001, 1100};
  p = kyr::ScanPeakRate(one, 1, 30);
  EXPECT_TRUE(p.all_key);
  EXPECT_EQ(p.rate, uint32_t((1100 - 1001) * 30));
}

TEST(MovieMath, RatesAndTimesIn64Bits) {
  EXPECT_EQ(kyr::RoundedFramesPerSecond(30000, 1001), 30u);
  EXPECT_EQ(kyr::RoundedFramesPerSecond(1, 4), 1u);  // at least 1
  EXPECT_EQ(kyr::RoundedFramesPerSecond(25, 2), 13u);
  EXPECT_EQ(kyr::ScaledTrackRate(22050, 15, 1, 30, 1), 44100u);  // 2x override
  EXPECT_EQ(kyr::ScaledTrackRate(44100, 30000, 1001, 30, 1), 44144u);
  EXPECT_EQ(kyr::ScaledTrackRate(44100, 30, 1, 0, 1), 44100u);
  EXPECT_EQ(kyr::TwoFrameTime(30, 1), 66u);
  EXPECT_EQ(kyr::TwoFrameTime(0, 1), 2000u);
  EXPECT_EQ(kyr::TwoFrameTime(30000, 1001), 66u);
  EXPECT_EQ(kyr::FrameDuration(30000, 1001), 33u);
  EXPECT_EQ(kyr::EndRegionFrame(100, 30, 1), 100 - 22);
  EXPECT_EQ(kyr::EndRegionFrame(10, 30, 1), -12);  // shorter than 0.75 s
  // Due times stay exact long after 32-bit products would have wrapped
  // (2^32 / (1000 x 1001) is about 4290 frames: under 2.5 minutes).
  EXPECT_EQ(kyr::DueTime(100000, 30000, 1001, 0x10000), 3336666u);
  EXPECT_EQ(kyr::DueTime(30, 30, 1, 0x8000), 500u);  // half-speed clock scale
  EXPECT_EQ(kyr::DueTime(5, 0, 1, 0x10000), 0u);
  EXPECT_EQ(kyr::PrefillBytes(176400, 0, 1u << 20), 132300u & ~3u);
  EXPECT_EQ(kyr::PrefillBytes(176400, 50, 65536), 65536u);
  EXPECT_EQ(kyr::PrefillBytes(88200, 800, 65536), 0u);
}

}  // namespace
