// End to end: a 300-frame 640x480 synthetic clip with one stereo 44.1 kHz
// track at 1 MB/s, on all processors. Reports frames per second and bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "include/vexomake.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480, kFrames = 300;
constexpr uint32_t kBytesPerFrame = 1000000 / 30;

std::vector<uint8_t> Frame(uint32_t n) {
  std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t *p = &px[(size_t(y) * kWidth + x) * 4];
      const bool square = ((x + 4 * n) / 40 + (y + 2 * n) / 40) % 3 == 0;
      p[0] = uint8_t(x / 3 + n);
      p[1] = uint8_t(square ? 200 : y / 2);
      p[2] = uint8_t((x + y) / 5);
      p[3] = 255;
    }
  return px;
}

int32_t Tone(void *, uintptr_t user, void *buffer, uint32_t bytes) {
  auto *phase = reinterpret_cast<uint32_t *>(user);
  auto *out = static_cast<int16_t *>(buffer);
  for (uint32_t i = 0; i < bytes / 2; ++i) out[i] = int16_t((((*phase)++ / 2) % 100) * 300 - 15000);
  return int32_t(bytes & ~1u);
}

void BM_EncodeClip(benchmark::State &state) {
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t n = 0; n < kFrames; ++n) frames.push_back(Frame(n));
  VexoMakeSetMaxCPUs(int32_t(sysconf(_SC_NPROCESSORS_ONLN) > 32 ? 32 : sysconf(_SC_NPROCESSORS_ONLN)));
  const std::string path = std::string(P_tmpdir) + "/bench_vexomake_" + std::to_string(getpid()) + ".vxo";
  uint64_t bytes = 0;
  for (auto _ : state) {
    uint32_t phase = 0;
    VexoMakeTrack track{1, 44100, 16, 2, 50, reinterpret_cast<uintptr_t>(&phase), Tone};
    VexoMakeHandle *h = VexoMake(path.c_str(), int32_t(kWidth * 4), kWidth, kHeight, kFrames, 30, 0, 30, 1, 1,
                                 &track, 64, nullptr);
    if (!h) {
      state.SkipWithError("VexoMake failed");
      return;
    }
    for (uint32_t n = 0; n < kFrames; ++n)
      VexoMakePutVideo(h, kBytesPerFrame, kBytesPerFrame * 4, n == 0, frames[n].data());
    bytes = VexoMakeClose(h, 0);
  }
  std::remove(path.c_str());
  state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_EncodeClip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
