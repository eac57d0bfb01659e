// Bundles, damaged and truncated planes, and the frame's plane layout.
#include "codec/cpu.h"
#include "codec/plane/bundles.h"
#include "plane_harness.h"
#include "support/plane_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using kyr::BitReader;
using kyr::Bundle;
using kyrtest::BitWriter;
using kyrtest::PlaneWriter;

// A bundle over an exactly sized buffer, so that any write past it shows.
template <typename T>
struct TestBundle {
  // b keeps a bare pointer into this vector, so a copied TestBundle would still use the original's
  // memory.
  std::vector<T> memory;
  Bundle<T> b;
  TestBundle(uint32_t capacity, uint8_t header_bits) : memory(capacity) {
    b.buf = memory.data();
    b.capacity = capacity;
    b.header_bits = header_bits;
  }
  // Only the unread part, from pos up to end. Tests set pos to end to mark a refill as used up
  // before they ask for the next one.
  std::vector<T> Values() const { return std::vector<T>(b.buf + b.pos, b.buf + b.end); }
};

// Each symbol stands at its own place in the order and table keeps its default, so tests can write
// symbol 12 as Put(12, 4). VexoCodeBuild comes last because it works from the finished order.
kyr::VexoCode Plain() {
  kyr::VexoCode c;
  for (int k = 0; k < 16; ++k) c.order[k] = static_cast<uint8_t>(k);
  kyr::VexoCodeBuild(c);
  return c;
}

TEST(PlaneBundles, BlockTypeRepeatsStartFromZeroAndStopAtTheCount) {
  BitWriter w;
  w.Put(6, 10);  // count
  w.Bit(0);      // coded values
  w.Put(12, 4);  // repeat 4 times the last value, which starts at 0
  w.Put(5, 4);
  w.Put(15, 4);  // repeat 32 times: only one more fits
  w.Put(3, 10);  // the next refill: 3
  w.Bit(0);
  w.Put(14, 4);  // 12 times, clamped to 3, of 0 again
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  TestBundle<uint8_t> t(516, 10);
  VexoReadBlockTypes(br, Plain(), t.b);
  EXPECT_EQ(t.Values(), (std::vector<uint8_t>{0, 0, 0, 0, 5, 5}));
  t.b.pos = t.b.end;
  VexoReadBlockTypes(br, Plain(), t.b);
  // The last value starts over at 0 with each refill; had the 5 carried over, these would be three
  // 5s.
  EXPECT_EQ(t.Values(), (std::vector<uint8_t>{0, 0, 0}));
  // The first refill takes 10 + 1 + 3 * 4 = 23 bits and the second 10 + 1 + 4 = 15. A repeat cut
  // short by the count must leave the rest of the data alone.
  EXPECT_EQ(br.BitsConsumed(), w.size());
}

TEST(PlaneBundles, CountsBeyondTheBufferAreClamped) {
  BitWriter w;
  w.Put(1023, 10);
  // A set bit means that a single value follows and fills the whole refill; a clear one means
  // coded values.
  w.Bit(1);
  w.Put(7, 4);
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  TestBundle<uint8_t> t(516, 10);
  VexoReadBlockTypes(br, Plain(), t.b);
  EXPECT_EQ(t.b.end, 516u);
  EXPECT_EQ(t.Values(), std::vector<uint8_t>(516, 7));
}

TEST(PlaneBundles, ZeroCountFinishesAndEmptyBundlesAnswerZero) {
  BitWriter w;
  w.Put(0, 10);
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  TestBundle<uint8_t> t(8, 10);
  // The length stays 8, so the vector keeps its storage and b.buf stays valid.
  t.memory.assign(8, 9);
  VexoReadRuns(br, Plain(), t.b);
  EXPECT_TRUE(t.b.finished);
  EXPECT_FALSE(t.b.NeedsRefill());
  EXPECT_EQ(t.b.Next(), 0);  // never the stale 9s
  EXPECT_EQ(t.b.Next(), 0);
}

