// The Huffman encoder: its answers, codes and tree bits, read back by a small
// reader of the tree format written here from the format alone.
#include "kyrhuff.h"

#include "media/huff_lists.h"
#include "support/huff_ptr.h"
#include "util/kyrfile_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using kyrtest::Bytes;
using kyrtest::HuffPtr;

// Runs the encoder over chosen or random values and checks its answer, its struct fields and the
// bytes it leaves in a file. Most tests go through Code, which counts, builds and encodes in that
// order and notes where the tree ends, so that tree bits and code bits can be judged apart.
// BitSource feeds the file to ReadTree or ReadWordTree, which rebuild the tree and decode the
// values without calling the encoder. Further tests set counts by hand to reach depth limits, take
// memory away, or compare the tree builder with the plain list.
HuffPtr OpenByte() { return HuffPtr(HuffOpen(1)); }
HuffPtr OpenWord() { return HuffPtr(HuffOpen(0)); }

// Bits of a file, least significant first; zero bits past its end.
class BitSource {
 public:
  explicit BitSource(Bytes bytes) : bytes_(std::move(bytes)) {}
  uint32_t Bit() {
    // The position advances past the end too, so a reader that takes too many bits shows up in
    // pos() and not as a bad access.
    const uint64_t at = pos_++;
    return at / 8 < bytes_.size() ? bytes_[at / 8] >> (at % 8) & 1 : 0;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    // The first bit read becomes bit 0, the same order in which Field writes its strings.
    for (int i = 0; i < n; ++i) v |= Bit() << i;
    return v;
  }
  uint64_t pos() const { return pos_; }
  uint64_t size_bits() const { return bytes_.size() * 8; }

 private:
  Bytes bytes_;
  uint64_t pos_ = 0;
};

// One tree as read: nodes with children, or leaves with values.
struct ReadTree {
  struct Node {
    bool leaf;
    uint32_t value;
    int child[2];
  };
  std::vector<Node> nodes;
  bool present = false;

  template <typename LeafValue>
  int ReadNode(BitSource &in, LeafValue &&leaf_value) {
    // Nodes are named by index and not by reference, because the recursive calls grow the vector
    // and may move its storage. The root is always index 0, which is where Decode starts.
    const int at = static_cast<int>(nodes.size());
    nodes.push_back({});
    if (in.Bit() == 0) {
      nodes[at].leaf = true;
      nodes[at].value = leaf_value();
      return at;
    }
    nodes[at].leaf = false;
    // Both children are read in stream order, the zero branch first, and each index is held in a
    // local until the vector has stopped growing for that subtree.
    const int zero = ReadNode(in, leaf_value);
    nodes[at].child[0] = zero;
    const int one = ReadNode(in, leaf_value);
    nodes[at].child[1] = one;
    return at;
  }
  uint32_t Decode(BitSource &in) const {
    // When the root is itself a leaf the loop never runs, so a tree of one symbol decodes without
    // using any bits.
    int at = 0;
    while (!nodes[at].leaf) at = nodes[at].child[in.Bit()];
    return nodes[at].value;
  }
};

// The present bit, the root, the final 0 bit; false when the final bit is wrong.
template <typename LeafValue>
bool ReadTreeBits(BitSource &in, ReadTree *tree, LeafValue &&leaf_value) {
  tree->present = in.Bit() != 0;
  // An absent tree is a single 0 bit: no root and no final bit follow it.
  if (!tree->present) return true;
  tree->ReadNode(in, leaf_value);
  return in.Bit() == 0;
}

bool ReadByteTree(BitSource &in, ReadTree *tree) {
  return ReadTreeBits(in, tree, [&] { return in.Bits(8); });
}

// A 16-bit tree and its three escapes, decoding with the recent-value rule.
struct ReadWordTree {
  ReadTree low, high, tree;
  uint32_t escapes[3] = {};
  uint32_t recent[3] = {};

