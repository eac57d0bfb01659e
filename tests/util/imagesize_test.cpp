/*
 * Checks kyr::CheckedImageBytes against a table whose rows give width, height, bits per pixel and
 * row alignment, with either the expected byte count or nullopt where the size must be refused.
 */
#include "util/imagesize.h"

#include <gtest/gtest.h>

namespace {

struct SizeCase {
  uint64_t width, height, bits, align;
  std::optional<uint64_t> bytes;
};

TEST(ImageSize, AcceptsUpToTheLimitsAndRefusesPastThem) {
  const SizeCase cases[] = {
      {1, 1, 8, 1, 1},
      {3, 5, 24, 4, 12 * 5},          // 9-byte rows padded to 12
      {33, 17, 1, 4, 8 * 17},         // 5 bytes of bits padded to 8
      {16384, 16384, 8, 1, 16384ull * 16384},  // exactly 2^28 pixels
      {16384, 16385, 8, 1, std::nullopt},
      {16385, 1, 8, 1, std::nullopt},
      {0, 10, 8, 1, std::nullopt},
      {10, 0, 8, 1, std::nullopt},
      {10, 10, 0, 1, std::nullopt},
      {10, 10, 129, 1, std::nullopt},
      {1ull << 40, 1ull << 40, 8, 1, std::nullopt},  // the product would wrap 64 bits
  };
  for (const SizeCase &c : cases) {
    // Compares optionals, so a refusal where a size is expected fails just like a wrong size.
    EXPECT_EQ(kyr::CheckedImageBytes(c.width, c.height, c.bits, c.align), c.bytes)
        << c.width << "x" << c.height << "x" << c.bits;
  }
}

}  // namespace