TEST(PlaneBundles, MotionPatternsAndRuns) {
  BitWriter w;
  w.Put(3, 10);
  w.Bit(1);
  w.Signed(-6, 4);  // all three -6
  w.Put(3, 10);
  w.Bit(0);
  w.Put(0, 4);  // 0: no sign bit
  // A magnitude other than 0 is followed by a sign bit, set for negative: 15 with a clear bit is
  // 15, 1 with a set bit is -1.
  w.Put(15, 4);
  w.Bit(0);
  w.Put(1, 4);
  w.Bit(1);
  // Pattern refills have no bit for a repeated value: the nibbles start right after the count. C
  // then 3 gives 0x3C, 0 then F gives 0xF0.
  w.Put(2, 13);  // patterns: low nibble first
  w.Put(0xC, 4);
  w.Put(0x3, 4);
  w.Put(0x0, 4);
  w.Put(0xF, 4);
  w.Put(2, 15);  // runs, coded
  w.Bit(0);
  w.Put(15, 4);
  w.Put(4, 4);
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  TestBundle<int8_t> m(520, 10);
  VexoReadMotion(br, Plain(), m.b);
  EXPECT_EQ(m.Values(), (std::vector<int8_t>{-6, -6, -6}));
  m.b.pos = m.b.end;
  VexoReadMotion(br, Plain(), m.b);
  EXPECT_EQ(m.Values(), (std::vector<int8_t>{0, 15, -1}));
  TestBundle<uint8_t> p(520, 13);
  VexoReadPatterns(br, Plain(), p.b);
  EXPECT_EQ(p.Values(), (std::vector<uint8_t>{0x3C, 0xF0}));
  TestBundle<uint8_t> r(1000, 15);
  VexoReadRuns(br, Plain(), r.b);
  EXPECT_EQ(r.Values(), (std::vector<uint8_t>{15, 4}));
  EXPECT_EQ(br.BitsConsumed(), w.size());
}

TEST(PlaneBundles, DcValuesAreSixteenBitSums) {
  BitWriter w;
  w.Put(11, 10);
  w.Put(2047, 11);  // intra start
  w.Put(15, 4);     // first group of 8, 15-bit deltas
  w.Signed(32767, 15);
  w.Signed(32767, 15);  // wraps past 65535
  for (int i = 0; i < 6; ++i) w.Signed(-1, 15);
  // A width of 0 comes with no delta bits. This group holds the 2 values that remain of 11 after
  // the start value and a full group of 8.
  w.Put(0, 4);  // last two equal the previous
  w.Put(2, 10);
  w.Signed(-300, 10);  // inter start
  w.Put(2, 4);
  w.Signed(3, 2);
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  TestBundle<int16_t> intra(520, 10), inter(520, 10);
  VexoReadDC(br, intra.b, true);
  VexoReadDC(br, inter.b, false);
  // 2047 + 32767 = 34814, which is -30722 as a signed 16-bit value. Another 32767 gives 67581,
  // which less 65536 is 2045, and six steps of -1 lead down to 2039.
  EXPECT_EQ(intra.Values(), (std::vector<int16_t>{2047, -30722, 2045, 2044, 2043, 2042, 2041, 2040,
                                                  2039, 2039, 2039}));
  EXPECT_EQ(inter.Values(), (std::vector<int16_t>{-300, -297}));
  EXPECT_EQ(br.BitsConsumed(), w.size());
}

