// The plane writer against the plane decoder: random legal block choices
// of every type, and the writer's documented cases.
#include "codec/cpu.h"
#include "codec/plane/bundles.h"
#include "codec/plane/codes.h"
#include "encoder/search/blocks.h"
#include "encoder_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

using kyr::VexoEncBlockRecord;

namespace {

// Draws a motion offset in one direction that keeps an 8-pixel block starting at `at` inside the
// plane and within 15 pixels of home. With `at` 8 and size 24 the range is -8 to 8, so 17 values;
// with size 8 the only result is 0. The block itself must fit, at + 8 <= size, since the upper
// bound is computed unsigned.
int LegalOffset(std::mt19937 &rng, uint32_t at, uint32_t size) {
  const int lo = std::max(-15, -static_cast<int>(at));
  const int hi = std::min(15, static_cast<int>(size - 8 - at));
  return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1));
}

// The range of the parameter depends on the type, so the type must be drawn first and passed in
// here. Types that fall to the default get 0 and use up no random number.
uint16_t RandomParam(std::mt19937 &rng, int type) {
  switch (type) {
    case kyr::kTypeRun: return kyr::RunParam(static_cast<int>(rng() % 16), static_cast<int>(rng() % 40));
    case kyr::kTypeResidue: return static_cast<uint16_t>(rng() % 128);
    case kyr::kTypeIntra:
    case kyr::kTypeInter: return static_cast<uint16_t>(rng() % 16);
    case kyr::kTypeFill: return static_cast<uint16_t>(rng() % 256);
    case kyr::kTypePattern: {
      const int a = static_cast<int>(rng() % 256), b = static_cast<int>(rng() % 256);
      // The smaller colour goes in the low byte and the larger in the high byte: 200 and 20 give
      // 20 + 256 * 200 = 51220.
      return static_cast<uint16_t>(std::min(a, b) + 256 * std::max(a, b));
    }
    default: return 0;
  }
}

// Random choices: every type, half-resolution squares included; `weights`
// favours some types (raw fills chunks quickly).
std::vector<VexoEncBlockRecord> RandomChoices(uint32_t width, uint32_t height, bool key,
                                              std::mt19937 &rng, int raw_share = 0) {
  const uint32_t bx = width / 8, by = height / 8;
  std::vector<VexoEncBlockRecord> r(size_t(bx) * by);
  // The zeroed types matter to the loop below, which reads a cell's type before setting it to see
  // whether an earlier half-resolution square has claimed it.
  for (auto &rec : r) std::memset(&rec, 0, sizeof rec);
  static const int kInter[] = {0, 2, 3, 4, 5, 6, 7, 8, 9};
  // Key planes draw from this shorter list, which leaves out 0, 2, 4 and 7.
  static const int kIntra[] = {3, 5, 6, 8, 9};
  static const int kSub[] = {3, 5, 6, 8, 9};
  for (uint32_t y = 0; y < by; ++y)
    for (uint32_t x = 0; x < bx; ++x) {
      VexoEncBlockRecord &b = r[size_t(y) * bx + x];
      // The two lower cells of a square were marked when its top-left cell was visited one row
      // earlier. They must be passed over here, or a fresh random type would break up the square.
      if (b.chosen_type == kyr::kTypeHalf || (y & 1 && x > 0 && r[size_t(y) * bx + x - 1].chosen_type == kyr::kTypeHalf &&
                                                 r[size_t(y - 1) * bx + x - 1].chosen_type == kyr::kTypeHalf))
        continue;
      // Squares start on even block coordinates and must fit completely. In a 24x24 plane, 3 by 3
      // blocks, only the one at (0, 0) can occur, because x = 2 has no right neighbour.
      if (y % 2 == 0 && x % 2 == 0 && x + 1 < bx && y + 1 < by && rng() % 6 == 0) {
        const int sub = kSub[rng() % 5];
        b.chosen_type = kyr::kTypeHalf;
        b.chosen_param = RandomParam(rng, sub);
        // A square spreads its data over its four cells: the top-left holds the half type and the
        // parameter, the top-right holds the type of the inner block, and the lower two only
        // repeat the half type.
        r[size_t(y) * bx + x + 1].chosen_type = static_cast<uint32_t>(sub);
        r[size_t(y + 1) * bx + x].chosen_type = kyr::kTypeHalf;
        r[size_t(y + 1) * bx + x + 1].chosen_type = kyr::kTypeHalf;
        // Together with the loop's own step this jumps over the top-right cell, whose inner type
        // would otherwise be overwritten.
        ++x;
        continue;
      }
      int type = key ? kIntra[rng() % 5] : kInter[rng() % 9];
      // The raw share is a percentage and overrides the type already drawn, on key planes too.
      // With a share of 0 no extra random number is taken.
      if (raw_share && static_cast<int>(rng() % 100) < raw_share) type = kyr::kTypeRaw;
      b.chosen_type = static_cast<uint32_t>(type);
      b.chosen_param = RandomParam(rng, type);
      b.dx = static_cast<int8_t>(LegalOffset(rng, x * 8, width));
      b.dy = static_cast<int8_t>(LegalOffset(rng, y * 8, height));
    }
  return r;
}