  bool Read(BitSource &in) {
    tree.present = in.Bit() != 0;
    if (!tree.present) return true;
    // The two byte trees come before the escapes and the main tree because the leaves of the main
    // tree are coded with them: each leaf value is a low-byte code followed by a high-byte code.
    if (!ReadByteTree(in, &low) || !ReadByteTree(in, &high)) return false;
    for (uint32_t &e : escapes) e = in.Bits(16);
    tree.ReadNode(in, [&] {
      // The low byte is decoded in its own statement because the operands of + have no fixed
      // order, and both calls take bits from the same source.
      const uint32_t lo = low.Decode(in);
      return lo + 256 * high.Decode(in);
    });
    return in.Bit() == 0;
  }
  uint32_t Decode(BitSource &in) {
    uint32_t v = tree.Decode(in);
    // An escape stands for the recent value of the same index. The break keeps the value put in
    // its place from being compared with the later escapes.
    for (int i = 0; i < 3; ++i)
      if (v == escapes[i]) {
        v = recent[i];
        break;
      }
    // A value equal to recent 0 changes nothing, while one equal to recent 1 or 2 still shifts the
    // list, so a value can stand in it twice. The encoder has to follow the same rule, or the two
    // sides would resolve an escape differently.
    if (v != recent[0]) {
      recent[2] = recent[1];
      recent[1] = recent[0];
      recent[0] = v;
    }
    return v;
  }
};

class HuffTest : public kyrtest::KYRFileTest {
 protected:
  // Counts the values, builds the tree and codes them into a fresh file;
  // answers HuffStartEncode's answer and the file's bytes.
  int32_t Code(Huff *h, const std::vector<uint32_t> &values, Bytes *bytes) {
    // Every call gets a new file name, so one test can code several times and each result holds
    // only its own bits.
    const std::string path = Path("huff" + std::to_string(files_++));
    KYRFile *f = KYRFileCreate(4096, path.c_str());
    EXPECT_NE(f, nullptr);
    HuffSetOutput(h, f);
    HuffInitStats(h);
    for (uint32_t v : values) HuffAddStat(h, v);
    const int32_t answer = HuffStartEncode(h);
    // Taken after the build and before the first code, this is the length of the tree in bits, and
    // the codes start right behind it.
    tree_bits_ = KYRFileGetPos(f) * 8 + KYRFileBitPos(f);
    for (uint32_t v : values) HuffEncode(h, v);
    // The encoder outlives the file, so it lets go of the pointer before the close. The bytes are
    // read back only after the close.
    HuffSetOutput(h, nullptr);
    KYRFileClose(f);
    *bytes = kyrtest::ReadWholeFile(path);
    return answer;
  }

  uint64_t tree_bits_ = 0;
  int files_ = 0;
};

std::vector<uint32_t> Repeat(std::initializer_list<std::pair<uint32_t, int>> runs) {
  std::vector<uint32_t> values;
  for (auto [v, n] : runs) values.insert(values.end(), n, v);
  return values;
}

// The bits of a file as a string, first bit first.
std::string BitString(const Bytes &bytes, uint64_t bits) {
  BitSource in(bytes);
  std::string s;
  for (uint64_t i = 0; i < bits; ++i) s += in.Bit() ? '1' : '0';
  return s;
}
// Gives the n low bits of v, least significant first: Field(10, 8) is "01010000".
std::string Field(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (v >> i & 1) ? '1' : '0';
  return s;
}

TEST_F(HuffTest, CountsFiveThreeOneOneGiveTheDocumentedCodes) {
  HuffPtr h = OpenByte();
  ASSERT_TRUE(h);
  const uint32_t a = 10, b = 20, c = 30, d = 40;
  // The symbols are not given in the order of their counts, so the codes must come from the counts
  // and not from the order of arrival.
  const std::vector<uint32_t> values = Repeat({{d, 1}, {a, 5}, {c, 1}, {b, 3}});
  Bytes bytes;
  ASSERT_EQ(Code(h.get(), values, &bytes), 40);
  // Read from the root: a = 0, b = 10, c = 110, d = 111 (stored first branch in bit 0).
  const std::array<std::pair<uint32_t, uint32_t>, 4> want = {{{0b0, 1}, {0b01, 2}, {0b011, 3}, {0b111, 3}}};
  const std::array<uint32_t, 4> symbols = {a, b, c, d};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(h->codes[symbols[i]], want[i].first) << i;
    EXPECT_EQ(h->lengths[symbols[i]], want[i].second) << i;
  }
  EXPECT_EQ(h->lengths[0], HUFF_NO_CODE);
  // The present bit, then each node before its children: 1 for an inner node, 0 and eight value
  // bits for a leaf, and the final 0. That is 9 single bits and 32 value bits, 41 in all.
  const std::string tree = "1" "1" "0" + Field(a, 8) + "1" "0" + Field(b, 8) + "1" "0" + Field(c, 8) + "0" +
                           Field(d, 8) + "0";
  const std::string codes = "111" + std::string(5, '0') + "110" + "101010";
  EXPECT_EQ(BitString(bytes, tree_bits_ + codes.size()), tree + codes);
  EXPECT_EQ(tree_bits_, tree.size());
  EXPECT_EQ(h->coded, values.size());
  EXPECT_EQ(h->bits_written, codes.size());
}