TEST(PlaneBundles, ColoursFollowThePreviousHighNibble) {
  kyr::VexoCode high[16], low = Plain();
  for (auto &h : high) h = Plain();
  // The code used after a high nibble of 3 lists 9 first: codeword 0 is 9.
  high[3].table = 1;
  high[3].order[0] = 9;
  // The values below 9 move up one place, so the order reads 9, then 0 to 8, then 10 to 15, and
  // each value still appears once.
  for (int k = 1; k < 16; ++k) high[3].order[k] = static_cast<uint8_t>(k <= 9 ? k - 1 : k);
  kyr::VexoCodeBuild(high[3]);
  BitWriter w;
  w.Put(2, 13);
  w.Bit(0);
  w.Put(3, 4);  // high 3 through the code for 0
  w.Put(0xA, 4);
  w.Codeword("0");  // high 9 through the code for 3
  w.Put(0x1, 4);
  w.Put(5, 13);  // the next refill: one fill colour for all five
  w.Bit(1);
  w.Put(9, 4);  // through the code for 9 (plain)
  w.Put(0x2, 4);
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  TestBundle<uint8_t> c(1000, 13);
  // Belongs to the caller and outlasts a refill: the first call leaves 9 in it, so the second one
  // starts with high[9].
  uint32_t previous = 0;
  VexoReadColors(br, high, low, c.b, previous);
  EXPECT_EQ(c.Values(), (std::vector<uint8_t>{0x3A, 0x91}));
  c.b.pos = c.b.end;
  VexoReadColors(br, high, low, c.b, previous);
  EXPECT_EQ(c.Values(), std::vector<uint8_t>(5, 0x92));
  EXPECT_EQ(previous, 9u);
  EXPECT_EQ(br.BitsConsumed(), w.size());
}

TEST(PlaneBundles, OlderColourFormIsSignAndMagnitudeAround128) {
  kyr::VexoCode high[16], low = Plain();
  for (auto &h : high) h = Plain();
  BitWriter w;
  w.Put(4, 13);
  w.Bit(0);
  // The top bit is the sign and the low seven bits are the distance from 128: 0xFF gives 128 - 127
  // = 1, 0x7F gives 128 + 127 = 255, and both zeros, 0x80 and 0x00, give 128.
  for (uint32_t v : {0x80u, 0x00u, 0xFFu, 0x7Fu}) {
    w.Put(v >> 4, 4);
    w.Put(v & 15, 4);
  }
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  TestBundle<uint8_t> c(1000, 13);
  uint32_t previous = 0;
  VexoReadColorsOld(br, high, low, c.b, previous);
  EXPECT_EQ(c.Values(), (std::vector<uint8_t>{128, 128, 1, 255}));
}

TEST(PlaneBundles, BufferSizes) {
  uint32_t s[kyr::kBundleCount];
  // A width of 1280 has 160 blocks of 8 and 80 of 16. Adding 515 and clearing two bits leaves 512
  // bytes spare: 160 + 515 = 675 becomes 672. DC values take 2 bytes each, hence 1027, which again
  // leaves 512 values spare.
  VexoBundleSizes(1280, s);
  EXPECT_EQ(s[kyr::kBundleBlockTypes], (160u + 515) & ~3u);
  EXPECT_EQ(s[kyr::kBundleSubTypes], (80u + 515) & ~3u);
  EXPECT_EQ(s[kyr::kBundleColors], (64u * 160 + 515) & ~3u);
  EXPECT_EQ(s[kyr::kBundlePatterns], (8u * 160 + 515) & ~3u);
  EXPECT_EQ(s[kyr::kBundleRuns], (48u * 160 + 515) & ~3u);
  EXPECT_EQ(s[kyr::kBundleIntraDC], (2u * 160 + 1027) & ~3u);
  EXPECT_EQ(kyr::BitLength(511), 9);
  EXPECT_EQ(kyr::BitLength(512), 10);
}

