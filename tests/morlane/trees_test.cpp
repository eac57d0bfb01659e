// Tree blocks written by hand from the format, unpacked and decoded with
// both readers.
#include "morlane/decoder.h"
#include "morlane/trees.h"
#include "support/morla_unpack.h"
#include "support/morla_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using kyr::MorlaReader;
using kyrtest::BitWriter;
using kyrtest::MakeTreeBlock;
using kyrtest::MorlaWordTree;
using kyrtest::TreeFromCodes;
using kyrtest::UnpackedTrees;
using kyrtest::WordTree;

constexpr MorlaReader kReaders[] = {MorlaReader::kPlain, MorlaReader::kMMX};

std::string ReaderName(MorlaReader r) { return r == MorlaReader::kMMX ? "64-bit" : "plain"; }

// A block whose only present tree is the type tree.
kyrtest::MorlaTreeBlock TypeOnly(const MorlaWordTree &t) { return MakeTreeBlock({{{}, {}, {}, t}}); }

std::vector<uint32_t> DecodeTypes(UnpackedTrees &u, const std::vector<uint8_t> &frame, size_t n,
                                  MorlaReader reader) {
  kyr::MorlaDecoder d;
  MorlaFrameStart(d, *u.Trees(), frame.data(), frame.size(), reader);
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(MorlaDecodeType(d));
  return out;
}

// Leaves a, b and the three escapes.
const uint32_t kA = 0x1201, kB = 0x3403;
const std::array<uint32_t, 3> kEscapes = {0x0700, 0x0800, 0x0900};
MorlaWordTree EscapeTree() {
  return WordTree(TreeFromCodes({{"00", kA}, {"01", kB}, {"10", 0x0700}, {"110", 0x0800}, {"111", 0x0900}}),
                  kEscapes);
}

TEST(MorlaTrees, SingleLeafTakesNoBits) {
  const auto block = TypeOnly(WordTree(TreeFromCodes({{"", 0x4321}}), {1, 2, 3}));
  UnpackedTrees u(block.bytes, block.size);
  ASSERT_TRUE(u.ok);
  // Every entry reaches the root's word (or its copy) with no bits used.
  const uint32_t target = u.Trees()->FastTarget(kyr::kMorlaTypeTree, 0);
  EXPECT_EQ(target & 0xFF, 0u);
  uint32_t word;
  std::memcpy(&word, u.Trees()->Base() + (target >> 8), 4);
  EXPECT_EQ(word, 0x4321u << 16 | 0x4321u);
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(u.Trees()->FastTarget(kyr::kMorlaTypeTree, i), target);
  BitWriter w;
  w.Put(0b1011, 4);
  for (MorlaReader r : kReaders) {
    kyr::MorlaDecoder d;
    const auto frame = w.Bytes();
    MorlaFrameStart(d, *u.Trees(), frame.data(), frame.size(), r);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(MorlaDecodeType(d), 0x4321u);
    EXPECT_EQ(MorlaReadBit(d), 1u) << ReaderName(r);  // the stream is still at its first bit
    EXPECT_EQ(MorlaReadBit(d), 1u);
    EXPECT_EQ(MorlaReadBit(d), 0u);
  }
}

