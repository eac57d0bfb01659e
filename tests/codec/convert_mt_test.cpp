// Conversions on several threads at once: the tables are built once, the
// votes sit under their lock, everything else is per call. (The height
// doubling's row scratch stays single-threaded, as documented.)
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "codec/convert/entries.h"
#include "codec/cpu.h"
#include "convert_model.h"

namespace {

std::vector<uint8_t> Convert(const kyr::convert::VexoPlanes &planes, int code, uint32_t mode) {
  std::vector<uint8_t> out(4 * 64 * 40, 0);
  kyr::convert::Init(code);
  kyr::convert::ConvertRect(code, out.data() + 4, 4 * 64, 40, planes, {1, 0, 1, 1, 29, 19},
                            uint32_t(code) | kyr::kFlagNoMMX | (mode << 28));
  return out;
}

TEST(ConvertThreads, ConcurrentConversionsGiveTheSingleThreadedBytes) {
  const convmodel::Frame frame(32, 32, 11);
  kyr::convert::VexoPlanes planes;
  kyr::convert::PackedPlanes(frame.luma(), 32, 32, nullptr, &planes);
  const int codes[] = {3, 1, 13, 4};
  const uint32_t modes[] = {0, 2, 3, 6};
  std::vector<std::vector<uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) results[t] = Convert(planes, codes[t], modes[t]);
    });
  for (auto &th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(results[t], Convert(planes, codes[t], modes[t])) << "code " << codes[t];
}

}  // namespace
