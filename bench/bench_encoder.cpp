// Frame compression of a 640x480 and a 1280x720 frame pair (a key frame
// and an inter frame) with 1, 2, 4, 8 and all threads; the analysis passes
// alone; the motion search alone; a 1280x720 clip with each kernel set the
// processor has, on 1 and 8 threads. PSNR and bytes stand beside each timing.
#include "codec/cpu.h"
#include "encoder/frame.h"
#include "encoder/search/search.h"
#include "encoder/search/workers.h"
#include "encoder/writer/writer.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

uint8_t Picture(int t, uint32_t x, uint32_t y, int plane) {
  // A textured background panning slowly, a moving bright box, mild noise.
  const double px = x + 2.0 * t, py = y + 1.0 * t;
  int v = static_cast<int>(120 + 60 * std::sin(px * 0.05) * std::cos(py * 0.04) +
                           25 * std::sin((px + 2 * py) * 0.2));
  const int bx = 100 + 6 * t, by = 80 + 3 * t;
  if (int(x) >= bx && int(x) < bx + 90 && int(y) >= by && int(y) < by + 60) v = 210;
  uint32_t h = x * 2654435761u ^ y * 40503u ^ static_cast<uint32_t>(t + plane * 7);
  h ^= h >> 15;
  v += static_cast<int>(h % 5) - 2;
  if (plane == 1) v = 128 + (v - 128) / 3;
  if (plane == 2) v = 128 - (v - 128) / 4;
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// FNV-1a, so a speed change that alters the coded bits shows in the label.
uint32_t Fnv(uint32_t h, const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

double Seconds(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}
double ProcessSeconds() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }
double WallSeconds() { return Seconds(CLOCK_MONOTONIC); }

using PictureFn = uint8_t (*)(int t, uint32_t x, uint32_t y, int plane);

struct Encoding {
  kyr::VexoEncFrameState state;
  std::vector<std::array<std::vector<uint8_t>, 3>> source;  // per frame, per plane
  std::vector<uint8_t> recon[3][2], out[3];
  uint32_t w[3], h[3];
  uint32_t hash = 2166136261u;
  // Wall and processor seconds inside the encoder, without the PSNR and hash.
  double encode_wall = 0, encode_cpu = 0;
  kyr::VexoEncWorkers workers;

  Encoding(uint32_t width, uint32_t height, int threads, int frames = 2,
           PictureFn picture = Picture)
      : source(static_cast<size_t>(frames)), workers(threads) {
    auto &s = state;
    s.luma_width = width;
    s.luma_height = height;
    s.chroma_width = ((width + 1) / 2 + 7) & ~7u;
    s.chroma_height = ((height + 1) / 2 + 7) & ~7u;
    for (int k = 0; k < 3; ++k) {
      w[k] = k ? s.chroma_width : width;
      h[k] = k ? s.chroma_height : height;
      for (int f = 0; f < frames; ++f) {
        source[f][k].resize(size_t(w[k]) * h[k]);
        for (uint32_t y = 0; y < h[k]; ++y)
          for (uint32_t x = 0; x < w[k]; ++x)
            source[f][k][size_t(y) * w[k] + x] = picture(f, k ? 2 * x : x, k ? 2 * y : y, k);
      }
      recon[k][0].assign(size_t(w[k]) * h[k], 0);
      recon[k][1].assign(size_t(w[k]) * h[k], 0);
      out[k].resize(kyr::VexoEncPlaneBound(w[k], h[k]));
      s.reconstruction[k][0] = recon[k][0].data();
      s.reconstruction[k][1] = recon[k][1].data();
      s.output[k] = out[k].data();
      s.output_capacity[k] = out[k].size();
    }
    s.workers = &workers;
    Reset();
  }

  void Reset() {
    for (int k = 0; k < 4; ++k) {
      kyr::VexoMakeRateModelDefaults(state.models[k], k);
      VexoMakeUpdateRateModel(state.models[k]);
    }
    state.current = 0;
  }

  // Codes frame f; answers the bytes and adds the luma PSNR.
  uint32_t Code(int f, uint32_t budget, double &psnr, bool key) {
    for (int k = 0; k < 3; ++k) state.source[k] = source[f][k].data();
    state.key = key;
    uint32_t sizes[4], errors[4];
    const double wall = WallSeconds(), cpu = ProcessSeconds();
    VexoEncCompressFrame(state, budget, sizes, errors);
    for (auto &m : state.models) VexoMakeUpdateRateModel(m);
    encode_cpu += ProcessSeconds() - cpu;
    encode_wall += WallSeconds() - wall;
    for (int k = 0; k < 3; ++k) hash = Fnv(hash, out[k].data(), sizes[k]);
    // In integers, which the compiler vectorises.
    uint64_t se = 0;
    const auto &a = source[f][0], &b = recon[0][state.current];
    for (size_t i = 0; i < a.size(); ++i) {
      const int d = a[i] - b[i];
      se += static_cast<uint32_t>(d * d);
    }
    psnr += se ? 10 * std::log10(255.0 * 255.0 * a.size() / double(se)) : 99;
    return sizes[0] + sizes[1] + sizes[2];
  }
};

int AllThreads() {
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kyr::kMaxWorkers);
}