// Escape codes against the recent-value cache: sequences of leaf codes with
// the values they decode to and the slots afterwards.
TEST(MorlaTrees, EscapesFollowTheRecentValues) {
  const auto block = TypeOnly(EscapeTree());
  UnpackedTrees u(block.bytes, block.size);
  ASSERT_TRUE(u.ok);
  struct Case {
    const char *name;
    std::vector<const char *> codes;
    std::vector<uint32_t> values;
    std::array<uint32_t, 3> slots;
  };
  const Case cases[] = {
      {"escape before any value", {"10", "110", "111"}, {0, 0, 0}, {0, 0, 0}},
      {"escape 1 after a, b", {"00", "01", "110"}, {kA, kB, kA}, {kA, kB, kA}},
      {"escape 2 after a, b", {"00", "01", "111"}, {kA, kB, 0}, {0, kB, kA}},
      {"repeat leaves the slots", {"00", "01", "01", "10"}, {kA, kB, kB, kB}, {kB, kA, 0}},
      {"escape 0 repeats", {"00", "10", "10"}, {kA, kA, kA}, {kA, 0, 0}},
  };
  for (const Case &c : cases) {
    BitWriter w;
    for (const char *code : c.codes) w.Codeword(code);
    for (MorlaReader r : kReaders) {
      SCOPED_TRACE(std::string(c.name) + ", " + ReaderName(r));
      EXPECT_EQ(DecodeTypes(u, w.Bytes(), c.values.size(), r), c.values);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(u.Slot(kyr::kMorlaTypeTree, k), c.slots[k]) << k;
    }
  }
}

TEST(MorlaTrees, FrameStartResetsTheSlots) {
  const auto block = TypeOnly(EscapeTree());
  UnpackedTrees u(block.bytes, block.size);
  ASSERT_TRUE(u.ok);
  // Escape 1 first: 0 after a reset, b had the last frame's slots stayed.
  BitWriter w;
  w.Codeword("110" "00" "01" "110");
  for (MorlaReader r : kReaders) {
    EXPECT_EQ(DecodeTypes(u, w.Bytes(), 4, r), (std::vector<uint32_t>{0, kA, kB, kA}));
    EXPECT_EQ(DecodeTypes(u, w.Bytes(), 4, r), (std::vector<uint32_t>{0, kA, kB, kA}));
  }
}

TEST(MorlaTrees, EqualEscapesShareTheLowerSlot) {
  // Escapes 0 and 1 are both 0x0700: its leaf is escape 0's slot, escape 1
  // gets the first spare word after the nodes, escape 2 (no leaf) the next.
  const auto tree = WordTree(TreeFromCodes({{"0", kA}, {"10", 0x0700}, {"11", kB}}), {0x0700, 0x0700, 0x0999});
  const auto block = TypeOnly(tree);
  UnpackedTrees u(block.bytes, block.size);
  ASSERT_TRUE(u.ok);
  const kyr::MorlaEscapes &e = u.Trees()->escapes[kyr::kMorlaTypeTree];
  const uint32_t nodes = u.Trees()->NodesOffset(kyr::kMorlaTypeTree);
  EXPECT_EQ(e.slot[0], nodes + 4 * 3);  // preorder: root, a, inner, 0x0700, b
  EXPECT_EQ(e.slot[1], nodes + 4 * 5);
  EXPECT_EQ(e.slot[2], nodes + 4 * 6);
  BitWriter w;
  w.Codeword("0" "11" "10");
  for (MorlaReader r : kReaders) EXPECT_EQ(DecodeTypes(u, w.Bytes(), 3, r), (std::vector<uint32_t>{kA, kB, kB}));
}

TEST(MorlaTrees, HundredDeepTreeDecodesLongCodes) {
  std::vector<std::pair<std::string, uint32_t>> leaves;
  for (uint32_t i = 0; i < 100; ++i) leaves.push_back({std::string(i, '1') + "0", 0x100 + i});
  leaves.push_back({std::string(100, '1'), 0x2000});
  const auto tree = WordTree(TreeFromCodes(leaves), {1, 2, 3});
  std::mt19937 rng(7);
  BitWriter w;
  std::vector<uint32_t> expect;
  for (int i = 0; i < 400; ++i) {
    const auto &leaf = leaves[rng() % 2 ? leaves.size() - 1 - rng() % 5 : rng() % leaves.size()];
    w.Codeword(leaf.first.c_str());
    expect.push_back(leaf.second);
  }
  const auto type_block = TypeOnly(tree);
  UnpackedTrees types(type_block.bytes, type_block.size);
  ASSERT_TRUE(types.ok);
  for (MorlaReader r : kReaders) EXPECT_EQ(DecodeTypes(types, w.Bytes(), expect.size(), r), expect) << ReaderName(r);
  // As the full tree, in pairs: the second value follows a first one of any length.
  const auto full_block = MakeTreeBlock({{{}, {}, tree, {}}});
  UnpackedTrees full(full_block.bytes, full_block.size);
  ASSERT_TRUE(full.ok);
  const auto frame = w.Bytes();
  for (MorlaReader r : kReaders) {
    kyr::MorlaDecoder d;
    MorlaFrameStart(d, *full.Trees(), frame.data(), frame.size(), r);
    for (size_t i = 0; i < expect.size(); i += 2)
      ASSERT_EQ(MorlaDecodeFull(d), expect[i] | expect[i + 1] << 16) << ReaderName(r) << " at " << i;
  }
}