// Source: the reference moved and disturbed, so residuals vary from tiny
// to full swing.
std::vector<uint8_t> Disturbed(const std::vector<uint8_t> &ref, uint32_t width, uint32_t height,
                               std::mt19937 &rng) {
  std::vector<uint8_t> s(ref.size());
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // The source pixel comes from two columns to the right and one row up in the reference,
      // clamped at the right and top edges, so a small motion offset can match most of a block.
      const uint32_t sx = std::min(width - 1, x + 2), sy = y > 0 ? y - 1 : 0;
      int v = ref[size_t(sy) * width + sx] + static_cast<int>(rng() % 9) - 4;
      if (rng() % 50 == 0) v = static_cast<int>(rng() % 256);
      // The sum is not clamped but wraps at 8 bits: 254 + 4 becomes 2, which gives some of the
      // full-swing residuals.
      s[size_t(y) * width + x] = static_cast<uint8_t>(v);
    }
  return s;
}

// The bytes are promoted to int before subtracting, so 3 and 5 differ by 2 instead of wrapping.
// The second plane must be at least as long as the first.
uint64_t SumOfDifferences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  uint64_t sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += uint64_t(std::abs(a[i] - b[i]));
  return sum;
}

// Writes the plane, checks the writer's own figures, then decodes the bits and requires the same
// pixels as the writer's reconstruction. The comparison is not with the source, because coding may
// lose detail. A failed ASSERT leaves only this helper, so a calling loop goes on to its next
// case.
void ExpectRoundTrip(const std::vector<VexoEncBlockRecord> &choices,
                     const std::vector<uint8_t> &source, const std::vector<uint8_t> &reference,
                     uint32_t width, uint32_t height, bool key, uint32_t flags = 0) {
  const enctest::Written w =
      enctest::WritePlane(choices, source, reference, width, height, key, nullptr, flags);
  ASSERT_FALSE(w.bits.empty());
  ASSERT_EQ(w.bits.size() % 4, 0u);
  // The size is the bit count rounded up to whole 32-bit words: 187 bits need 6 words, 24 bytes.
  EXPECT_EQ(w.bits.size(), (w.bit_count + 31) / 32 * 4);
  EXPECT_EQ(w.error, SumOfDifferences(source, w.reconstruction));
  const enctest::Decoded d = enctest::DecodePlane(w.bits, reference, width, height);
  ASSERT_TRUE(d.result.ok);
  EXPECT_FALSE(d.result.overrun);
  // The decoder has to stop exactly at the end of the padded data, neither short of it nor beyond.
  EXPECT_EQ(d.result.end, w.bits.size());
  ASSERT_EQ(d.plane, w.reconstruction);
}

// Both sides must be multiples of 8 and at least 8, as the choices are laid out by dividing by 8
// and the offsets subtract a whole block.
struct Size {
  uint32_t width, height;
};