TEST_F(HuffTest, NoSymbolIsOneZeroBit) {
  for (bool word : {false, true}) {
    HuffPtr h = word ? OpenWord() : OpenByte();
    Bytes bytes;
    // With no nodes the answer is the bare 12, for both kinds of encoder.
    EXPECT_EQ(Code(h.get(), {}, &bytes), 12);
    EXPECT_EQ(tree_bits_, 1u);
    EXPECT_EQ(bytes, Bytes{0});
  }
}

TEST_F(HuffTest, OneSymbolIsALeafAndCostsNoBits) {
  HuffPtr h = OpenByte();
  Bytes bytes;
  // 0x15A is counted as 0x5A. A lone leaf answers 20, not the 16 that 4 per node plus 12 would
  // give. Two symbols already make 3 nodes and 24, so other tests use "greater than 20" to mean a
  // tree with real branches.
  EXPECT_EQ(Code(h.get(), Repeat({{0x15A, 9}}), &bytes), 20);
  EXPECT_EQ(BitString(bytes, tree_bits_), "1" "0" + Field(0x5A, 8) + "0");
  EXPECT_EQ(bytes.size(), 2u);  // 11 tree bits, no code bits
  EXPECT_EQ(h->lengths[0x5A], 0);
  EXPECT_EQ(h->coded, 9u);
  EXPECT_EQ(h->bits_written, 0u);

  HuffPtr w = OpenWord();
  const uint32_t v = 0x1234;
  EXPECT_EQ(Code(w.get(), {v}, &bytes), 20);
  const std::string byte_trees = "10" + Field(0x34, 8) + "0" + "10" + Field(0x12, 8) + "0";
  // Each byte tree is a single leaf, so the value of the main leaf takes no bits: after the
  // escapes 0, 1 and 2 only its leaf bit and the final 0 remain.
  EXPECT_EQ(BitString(bytes, tree_bits_), "1" + byte_trees + Field(0, 16) + Field(1, 16) + Field(2, 16) + "0" "0");
  // A word encoder adds 2 to coded for each value, a byte encoder 1.
  EXPECT_EQ(w->coded, 2u);
}

// The last three values after each count, most recent first; the coding pass
// follows the same rule.
TEST_F(HuffTest, RecentValuesFollowOneRule) {
  struct Case {
    std::vector<uint32_t> values;
    std::array<uint32_t, 3> recent;
  };
  const Case cases[] = {
      {{5}, {5, 0, 0}},
      {{5, 5}, {5, 0, 0}},
      {{5, 6}, {6, 5, 0}},
      {{5, 6, 5}, {5, 6, 5}},  // equal to recent 1: (v, r0, v)
      {{5, 6, 7, 6}, {6, 7, 6}},
      {{5, 6, 7, 8}, {8, 7, 6}},
      {{5, 6, 7, 5}, {5, 7, 6}},
      {{0x10005}, {5, 0, 0}},
  };
  for (const Case &c : cases) {
    HuffPtr h = OpenWord();
    for (uint32_t v : c.values) HuffAddStat(h.get(), v);
    EXPECT_EQ(std::to_array(h->recent), c.recent);
    HuffStartEncode(h.get());
    // The build puts the recent values back to zero, so the coding pass starts from the same state
    // as the counting pass and ends with the same three values. No output is set here; only the
    // fields are checked.
    EXPECT_EQ(std::to_array(h->recent), (std::array<uint32_t, 3>{0, 0, 0}));
    for (uint32_t v : c.values) HuffEncode(h.get(), v);
    EXPECT_EQ(std::to_array(h->recent), c.recent);
  }
  HuffPtr h = OpenWord();
  HuffAddStat(h.get(), 9);
  HuffInitLasts(h.get());
  EXPECT_EQ(h->recent[0], 0u);
}

