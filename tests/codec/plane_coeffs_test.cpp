// Bit-plane coefficient and residue readers.
#include "codec/plane/coeffs.h"
#include "codec/plane/quant.h"
#include "support/plane_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using kyr::BitReader;
using kyrtest::BitWriter;

TEST(PlaneCoeffs, ZeroPlanesReadNothingMore) {
  BitWriter w;
  w.Put(0, 4);
  w.Put(0xFFFF, 16);
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  int16_t c[64];
  for (auto &v : c) v = 99;
  EXPECT_FALSE(VexoReadDCTCoeffs(c, br));
  EXPECT_EQ(c[0], 99);  // the caller's DC stays
  for (int i = 1; i < 64; ++i) EXPECT_EQ(c[i], 0);
  EXPECT_EQ(br.BitsConsumed(), 4u);
}

// Hand-made streams: each field is (value, bit count).
struct HandCase {
  const char *name;
  std::vector<std::pair<uint32_t, unsigned>> fields;
  std::vector<std::pair<int, int>> want;  // position, value
};

TEST(PlaneCoeffs, HandMadeStreams) {
  const std::vector<HandCase> cases = {
      // One plane: the three trees say no, index 1 is -1, indexes 2, 3 no.
      {"single index", {{1, 4}, {0, 3}, {1, 1}, {1, 1}, {0, 1}, {0, 1}}, {{1, -1}}},
      // One plane: the tree at 4 opens; its group gives index 4 (+1 now) and
      // defers 5-7; the quad entry at 8 says no; nothing else.
      {"tree and group",
       {{1, 4}, {1, 1}, {0, 1}, {0, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 1}, {0, 5}},
       {{2, 1}}},
      // Two planes. Plane 1: index 2 is 2 + 1 = 3, positive. Plane 0: the
      // deferred front is empty, trees no, index 1: -1, index 3: no.
      {"two planes",
       {{2, 4}, {0, 3}, {0, 1}, {1, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 3}, {1, 1}, {1, 1}, {0, 1}},
       {{8, 3}, {1, -1}}},
  };
  for (const HandCase &hc : cases) {
    BitWriter w;
    for (auto [v, n] : hc.fields) w.Put(v, n);
    const size_t used = w.size();
    w.Put(0xABCD, 16);
    const auto bytes = w.Bytes();
    BitReader br(bytes.data(), bytes.size());
    int16_t c[64] = {};
    VexoReadDCTCoeffs(c, br);
    int16_t want[64] = {};
    for (auto [p, v] : hc.want) want[p] = static_cast<int16_t>(v);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(c[i], want[i]) << hc.name << " position " << i;
    EXPECT_EQ(br.BitsConsumed(), used) << hc.name;
  }
}

TEST(PlaneCoeffs, RandomBlocksReadBackAsWritten) {
  std::mt19937 rng(5);
  for (int n = 0; n < 20000; ++n) {
    int16_t c[64] = {};
    const int count = static_cast<int>(rng() % 64);
    const int range = 1 << (rng() % 15);
    for (int i = 0; i < count; ++i) {
      const int v = static_cast<int>(rng() % (2 * range + 1)) - range;
      c[1 + rng() % 63] = static_cast<int16_t>(std::clamp(v, -32767, 32767));
    }
    if (rng() % 8 == 0) c[1 + rng() % 63] = (rng() & 1) ? 32767 : -32767;  // needs 15 planes
    BitWriter w;
    kyrtest::WriteCoeffs(w, c, kyr::kCoeffOrder);
    const size_t used = w.size();
    w.Put(0x5, 3);
    const auto bytes = w.Bytes();
    BitReader br(bytes.data(), bytes.size());
    int16_t got[64];
    got[0] = 0;
    const bool any = VexoReadDCTCoeffs(got, br);
    bool nonzero = false;
    for (int i = 1; i < 64; ++i) {
      ASSERT_EQ(got[i], c[i]) << "block " << n << " position " << i;
      nonzero |= c[i] != 0;
    }
    ASSERT_EQ(any, nonzero);
    ASSERT_EQ(br.BitsConsumed(), used) << "block " << n;
    ASSERT_EQ(br.Bits(3), 5u);
  }
}

