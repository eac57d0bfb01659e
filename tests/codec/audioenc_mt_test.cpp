// Sound encoders on several threads at once give what each gives alone: they
// share no mutable state (the step table and the kernel choice are built
// once, under the language's guard).
#include "codec/audioenc_harness.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace audioenc_test;

TEST(AudioEncThreadsTest, EncodersOnFourThreadsMatchTheirLoneRuns) {
  const Stream streams[] = {{44100, 2, true}, {22050, 1, false}, {11025, 2, false}, {44100, 1, true}};
  std::vector<std::vector<int16_t>> inputs;
  for (const Stream &s : streams) inputs.push_back(Noise(s, s.rate / 4, 12000, s.rate));
  std::vector<Coded> together(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { together[i] = Encode(streams[i], 3, inputs[i]); });
  for (auto &t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(together[i].bytes, Encode(streams[i], 3, inputs[i]).bytes) << i;
}

}  // namespace