// Absent trees decode 0 without bits, and their leaf 0 counts against U.
TEST(MorlaTrees, AbsentTreesDecodeZero) {
  const auto tree = WordTree(TreeFromCodes({{"0", 1}, {"1", 2}}), {7, 8, 9});
  const auto block = MakeTreeBlock({{tree, {}, {}, {}}});
  UnpackedTrees u(block.bytes, block.size);
  ASSERT_TRUE(u.ok);
  EXPECT_EQ(u.Trees()->u, 3u);
  BitWriter w;
  w.Codeword("10");
  for (MorlaReader r : kReaders) {
    kyr::MorlaDecoder d;
    const auto frame = w.Bytes();
    MorlaFrameStart(d, *u.Trees(), frame.data(), frame.size(), r);
    EXPECT_EQ(MorlaDecodeType(d), 0u);
    EXPECT_EQ(MorlaDecodeFull(d), 0u);
    EXPECT_EQ(MorlaDecodePattern(d), 0x20000u);  // colour 0 from the absent tree, then pattern 2
    EXPECT_EQ(MorlaDecodePattern(d), 0x10000u);
  }
  const auto all = MakeTreeBlock({{tree, tree, tree, tree}});
  UnpackedTrees v(all.bytes, all.size);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.Trees()->u, 0u);  // no leaf is 0 now
}

// Node arrays declared larger than their trees: what the allocation held
// there never counts as a leaf value.
TEST(MorlaTrees, OldMemoryDoesNotCount) {
  const auto tree = WordTree(TreeFromCodes({{"0", 2}, {"1", 3}}), {7, 8, 9});
  const auto block = MakeTreeBlock({{tree, {}, {}, {}}});
  for (uint32_t garbage : {0u, 0x00010001u, 0xFFFFFFFFu}) {
    UnpackedTrees u(block.bytes, {64, 64, 64, 64}, 0xFF, garbage);
    ASSERT_TRUE(u.ok);
    EXPECT_EQ(u.Trees()->u, 1u) << garbage;
  }
}

TEST(MorlaTrees, AbsentByteSubtreeGivesByteZero) {
  auto low_only = WordTree(TreeFromCodes({{"0", 0x41}, {"1", 0x42}}), {7, 8, 9});
  low_only.high = {};
  auto high_only = WordTree(TreeFromCodes({{"0", 0x4100}, {"1", 0x4200}}), {7, 8, 9});
  high_only.low = {};
  const auto block = MakeTreeBlock({{{}, {}, low_only, high_only}});
  UnpackedTrees u(block.bytes, block.size);
  ASSERT_TRUE(u.ok);
  BitWriter w;
  w.Codeword("1" "0" "1");
  for (MorlaReader r : kReaders) {
    kyr::MorlaDecoder d;
    const auto frame = w.Bytes();
    MorlaFrameStart(d, *u.Trees(), frame.data(), frame.size(), r);
    EXPECT_EQ(MorlaDecodeType(d), 0x4200u);
    EXPECT_EQ(MorlaDecodeFull(d), 0x42u << 16 | 0x41u);
  }
}