// Planes made of random blocks, written once with plain codes and once with
// other tables and orders, must decode the same and use every bit.
void RandomBlocks(PlaneWriter &w, std::mt19937 &rng, uint32_t width, uint32_t height) {
  static const uint8_t kPat[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t raw[64];
  for (int i = 0; i < 64; ++i) raw[i] = static_cast<uint8_t>(rng());
  for (uint32_t y = 0; y < height; y += 8) {
    w.BeginRow();
    for (uint32_t x = 0; x < width;) {
      // The draws depend on rng and the sizes, not on the writer, so two generators with the same
      // seed hand two writers the same blocks.
      const uint32_t kind = rng() % 12;
      int16_t c[64] = {};
      for (int n = rng() % 6; n > 0; --n) c[1 + rng() % 63] = static_cast<int16_t>(int(rng() % 81) - 40);
      const int mx = int(rng() % 31) - 15, my = int(rng() % 31) - 15;
      const bool odd = (y / 8) & 1;
      // A scaled fill covers 16 x 16 pixels, so it needs 16 pixels left in the row, an even block
      // row and another row below. A kind 11 that does not fit falls to the default case and
      // becomes a fill of 50.
      if (kind == 11 && x + 16 <= width && !odd && y + 8 < height) {
        w.ScaledFill(static_cast<uint8_t>(rng() % 255 + 1));
        x += 16;
        continue;
      }
      switch (kind) {
        case 0: w.Skip(); break;
        case 1: w.Motion(mx, my); break;
        case 2:
          // Lengths are written as one less than the run: 16 + 16 + 16 + 15 cover 63 of the 64
          // positions, which leaves one for the value in the last argument.
          w.Run(rng() % 16,
                {{true, 15, {7}}, {false, 15, std::vector<uint8_t>(16, 9)}, {true, 15, {3}}, {true, 14, {4}}},
                static_cast<uint8_t>(rng()));
          break;
        case 3: {
          int8_t r[64] = {};
          r[rng() % 64] = static_cast<int8_t>(int(rng() % 61) - 30);
          // r can be all zero. apps is unsigned, so the test for 0 keeps apps - 1 from wrapping
          // round to a huge count.
          const uint32_t apps = kyrtest::ResidueApplications(r, 5);
          w.Residue(mx, my, 5, apps ? apps - 1 : 0, r);
          break;
        }
        case 4: w.Intra(static_cast<int>(rng() % 2048), c, rng() % 16, kyr::kCoeffOrder); break;
        case 5: w.Fill(static_cast<uint8_t>(rng() % 255 + 1)); break;
        case 6: w.Inter(mx, my, int(rng() % 201) - 100, c, rng() % 16, kyr::kCoeffOrder); break;
        case 7: w.Pattern(static_cast<uint8_t>(rng() % 255 + 1), 200, kPat); break;
        case 8: w.Raw(raw); break;
        default: w.Fill(50); break;
      }
      x += 8;
    }
  }
}

TEST(PlaneDecode, CodesDoNotChangeThePixels) {
  std::mt19937 rng(3);
  for (int n = 0; n < 40; ++n) {
    const uint32_t width = 8 * (1 + rng() % 8), height = 8 * (1 + rng() % 6);
    const uint32_t seed = rng();
    std::mt19937 a(seed), b(seed);
    PlaneWriter plain(width), coded(width);
    RandomBlocks(plain, a, width, height);
    RandomBlocks(coded, b, width, height);
    kyrtest::Code *codes[] = {&coded.types, &coded.sub_types, &coded.patterns, &coded.motion_x,
                              &coded.motion_y, &coded.runs, &coded.low};
    auto shuffle = [&](kyrtest::Code &code) {
      code.table = static_cast<int>(1 + rng() % 15);
      const int listed = 1 + static_cast<int>(rng() % 8);
      std::array<uint8_t, 16> ids{};
      for (int i = 0; i < 16; ++i) ids[i] = static_cast<uint8_t>(i);
      std::shuffle(ids.begin(), ids.end(), rng);
      // Only the first listed entries stay shuffled; the rest go back into rising order. With two
      // listed, 9 and 4, the order is 9, 4, 0, 1, 2, 3, 5 and so on.
      std::sort(ids.begin() + listed, ids.end());
      code.order = ids;
    };
    for (auto *c : codes) shuffle(*c);
    for (auto &h : coded.high) shuffle(h);
    const auto bits_plain = plain.Finish(), bits_coded = coded.Finish();
    kyrtest::PlaneHarness h1(width, height), h2(width, height);
    const auto r1 = h1.Decode(bits_plain), r2 = h2.Decode(bits_coded);
    ASSERT_FALSE(r1.overrun);
    ASSERT_FALSE(r2.overrun);
    // Both must end exactly where their data ends: a bundle could read too much or too little and
    // the pixels still agree.
    EXPECT_EQ(r1.end, bits_plain.size());
    EXPECT_EQ(r2.end, bits_coded.size());
    ASSERT_EQ(h1.dst, h2.dst) << "plane " << n;
    ASSERT_EQ(h1.map, h2.map);
  }
}

TEST(PlaneDecode, FinishedAndLeftOverBundlesReadNoHeader) {
  // Colours: row 0 uses one, row 1 none (its refill carries row 2's
  // colour), row 2 one, rows 3-4 none (finished at row 3, no header at 4).
  PlaneWriter w(8);
  w.BeginRow();
  w.Fill(10);
  w.BeginRow();
  w.Skip();
  w.BeginRow();
  w.Fill(20);
  w.BeginRow();
  w.Skip();
  w.BeginRow();
  w.Skip();
  const auto bits = w.Finish();
  kyrtest::PlaneHarness h(8, 40);
  const auto r = h.Decode(bits);
  EXPECT_FALSE(r.overrun);
  EXPECT_EQ(r.end, bits.size());
  EXPECT_EQ(h.At(0, 0), 10);
  // A skipped block shows the 0x55 that the harness puts in prev, not the 0xEE that dst starts
  // with, so the copy did take place.
  EXPECT_EQ(h.At(0, 8), 0x55);
  EXPECT_EQ(h.At(0, 16), 20);
  EXPECT_EQ(h.At(7, 39), 0x55);
}

TEST(PlaneDecode, ValuesFromAnEmptyBundleAreZero) {
  PlaneWriter w(16);
  w.BeginRow();
  // Type puts down only the block type, so the colour bundle has no values and its reads answer 0
  // instead of taking further bits. That is why no overrun is expected below.
  w.Type(9);  // a raw block without colours
  w.Type(6);  // a fill without its colour
  kyrtest::PlaneHarness h(16, 8);
  const auto r = h.Decode(w.Finish());
  EXPECT_FALSE(r.overrun);
  for (uint8_t v : h.Block(0, 0)) EXPECT_EQ(v, 0);
  for (uint8_t v : h.Block(8, 0)) EXPECT_EQ(v, 0);
}

TEST(PlaneDecode, RunsStopAtTheBlocksEnd) {
  // Five runs of 16 in one block: the fourth fills position 63 and the
  // block ends there; the fifth run's values are left in their bundles.
  PlaneWriter w(8);
  w.BeginRow();
  w.Run(5, {{true, 15, {1}}, {true, 15, {2}}, {true, 15, {3}}, {true, 15, {4}}, {true, 15, {5}}});
  kyrtest::PlaneHarness h(8, 8);
  const auto r = h.Decode(w.Finish());
  EXPECT_FALSE(r.overrun);
  // The scan maps step i to a position p at column p % 8 and row p / 8. Steps 0 to 15 belong to
  // the first run and 48 to 63 to the fourth, so the values go from 1 to 4 and 5 is not among
  // them.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(h.At(kyr::kBlockScans[5][i] % 8, kyr::kBlockScans[5][i] / 8), 1 + i / 16);
}

TEST(PlaneDecode, OneBufferForBothPlanes) {
  // All-key movies: skip blocks leave the plane alone, and a motion block
  // whose source overlaps it sees the source as it was before the copy.
  PlaneWriter w(16);
  w.BeginRow();
  w.Motion(4, 0);
  w.Skip();
  kyrtest::PlaneHarness h(16, 8);
  // The padded plane is 16 x 16, so its 256 bytes all get different values and a pixel from the
  // wrong place cannot pass.
  for (size_t i = 0; i < h.dst.size(); ++i) h.dst[i] = static_cast<uint8_t>(i);
  const auto before = h.dst;
  h.Decode(w.Finish(), 0, true);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 16; ++x)
      EXPECT_EQ(h.At(x, y), before[y * h.pitch + (x < 8 ? x + 4 : x)]) << x << "," << y;
}

