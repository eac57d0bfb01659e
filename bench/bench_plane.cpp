// Whole-frame decoding of synthetic 1280x720 frames: intra-heavy (every
// block transform coded) and inter-heavy (mostly skip and motion blocks).
// Counts the allocations made while decoding, which must be none.
#include "codec/plane/decoder.h"
#include "codec/plane/quant.h"
#include "support/plane_writer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {
// Constant initialisation makes the counter usable by allocations that run in static initialisers,
// before main.
std::atomic<uint64_t> g_allocations{0};
}

// Out of line, so that the compiler does not pair our malloc and free with
// the program's new and delete expressions.
__attribute__((noinline)) void *operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for a size of 0, while operator new must return a usable pointer or
  // throw, so a zero request asks for one byte.
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both the plain and the sized delete must go to free, because the replaced new takes its memory
// from malloc.
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;

enum Kind { kIntra, kInter, kIntraDense };

// Writes one plane in rows of 8x8 blocks. Each position must get exactly one block call after its
// row's BeginRow: 160 x 90 = 14400 for luma and 80 x 45 = 3600 for each chroma plane.
std::vector<uint8_t> MakePlane(uint32_t width, uint32_t height, Kind kind, std::mt19937 &rng) {
  kyrtest::PlaneWriter w(width);
  for (uint32_t y = 0; y < height; y += 8) {
    w.BeginRow();
    for (uint32_t x = 0; x < width; x += 8) {
      // Cleared for each block, so no coefficient carries over. Entry 0 stays zero, as the random
      // positions start at 1.
      int16_t c[64] = {};
      const uint32_t r = rng() % 100;
      if (kind == kIntraDense) {
        // Much detail everywhere: 3 to 12 coefficients of up to 20.
        for (int n = 3 + rng() % 10; n > 0; --n)
          c[1 + rng() % 24] = static_cast<int16_t>(int(rng() % 41) - 20);
        if (r < 90)
          w.Intra(static_cast<int>(900 + rng() % 250), c, 2 + rng() % 4, kyr::kCoeffOrder);
        else
          w.Fill(static_cast<uint8_t>(100 + rng() % 50));
        continue;
      }
      if (kind == kIntra) {
        // A key frame of ordinary detail: mostly transform-coded blocks with
        // a few small low-frequency coefficients, some flat areas.
        const int count = static_cast<int>(rng() % 7);
        // A position can be drawn twice and the later value then replaces the earlier one, so
        // count is an upper limit on the nonzero coefficients.
        for (int n = 0; n < count; ++n) {
          const int big = rng() % 8 == 0;
          // About one coefficient in eight has a magnitude of 1 to 12, the others 1 to 3.
          const int m = 1 + static_cast<int>(rng() % (big ? 12 : 3));
          c[1 + rng() % 20] = static_cast<int16_t>(rng() & 1 ? m : -m);
        }
        if (r < 85)
          w.Intra(static_cast<int>(900 + rng() % 250), c, 3 + rng() % 6, kyr::kCoeffOrder);
        else if (r < 95)
          w.Fill(static_cast<uint8_t>(100 + rng() % 50));
        else
          w.Motion(0, 0);
        continue;
      }
      const int mx = int(rng() % 7) - 3, my = int(rng() % 7) - 3;
      // Of 100 blocks about 70 are skipped, 20 are moved by up to 3 in each direction, and 10 are
      // moved and also carry 1 to 4 coefficient draws.
      if (r < 70) {
        w.Skip();
      } else if (r < 90) {
        w.Motion(mx, my);
      } else {
        for (int n = 1 + rng() % 4; n > 0; --n) c[1 + rng() % 15] = static_cast<int16_t>(int(rng() % 11) - 5);
        w.Inter(mx, my, int(rng() % 21) - 10, c, 4 + rng() % 4, kyr::kCoeffOrder);
      }
    }
  }
  return w.Finish();
}

