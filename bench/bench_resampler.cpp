// The resampler on a 1920x1080 frame to 640x480 (Mitchell), beside a plain
// loop of the same number of double multiply-adds.
#include "media/resampler/resampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace kyr::media;

constexpr uint32_t kSrcW = 1920, kSrcH = 1080, kDstW = 640, kDstH = 480;

void FetchWhole(const void *, const uint8_t *row, uint32_t first, uint32_t count, uint32_t *out) {
  std::memcpy(out, row + uint64_t{first} * 4, uint64_t{count} * 4);
}

std::vector<uint32_t> Frame() {
  std::mt19937 rng(1);
  std::vector<uint32_t> v(uint64_t{kSrcW} * kSrcH);
  for (uint32_t &p : v) p = rng();
  return v;
}

// Multiply-adds of one run: four channels for every contributor of both passes.
uint64_t MultiplyAdds() {
  ResamplerList h, v;
  ResamplerWeights(&h, kDstW, kSrcW, kFilterMitchell);
  ResamplerWeights(&v, kDstH, kSrcH, kFilterMitchell);
  uint64_t n = 0;
  for (uint32_t x = 0; x < kDstW; ++x) n += uint64_t{h.counts[x]} * kSrcH * 4;
  for (uint32_t y = 0; y < kDstH; ++y) n += uint64_t{v.counts[y]} * kDstW * 4;
  ResamplerListFree(&h);
  ResamplerListFree(&v);
  return n;
}

void BM_Resample1080To480Mitchell(benchmark::State &state) {
  const auto src = Frame();
  std::vector<uint32_t> dst(uint64_t{kDstW} * kDstH);
  Resampler *r = ResamplerCreate(kFilterMitchell, kDstW, kDstH, kSrcW, kSrcH);
  for (auto _ : state) {
    ResamplerRun(r, reinterpret_cast<uint8_t *>(dst.data()), kDstW * 4,
                 reinterpret_cast<const uint8_t *>(src.data()), kSrcW * 4, FetchWhole, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
  ResamplerFree(r);
  state.counters["multiply_adds"] = double(MultiplyAdds());
}
BENCHMARK(BM_Resample1080To480Mitchell)->Unit(benchmark::kMillisecond);

// The same count of double multiply-adds in one plain loop over a buffer the
// size of a source row's channels.
void BM_PlainMultiplyAddLoop(benchmark::State &state) {
  const uint64_t n = MultiplyAdds();
  std::vector<double> values(kSrcW * 4), weights(16);
  for (size_t i = 0; i < values.size(); ++i) values[i] = double(i % 255);
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = 0.01 * double(i);
  for (auto _ : state) {
    double sum = 0;
    for (uint64_t done = 0; done < n;) {
      const uint64_t run = std::min<uint64_t>(n - done, values.size());
      for (uint64_t i = 0; i < run; ++i) sum += weights[i & 15] * values[i];
      done += run;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["multiply_adds"] = double(n);
}
BENCHMARK(BM_PlainMultiplyAddLoop)->Unit(benchmark::kMillisecond);

}  // namespace