TEST(PlaneDecode, GeometryIsChecked) {
  kyrtest::PlaneHarness h(16, 8);
  std::vector<uint8_t> bits(16, 0);
  h.width = 40;  // beyond the pitch
  EXPECT_FALSE(h.Decode(bits).ok);
  h.width = 12;  // not a multiple of 8
  EXPECT_FALSE(h.Decode(bits).ok);
  // The width is valid again, so that the missing map rows are the only reason left to refuse.
  h.width = 16;
  h.map_rows = 0;
  EXPECT_FALSE(h.Decode(bits).ok);
}

PlaneWriter MixedPlane(uint32_t width, uint32_t height, uint32_t seed) {
  PlaneWriter w(width);
  std::mt19937 rng(seed);
  RandomBlocks(w, rng, width, height);
  return w;
}

TEST(PlaneDecode, EmptyDataLeavesThePreviousPlane) {
  kyrtest::PlaneHarness h(32, 32);
  std::vector<uint8_t> none;
  const auto r = h.Decode(none);
  // No data counts as an overrun from the start, so all rows come from prev and the change map
  // stays at 0.
  EXPECT_TRUE(r.overrun);
  EXPECT_EQ(r.end, 0u);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(h.At(x, y), 0x55);
  for (uint8_t m : h.map) EXPECT_EQ(m, 0);
}

