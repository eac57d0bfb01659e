// The encoder's run lists beside the plain shifting list, on random counts.
#pragma once

#include "media/huff/huff_tree.h"
#include "support/huff_plain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace kyrtest {

struct HuffCountShape {
  uint32_t symbols;
  uint32_t largest_count;  // small values make long runs of equal counts
  double filled;           // share of the symbols that get a count
};

inline void ExpectPlainListOrder(const HuffCountShape &shape, std::mt19937 &rng) {
  const uint32_t symbols = shape.symbols <= 256 ? 256 : 65536;
  std::vector<uint32_t> counts(symbols);
  std::uniform_int_distribution<uint32_t> count(1, shape.largest_count);
  std::bernoulli_distribution filled(shape.filled);
  for (uint32_t v = 0; v < shape.symbols; ++v)
    if (filled(rng)) counts[v] = count(rng);
  if (shape.symbols < 256) std::shuffle(counts.begin(), counts.end(), rng);

  std::vector<uint64_t> work(kyr::HuffTreeWorkBytes(symbols) / 8);
  kyr::HuffTree fast;
  PlainHuffTree plain;
  const bool any = kyr::HuffMakeTree(counts.data(), symbols, work.data(), &fast);
  ASSERT_EQ(any, PlainHuffBuild(counts.data(), symbols, &plain));
  if (!any) return;
  SCOPED_TRACE(testing::Message() << shape.symbols << " symbols, counts up to " << shape.largest_count);
  EXPECT_EQ(fast.root, plain.root);
  ASSERT_EQ(fast.nodes, plain.zero.size());
  EXPECT_TRUE(std::equal(plain.zero.begin(), plain.zero.end(), fast.zero));
  EXPECT_TRUE(std::equal(plain.one.begin(), plain.one.end(), fast.one));
}

}  // namespace kyrtest
