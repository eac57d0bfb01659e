// The analysis passes on 1, 3, 16 and 32 threads give the same bytes; the
// worker pool across many close passes.
#include "encoder/search/workers.h"
#include "frame_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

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

// Passes back to back while the thread count falls and rises: each pass
// runs on exactly Count() distinct threads, and what the bodies write without atomics
// is there when the pass returns.
TEST(EncoderThreads, ClosePassesRunOnCountThreadsAndPublishTheirWrites) {
  kyr::VexoEncWorkers workers;
  std::vector<uint32_t> values(500);
  for (int pass = 0; pass < 300; ++pass) {
    const int count = pass % 3 == 0 ? 8 : pass % 3 == 1 ? 3 : 1;
    workers.SetCount(count);
    std::mutex mutex;
    std::vector<std::thread::id> joined;
    workers.Run([&] {
      std::lock_guard<std::mutex> lock(mutex);
      joined.push_back(std::this_thread::get_id());
    });
    std::sort(joined.begin(), joined.end());
    ASSERT_EQ(std::unique(joined.begin(), joined.end()) - joined.begin(), count) << pass;
    ASSERT_EQ(joined.size(), static_cast<size_t>(count)) << pass;
    workers.ForEach(static_cast<uint32_t>(values.size()),
                    [&](uint32_t i) { values[i] = i * 7 + static_cast<uint32_t>(pass); });
    for (uint32_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(values[i], i * 7 + static_cast<uint32_t>(pass)) << pass;
    if (pass % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let them sleep
  }
  EXPECT_EQ(workers.Started(), 7);
}

}  // namespace