// Every value a leaf of one tree: with the escapes all 0 no value is left
// for U; with one escape elsewhere that value is U.
TEST(MorlaTrees, AllValuesLeaveNoU) {
  std::vector<std::pair<std::string, uint32_t>> leaves;
  for (uint32_t v = 0; v < 65536; ++v) {
    std::string code(16, '0');
    for (int b = 0; b < 16; ++b) code[b] = (v >> (15 - b)) & 1 ? '1' : '0';
    leaves.push_back({code, v});
  }
  const auto big = TreeFromCodes(leaves);
  for (const auto &[escape, ok] : {std::pair{std::array<uint32_t, 3>{0, 0, 0}, false},
                                   std::pair{std::array<uint32_t, 3>{5, 0, 0}, true}}) {
    const auto tree = WordTree(big, escape);
    ASSERT_EQ(tree.NodeArraySize(), kyr::kMorlaMaxTreeSize);
    const auto block = MakeTreeBlock({{{}, {}, tree, {}}});
    UnpackedTrees u(block.bytes, block.size);
    ASSERT_EQ(u.ok, ok);
    if (ok) EXPECT_EQ(u.Trees()->u, 5u);
  }
}

TEST(MorlaTrees, MalformedBlocksFail) {
  const auto good = WordTree(TreeFromCodes({{"0", 1}, {"1", 2}}), {7, 8, 9});  // 3 nodes: 24 bytes
  auto block_of = [](const std::function<void(BitWriter &)> &f) {
    BitWriter w;
    f(w);
    return w.Bytes();
  };
  struct Case {
    const char *name;
    std::vector<uint8_t> block;
    std::array<uint32_t, 4> size;
    bool ok;
  };
  const auto plain = MakeTreeBlock({{good, {}, {}, {}}});
  const Case cases[] = {
      {"fits", plain.bytes, {24, 12, 12, 12}, true},
      {"no room for the spare words", plain.bytes, {20, 12, 12, 12}, false},
      {"size not a multiple of 4", plain.bytes, {26, 12, 12, 12}, false},
      {"size below 12", plain.bytes, {24, 12, 8, 12}, false},
      {"size above 524296", plain.bytes, {24, 12, 12, 524300}, false},
      {"largest size", plain.bytes, {24, 12, 12, 524296}, true},
      {"present tree in 12 bytes", plain.bytes, {12, 12, 12, 12}, false},
      {"byte subtree of 512 nodes",
       block_of([](BitWriter &w) {
         w.Bit(1);  // tree present
         w.Bit(1);  // low-byte tree present
         for (int i = 0; i < 512; ++i) w.Bit(1);
       }),
       {524296, 12, 12, 12}, false},
      {"byte subtree of 511 nodes",
       block_of([](BitWriter &w) {
         w.Bit(1);
         w.Bit(1);
         for (int i = 0; i < 255; ++i) w.Bit(1);
         for (int i = 0; i < 256; ++i) w.Put(0, 9);  // leaves of value 0
         w.Bit(0);
         w.Bit(0);  // no high-byte tree
         for (int i = 0; i < 3; ++i) w.Put(0, 16);  // escapes 0, 0, 0
         w.Bit(0);  // a single leaf, value 0 (an escape): 255 zero bits down the low tree
         for (int i = 0; i < 255; ++i) w.Bit(0);
         w.Bit(0);
       }),
       {16, 12, 12, 12}, true},
  };
  for (const Case &c : cases) {
    UnpackedTrees u(c.block, c.size);
    EXPECT_EQ(u.ok, c.ok) << c.name;
  }
}

// A cut block reads zero bits past its end: the scratch's bytes after it
// never matter.
TEST(MorlaTrees, TruncatedBlocksReadZeros) {
  std::mt19937 rng(3);
  std::vector<uint64_t> counts(4000);
  for (auto &c : counts) c = rng() % 50;
  const auto tree = WordTree(kyrtest::TreeFromCounts(counts), {0, 1, 2});
  const auto block = MakeTreeBlock({{tree, tree, tree, tree}});
  for (size_t cut : {size_t{0}, size_t{1}, block.bytes.size() / 3, block.bytes.size() - 5}) {
    const std::vector<uint8_t> part(block.bytes.begin(), block.bytes.begin() + cut);
    UnpackedTrees ones(part, block.size, 0xFF), zeros(part, block.size, 0x00);
    ASSERT_EQ(ones.ok, zeros.ok) << cut;
    if (ones.ok) EXPECT_EQ(ones.memory, zeros.memory) << cut;
  }
}

