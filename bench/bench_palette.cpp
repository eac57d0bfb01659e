// Palette building on one core from a 640 x 480 synthetic frame of about
// 100,000 distinct colour cells: the histogram beside a plain loop that
// reads the frame and counts cells, and the build to 256 colours with
// matching beside the plain transcription the tests hold it to.
#include "media/palette/palette.h"
#include "media/palette_oracle.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;

// Smooth red and green ramps with noisy blue: 0xAARRGGBB pixels.
const std::vector<uint32_t> &Frame() {
  static const std::vector<uint32_t> frame = [] {
    std::vector<uint32_t> f(kWidth * kHeight);
    std::mt19937 rng(1);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const uint32_t r = x * 255 / (kWidth - 1), g = y * 255 / (kHeight - 1);
        const uint32_t b = std::min<uint32_t>(255, (x + y) / 5 + rng() % 96);
        f[y * kWidth + x] = 0xFF000000u | r << 16 | g << 8 | b;
      }
    return f;
  }();
  return frame;
}

const std::vector<uint32_t> &Histogram() {
  static const std::vector<uint32_t> h = [] {
    kyr::ColourHistogram h;
    const uint8_t *rows = reinterpret_cast<const uint8_t *>(Frame().data());
    for (uint32_t y = 0; y < kHeight; ++y) h.AddRow(rows + y * kWidth * 4, kWidth, 32, nullptr);
    return std::vector<uint32_t>(h.cells(), h.cells() + kyr::kHistogramCells);
  }();
  return h;
}

// The palette and usage of a previous frame: a grey ramp, all entries used.
struct Previous {
  std::vector<uint8_t> palette = std::vector<uint8_t>(768);
  std::vector<uint32_t> usage = std::vector<uint32_t>(256);
  Previous() {
    for (uint32_t i = 0; i < 256; ++i) {
      palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(i);
      usage[i] = 100 + i * 7;
    }
  }
};

void BM_HistogramPlainCount(benchmark::State &state) {
  std::vector<uint32_t> h(kyr::kHistogramCells, 0);
  const std::vector<uint32_t> &f = Frame();
  for (auto _ : state) {
    for (uint32_t p : f) ++h[(p >> 6 & 0x3F000) | (p >> 4 & 0xFC0) | (p >> 2 & 0x3F)];
    benchmark::DoNotOptimize(h.data());
  }
}
BENCHMARK(BM_HistogramPlainCount)->Unit(benchmark::kMillisecond);

void BM_Histogram(benchmark::State &state) {
  kyr::ColourHistogram h;
  const uint8_t *rows = reinterpret_cast<const uint8_t *>(Frame().data());
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y) h.AddRow(rows + y * kWidth * 4, kWidth, 32, nullptr);
    benchmark::DoNotOptimize(h.cells());
  }
  uint32_t distinct = 0;
  for (uint32_t v : Histogram()) distinct += v != 0;
  state.counters["cells"] = distinct;
}
BENCHMARK(BM_Histogram)->Unit(benchmark::kMillisecond);

void BM_BuildPalette(benchmark::State &state) {
  const Previous previous;
  for (auto _ : state) {
    std::vector<uint32_t> h = Histogram();
    std::vector<uint8_t> palette = previous.palette;
    benchmark::DoNotOptimize(
        kyr::GFileBuildPalette(h.data(), palette.data(), 0, 256, 0, 0, previous.usage.data(), nullptr));
  }
}
BENCHMARK(BM_BuildPalette)->Unit(benchmark::kMillisecond);

void BM_BuildPaletteTranscription(benchmark::State &state) {
  const Previous previous;
  bool same = true;
  for (auto _ : state) {
    std::vector<uint32_t> h = Histogram(), h2 = Histogram();
    std::vector<uint8_t> palette = previous.palette, p2 = previous.palette;
    benchmark::DoNotOptimize(oracle::BuildPalette(h.data(), palette.data(), 0, 256, 0, 0, previous.usage.data(), nullptr));
    state.PauseTiming();
    kyr::GFileBuildPalette(h2.data(), p2.data(), 0, 256, 0, 0, previous.usage.data(), nullptr);
    same = same && p2 == palette;
    state.ResumeTiming();
  }
  state.counters["same"] = same;
}
BENCHMARK(BM_BuildPaletteTranscription)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