void FramePair(benchmark::State &st) {
  const uint32_t width = static_cast<uint32_t>(st.range(0)), height = static_cast<uint32_t>(st.range(1));
  const int threads = st.range(2) ? static_cast<int>(st.range(2)) : AllThreads();
  Encoding e(width, height, threads);
  // About 0.4 and 0.15 bits per pixel for the key and the inter frame.
  const uint32_t key_budget = width * height / 20, inter_budget = width * height / 50;
  double psnr = 0;
  uint64_t bytes = 0, pairs = 0;
  uint32_t first_hash = 0;
  for (auto _ : st) {
    e.Reset();
    e.hash = 2166136261u;
    bytes += e.Code(0, key_budget, psnr, true);
    bytes += e.Code(1, inter_budget, psnr, false);
    if (!pairs) first_hash = e.hash;
    if (e.hash != first_hash) st.SkipWithError("output differs between runs");
    ++pairs;
  }
  char label[32];
  std::snprintf(label, sizeof label, "out=%08x", first_hash);
  st.SetLabel(label);
  st.counters["threads"] = threads;
  st.counters["frames/s"] = benchmark::Counter(2.0 * pairs, benchmark::Counter::kIsRate);
  st.counters["bytes/pair"] = double(bytes) / pairs;
  st.counters["PSNR"] = psnr / (2.0 * pairs);
}

// The analysis passes of the inter frame (motion, candidates, half
// resolution) for all three planes.
void Analysis(benchmark::State &st) {
  const uint32_t width = static_cast<uint32_t>(st.range(0)), height = static_cast<uint32_t>(st.range(1));
  const int threads = st.range(2) ? static_cast<int>(st.range(2)) : AllThreads();
  Encoding e(width, height, threads);
  double psnr = 0;
  e.Code(0, width * height / 20, psnr, true);
  kyr::EncKernels k;
  kyr::EncKernelsInit(k, 0);
  std::vector<kyr::VexoEncBlockRecord> r8(width / 8 * (height / 8)), r16(width / 16 * (height / 16));
  for (auto _ : st) {
    for (int p = 0; p < 3; ++p) {
      kyr::PlaneView v{e.source[1][p].data(), e.recon[p][e.state.current].data(), e.w[p], e.h[p]};
      VexoEncAnalysePlane(v, r8.data(), false, e.state.models[p], k, e.workers);
      VexoEncAnalyseHalfResPlane(v, r16.data(), false, e.state.models[p], k, e.workers);
    }
  }
  st.counters["threads"] = threads;
  st.counters["frames/s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}

void MotionSearch(benchmark::State &st) {
  const uint32_t width = 640, height = 480;
  Encoding e(width, height, 1);
  kyr::EncKernels k;
  kyr::EncKernelsInit(k, st.range(0) ? 0 : kyr::kFlagNoMMX);
  kyr::PlaneView v{e.source[1][0].data(), e.source[0][0].data(), width, height};
  std::vector<kyr::VexoEncBlockRecord> r(width / 8 * (height / 8));
  for (auto _ : st) VexoEncRunMotionWorkers(v, r.data(), kyr::kMotionRange, k, e.workers);
  st.SetLabel(st.range(0) ? "best SIMD" : "plain");
  st.counters["blocks/s"] = benchmark::Counter(double(r.size()) * st.iterations(), benchmark::Counter::kIsRate);
}

void Sizes(benchmark::internal::Benchmark *b) {
  for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}})
    for (int t : {1, 2, 4, 8, 0}) b->Args({w, h, t});
  b->ArgNames({"w", "h", "threads"});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Frame t of the clip: a textured landscape panning at under a pixel a
// frame, four sharp sprites crossing it, a cut to another landscape half
// way and a fade to black over the last frames.
constexpr int kClipFrames = 24, kClipCut = 12, kClipFade = 18;