TEST(PlaneWriter, RandomChoicesDecodeToTheReconstruction) {
  std::mt19937 rng(2024);
  // These sizes include odd block counts in both directions, a row of 129 blocks, and planes one
  // block high, where no half-resolution square fits. One generator runs through all cases, so
  // adding or moving a size changes the data of those after it.
  for (Size s : {Size{24, 24}, Size{40, 40}, Size{1032, 24}, Size{16, 8}, Size{8, 8}})
    for (int trial = 0; trial < 12; ++trial) {
      SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " trial " << trial);
      const bool key = trial % 4 == 0;
      const auto reference = enctest::NoisePlane(s.width, s.height, rng, trial % 3 ? 6 : 0);
      const auto source = Disturbed(reference, s.width, s.height, rng);
      // The trial number mixes the settings with different periods: key planes on every fourth, a
      // 60 percent raw share on trials 1, 6 and 11, and the no-MMX flag on odd ones.
      const auto choices = RandomChoices(s.width, s.height, key, rng, trial % 5 == 1 ? 60 : 0);
      ExpectRoundTrip(choices, source, reference, s.width, s.height, key, trial % 2 ? kyr::kFlagNoMMX : 0);
    }
}

TEST(PlaneWriter, ChoicesItCannotCodeBecomeFillBlocks) {
  // A half-resolution block in the last column, a lone odd-row half block,
  // unknown types and inter types without a reference.
  const uint32_t w = 24, h = 16;
  std::mt19937 rng(1);
  const auto reference = enctest::NoisePlane(w, h, rng, 4);
  const auto source = Disturbed(reference, w, h, rng);
  std::vector<VexoEncBlockRecord> r(6);
  for (auto &b : r) std::memset(&b, 0, sizeof b);
  // The plane is 3 by 2 blocks, so index 2 is the last column of the top row and index 3 starts
  // the odd row, with a type 0 block above it. Indexes 0 and 1 stay type 0.
  r[2].chosen_type = kyr::kTypeHalf;
  r[3].chosen_type = kyr::kTypeHalf;
  r[4].chosen_type = 12;
  r[5].chosen_type = kyr::kTypeFourBlocks;
  ExpectRoundTrip(r, source, reference, w, h, false);
}

TEST(PlaneWriter, OverFullPlaneIsCodedAgainInFillBlocks) {
  const uint32_t w = 40, h = 40;
  std::mt19937 rng(12);
  const auto reference = enctest::NoisePlane(w, h, rng, 0);
  const auto source = enctest::NoisePlane(w, h, rng, 0);
  std::vector<VexoEncBlockRecord> raw(25);
  for (auto &b : raw) {
    std::memset(&b, 0, sizeof b);
    b.chosen_type = kyr::kTypeRaw;
  }
  const enctest::Written full = enctest::WritePlane(raw, source, reference, w, h, true);
  // Shows that the raw choices really need far more than the 256 bytes allowed below; otherwise
  // the second write would never run over its limit.
  ASSERT_GT(full.bits.size(), 1000u);
  const enctest::Written small =
      enctest::WritePlane(raw, source, reference, w, h, true, nullptr, 0, 256);
  ASSERT_FALSE(small.bits.empty());
  EXPECT_LE(small.bits.size(), 256u);
  const enctest::Decoded d = enctest::DecodePlane(small.bits, reference, w, h);
  EXPECT_EQ(d.result.end, small.bits.size());
  EXPECT_EQ(d.plane, small.reconstruction);
  // A reconstruction equal to the source would mean that the raw blocks had survived the limit.
  EXPECT_NE(small.reconstruction, source);
  EXPECT_EQ(small.error, SumOfDifferences(source, small.reconstruction));  // of the fill blocks
}

