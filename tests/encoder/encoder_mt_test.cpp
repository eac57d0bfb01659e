// The analysis passes on 1, 3, 16 and 32 threads give the same bytes.
#include "frame_harness.h"

#include <gtest/gtest.h>

namespace {

TEST(EncoderThreads, SameBytesForEveryWorkerCount) {
  std::vector<std::vector<std::vector<uint8_t>>> first;
  for (int threads : {1, 3, 16, 32}) {
    SCOPED_TRACE(threads);
    enctest::FrameCoder coder(96, 72, false, true, threads);
    std::vector<std::vector<std::vector<uint8_t>>> frames;
    for (int t = 0; t < 3; ++t) {
      coder.Fill(t == 2 ? enctest::kNoise : enctest::kSprites, t);
      uint32_t sizes[4], errors[4];
      frames.push_back(coder.Code(t == 0, 2500, sizes, errors));
      coder.ExpectDecodes(frames.back());
    }
    if (first.empty())
      first = frames;
    else
      EXPECT_TRUE(frames == first);
  }
}

}  // namespace
