// Picture processing steps on one 640 x 480 32-bit frame, beside a plain
// copy of the same pixels.
#include "media/processing/processing.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;

// The out vector must be declared before to, whose initialiser takes its address. Copying a Frames
// would leave view and to pointing at the original's pixels.
struct Frames {
  std::vector<uint32_t> in = std::vector<uint32_t>(kWidth * kHeight), out = std::vector<uint32_t>(kWidth * kHeight);
  kyr::FrameView view;
  kyr::Frame32 to{out.data(), kWidth, kHeight};
  Frames() {
    std::mt19937 rng(2);
    // Red and green are ramps that end at 254, since 639 * 255 / 640 rounds down, and blue is
    // noise from 100 to 123. The fixed seed gives each benchmark the same picture.
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x)
        in[y * kWidth + x] = 0xFF000000u | (x * 255 / kWidth) << 16 | (y * 255 / kHeight) << 8 | (rng() % 24 + 100);
    view.rows = reinterpret_cast<const uint8_t *>(in.data());
    view.pitch = 4 * kWidth, view.depth = 32, view.width = kWidth, view.height = kHeight;
  }
};

void BM_PlainCopy(benchmark::State &state) {
  Frames f;
  for (auto _ : state) {
    // Copies through the same view and target that the processing steps receive, so it can serve
    // as their baseline.
    for (uint32_t y = 0; y < kHeight; ++y) std::memcpy(f.to.Row(y), f.view.Row(y), 4 * kWidth);
    benchmark::DoNotOptimize(f.out.data());
  }
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);

void BM_Deinterlace(benchmark::State &state) {
  Frames f;
  for (auto _ : state) {
    kyr::Deinterlace(f.view, static_cast<uint32_t>(state.range(0)), f.to);
    benchmark::DoNotOptimize(f.out.data());
  }
}
BENCHMARK(BM_Deinterlace)->Arg(1)->Arg(9)->Unit(benchmark::kMicrosecond);

void BM_ChannelTable(benchmark::State &state) {
  Frames f;
  uint8_t table[256];
  // Built outside the loop, so that only applying the table is timed. BM_GammaTable times the
  // building.
  kyr::MakeGammaTable(0.8f, table);
  for (auto _ : state) {
    kyr::ApplyChannelTable(f.view, table, f.to);
    benchmark::DoNotOptimize(f.out.data());
  }
}
BENCHMARK(BM_ChannelTable)->Unit(benchmark::kMicrosecond);

void BM_GammaTable(benchmark::State &state) {
  uint8_t table[256];
  for (auto _ : state) {
    kyr::MakeGammaTable(0.8f, table);
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BM_GammaTable)->Unit(benchmark::kMicrosecond);

void BM_BlackClamp(benchmark::State &state) {
  Frames f;
  for (auto _ : state) {
    kyr::BlackClamp(f.view, 16, f.to);
    benchmark::DoNotOptimize(f.out.data());
  }
}
BENCHMARK(BM_BlackClamp)->Unit(benchmark::kMicrosecond);

void BM_Denoise(benchmark::State &state) {
  Frames f;
  for (auto _ : state) {
    // Source and target are separate buffers, so each pass starts from the same noisy picture.
    // Working in place would feed later passes an already filtered one.
    kyr::Denoise(f.view, f.to);
    benchmark::DoNotOptimize(f.out.data());
  }
}
BENCHMARK(BM_Denoise)->Unit(benchmark::kMicrosecond);

void BM_Halftone(benchmark::State &state) {
  Frames f;
  // A buffer of its own with 3 bytes a pixel, 921,600 in all, as the 32-bit target in Frames is
  // not used here. Halftone gets only a pointer, so the size has to be right at this line.
  std::vector<uint8_t> out(3 * kWidth * kHeight);
  for (auto _ : state) {
    kyr::Halftone(f.view, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Halftone)->Unit(benchmark::kMicrosecond);

}  // namespace