// Appends v with its low byte first: 0x01020304 becomes 04 03 02 01.
void Word(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Owns all the memory that job points into, including its own bundles member. A copied Movie would
// have a job that still points into the original, so the benchmark keeps Movies by pointer.
struct Movie {
  std::vector<uint8_t> frame;
  std::vector<uint8_t> planes[2][3];
  std::vector<uint8_t> map;
  std::vector<uint16_t> bundle_mem[kyr::kBundleCount];
  kyr::VexoBundleBuffers bundles{};
  kyr::VexoVideoJob job;

  explicit Movie(Kind kind) {
    std::mt19937 rng(1 + static_cast<int>(kind));
    const auto luma = MakePlane(kWidth, kHeight, kind, rng);
    // The length word counts its own 4 bytes: 100 bytes of luma give 104, which is where the first
    // chroma plane starts in the frame. The chroma planes get no such word.
    Word(frame, static_cast<uint32_t>(luma.size() + 4));
    frame.insert(frame.end(), luma.begin(), luma.end());
    for (int c = 0; c < 2; ++c) {
      const auto chroma = MakePlane(kWidth / 2, kHeight / 2, kind, rng);
      frame.insert(frame.end(), chroma.begin(), chroma.end());
    }
    const uint32_t lw = kWidth, lh = (kHeight + 15) / 16 * 16;
    for (auto &set : planes) {
      set[0].assign(size_t(lw) * lh, 128);
      set[1].assign(size_t(lw) * lh / 4, 128);
      set[2].assign(size_t(lw) * lh / 4, 128);
    }
    map.assign(size_t(lw / 16) * (lh / 16) + 16, 0);
    // This must come before the loop, which sizes the storage from bundles.size. Those sizes are
    // in bytes, hence the division by 2 for 16-bit elements.
    VexoBundleSizes(lw, bundles.size);
    for (int i = 0; i < kyr::kBundleCount; ++i) {
      bundle_mem[i].resize(bundles.size[i] / 2);
      bundles.data[i] = reinterpret_cast<uint8_t *>(bundle_mem[i].data());
    }
    job.data = frame.data();
    job.size = frame.size();
    job.header_width = kWidth;
    job.header_height = kHeight;
    job.luma_width = lw;
    job.luma_height = lh;
    // The two picture sets are not swapped here between passes.
    job.current = {planes[0][0].data(), planes[0][1].data(), planes[0][2].data(), nullptr};
    job.previous = {planes[1][0].data(), planes[1][1].data(), planes[1][2].data(), nullptr};
    job.change_map = map.data();
    job.bundles = &bundles;
  }
};

void BM_DecodeFrame(benchmark::State &state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  // Built on the first call and kept until the program ends, so later runs reuse them. The order
  // must match Kind, whose value is the index.
  static Movie *movies[3] = {new Movie(kIntra), new Movie(kInter), new Movie(kIntraDense)};
  Movie &m = *movies[kind];
  kyr::IdctKernels kernels;
  if (state.range(1))
    kyr::IdctKernelsInit(kernels, 0);
  else
    kyr::IdctKernelsScalar(kernels);
  // The kernels are local to this run while the Movie outlives it, so the pointer has to be set
  // again in each run.
  m.job.kernels = &kernels;
  // This untimed decode checks the frame and also takes any first-use allocations before the
  // counter is read.
  if (VexoDecodeVideo(m.job) != 0) return state.SkipWithError("frame did not decode cleanly");
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    VexoDecodeVideo(m.job);
    benchmark::ClobberMemory();
  }
  // The division keeps rare allocations visible: one in 200 passes shows as 0.005.
  state.counters["allocs_per_frame"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
  state.counters["frame_bytes"] = static_cast<double>(m.frame.size());
  state.SetLabel(std::string(kind == kIntra ? "intra-heavy" : kind == kInter ? "inter-heavy" : "intra-dense") +
                 (state.range(1) ? " simd" : " plain"));
}
BENCHMARK(BM_DecodeFrame)->ArgsProduct({{kIntra, kInter, kIntraDense}, {1, 0}})->Unit(benchmark::kMillisecond);

}  // namespace