TEST(PlaneWriter, SkipOnlyPlane) {
  const uint32_t w = 16, h = 8;
  std::vector<VexoEncBlockRecord> r(2);
  for (auto &b : r) std::memset(&b, 0, sizeof b);
  std::vector<uint8_t> reference(w * h, 9), source(w * h, 9);
  const enctest::Written out = enctest::WritePlane(r, source, reference, w, h, false);
  // 23 codes of table 0 (4 bits each), then the block types (10-bit count 2,
  // fill form: bit 1 and the value 0) and a 10-bit header 0 for each of
  // the other eight bundles.
  EXPECT_EQ(out.bit_count, 23 * 4 + 10 + 5 + 8 * 10u);
  // Bits fill each byte from the lowest up. The type count starts at bit 92, and the value 2 sets
  // its second bit, 93, which is bit 5 of byte 11. The form bit follows the 10-bit count at 102,
  // bit 6 of byte 12. All 187 bits round up to 24 bytes.
  std::vector<uint8_t> expected(24, 0);
  expected[11] = 0x20;  // bit 93: the count 2
  expected[12] = 0x40;  // bit 102: the fill form
  EXPECT_EQ(out.bits, expected);
  ExpectRoundTrip(r, source, reference, w, h, false);
}

// Each symbol is its own 4-bit codeword, so tests can read symbols straight back with Bits(4), and
// the table agrees with the identity code built for the reader.
kyr::EncodeTable PlainTable() {
  kyr::EncodeTable t;
  for (int s = 0; s < 16; ++s) {
    t.bits[s] = static_cast<uint32_t>(s);
    t.length[s] = 4;
  }
  return t;
}

TEST(PlaneWriter, RepeatCodingOfSixEqualTypes) {
  const int16_t types[6] = {5, 5, 5, 5, 5, 5};
  uint8_t buf[16] = {};
  kyr::BitWriter bw(buf, sizeof buf);
  VexoEncPutBlockTypes(bw, PlainTable(), types, 6);
  // The first 5 is written out, one repeat symbol stands for the next four, and the one left over
  // is written out again: three symbols of 4 bits.
  EXPECT_EQ(bw.BitCount(), 12u);  // 5, repeat-4 (symbol 12), 5
  bw.Finish();
  kyr::BitReader br(buf, sizeof buf);
  EXPECT_EQ(br.Bits(4), 5u);
  EXPECT_EQ(br.Bits(4), 12u);
  EXPECT_EQ(br.Bits(4), 5u);
}

TEST(PlaneWriter, RepeatSymbolsCoverEveryLength) {
  // Each pending length decodes back to that many copies.
  kyr::VexoCode code;  // table 0, identity
  for (int k = 0; k < 16; ++k) code.order[k] = static_cast<uint8_t>(k);
  kyr::VexoCodeBuild(code);
  for (uint32_t n = 1; n < 80; ++n) {
    std::vector<int16_t> v(n + 1, 7);
    // A different first value makes the run of 7s start in mid-stream, so its first 7 cannot be
    // taken as a repeat of what came before.
    v[0] = 3;
    // Large enough even if no repeat symbol were used: the longest case has 80 values, and 10 + 1
    // + 80 * 4 = 331 bits fit in 42 bytes.
    uint8_t buf[64] = {};
    kyr::BitWriter bw(buf, sizeof buf);
    // The block type writer emits only the symbols, so the test supplies the 10-bit count and the
    // form bit 0 that the reader expects first. The width has to match header_bits below.
    bw.Put(static_cast<uint32_t>(v.size()), 10);
    bw.Bit(0);
    VexoEncPutBlockTypes(bw, PlainTable(), v.data(), static_cast<uint32_t>(v.size()));
    bw.Finish();
    uint8_t values[128] = {};
    kyr::Bundle<uint8_t> b;
    b.buf = values;
    b.capacity = 128;
    b.header_bits = 10;
    kyr::BitReader br(buf, sizeof buf);
    VexoReadBlockTypes(br, code, b);
    ASSERT_EQ(b.end, v.size());
    for (uint32_t i = 0; i < v.size(); ++i) ASSERT_EQ(values[i], v[i]) << n;
  }
}

