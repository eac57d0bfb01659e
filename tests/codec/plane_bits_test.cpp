// Bit reader, code tables, code descriptions and quantiser tables.
#include "codec/plane/bitreader.h"
#include "codec/plane/codes.h"
#include "codec/plane/quant.h"
#include "support/plane_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using kyr::BitReader;
using kyr::VexoCode;
using kyrtest::BitWriter;

// The first word holds bits 0 to 31, counted from the low bit of the first byte. The reads of 1,
// 6, 1, 22 and 2 bits use it up exactly, so the next read must start at the fifth byte, where 5
// sits in the low three bits.
TEST(PlaneBitReader, LeastSignificantBitFirstInLittleEndianWords) {
  const uint8_t data[] = {0x81, 0x00, 0x00, 0xC0, 0x05, 0, 0, 0};
  BitReader br(data, sizeof data);
  EXPECT_EQ(br.Bit(), 1u);
  EXPECT_EQ(br.Bits(6), 0u);
  EXPECT_EQ(br.Bit(), 1u);  // bit 7 of the first byte
  EXPECT_EQ(br.Bits(22), 0u);
  EXPECT_EQ(br.Bits(2), 3u);  // top bits of the first word
  EXPECT_EQ(br.BitsConsumed(), 32u);
  EXPECT_EQ(br.EndOffset(), 4u);
  EXPECT_EQ(br.Bits(3), 5u);
  EXPECT_EQ(br.EndOffset(), 8u);  // a word once touched is used up
  EXPECT_FALSE(br.Overrun());
}

// The three words read as 0xF01234FF, 0x12345678 and 0xAB. After four bits the cursor is no longer
// aligned, so each 32-bit read takes 28 bits from one word as its low part and 4 from the next as
// its top: 0xF01234F below 8, then 0x1234567 below 0xB.
TEST(PlaneBitReader, ThirtyTwoBitReadsAcrossWords) {
  const uint8_t data[] = {0xFF, 0x34, 0x12, 0xF0, 0x78, 0x56, 0x34, 0x12, 0xAB, 0, 0, 0};
  BitReader br(data, sizeof data);
  EXPECT_EQ(br.Bits(4), 0xFu);
  EXPECT_EQ(br.Bits(32), 0x8F01234Fu);
  EXPECT_EQ(br.Bits(32), 0xB1234567u);
}

