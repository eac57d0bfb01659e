// Whole-frame conversions, plain and SSE2, beside a roofline loop that reads
// the same planes and stores the same bytes with next to no arithmetic.
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <x86intrin.h>

#include <cstring>
#include <vector>

#include "codec/convert/copy_choice.h"
#include "codec/convert/entries.h"
#include "codec/cpu.h"

namespace {

// Times the colour converters over a whole frame and over a map of changed 16 x 16 blocks,
// counting time-stamp cycles around each pass. Frame owns the pseudo-random planes and the output,
// which has four bytes a pixel times the square of the scale; p points into its vectors, so a
// copied Frame would still read the original's. Convert sets the plain and SSE2 code beside
// Roofline on equal input, while Blocks compares three ways of copying a partly changed frame.
struct Frame {
  int w, h;
  std::vector<uint8_t> planes, alpha, dst;
  kyr::convert::VexoPlanes p;
  Frame(int width, int height, int scale)
      : w(width), h(height), planes(size_t(width) * height * 3 / 2), alpha(size_t(width) * height),
        dst(size_t(width) * height * 4 * scale * scale + 64) {
    uint32_t x = 12345;
    for (auto &b : planes) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    for (auto &b : alpha) b = static_cast<uint8_t>(x >> 16);
    kyr::convert::PackedPlanes(planes.data(), w, h, alpha.data(), &p);
  }
};

// kPlain passes kFlagNoMMX to the converter, kSimd leaves that flag out, and kRoofline bypasses
// the converter.
enum Kind { kPlain, kSimd, kRoofline };

// Reads luma (and alpha), the chroma row shared by a row pair, and stores
// out_bytes per pixel (mode 4: a 2x2 square of 4-byte pixels).
void Roofline(const Frame &f, uint8_t *dst, bool alpha, int scale) {
  const __m128i k = _mm_set1_epi8(1);
  const ptrdiff_t pitch = ptrdiff_t{f.w} * 4 * scale;
  for (int y = 0; y < f.h; ++y) {
    const uint8_t *luma = f.p.luma + ptrdiff_t{y} * f.w;
    const uint8_t *a = f.p.alpha + ptrdiff_t{y} * f.w;
    // Rows 2k and 2k + 1 use the same chroma row, which is half as wide as the luma.
    const uint8_t *u = f.p.chroma2 + ptrdiff_t{y / 2} * (f.w / 2), *v = f.p.chroma1 + ptrdiff_t{y / 2} * (f.w / 2);
    for (int r = 0; r < scale; ++r) {
      uint8_t *d = dst + (ptrdiff_t{y} * scale + r) * pitch;
      // Sixteen pixels a step with no tail, so the width must be a multiple of 16, as those in
      // Sizes are.
      for (int x = 0; x < f.w; x += 16) {
        __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(luma + x));
        // Eight samples of each chroma plane interleave into 16 bytes, as many as the luma loaded.
        const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(u + x / 2)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(v + x / 2)));
        if (alpha) l = _mm_xor_si128(l, _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + x)));
        const __m128i p = _mm_add_epi8(_mm_xor_si128(l, c), k);
        // Sixteen pixels take 64 * scale bytes a row: four stores at scale 1, eight at scale 2,
        // where the r loop adds the second row.
        for (int i = 0; i < 4 * scale; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * x * scale + 16 * i), p);
      }
    }
  }
}

void Convert(benchmark::State &state, int code, int mode, Kind kind) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int scale = mode == 4 ? 2 : 1;
  Frame f(w, h, scale);
  const bool alpha = code == 5;
  if (!alpha) f.p.alpha = nullptr;
  // The code sits in the low bits and the mode from bit 28 up, so mode 4 adds 0x40000000.
  const uint32_t flags = uint32_t(code) | (uint32_t(mode) << 28) | (kind == kPlain ? kyr::kFlagNoMMX : 0);
  uint64_t cycles = 0;
  for (auto _ : state) {
    const uint64_t start = __rdtsc();
    if (kind == kRoofline) {
      Roofline(f, f.dst.data(), alpha, scale);
    } else {
      // Init runs inside the measured span, so its cost counts towards the figures.
      kyr::convert::Init(code);
      kyr::convert::ConvertRect(code, f.dst.data(), ptrdiff_t{w} * 4 * scale, h * scale, f.p, {0, 0, 0, 0, w, h},
                                flags);
    }
    cycles += __rdtsc() - start;
    benchmark::DoNotOptimize(f.dst.data());
    benchmark::ClobberMemory();
  }
  const double pixels = double(w) * h;
  // Bytes read plus bytes stored: 1.5 of planes, 1 of alpha if used, 4 per output pixel.
  // Mode0_32bpp comes to 5.5 a pixel and Mode4_32bpp to 17.5.
  const double bytes = pixels * (1.5 + (alpha ? 1 : 0) + 4.0 * scale * scale);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * double(state.iterations())));
  state.counters["cycles/px"] = double(cycles) / (pixels * double(state.iterations()));
}