TEST(PlaneWriter, ColoursAllEqualTakeTheFillForm) {
  for (uint32_t colour : {17u, 0u}) {
    const uint32_t w = 16, h = 8;
    std::vector<VexoEncBlockRecord> r(2);
    for (auto &b : r) {
      std::memset(&b, 0, sizeof b);
      b.chosen_type = kyr::kTypeFill;
      b.chosen_param = colour;
    }
    std::vector<uint8_t> reference(w * h, 0), source(w * h, static_cast<uint8_t>(colour));
    const enctest::Written out = enctest::WritePlane(r, source, reference, w, h, true);
    // Skip the 23 codes (all of table 0 here: a few symbols of two counts
    // each cost less plainly than any description) and the block types.
    kyr::BitReader br(out.bits.data(), out.bits.size());
    for (int i = 0; i < 23; ++i) ASSERT_EQ(br.Bits(4), 0u);
    EXPECT_EQ(br.Bits(10), 2u);  // block types: count 2, coded form 6, 6
    EXPECT_EQ(br.Bit(), 0u);
    EXPECT_EQ(br.Bits(4), 6u);
    EXPECT_EQ(br.Bits(4), 6u);
    EXPECT_EQ(br.Bits(10), 0u);  // no sub-block types
    EXPECT_EQ(br.Bits(10), 2u);  // colours: count 2, fill form, one colour
    EXPECT_EQ(br.Bit(), 1u);
    // The colour is sent as two 4-bit symbols, high half first, and just once for both blocks.
    EXPECT_EQ(br.Bits(4), colour >> 4);
    EXPECT_EQ(br.Bits(4), colour & 15);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(br.Bits(10), 0u);
    // Nothing may follow the last bundle header: 92 bits of codes, 19 of types, 10 for the empty
    // bundle, 19 of colours and 60 for the other six make 200.
    EXPECT_EQ(out.bit_count, br.BitsConsumed());
    ExpectRoundTrip(r, source, reference, w, h, true);
  }
}

TEST(PlaneWriter, PatternKeepsOrInvertsByTheDarkerCount) {
  struct Case {
    int dark;
    bool keep;
  };
  // The switch lies at half of the 64 pixels: with 32 dark ones the dark colour stays first, with
  // 31 the colours swap and the set bits mark the dark pixels.
  for (Case c : {Case{40, true}, Case{32, true}, Case{31, false}, Case{1, false}}) {
    uint8_t src[64];
    for (int i = 0; i < 64; ++i) src[i] = i < c.dark ? 20 : 200;
    uint8_t colours[2], bytes[8], out[64];
    kyr::CodePattern(src, 20, 200, colours, bytes, out);
    EXPECT_EQ(colours[0], c.keep ? 20 : 200) << c.dark;
    EXPECT_EQ(colours[1], c.keep ? 200 : 20) << c.dark;
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k) {
        // Bit k of byte r, counted from the lowest, belongs to pixel k of row r, and a set bit
        // picks the second colour.
        const bool second = (bytes[r] >> k) & 1;
        EXPECT_EQ(second ? colours[1] : colours[0], src[r * 8 + k]);
      }
    EXPECT_EQ(0, std::memcmp(out, src, 64));
  }
}

// Each pixel takes the nearer colour; on a tie, and with equal colours, the
// second one (a set pattern bit).
TEST(PlaneWriter, PatternPixelsTakeTheNearerColourTiesTheSecond) {
  struct Case {
    uint8_t low, high, pixel, out;
    bool second;
  };
  // Halfway between 20 and 200 is 110. Pixel 109 is 89 from 20 and 91 from 200, so it takes 20;
  // 110 is 90 from both and takes the second colour. Swapping the colours shows that the tie
  // follows their position, not their brightness.
  for (Case c : {Case{20, 200, 109, 20, false}, Case{20, 200, 110, 200, true},
                 Case{20, 200, 111, 200, true}, Case{200, 20, 110, 20, true},
                 Case{200, 20, 111, 200, false}, Case{90, 90, 7, 90, true}}) {
    uint8_t src[64], out[64], pattern[8];
    // Every third pixel, 22 in all, has exactly the first colour, and the other 42 have the value
    // under test, so both kinds of bit can occur within one byte.
    for (int i = 0; i < 64; ++i) src[i] = i % 3 ? c.pixel : c.low;
    const int lows = kyr::PatternPixels(src, c.low, c.high, out, pattern);
    // 22 pixels of the first colour keep it, unless both colours are one.
    EXPECT_EQ(lows, (c.low != c.high ? 22 : 0) + (c.second ? 0 : 42)) << int(c.pixel);
    for (int i = 0; i < 64; ++i) {
      const bool second = pattern[i / 8] >> (i % 8) & 1;
      EXPECT_EQ(out[i], i % 3 ? c.out : (c.low == c.high ? c.high : c.low)) << i;
      EXPECT_EQ(second, i % 3 ? c.second : c.low == c.high) << i;
    }
  }
}