TEST(PlaneResidue, CountZeroStopsAfterTheFirstMask) {
  // s = 0: one pass, mask 1. Trees no; the group at 0 opens; index 0 is
  // newly significant (bit 0) and negative: one application, done.
  BitWriter w;
  w.Put(0, 3);
  w.Put(0, 3);
  w.Put(1, 1);
  w.Put(0, 1);
  w.Put(1, 1);
  const size_t used = w.size();
  w.Put(0x7F, 7);
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  int8_t r[64];
  VexoReadResidue(r, br, 0);
  EXPECT_EQ(r[0], -1);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(r[i], 0);
  EXPECT_EQ(br.BitsConsumed(), used);
}

TEST(PlaneResidue, TopMaskOfSevenIsMinus128) {
  // s = 7: the first mask is -128 as a signed byte; +mask and -mask both
  // give -128, and the later masks are negative halves.
  BitWriter w;
  w.Put(7, 3);
  w.Put(0, 3);  // trees no
  w.Put(1, 1);  // group 0
  w.Put(0, 1);  // index 0 now
  w.Put(0, 1);  // sign +
  w.Put(1, 1);  // 1, 2, 3 deferred
  w.Put(1, 1);
  w.Put(1, 1);
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  int8_t r[64];
  VexoReadResidue(r, br, 0);
  EXPECT_EQ(r[0], -128);
}

TEST(PlaneResidue, RandomResiduesReadBackAsWritten) {
  std::mt19937 rng(8);
  for (int n = 0; n < 20000; ++n) {
    const unsigned s = rng() % 7;  // masks up to 64
    int8_t v[64] = {};
    const int count = static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) {
      const int top = (2 << s) - 1;
      v[rng() % 64] = static_cast<int8_t>(static_cast<int>(rng() % (2 * top + 1)) - top);
    }
    const uint32_t apps = kyrtest::ResidueApplications(v, s);
    // The count that ends exactly after the last application, or an early
    // stop part way through.
    uint32_t c = apps == 0 ? rng() % 128 : std::min<uint32_t>(apps - 1, 127);
    if (apps > 1 && rng() % 4 == 0) c = rng() % (apps - 1);
    BitWriter w;
    const auto want = kyrtest::WriteResidue(w, v, s, c);
    const size_t used = w.size();
    w.Put(0x6, 3);
    const auto bytes = w.Bytes();
    BitReader br(bytes.data(), bytes.size());
    int8_t got[64];
    VexoReadResidue(got, br, c);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], want[i]) << "residue " << n << " index " << i;
    if (apps - 1 == c) {
      for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], v[i]);
    }
    ASSERT_EQ(br.BitsConsumed(), used) << "residue " << n;
    ASSERT_EQ(br.Bits(3), 6u);
  }
}

TEST(PlaneResidue, AppliedByCodingIndexWithWrapping) {
  int8_t v[64] = {};
  v[2] = 3;    // coding index 2 is position 8
  v[63] = -5;  // position 63
  v[1] = 100;  // position 1
  BitWriter w;
  const uint32_t apps = kyrtest::ResidueApplications(v, 6);
  kyrtest::WriteResidue(w, v, 6, apps - 1);
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  uint8_t pred[64], dst[64];
  for (int i = 0; i < 64; ++i) pred[i] = 200;
  VexoApplyResidue(apps - 1, 8, br, pred, 8, dst);
  EXPECT_EQ(dst[8], 203);
  EXPECT_EQ(dst[63], 195);
  EXPECT_EQ(dst[1], 44);  // 300 wraps
  EXPECT_EQ(dst[0], 200);
}

}  // namespace