void Sizes(benchmark::internal::Benchmark *b) {
  b->Args({640, 480})->Args({1920, 1088})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
}

// Registers three benchmarks per format, alike but for the Kind, so their figures can be read
// against one another.
#define KYR_CONVERT_BENCH(name, code, mode)                                        \
  void name##_plain(benchmark::State &s) { Convert(s, code, mode, kPlain); }       \
  void name##_sse2(benchmark::State &s) { Convert(s, code, mode, kSimd); }         \
  void name##_roofline(benchmark::State &s) { Convert(s, code, mode, kRoofline); } \
  BENCHMARK(name##_plain)->Apply(Sizes);                                           \
  BENCHMARK(name##_sse2)->Apply(Sizes);                                            \
  BENCHMARK(name##_roofline)->Apply(Sizes);

KYR_CONVERT_BENCH(Mode0_32bpp, 3, 0)
KYR_CONVERT_BENCH(Mode0_32abpp, 5, 0)
KYR_CONVERT_BENCH(Mode4_32bpp, 3, 4)

// Copies of a 1280 x 720 frame with range(0) percent of its 16 x 16 blocks
// changed, spread at random as scattered motion leaves them: through the
// changed-block path, the whole rectangle, or the frame copy's choice
// between them (whose figures settle in the first copies).
enum Path { kChangedBlocks, kWhole, kChosen };

void Blocks(benchmark::State &state, Kind kind, Path path, int code) {
  const int w = 1280, h = 720, across = w / 16, rows = h / 16;
  const int percent = static_cast<int>(state.range(0));
  Frame f(w, h, 1);
  f.p.alpha = nullptr;
  // One byte for each of the 80 * 45 = 3600 blocks and one more, which the loop below leaves 0.
  std::vector<uint8_t> map(size_t(across) * rows + 1, 0);
  uint32_t x = 99;
  int changed = 0;
  for (size_t i = 0; i + 1 < map.size(); ++i) {
    // Each block is drawn on its own, so 25 percent gives roughly 900 blocks; the changed counter
    // reports the true share. The fixed seed gives the variants the same map at a given
    // percentage.
    map[i] = ((x = x * 1103515245u + 12345u) >> 16) % 100 < uint32_t(percent);
    changed += map[i];
  }
  const uint32_t flags = uint32_t(code) | (kind == kPlain ? kyr::kFlagNoMMX : 0);
  // Code 3 stores four bytes a pixel; code 13, the other one used here, stores two.
  const ptrdiff_t pitch = ptrdiff_t{w} * (code == 3 ? 4 : 2);
  uint64_t cycles = 0;
  for (auto _ : state) {
    const uint64_t start = __rdtsc();
    kyr::convert::Init(code);
    if (path == kWhole) {
      kyr::convert::ConvertRect(code, f.dst.data(), pitch, h, f.p, {0, 0, 0, 0, w, h}, flags);
    } else if (path == kChangedBlocks) {
      kyr::convert::ConvertBlocks(code, f.dst.data(), pitch, f.p, {0, 0, 0, 0, w, h}, flags, map.data(), across);
    } else {
      kyr::convert::ConvertFrame(code, f.dst.data(), pitch, h, f.p, {0, 0, 0, 0, w, h}, flags, map.data(), across);
    }
    cycles += __rdtsc() - start;
    benchmark::DoNotOptimize(f.dst.data());
    benchmark::ClobberMemory();
  }
  state.counters["cycles/px"] = double(cycles) / (double(w) * h * double(state.iterations()));
  state.counters["changed"] = double(changed) / double(across * rows);
}
void Shares(benchmark::internal::Benchmark *b) {
  for (int percent : {0, 25, 50, 75, 90, 99, 100}) b->Arg(percent);
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK_CAPTURE(Blocks, plain, kPlain, kChangedBlocks, 3)->Apply(Shares);
BENCHMARK_CAPTURE(Blocks, plain_chosen, kPlain, kChosen, 3)->Apply(Shares);
// The whole-rectangle path is not given the map, so one percentage is enough.
BENCHMARK_CAPTURE(Blocks, plain_whole, kPlain, kWhole, 3)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Blocks, sse2, kSimd, kChangedBlocks, 3)->Apply(Shares);
BENCHMARK_CAPTURE(Blocks, sse2_chosen, kSimd, kChosen, 3)->Apply(Shares);
BENCHMARK_CAPTURE(Blocks, sse2_whole, kSimd, kWhole, 3)->Arg(100)->Unit(benchmark::kMicrosecond);
// YUY2, whose whole-rectangle copy is cheap enough that the changed-block
// path loses from about a sixth of the blocks changed.
BENCHMARK_CAPTURE(Blocks, sse2_yuy2, kSimd, kChangedBlocks, 13)->Apply(Shares);
BENCHMARK_CAPTURE(Blocks, sse2_yuy2_chosen, kSimd, kChosen, 13)->Apply(Shares);
BENCHMARK_CAPTURE(Blocks, sse2_yuy2_whole, kSimd, kWhole, 13)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