TEST(PlaneWriter, PlaneEndingOnAWordBoundaryHasNoPaddingWord) {
  std::mt19937 rng(77);
  int found = 0;
  // Only planes whose bit count is a multiple of 32 are of use, so random ones are tried until
  // three turn up. The cap on trials ends the search, and the final check on the number found
  // keeps the test from passing without having tested anything.
  for (int trial = 0; trial < 2000 && found < 3; ++trial) {
    const uint32_t w = 24, h = 16;
    const auto reference = enctest::NoisePlane(w, h, rng, 5);
    const auto source = Disturbed(reference, w, h, rng);
    const auto choices = RandomChoices(w, h, false, rng);
    const enctest::Written out = enctest::WritePlane(choices, source, reference, w, h, false);
    if (out.bit_count % 32) continue;
    ++found;
    EXPECT_EQ(out.bits.size(), out.bit_count / 8);
    ExpectRoundTrip(choices, source, reference, w, h, false);
  }
  EXPECT_EQ(found, 3);
}

TEST(ChooseHuffman, DescriptionReadsBackAndCostMatches) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 500; ++trial) {
    uint32_t hist[16];
    const int shape = trial % 4;
    // The four shapes give small counts with many zeros and ties, counts that shrink within each
    // group of eight symbols, one dominant symbol, and a fairly even spread.
    for (int s = 0; s < 16; ++s)
      hist[s] = shape == 0 ? rng() % 3 : shape == 1 ? (rng() % 1000) >> (s % 8) : shape == 2 ? (s == 3 ? 5000 : rng() % 4) : rng() % 100;
    uint8_t buf[32] = {};
    kyr::BitWriter bw(buf, sizeof buf);
    kyr::EncodeTable table;
    const uint32_t cost = VexoEncChooseHuffman(table, bw, hist);
    // Taken before Finish, so that it covers just the description, and compared below with what
    // the tree reader consumes.
    const uint64_t desc = bw.BitCount();
    bw.Finish();
    kyr::BitReader br(buf, sizeof buf);
    kyr::VexoCode code;
    VexoReadTree(br, code);
    ASSERT_EQ(br.BitsConsumed(), desc);
    uint64_t coded = 0;
    for (int s = 0; s < 16; ++s) {
      // Every symbol's codeword decodes back to it.
      uint8_t word[8] = {};
      kyr::BitWriter ww(word, sizeof word);
      ww.Put(table.bits[s], table.length[s]);
      ww.Finish();
      kyr::BitReader wr(word, sizeof word);
      // Symbols with a count of zero are checked too: the chosen code must stay decodable for all
      // 16.
      ASSERT_EQ(code.Decode(wr), static_cast<uint32_t>(s));
      ASSERT_EQ(wr.BitsConsumed(), table.length[s]);
      coded += uint64_t{hist[s]} * table.length[s];
    }
    // The cost leaves out the table number and the form bit.
    const uint64_t fixed = code.table == 0 ? 4 : 5;
    EXPECT_EQ(coded + desc - fixed, cost) << trial;
    // The cheapest table, the first of equally cheap ones.
    for (int t = 0; t < 16; ++t) {
      // This cost is on the same footing as the chooser's result, so the two compare directly.
      // Earlier tables must be strictly dearer, while later ones may tie.
      const uint32_t c = VexoEncTableCost(t, hist);
      if (t == code.table) EXPECT_EQ(c, cost) << trial;
      if (t < code.table) EXPECT_GT(c, cost) << trial << " table " << t;
      if (t > code.table) EXPECT_GE(c, cost) << trial << " table " << t;
    }
  }
}

}  // namespace