// Value 7 stays recent 0 for `repeats` more values: the escape gets a code
// only above 31 uses. The other values keep 7 from being the only symbol.
TEST_F(HuffTest, EscapeIsUsedAfterThirtyTwoRepeats) {
  for (int repeats : {31, 32}) {
    HuffPtr h = OpenWord();
    // The first 7 differs from the initial recent 0 and is no repeat, hence the 1 added. The
    // remaining 31 or 32 are the possible uses of escape 0.
    std::vector<uint32_t> values = Repeat({{7, 1 + repeats}});
    for (uint32_t v = 100; v < 140; ++v) values.push_back(v);
    Bytes bytes;
    ASSERT_GT(Code(h.get(), values, &bytes), 20);
    EXPECT_EQ(h->escapes[0], 0u);  // the smallest values without counts
    EXPECT_EQ(h->escapes[1], 1u);
    EXPECT_EQ(h->escapes[2], 2u);
    // At 31 uses the escape has no code and each 7 is written with its own code; at 32 it has one.
    // The stream must decode to the same values either way.
    EXPECT_EQ(h->lengths[0] != HUFF_NO_CODE, repeats == 32) << repeats;
    EXPECT_EQ(h->lengths[1], HUFF_NO_CODE);
    BitSource in(bytes);
    ReadWordTree tree;
    ASSERT_TRUE(tree.Read(in));
    for (uint32_t v : values) ASSERT_EQ(tree.Decode(in), v);
  }
}

TEST_F(HuffTest, RandomStreamsDecodeAndCountTheirBits) {
  std::mt19937 rng(19);
  for (bool word : {false, true}) {
    for (int round = 0; round < 4; ++round) {
      HuffPtr h = word ? OpenWord() : OpenByte();
      std::vector<uint32_t> values;
      std::geometric_distribution<uint32_t> skew(0.02 + 0.05 * round);
      std::uniform_int_distribution<int> pick(0, 9);
      while (values.size() < 20000) {
        // The factor 97 spreads word values over both bytes. The term with round lies wholly above
        // the bits the encoder keeps, so it must vanish from the decoded values.
        const uint32_t v = skew(rng) * (word ? 97 : 1) + (word ? 0x10000u * round : 0x100u * round);
        values.push_back(v);
        // Repeats of recent values, so that the escapes carry weight.
        if (values.size() > 3 && pick(rng) < 4) values.push_back(values[values.size() - 1 - pick(rng) % 3]);
      }
      Bytes bytes;
      const int32_t answer = Code(h.get(), values, &bytes);
      ASSERT_GT(answer, 20);
      BitSource in(bytes);
      uint32_t nodes = 0;
      if (word) {
        ReadWordTree tree;
        ASSERT_TRUE(tree.Read(in));
        nodes = static_cast<uint32_t>(tree.tree.nodes.size());
        for (uint32_t v : values) ASSERT_EQ(tree.Decode(in), v & 0xFFFF);
        // The repeats added above are frequent enough that escape 0 has earned a code, so the
        // decoding loop has really gone through the recent-value rule.
        EXPECT_LT(h->lengths[h->escapes[0]], HUFF_NO_CODE);
      } else {
        ReadTree tree;
        ASSERT_TRUE(ReadByteTree(in, &tree));
        nodes = static_cast<uint32_t>(tree.nodes.size());
        for (uint32_t v : values) ASSERT_EQ(tree.Decode(in), v & 0xFF);
      }
      // The reader must stop exactly where the encoder did: a longer or shorter stream fails here
      // even if every value decoded correctly.
      EXPECT_EQ(in.pos(), tree_bits_ + h->bits_written);
      EXPECT_EQ(static_cast<uint32_t>(answer), 4 * nodes + 12);  // the reader's node-area size
      EXPECT_EQ(h->coded, values.size() * (word ? 2 : 1));
      // The file is the bit count rounded up to whole bytes, with nothing after it.
      EXPECT_EQ((in.pos() + 7) / 8, bytes.size());
    }
  }
}

