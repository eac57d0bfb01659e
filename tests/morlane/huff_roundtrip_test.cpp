// Streams coded by the Huffman encoder, read back by the Morlane side: the
// four 16-bit video trees through MorlaUnpackTrees and both readers, byte
// trees through MorlaReadByteTree.
#include "kyrhuff.h"
#include "morlane/decoder.h"
#include "morlane/trees.h"
#include "support/morla_unpack.h"
#include "support/huff_ptr.h"
#include "util/kyrfile_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using kyr::MorlaReader;
using kyrtest::Bytes;
using kyrtest::HuffPtr;

constexpr MorlaReader kReaders[] = {MorlaReader::kPlain, MorlaReader::kMMX};

// Values of one tree: skewed around a base, often a repeat of one of the
// last three, so that the escapes get used.
class ValueSource {
 public:
  ValueSource(uint32_t seed, uint32_t base, uint32_t step, double p) : rng_(seed), skew_(p), base_(base), step_(step) {}
  uint32_t Next() {
    uint32_t v;
    if (count_ > 3 && rng_() % 10 < 4) v = last_[rng_() % 3];
    else v = (base_ + skew_(rng_) * step_) & 0xFFFF;
    last_[count_++ % 3] = v;
    return v;
  }

 private:
  std::mt19937 rng_;
  std::geometric_distribution<uint32_t> skew_;
  uint32_t base_, step_;
  uint32_t last_[3] = {};
  uint32_t count_ = 0;
};

// One decoder call and what it must answer.
struct Op {
  int kind;  // 0 type, 1 full, 2 pattern, 3 one bit
  uint32_t first = 0, second = 0;
  uint32_t Answer() const { return kind == 0 || kind == 3 ? first : first | second << 16; }
};

class HuffRoundTripTest : public kyrtest::KYRFileTest {
 protected:
  // Runs `write` on a fresh file and answers the file's bytes.
  template <typename Write>
  Bytes Written(Write &&write) {
    const std::string path = Path("out" + std::to_string(files_++));
    KYRFile *f = KYRFileCreate(4096, path.c_str());
    EXPECT_NE(f, nullptr);
    write(f);
    KYRFileClose(f);
    return kyrtest::ReadWholeFile(path);
  }

  // Codes the ops with one 16-bit encoder per video tree (the tree block,
  // then the frame data) and decodes them with both readers. Answers how
  // many of the trees' escapes got a code.
  int RoundTrip(const std::vector<Op> &ops) {
    std::array<HuffPtr, 4> enc;
    for (HuffPtr &h : enc) h.reset(HuffOpen(0));
    // Which tree codes each value of an op, in the decoders' order.
    auto each_value = [&](auto &&use) {
      for (const Op &op : ops) {
        if (op.kind == 0) use(kyr::kMorlaTypeTree, op.first);
        if (op.kind == 1) use(kyr::kMorlaFullTree, op.first), use(kyr::kMorlaFullTree, op.second);
        if (op.kind == 2) use(kyr::kMorlaColourTree, op.first), use(kyr::kMorlaPatternTree, op.second);
      }
    };
    std::array<uint32_t, 4> values{};
    each_value([&](int t, uint32_t v) { HuffAddStat(enc[t].get(), v), ++values[t]; });
    std::array<uint32_t, 4> size{};
    const Bytes block = Written([&](KYRFile *f) {
      for (int t = 0; t < 4; ++t) {
        HuffSetOutput(enc[t].get(), f);
        const int32_t answer = HuffStartEncode(enc[t].get());
        ASSERT_GT(answer, 0);
        size[t] = static_cast<uint32_t>(answer);
      }
    });
    uint64_t bits = 0;
    const Bytes frame = Written([&](KYRFile *f) {
      for (HuffPtr &h : enc) HuffSetOutput(h.get(), f);
      for (const Op &op : ops) {
        if (op.kind == 3) {
          KYRFilePutBits(f, op.first, 1);
          ++bits;
          continue;
        }
        if (op.kind == 0) HuffEncode(enc[kyr::kMorlaTypeTree].get(), op.first);
        if (op.kind == 1) HuffEncode(enc[kyr::kMorlaFullTree].get(), op.first), HuffEncode(enc[kyr::kMorlaFullTree].get(), op.second);
        if (op.kind == 2) HuffEncode(enc[kyr::kMorlaColourTree].get(), op.first), HuffEncode(enc[kyr::kMorlaPatternTree].get(), op.second);
      }
    });
    int escapes = 0;
    for (int t = 0; t < 4; ++t) {
      EXPECT_EQ(enc[t]->coded, 2 * values[t]) << "tree " << t;
      bits += enc[t]->bits_written;
      for (uint32_t e : enc[t]->escapes) escapes += enc[t]->lengths[e] != HUFF_NO_CODE;
    }
    EXPECT_EQ((bits + 7) / 8, frame.size());

    kyrtest::UnpackedTrees u(block, size);
    EXPECT_TRUE(u.ok);
    if (!u.ok) return escapes;
    for (MorlaReader r : kReaders) {
      kyr::MorlaDecoder d;
      MorlaFrameStart(d, *u.Trees(), frame.data(), frame.size(), r);
      for (size_t i = 0; i < ops.size(); ++i) {
        const Op &op = ops[i];
        const uint32_t got = op.kind == 0   ? MorlaDecodeType(d)
                             : op.kind == 1 ? MorlaDecodeFull(d)
                             : op.kind == 2 ? MorlaDecodePattern(d)
                                            : MorlaReadBit(d);
        EXPECT_EQ(got, op.Answer()) << (r == MorlaReader::kMMX ? "64-bit" : "plain") << " reader, op " << i;
        if (got != op.Answer()) break;
      }
    }
    return escapes;
  }