// The six bytes hold 48 valid bits, and reading exactly that many is no overrun. The flag goes up
// with the first bit asked for beyond them.
TEST(PlaneBitReader, PastTheEndAnswersZeroAndRaisesTheFlag) {
  const uint8_t data[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // a partial last word
  BitReader br(data, sizeof data);
  EXPECT_EQ(br.Bits(32), 0xFFFFFFFFu);
  EXPECT_EQ(br.Bits(16), 0xFFFFu);
  EXPECT_FALSE(br.Overrun());
  EXPECT_EQ(br.Bit(), 0u);
  EXPECT_TRUE(br.Overrun());
  // Long reading past the end must keep giving zeros, so a damaged stream cannot make the reader
  // return to data or pick up stray bits.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(br.Bits(32), 0u);
  BitReader empty(nullptr, 0);
  EXPECT_EQ(empty.Bits(5), 0u);
  EXPECT_TRUE(empty.Overrun());
}

// The closing six-bit value proves the alignment: if a sign bit were read after the zero, each
// later field would come out shifted by one.
TEST(PlaneBitReader, SignedValuesReadASignOnlyWhenNonzero) {
  BitWriter w;
  w.Signed(0, 4);
  w.Signed(-5, 4);
  w.Signed(7, 4);
  w.Put(0x2A, 6);
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  EXPECT_EQ(br.Signed(4), 0);
  EXPECT_EQ(br.Signed(4), -5);
  EXPECT_EQ(br.Signed(4), 7);
  EXPECT_EQ(br.Bits(6), 0x2Au);
}

// Identity order over table t.
VexoCode IdentityCode(int t) {
  // Table and order are set before VexoCodeBuild runs on them. With the identity order a decoded
  // symbol equals the number of its codeword, so callers can compare it with k directly.
  VexoCode c;
  c.table = static_cast<uint8_t>(t);
  for (int k = 0; k < 16; ++k) c.order[k] = static_cast<uint8_t>(k);
  kyr::VexoCodeBuild(c);
  return c;
}

TEST(PlaneCodes, EveryTableDecodesItsCodewords) {
  for (int t = 0; t < 16; ++t) {
    const VexoCode code = IdentityCode(t);
    size_t longest = 0;
    double kraft = 0;
    BitWriter w;
    for (int k = 0; k < 16; ++k) {
      const char *text = kyrtest::TableCodeword(t, k);
      longest = std::max(longest, std::strlen(text));
      // A codeword of length n takes 1/2^n of the code space. A sum of exactly 1 means no bit
      // pattern is left without a meaning. The exact comparison below works because these powers
      // of two add up in a double without rounding.
      kraft += 1.0 / (1 << std::strlen(text));
      w.Codeword(text);
      EXPECT_STREQ(kyr::CodewordText(t, k), text);
    }
    EXPECT_EQ(kraft, 1.0) << "table " << t;
    EXPECT_EQ(longest, kyr::kCodeLongest[t]) << "table " << t;
    const auto bytes = w.Bytes();
    BitReader br(bytes.data(), bytes.size());
    for (int k = 0; k < 16; ++k) EXPECT_EQ(code.Decode(br), uint32_t(k)) << "table " << t;
    EXPECT_EQ(br.BitsConsumed(), w.size());
  }
}

// The byte after the value catches a decoder that looks ahead and doesn't give back the bits it
// did not use.
TEST(PlaneCodes, TableZeroIsThePlainFourBitValue) {
  const VexoCode code = IdentityCode(0);
  for (uint32_t v = 0; v < 16; ++v) {
    BitWriter w;
    w.Put(v, 4);
    w.Put(0x5A, 8);
    const auto bytes = w.Bytes();
    BitReader br(bytes.data(), bytes.size());
    EXPECT_EQ(code.Decode(br), v);
    EXPECT_EQ(br.Bits(8), 0x5Au);
  }
}

// Decoding has two steps: the codeword gives a number, and order[number] gives the symbol. Number
// 0 gives 9, number 2 gives 15, and the last codeword, number 15, gives 14.
TEST(PlaneCodes, SymbolsGoThroughTheOrder) {
  VexoCode code;
  code.table = 7;
  const uint8_t order[16] = {9, 3, 15, 0, 1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14};
  std::memcpy(code.order, order, 16);
  kyr::VexoCodeBuild(code);
  BitWriter w;
  w.Codeword("0");    // number 0
  w.Codeword("101");  // number 2
  w.Codeword("111111");
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  EXPECT_EQ(code.Decode(br), 9u);
  EXPECT_EQ(code.Decode(br), 15u);
  EXPECT_EQ(code.Decode(br), 14u);
}

struct TreeCase {
  const char *name;
  std::vector<std::pair<uint32_t, unsigned>> fields;  // value, bit count
  int table;
  std::vector<uint8_t> order;
};

std::vector<std::pair<uint32_t, unsigned>> Ones(unsigned n) {
  return std::vector<std::pair<uint32_t, unsigned>>(n, {1, 1});
}

// A description starts with a 4-bit table; table 0 ends there. Otherwise a 1 bit opens the listed
// form: a 3-bit count less one, 4-bit symbols, then the unlisted symbols in ascending order until
// 16 entries are filled. A 0 bit opens the merge form: a 2-bit level count, eight pair-swap bits,
// then the merge bits of each level.
TEST(PlaneCodes, CodeDescriptionsGiveKnownOrders) {
  std::vector<TreeCase> cases = {
      {"table 0 reads no further bits", {{0, 4}}, 0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"listed three", {{5, 4}, {1, 1}, {2, 3}, {5, 4}, {3, 4}, {9, 4}}, 5,
       {5, 3, 9, 0, 1, 2, 4, 6, 7, 8, 10, 11, 12, 13, 14, 15}},
      {"listed eight",
       {{2, 4}, {1, 1}, {7, 3}, {15, 4}, {14, 4}, {13, 4}, {12, 4}, {11, 4}, {10, 4}, {9, 4}, {8, 4}},
       2,
       {15, 14, 13, 12, 11, 10, 9, 8, 0, 1, 2, 3, 4, 5, 6, 7}},
      // Repeated entries never push the order past 16 entries.
      {"listed with repeats", {{3, 4}, {1, 1}, {3, 3}, {3, 4}, {3, 4}, {3, 4}, {3, 4}}, 3,
       {3, 3, 3, 3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"pair swaps only",
       {{4, 4}, {0, 1}, {0, 2}, {1, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}},
       4,
       {1, 0, 2, 3, 4, 5, 7, 6, 8, 9, 10, 11, 12, 13, 15, 14}},
  };
  // One merge level: runs (0 1)(2 3) with bits 1 0 1, (4 5)(6 7) with 0 0,
  // (8 9)(10 11) with 1 1, (12 13)(14 15) with 0 1 0.
  TreeCase one_level{"one merge level", {{6, 4}, {0, 1}, {1, 2}}, 6,
                     {2, 0, 3, 1, 4, 5, 6, 7, 10, 11, 8, 9, 12, 14, 13, 15}};
  // These are the eight pair-swap bits, sent before any merge bit even when no pair is swapped.
  for (int i = 0; i < 8; ++i) one_level.fields.push_back({0, 1});
  for (uint32_t b : {1, 0, 1, 0, 0, 1, 1, 0, 1, 0}) one_level.fields.push_back({b, 1});
  cases.push_back(one_level);
  // Three levels, every swap and every choice taken: the reverse order.
  TreeCase reverse{"three levels, all ones", {{15, 4}, {0, 1}, {3, 2}}, 15,
                   {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
  // Each level costs eight merge bits here, because one run empties before the other is touched: 4
  // merges of 2 bits, 2 of 4, then 1 of 8. That makes 24 after the 8 swap bits.
  for (auto f : Ones(8 + 24)) reverse.fields.push_back(f);
  cases.push_back(reverse);
  // Three levels of zeros: the identity, 24 merge bits.
  TreeCase zeros{"three levels, all zeros", {{9, 4}, {0, 1}, {3, 2}}, 9,
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
  for (int i = 0; i < 8 + 24; ++i) zeros.fields.push_back({0, 1});
  cases.push_back(zeros);

  for (const TreeCase &c : cases) {
    BitWriter w;
    for (auto [v, n] : c.fields) w.Put(v, n);
    // The length is taken before the guard byte goes in, so a description read one bit short or
    // long fails on both the count and the guard.
    const size_t used = w.size();
    w.Put(0x3C, 8);
    const auto bytes = w.Bytes();
    BitReader br(bytes.data(), bytes.size());
    VexoCode code;
    VexoReadTree(br, code);
    EXPECT_EQ(code.table, c.table) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(code.order, code.order + 16), c.order) << c.name;
    EXPECT_EQ(br.BitsConsumed(), used) << c.name;
    EXPECT_EQ(br.Bits(8), 0x3Cu) << c.name;
  }
}

TEST(PlaneCodes, MergeTakesTheRestWithoutBits) {
  const uint8_t a[] = {1, 2, 3}, b[] = {7};
  BitWriter w;
  w.Put(0b10, 2);  // 0: a, then 1: b; then the rest of a
  w.Put(0xF, 4);
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  // The output needs room for both runs together, here 3 + 1 entries.
  uint8_t out[4];
  VexoTreeMerge(br, out, a, 3, b, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 7, 2, 3}));
  EXPECT_EQ(br.BitsConsumed(), 2u);
}

TEST(PlaneCodes, ColourCodesAreSixteenHighThenTheLow) {
  BitWriter w;
  // Tables other than 0 carry a form bit and more, so the one longer description at index 5 shows
  // that the codes are read back to back with no fixed size. Its count field of 0 stands for one
  // symbol.
  for (int i = 0; i < 16; ++i) {
    w.Put(i == 5 ? 2 : 0, 4);
    if (i == 5) {  // listed form, one symbol: 1
      w.Put(1, 1);
      w.Put(0, 3);
      w.Put(1, 4);
    }
  }
  w.Put(3, 4);
  w.Put(0, 1);
  w.Put(0, 2);
  w.Put(0, 8);
  const auto bytes = w.Bytes();
  BitReader br(bytes.data(), bytes.size());
  VexoCode high[16], low;
  VexoReadColorTrees(br, high, low);
  EXPECT_EQ(br.BitsConsumed(), w.size());
  EXPECT_EQ(high[5].table, 2);
  EXPECT_EQ(high[5].order[0], 1);
  EXPECT_EQ(high[5].order[1], 0);
  EXPECT_EQ(high[4].table, 0);
  EXPECT_EQ(low.table, 3);
}

// These literals guard the constants themselves. The formula test below computes from the same
// base and scale values, so it would follow a change in them without failing.
TEST(PlaneQuant, RowZeroIsPinned) {
  const int32_t intra[8] = {65536, 90901, 85627, 91511, 65536, 61146, 48768, 24862};
  const int32_t inter[8] = {65536, 96582, 90979, 86695, 73728, 57928, 42118, 21472};
  for (int p = 0; p < 8; ++p) {
    EXPECT_EQ(kyr::IntraQuant(0)[p], intra[p]) << p;
    EXPECT_EQ(kyr::InterQuant(0)[p], inter[p]) << p;
  }
}

TEST(PlaneQuant, EveryEntryFollowsTheFormula) {
  for (int q = 0; q < 16; ++q) {
    for (int p = 0; p < 64; ++p) {
      const double exact = kyr::kIntraBase[p] * kyr::QuantAxisScale(p / 8) *
                           kyr::QuantAxisScale(p % 8) * 4096 * kyr::QuantStepScale(q);
      // The table holds integers, and a tolerance of 1 accepts either rounding or truncation of
      // the exact product.
      EXPECT_NEAR(kyr::IntraQuant(q)[p], exact, 1.0);
    }
  }
  EXPECT_EQ(kyr::IntraQuant(15)[0], 65536 * 44);
  EXPECT_EQ(kyr::InterQuant(3)[0], 65536 * 2);
}

// Sixty-four writes can set all 64 flags only if no position repeats, so checking the flags is
// enough to prove a permutation.
TEST(PlaneQuant, ScansAndCoefficientOrderArePermutations) {
  for (int s = 0; s < 16; ++s) {
    bool seen[64] = {};
    for (int i = 0; i < 64; ++i) seen[kyr::kBlockScans[s][i]] = true;
    for (bool b : seen) EXPECT_TRUE(b) << "scan " << s;
  }
  bool seen[64] = {};
  for (int k = 0; k < 64; ++k) seen[kyr::kCoeffOrder[k]] = true;
  for (bool b : seen) EXPECT_TRUE(b);
  // Each group of four coding indexes is a 2x2 square.
  for (int k = 0; k < 64; k += 4) {
    // p is the top-left corner of the square, followed by its right, lower and diagonal
    // neighbours. The first group covers positions 0, 1, 8 and 9, which is why coding index 2 is
    // position 8.
    const int p = kyr::kCoeffOrder[k];
    EXPECT_EQ(kyr::kCoeffOrder[k + 1], p + 1);
    EXPECT_EQ(kyr::kCoeffOrder[k + 2], p + 8);
    EXPECT_EQ(kyr::kCoeffOrder[k + 3], p + 9);
  }
}

}  // namespace