// Every truncation: the rows up to the one where the data ran out decode as
// if zero bits followed, the rest repeat the previous plane.
TEST(PlaneDecode, TruncatedAtEveryLength) {
  const uint32_t width = 48, height = 40;
  const auto full = MixedPlane(width, height, 11).Finish();
  kyrtest::PlaneHarness whole(width, height);
  for (size_t i = 0; i < whole.prev.size(); ++i) whole.prev[i] = static_cast<uint8_t>(i * 5);
  ASSERT_FALSE(whole.Decode(full).overrun);
  for (size_t len = 0; len <= full.size(); ++len) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(len));
    std::vector<uint8_t> padded = cut;
    // The reference decode: zeros replace what was cut off, with 4096 bytes beyond the full size
    // so that it has plenty left to read.
    padded.resize(full.size() + 4096, 0);
    kyrtest::PlaneHarness h(width, height), zeros(width, height);
    for (size_t i = 0; i < h.prev.size(); ++i) h.prev[i] = zeros.prev[i] = static_cast<uint8_t>(i * 5);
    const auto r = h.Decode(cut);
    zeros.Decode(padded);
    ASSERT_LE(r.end, len);
    if (!r.overrun) {
      ASSERT_EQ(h.dst, whole.dst) << "length " << len;
      continue;
    }
    // Ends up as the first block row where the cut and the zero-padded data decode differently; if
    // there is none, the loop below has nothing to check. With a pitch of 48, a block row is 8 *
    // 48 = 384 bytes.
    uint32_t row = 0;
    auto same_rows = [&](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, uint32_t y) {
      return std::equal(a.begin() + y * 8 * h.pitch, a.begin() + (y + 1) * 8 * h.pitch,
                        b.begin() + y * 8 * h.pitch);
    };
    while (row < height / 8 && same_rows(h.dst, zeros.dst, row)) ++row;
    for (uint32_t y = row; y < height / 8; ++y) {
      for (uint32_t py = y * 8; py < y * 8 + 8; ++py)
        for (uint32_t x = 0; x < width; ++x)
          ASSERT_EQ(h.At(x, py), h.prev[py * h.pitch + x]) << "length " << len << " at " << x << "," << py;
    }
  }
}

std::vector<uint8_t> FillPlane(uint32_t width, uint32_t height, uint8_t colour, bool old = false) {
  PlaneWriter w(width, old);
  for (uint32_t y = 0; y < height; y += 8) {
    w.BeginRow();
    for (uint32_t x = 0; x < width; x += 8) w.Fill(colour);
  }
  return w.Finish();
}