  int files_ = 0;
};

// Random frames of all four operations: short codes (the type tree's few
// values) and codes well past the fast tables' width (the wide trees).
TEST_F(HuffRoundTripTest, RandomSixteenBitStreamsDecodeWithBothReaders) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::array<ValueSource, 4> source = {ValueSource(seed, 0x4000, 3, 0.002), ValueSource(seed + 10, 7, 257, 0.01),
                                         ValueSource(seed + 20, 0xFF00, 1, 0.0005), ValueSource(seed + 30, 1, 1, 0.3)};
    std::mt19937 rng(seed);
    std::vector<Op> ops;
    for (int i = 0; i < 30000; ++i) {
      Op op{static_cast<int>(rng() % 4)};
      if (op.kind == 0) op.first = source[kyr::kMorlaTypeTree].Next();
      if (op.kind == 1) op.first = source[kyr::kMorlaFullTree].Next(), op.second = source[kyr::kMorlaFullTree].Next();
      if (op.kind == 2) op.first = source[kyr::kMorlaColourTree].Next(), op.second = source[kyr::kMorlaPatternTree].Next();
      if (op.kind == 3) op.first = rng() & 1;
      ops.push_back(op);
    }
    SCOPED_TRACE(seed);
    EXPECT_EQ(RoundTrip(ops), 12);
  }
}

// A tree with no values is absent, one with a single value takes no bits.
TEST_F(HuffRoundTripTest, AbsentAndSingleValueTreesDecode) {
  std::vector<Op> ops;
  for (uint32_t i = 0; i < 500; ++i) {
    ops.push_back({0, 0x2222});  // one value, often repeated: escapes used too
    ops.push_back({1, i % 7 * 1000, (i * 13) % 11});
    ops.push_back({3, i & 1});
  }
  EXPECT_EQ(RoundTrip(ops), 1);  // colour and pattern trees absent
}

TEST_F(HuffRoundTripTest, ByteTreesDecodeThroughTheSoundReader) {
  std::mt19937 rng(5);
  for (double p : {0.9, 0.2, 0.02}) {
    std::geometric_distribution<uint32_t> skew(p);
    std::vector<uint32_t> values(5000);
    for (uint32_t &v : values) v = (0x80 + skew(rng)) & 0xFF;
    HuffPtr h(HuffOpen(1));
    for (uint32_t v : values) HuffAddStat(h.get(), v);
    int32_t answer = 0;
    const Bytes bytes = Written([&](KYRFile *f) {
      HuffSetOutput(h.get(), f);
      answer = HuffStartEncode(h.get());
      for (uint32_t v : values) HuffEncode(h.get(), v);
    });
    ASSERT_GE(answer, 20);
    std::vector<uint32_t> area(kyr::kMorlaByteTreeWords);
    kyr::BitReader br(bytes.data(), bytes.size());
    ASSERT_TRUE(MorlaReadOptionalByteTree(br, area.data()));
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(kyr::MorlaWalkByteTree(br, area.data()), values[i]) << i;
    EXPECT_FALSE(br.Overrun());
    EXPECT_EQ(h->coded, values.size());
  }
}

}  // namespace