// Random trees for all four video trees and a random frame of every
// operation, with the escapes standing for recent values: both readers give
// the values the stream was written with.
TEST(MorlaTrees, RandomFramesDecodeWithBothReaders) {
  std::mt19937 rng(11);
  std::array<std::optional<MorlaWordTree>, 4> trees;
  std::vector<std::vector<uint32_t>> values(4);
  for (int t = 0; t < 4; ++t) {
    std::vector<uint64_t> counts(65536);
    const uint32_t spread = t == 3 ? 300 : 20000;
    for (int i = 0; i < 3000; ++i) counts[(rng() % spread) * (rng() % 3 + 1) % 65536] += 1 + rng() % 9;
    const std::array<uint32_t, 3> escape = {65533, 65534, 65535};
    for (uint32_t e : escape) counts[e] = 400;
    trees[t] = WordTree(kyrtest::TreeFromCounts(counts), escape);
    for (uint32_t v = 0; v < 65533; ++v)
      if (counts[v]) values[t].push_back(v);
  }
  const auto block = MakeTreeBlock(trees);
  UnpackedTrees u(block.bytes, block.size);
  ASSERT_TRUE(u.ok);

  // The recent values of each tree, as the cache should hold them.
  std::array<std::array<uint32_t, 3>, 4> recent{};
  BitWriter w;
  std::vector<std::pair<int, uint32_t>> ops;  // operation, expected result
  auto code = [&](int t) {
    uint32_t v;
    if (rng() % 4 == 0) {
      const int k = rng() % 3;
      v = recent[t][k];
      trees[t]->big.Code(w, trees[t]->escape[k]);
    } else {
      v = values[t][rng() % values[t].size()];
      trees[t]->big.Code(w, v);
    }
    if (v != recent[t][0]) recent[t] = {v, recent[t][0], recent[t][1]};
    return v;
  };
  for (int i = 0; i < 20000; ++i) {
    const int op = rng() % 4;
    uint32_t expect = 0;
    if (op == 0) expect = code(kyr::kMorlaTypeTree);
    if (op == 1) expect = code(kyr::kMorlaFullTree), expect |= code(kyr::kMorlaFullTree) << 16;
    if (op == 2) expect = code(kyr::kMorlaColourTree), expect |= code(kyr::kMorlaPatternTree) << 16;
    if (op == 3) w.Bit(expect = rng() & 1);
    ops.push_back({op, expect});
  }
  const auto frame = w.Bytes();
  for (MorlaReader r : kReaders) {
    kyr::MorlaDecoder d;
    MorlaFrameStart(d, *u.Trees(), frame.data(), frame.size(), r);
    for (size_t i = 0; i < ops.size(); ++i) {
      const uint32_t got = ops[i].first == 0   ? MorlaDecodeType(d)
                           : ops[i].first == 1 ? MorlaDecodeFull(d)
                           : ops[i].first == 2 ? MorlaDecodePattern(d)
                                               : MorlaReadBit(d);
      ASSERT_EQ(got, ops[i].second) << ReaderName(r) << " at " << i;
    }
  }
}

