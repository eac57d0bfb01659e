// Loads of full-HD stills (24-bit BMP, run-length TGA, 8-bit PCX), each
// beside a plain copy of the same pixel bytes. Files live in $TMPDIR (or
// /tmp), so the page cache serves them and the figures show the kit's cost;
// bytes/s count the picture's pixel bytes.
#include "kyrimage.h"
#include "platform/imaging/imaging.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

std::string ScratchPath(const char *name) {
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_imaging_" + std::to_string(getpid()) + "_" + name;
}

// A frame as a camera or a renderer gives it: flat areas and smooth ramps
// (where the run-length codes find runs) beside fine detail (where they do not).
void Paint(ImageDescriptor &d) {
  const int32_t bytes = d.depth / 8;
  uint32_t noise = 12345;
  for (int32_t y = 0; y < d.height; ++y) {
    uint8_t *row = d.bits + size_t(y) * size_t(d.rowbytes);
    for (int32_t x = 0; x < d.width; ++x)
      for (int32_t c = 0; c < bytes; ++c) {
        noise = noise * 1103515245 + 12345;
        uint8_t v;
        if (x < d.width / 3) v = uint8_t((y / 60) * 20 + c * 50);        // flat bands
        else if (x < 2 * d.width / 3) v = uint8_t(x / 8 + y / 16 + c);     // ramps
        else v = uint8_t((x + y) * (c + 1) + (noise >> 28));              // detail
        row[x * bytes + c] = v;
      }
  }
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) d.palette[i * 4 + c] = uint8_t(i * (c + 1));
}

struct Still {
  std::string path;
  int32_t depth;
  int32_t (*load)(const char *, ImageDescriptor *) noexcept;
};

// Writes the painted frame once with `write` and keeps its path.
Still MakeStill(const char *file, int32_t depth, int32_t (*load)(const char *, ImageDescriptor *) noexcept,
                int32_t (*write)(const char *, const ImageDescriptor *)) {
  Still s{ScratchPath(file), depth, load};
  ImageDescriptor d;
  allocimage(&d, kWidth, kHeight, depth);
  Paint(d);
  if (write(s.path.c_str(), &d)) std::abort();
  freeimage(&d);
  return s;
}

const Still &File(const char *name) {
  static const Still stills[] = {
      MakeStill("24.bmp", 24, loadbmp, [](const char *n, const ImageDescriptor *d) { return writebmp(n, d, 0); }),
      MakeStill("24rle.tga", 24, loadtga, [](const char *n, const ImageDescriptor *d) { return writetga(n, d, 1); }),
      MakeStill("8.pcx", 8, loadpcx, [](const char *n, const ImageDescriptor *d) { return writepcx(n, d); }),
  };
  static const bool cleanup = [] {
    std::atexit([] {
      for (const Still &s : stills) std::remove(s.path.c_str());
    });
    return true;
  }();
  (void)cleanup;
  const std::string n = name;
  return stills[n == "bmp" ? 0 : n == "tga" ? 1 : 2];
}

void Load(benchmark::State &state, const char *name) {
  const Still &s = File(name);
  ImageDescriptor image;
  // As the graphics input does: one column more than the file.
  allocimage(&image, kWidth + 1, kHeight, s.depth);
  for (auto _ : state) {
    if (s.load(s.path.c_str(), &image)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(image.bits);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * (s.depth / 8));
  freeimage(&image);
}

void Copy(benchmark::State &state, int32_t depth) {
  const size_t bytes = size_t(kWidth) * kHeight * size_t(depth / 8);
  std::vector<uint8_t> from(bytes, 7), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

BENCHMARK_CAPTURE(Load, Bmp24, "bmp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Copy, Pixels24, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Load, TgaRunLength24, "tga")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Load, Pcx8, "pcx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Copy, Pixels8, 8)->Unit(benchmark::kMillisecond);

}  // namespace