double Hash01(int x, int y, int seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               static_cast<uint32_t>(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}

// Bilinear value noise with cells of `cell` pixels.
double Noise(double x, double y, double cell, int seed) {
  const double fx = x / cell, fy = y / cell;
  const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
  const double ax = fx - ix, ay = fy - iy;
  const double top = Hash01(ix, iy, seed) * (1 - ax) + Hash01(ix + 1, iy, seed) * ax;
  const double bottom = Hash01(ix, iy + 1, seed) * (1 - ax) + Hash01(ix + 1, iy + 1, seed) * ax;
  return top * (1 - ay) + bottom * ay;
}

uint8_t ClipPicture(int t, uint32_t x, uint32_t y, int plane) {
  const int scene = t < kClipCut ? 0 : 1;
  const double px = x + (scene ? -0.61 : 0.37) * t, py = y + (scene ? 0.23 : 0.13) * t;
  const double horizon = 300 + 60 * std::sin(px * 0.007 + scene) + 20 * std::sin(px * 0.031);
  double v;
  if (py < horizon) {  // sky with soft clouds
    v = 150 + 60 * py / horizon + 50 * Noise(px, py, 64, 3 + scene) - 25;
  } else {  // ground: fields and fine texture
    v = 60 + 90 * Noise(px, py, 48, 5 + scene) + 50 * Noise(px, py, 6, 7 + scene) +
        25 * std::sin(px * 0.09 + py * 0.05);
  }
  if (plane == 1) v = 128 + (v - 128) / 3 + (py < horizon ? 25 : -15);
  if (plane == 2) v = 128 - (v - 128) / 4 + (py < horizon ? -20 : 10);
  for (int s = 0; s < 4; ++s) {  // sharp sprites at a few pixels a frame
    const int sx = (160 + 301 * s + (5 + 2 * s) * t) % 1200, sy = 90 + 140 * s - (s - 1) * 3 * t;
    const int dx = static_cast<int>(x) - sx, dy = static_cast<int>(y) - sy;
    const bool inside = s % 2 ? dx * dx + dy * dy < 45 * 45 : dx >= 0 && dx < 96 && dy >= 0 && dy < 64;
    if (!inside) continue;
    const bool stripe = ((dx + 512) / 8 + (dy + 512) / 8) % 2;
    v = plane == 0 ? (stripe ? 235 : 30 + 40 * s) : 128 + (plane == 1 ? 60 : -50) * (s % 3 - 1);
  }
  if (t >= kClipFade) v = 16 + (v - 16) * (kClipFrames - t) / (kClipFrames - kClipFade + 1.0);
  return static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
}

// The clip at about 20 KB an inter frame, with the kernel sets capped at
// range(0) and range(1) threads.
void Clip720(benchmark::State &st) {
  const auto set = static_cast<kyr::KernelSet>(st.range(0));
  const int threads = static_cast<int>(st.range(1));
  static const Encoding *const clip = new Encoding(1280, 720, 1, kClipFrames, ClipPicture);
  Encoding e(1280, 720, threads, 0);
  e.source = clip->source;
  kyr::ForceKernelSet(static_cast<int>(set));
  double psnr = 0;
  uint64_t bytes = 0, runs = 0;
  uint32_t first_hash = 0;
  const double shared_before = e.workers.SharedSeconds();
  for (auto _ : st) {
    e.Reset();
    e.hash = 2166136261u;
    const double wall = e.encode_wall;
    for (int f = 0; f < kClipFrames; ++f)
      bytes += e.Code(f, f == 0 ? 46080 : 20480, psnr, f == 0);
    st.SetIterationTime(e.encode_wall - wall);
    if (!runs) first_hash = e.hash;
    if (e.hash != first_hash) st.SkipWithError("output differs between runs");
    ++runs;
  }
  kyr::ForceKernelSet(-1);
  char label[48];
  std::snprintf(label, sizeof label, "%s out=%08x", kyr::KernelSetName(set), first_hash);
  st.SetLabel(label);
  st.counters["threads"] = threads;
  st.counters["frames/s"] = benchmark::Counter(double(kClipFrames) * runs, benchmark::Counter::kIsRate);
  st.counters["cpu_ms/frame"] = 1000 * e.encode_cpu / (double(kClipFrames) * runs);
  // Time in the encoder with one thread at work, and its share.
  const double serial = e.encode_wall - (e.workers.SharedSeconds() - shared_before);
  st.counters["serial_ms/frame"] = 1000 * serial / (double(kClipFrames) * runs);
  st.counters["serial%"] = e.encode_wall > 0 ? 100 * serial / e.encode_wall : 0;
  st.counters["bytes"] = double(bytes) / runs;
  st.counters["PSNR"] = psnr / (double(kClipFrames) * runs);
}

void ClipSets(benchmark::internal::Benchmark *b) {
  for (int set = static_cast<int>(kyr::ProcessorKernelSet()); set >= 0; --set)
    for (int t : {1, 8}) b->Args({set, t});
  b->ArgNames({"set", "threads"});
  // Timed inside the encoder only: the PSNR and hash are the benchmark's.
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
}

}  // namespace

BENCHMARK(FramePair)->Apply(Sizes);
BENCHMARK(Analysis)->Apply(Sizes);
BENCHMARK(MotionSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Clip720)->Apply(ClipSets);