// Trees of random shape, with many subtrees of every size hanging below the
// fast tables' width and codes up to 30 bits: each value decodes with both
// readers, and the bit written after it is the next one read, so codes that
// end in the long-code tables or past them take exactly their bits.
std::vector<std::pair<std::string, uint32_t>> RandomShape(std::mt19937 &rng, unsigned width) {
  std::vector<std::pair<std::string, uint32_t>> leaves;
  std::vector<std::string> open = {""};
  while (!open.empty()) {
    const std::string code = open.back();
    open.pop_back();
    // Leaves are rare above the width, then ever more likely.
    const unsigned depth = static_cast<unsigned>(code.size());
    const uint32_t leaf_odds = depth < width - 1 ? 8 : depth < width + 2 ? 40 : 55;
    if (depth > 0 && (depth == 30 || rng() % 100 < leaf_odds)) {
      leaves.push_back({code, static_cast<uint32_t>(leaves.size() + 1)});
      continue;
    }
    open.push_back(code + "1");
    open.push_back(code + "0");
  }
  return leaves;
}

TEST(MorlaTrees, LongCodesTakeExactlyTheirBits) {
  std::mt19937 rng(19);
  std::array<std::vector<std::pair<std::string, uint32_t>>, 4> leaves;
  std::array<std::optional<MorlaWordTree>, 4> trees;
  for (int t = 0; t < 4; ++t) {
    leaves[t] = RandomShape(rng, kyr::kMorlaFastBits[t]);
    trees[t] = WordTree(TreeFromCodes(leaves[t]), {0xFFF0, 0xFFF1, 0xFFF2});
  }
  const auto block = MakeTreeBlock(trees);
  UnpackedTrees u(block.bytes, block.size);
  ASSERT_TRUE(u.ok);
  BitWriter w;
  auto code = [&](int t) {
    const auto &leaf = leaves[t][rng() % leaves[t].size()];
    w.Codeword(leaf.first.c_str());
    return leaf.second;
  };
  auto bit = [&] {
    const uint32_t b = rng() & 1;
    w.Bit(b);
    return b;
  };
  // Each step: a type, a bit, a full pair, a bit, a colour and a pattern, a bit.
  std::vector<uint32_t> expect;
  for (int i = 0; i < 10000; ++i) {
    expect.push_back(code(kyr::kMorlaTypeTree));
    expect.push_back(bit());
    uint32_t pair = code(kyr::kMorlaFullTree);
    expect.push_back(pair | code(kyr::kMorlaFullTree) << 16);
    expect.push_back(bit());
    pair = code(kyr::kMorlaColourTree);
    expect.push_back(pair | code(kyr::kMorlaPatternTree) << 16);
    expect.push_back(bit());
  }
  const auto frame = w.Bytes();
  for (MorlaReader r : kReaders) {
    kyr::MorlaDecoder d;
    MorlaFrameStart(d, *u.Trees(), frame.data(), frame.size(), r);
    for (size_t i = 0; i < expect.size(); i += 6) {
      const uint32_t got[6] = {MorlaDecodeType(d),    MorlaReadBit(d), MorlaDecodeFull(d),
                               MorlaReadBit(d),       MorlaDecodePattern(d), MorlaReadBit(d)};
      for (int k = 0; k < 6; ++k) ASSERT_EQ(got[k], expect[i + k]) << ReaderName(r) << " at " << i + k;
    }
  }
}

// Past the frame data both readers get zero bits and read nothing more.
TEST(MorlaTrees, ReadersStopAtTheFrameEnd) {
  const auto tree = WordTree(TreeFromCodes({{"0", 5}, {"10", 6}, {"11", 7}}), {1, 2, 3});
  const auto block = TypeOnly(tree);
  UnpackedTrees u(block.bytes, block.size);
  ASSERT_TRUE(u.ok);
  for (size_t size : {0, 1, 3, 5}) {
    std::vector<uint8_t> exact(size, 0xFF);  // exactly sized: any read beyond shows
    std::vector<uint8_t> padded(exact);
    padded.resize(64, 0);
    for (MorlaReader r : kReaders)
      EXPECT_EQ(DecodeTypes(u, exact, 300, r), DecodeTypes(u, padded, 300, r)) << size << ReaderName(r);
  }
}

TEST(MorlaTrees, ProbeIsStable) {
  const MorlaReader r = MorlaTestMMX();
  EXPECT_EQ(MorlaTestMMX(), r);
}

}  // namespace
