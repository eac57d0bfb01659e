// The encoder's list order beside the plain list on the largest trees.
#include "media/huff_lists.h"

#include <gtest/gtest.h>

namespace {

TEST(HuffTreeMatrixTest, RunListsMatchThePlainListOnLargestTrees) {
  std::mt19937 rng(65533);
  const kyrtest::HuffCountShape shapes[] = {{65533, 2, 1.0},       {65533, 6, 1.0},       {65533, 1000, 1.0},
                                            {65533, 1u << 20, 1.0}, {65533, 1u << 30, 1.0}, {65536, 100, 0.9}};
  for (const kyrtest::HuffCountShape &shape : shapes) kyrtest::ExpectPlainListOrder(shape, rng);
}

}  // namespace