TEST_F(HuffTest, SecondTreeAnswersItsOwnSize) {
  HuffPtr h = OpenWord();
  const std::vector<uint32_t> values = Repeat({{1, 3}, {2, 5}, {3, 1}, {4, 2}, {5, 9}});
  Bytes bytes;
  const int32_t first = Code(h.get(), values, &bytes);
  EXPECT_GT(h->bits_written, 0u);
  EXPECT_EQ(Code(h.get(), values, &bytes), first);
  // The 20 values give 40 and not 80, so the counters start again for the second tree.
  EXPECT_EQ(h->coded, 2 * values.size());
}

TEST_F(HuffTest, ByteEncodersTakeValuesModulo256) {
  HuffPtr h = OpenByte();
  Bytes bytes;
  // These reduce to 0x41 twice, 0x42 twice and 0x43, three symbols in all.
  const std::vector<uint32_t> values = {0x141, 0xFFFF41, 0x42, 0x10042, 0x43};
  ASSERT_GT(Code(h.get(), values, &bytes), 20);
  BitSource in(bytes);
  ReadTree tree;
  ASSERT_TRUE(ReadByteTree(in, &tree));
  for (uint32_t v : values) EXPECT_EQ(tree.Decode(in), v & 0xFF);
}

TEST_F(HuffTest, ValueWithoutCodeWritesNothing) {
  for (bool word : {false, true}) {
    HuffPtr h = word ? OpenWord() : OpenByte();
    Bytes bytes;
    ASSERT_GT(Code(h.get(), {10, 11, 12, 10}, &bytes), 20);
    const uint32_t coded = h->coded, bits = h->bits_written;
    const std::array<uint32_t, 3> recent = std::to_array(h->recent);
    // 13 has no count and so no code. The call must leave the recent values alone as well as the
    // counters, or later escapes would resolve to a value that is not in the stream.
    HuffEncode(h.get(), 13);
    EXPECT_EQ(h->coded, coded);
    EXPECT_EQ(h->bits_written, bits);
    EXPECT_EQ(std::to_array(h->recent), recent);
  }
}

// Counts 1, 1, 2, 3, 5, ...: a chain 31 deep.
std::vector<uint32_t> FibonacciCounts(int symbols) {
  // The sum of all smaller counts never exceeds the next but one, so each merge adds a single leaf
  // to the chain and n symbols give a longest code of n - 1 bits.
  std::vector<uint32_t> counts = {1, 1};
  while (static_cast<int>(counts.size()) < symbols) counts.push_back(counts.end()[-1] + counts.end()[-2]);
  return counts;
}

// The counts of symbols first, first + 1, ... as HuffAddStat leaves them.
void SetCounts(Huff *h, const std::vector<uint32_t> &counts, uint32_t first) {
  HuffInitStats(h);
  // Until the build, codes holds the counts. Writing them here replaces some 5.7 million
  // HuffAddStat calls for 32 symbols, and keeps a word encoder from taking the repeats as escape
  // uses.
  for (size_t s = 0; s < counts.size(); ++s) h->codes[first + s] = counts[s];
  // Set by hand because no HuffAddStat call has run.
  h->has_counts = 1;
}

TEST_F(HuffTest, TooDeepTreeFailsAndTheNextOneBuilds) {
  for (bool word : {false, true}) {
    HuffPtr h = word ? OpenWord() : OpenByte();
    const std::vector<uint32_t> counts = FibonacciCounts(32);
    const std::string path = Path("deep");
    KYRFile *f = KYRFileCreate(4096, path.c_str());
    HuffSetOutput(h.get(), f);
    SetCounts(h.get(), counts, 10);
    EXPECT_EQ(HuffStartEncode(h.get()), -1);
    EXPECT_EQ(h->too_deep, 1);
    // Measured after the failed build, so the check below covers only what HuffEncode would add.
    const uint64_t written = KYRFileGetPos(f) * 8 + KYRFileBitPos(f);
    for (size_t s = 0; s < counts.size(); ++s) HuffEncode(h.get(), s + 10);
    EXPECT_EQ(KYRFileGetPos(f) * 8 + KYRFileBitPos(f), written) << "no codes after -1";
    KYRFileClose(f);

    HuffInitStats(h.get());
    EXPECT_EQ(h->too_deep, 1);  // kept until the next build
    Bytes bytes;
    EXPECT_EQ(Code(h.get(), Repeat({{1, 4}, {2, 2}, {3, 1}, {4, 1}}), &bytes), 40);
    EXPECT_EQ(h->too_deep, 0);
  }
}