// Low byte first, as the frame's length words are stored: 0x102 becomes 02 01 00 00.
void Word(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Append(std::vector<uint8_t> &out, const std::vector<uint8_t> &part) {
  out.insert(out.end(), part.begin(), part.end());
}

// The stored size is half the picture rounded up to a multiple of 8, then doubled, so that chroma
// has whole blocks too. For 40 x 24, half is 20 x 12, which becomes 24 x 16, and luma is 48 x 32.
struct Frame {
  uint32_t w, h, lw, lh;
  std::vector<uint8_t> planes[2][4];  // current, previous: luma, chroma1, chroma2, alpha
  std::vector<uint8_t> map;
  kyrtest::BundleStorage bundles;
  Frame(uint32_t width, uint32_t height)
      : w(width), h(height), lw((((width + 1) / 2 + 7) & ~7u) * 2),
        lh((((height + 1) / 2 + 7) & ~7u) * 2), bundles(lw) {
    for (auto &set : planes) {
      set[0].assign(size_t(lw) * lh, 0x11);
      set[1].assign(size_t(lw) * lh / 4, 0x22);
      set[2].assign(size_t(lw) * lh / 4, 0x33);
      set[3].assign(size_t(lw) * lh, 0x44);
    }
    map.assign(size_t(lw / 16) * (lh / 16) + 16, 0);
  }
  // In header_flags the bit 0x100000 says that the data begins with an alpha plane; in flags it
  // asks for that plane to be decoded. The tests expect 0 for a complete frame, 1 when a plane's
  // data ran short and -1 when the geometry is refused.
  int Decode(const std::vector<uint8_t> &data, uint32_t flags, uint32_t header_flags) {
    kyr::VexoVideoJob job;
    job.data = data.data();
    job.size = data.size();
    job.header_width = w;
    job.header_height = h;
    job.luma_width = lw;
    job.luma_height = lh;
    job.current = {planes[0][0].data(), planes[0][1].data(), planes[0][2].data(), planes[0][3].data()};
    job.previous = {planes[1][0].data(), planes[1][1].data(), planes[1][2].data(), planes[1][3].data()};
    job.change_map = map.data();
    job.bundles = &bundles.buffers;
    job.flags = flags;
    job.header_flags = header_flags;
    return VexoDecodeVideo(job);
  }
  uint8_t Pixel(int plane, uint32_t x, uint32_t y) const {
    const uint32_t pitch = plane == 1 || plane == 2 ? lw / 2 : lw;
    return planes[0][plane][size_t(y) * pitch + x];
  }
};

TEST(PlaneVideo, CurrentRevisionWithAlpha) {
  Frame f(40, 24);  // luma planes 40 x 24 in 48 x 32; chroma 24 x 16
  const auto alpha = FillPlane(40, 24, 1), luma = FillPlane(40, 24, 2);
  const auto v = FillPlane(24, 16, 3), u = FillPlane(24, 16, 4);
  std::vector<uint8_t> data;
  // The length counts its own 4 bytes and the padding, so the next plane begins at the word's
  // position plus the length, not where the decoder stopped reading. The 0xFF bytes would spoil
  // the luma otherwise.
  Word(data, static_cast<uint32_t>(alpha.size() + 4 + 8));  // with padding
  Append(data, alpha);
  data.insert(data.end(), 8, 0xFF);
  Word(data, static_cast<uint32_t>(luma.size() + 4 + 4));
  Append(data, luma);
  data.insert(data.end(), 4, 0xFF);
  // The chroma planes have no length words: the first follows the padded luma and lands in plane
  // 1, the second starts where the first ended and lands in plane 2.
  Append(data, v);
  Append(data, u);
  EXPECT_EQ(f.Decode(data, 0x100000, 0x100000), 0);
  EXPECT_EQ(f.Pixel(3, 39, 23), 1);
  EXPECT_EQ(f.Pixel(0, 39, 23), 2);
  EXPECT_EQ(f.Pixel(0, 40, 23), 0x11);  // padding left alone
  EXPECT_EQ(f.Pixel(1, 23, 15), 3);
  EXPECT_EQ(f.Pixel(2, 0, 0), 4);
  for (size_t i = 0; i < f.map.size() - 16; ++i) EXPECT_EQ(f.map[i], 1);

  Frame g(40, 24);  // the same frame opened without alpha skips it
  EXPECT_EQ(g.Decode(data, 0, 0x100000), 0);
  EXPECT_EQ(g.Pixel(3, 0, 0), 0x44);
  EXPECT_EQ(g.Pixel(0, 0, 0), 2);
  EXPECT_EQ(g.Pixel(2, 0, 0), 4);
}

TEST(PlaneVideo, OlderRevisionsFindChromaWhereLumaEnded) {
  Frame f(16, 16);
  std::vector<uint8_t> data;
  // There are no length words here, so each plane is found only by where the one before it stopped
  // reading.
  Append(data, FillPlane(16, 16, 7, true));
  Append(data, FillPlane(8, 8, 8, true));
  Append(data, FillPlane(8, 8, 9, true));
  EXPECT_EQ(f.Decode(data, 0x8000, 0), 0);
  EXPECT_EQ(f.Pixel(0, 15, 15), 7);
  EXPECT_EQ(f.Pixel(1, 7, 7), 8);
  EXPECT_EQ(f.Pixel(2, 7, 7), 9);
}

TEST(PlaneVideo, GreyDecodesLumaOnly) {
  Frame f(16, 16);
  std::vector<uint8_t> data;
  const auto luma = FillPlane(16, 16, 7);
  Word(data, static_cast<uint32_t>(luma.size() + 4));
  Append(data, luma);
  // The result is 0 although no chroma follows: with 0x20000 set, its absence does not count as
  // running short.
  EXPECT_EQ(f.Decode(data, 0x20000, 0), 0);
  EXPECT_EQ(f.Pixel(0, 0, 0), 7);
  EXPECT_EQ(f.Pixel(1, 0, 0), 0x22);
}

TEST(PlaneVideo, LengthWordsAreKeptInsideTheFrame) {
  Frame f(16, 16);
  std::vector<uint8_t> data;
  const auto luma = FillPlane(16, 16, 7);
  Word(data, 0xFFFFFFF0u);  // luma length far past the frame
  Append(data, luma);
  // These bytes are not read as chroma: the clamped luma length reaches the end of the frame, and
  // that is where chroma starts.
  Append(data, FillPlane(8, 8, 8));
  EXPECT_EQ(f.Decode(data, 0, 0), 1);  // chroma ran short
  EXPECT_EQ(f.Pixel(0, 0, 0), 7);
  EXPECT_EQ(f.Pixel(1, 0, 0), 0x22);  // the previous chroma, as if skipped
  EXPECT_EQ(f.Pixel(2, 0, 0), 0x33);

  Frame g(16, 16);
  std::vector<uint8_t> alpha_first;
  Word(alpha_first, 0xFFFFFFFFu);  // alpha length past the frame
  Append(alpha_first, luma);
  EXPECT_EQ(g.Decode(alpha_first, 0x100000, 0x100000), 1);
  EXPECT_EQ(g.Pixel(3, 0, 0), 7);     // the alpha plane reads the bytes after its word
  EXPECT_EQ(g.Pixel(0, 0, 0), 0x11);  // the luma starts at the frame's end: as before
}

TEST(PlaneVideo, ChecksTheProcessorSwitchAndGeometry) {
  Frame f(16, 16);
  std::vector<uint8_t> data(64, 0);
  // The choice that UseMMX reports outlives the call. The second Decode, without the flag, tests
  // the way back and also leaves the usual setting to the tests that run later.
  f.Decode(data, kyr::kFlagNoMMX, 0);
  EXPECT_FALSE(kyr::UseMMX());
  f.Decode(data, 0, 0);
  EXPECT_EQ(kyr::UseMMX(), kyr::ProcessorHasSIMD());
  f.lw = 8;  // narrower than the picture
  EXPECT_EQ(f.Decode(data, 0, 0), -1);
}

}  // namespace