TEST_F(HuffTest, ThirtyBitCodesAreAllowed) {
  HuffPtr h = OpenByte();
  SetCounts(h.get(), FibonacciCounts(31), 0);
  EXPECT_GT(HuffStartEncode(h.get()), 20);
  // Only the 31 counted symbols are scanned, since uncounted ones would bring HUFF_NO_CODE into
  // the maximum. The chain of 31 is 30 deep, one less than the tree that fails above.
  EXPECT_EQ(*std::max_element(h->lengths, h->lengths + 31), HUFF_MAX_CODE_BITS);
}

TEST_F(HuffTest, EscapesNeedThreeUnusedValues) {
  for (uint32_t distinct : {65533u, 65534u, 65536u}) {
    HuffPtr h = OpenWord();
    std::vector<uint32_t> values(distinct);
    for (uint32_t v = 0; v < distinct; ++v) values[v] = (v + 1) % 65536;  // 0 first would be an escape use
    Bytes bytes;
    const int32_t answer = Code(h.get(), values, &bytes);
    if (distinct == 65533) {
      // 65533 leaves make 131065 nodes, and 4 * 131065 + 12 equals this expression. The values
      // used are 1 to 65533, which leaves exactly 0, 65534 and 65535 for the escapes.
      EXPECT_EQ(answer, static_cast<int32_t>(16 + 8 * (distinct - 1)));
      EXPECT_EQ(std::to_array(h->escapes), (std::array<uint32_t, 3>{0, 65534, 65535}));
    } else {
      EXPECT_EQ(answer, -1) << distinct;
      EXPECT_TRUE(bytes.empty()) << distinct;
    }
  }
}

// Makes allocation fail for as long as an object of this type lives. The destructor removes the
// failing allocator even when the scope is left early, so later tests are not affected.
struct NoMemory {
  static void *Fail(uint32_t) { return KYR_ALLOC_FAIL; }
  NoMemory() { KYRSetMemory(&Fail, nullptr); }
  ~NoMemory() { KYRSetMemory(nullptr, nullptr); }
};

TEST_F(HuffTest, NoMemoryFailsBeforeWriting) {
  for (bool word : {false, true}) {
    HuffPtr h = word ? OpenWord() : OpenByte();
    const std::string path = Path("nomem");
    KYRFile *f = KYRFileCreate(4096, path.c_str());
    HuffSetOutput(h.get(), f);
    HuffAddStat(h.get(), 1);
    HuffAddStat(h.get(), 2);
    {
      // The encoder and its counts exist before memory is taken away, so the failure falls in the
      // build itself.
      NoMemory none;
      EXPECT_EQ(HuffStartEncode(h.get()), -1);
      EXPECT_EQ(HuffOpen(word ? 0 : 1), nullptr);
    }
    EXPECT_EQ(KYRFileGetPos(f) * 8 + KYRFileBitPos(f), 0u);
    KYRFileClose(f);
  }
}

TEST(HuffNullTest, NullEncoderIsHarmless) {
  HuffSetOutput(nullptr, nullptr);
  HuffInitStats(nullptr);
  HuffInitLasts(nullptr);
  HuffAddStat(nullptr, 1);
  HuffEncode(nullptr, 1);
  EXPECT_EQ(HuffStartEncode(nullptr), -1);
  HuffClose(nullptr);
}

// The run lists give the plain shifting list's trees (65533 symbols of
// varied counts in the matrix test: the plain list takes seconds there).
TEST(HuffTreeTest, RunListsMatchThePlainList) {
  std::mt19937 rng(7);
  // A largest count of 1 makes all counts equal, one long run in which only the order among ties
  // decides the tree. The high limits give mostly distinct counts instead.
  const kyrtest::HuffCountShape shapes[] = {
      {1, 5, 1.0},     {2, 1, 1.0},      {3, 2, 1.0},     {5, 3, 1.0},      {256, 1, 1.0},
      {256, 3, 0.5},   {256, 1000, 0.9}, {256, 1u << 31, 1.0}, {4000, 4, 0.7}, {4000, 60, 0.3},
      {4000, 1u << 30, 1.0}, {65536, 2, 0.05}, {65536, 1u << 20, 0.1}, {65533, 1, 1.0}};
  for (const kyrtest::HuffCountShape &shape : shapes) kyrtest::ExpectPlainListOrder(shape, rng);
}

}  // namespace
