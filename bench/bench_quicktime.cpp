// QTFileGet of a 640x480 'jpeg' movie, beside libjpeg-turbo decoding the
// same picture into a buffer and a pread of the frame's bytes, in one run.
#include "kyrqt.h"
#include "support/qt_builder.h"

#include "jpeg_alone.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kWidth = 640, kHeight = 480, kFrames = 8;

Bytes Picture(uint32_t seed) {
  Bytes rgb;
  rgb.reserve(size_t{kWidth} * kHeight * 3);
  uint32_t noise = seed * 2654435761u;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Red and green use just the top bits, the ones that vary most in a generator modulo 2^32.
      // They add 0 to 7 to red and 0 to 3 to green, a little grain over smooth gradients.
      noise = noise * 1664525u + 1013904223u;
      rgb.insert(rgb.end(), {uint8_t(x / 3 + seed * 20 + (noise >> 29)), uint8_t(y / 2 + (noise >> 30)),
                             uint8_t((x ^ y) & 0x7F)});
    }
  return rgb;
}


struct Movie {
  std::string path;
  std::vector<Bytes> samples;
  Movie() {
    kyrtest::QtTrackPlan t;
    t.format = "jpeg";
    t.width = t.header_width = kWidth;
    t.height = t.header_height = kHeight;
    for (uint32_t f = 0; f < kFrames; ++f) {
      t.samples.push_back(kyrtest::EncodeJpegRgb(Picture(f), kWidth, kHeight, 90));
      t.durations.push_back(20);
    }
    // Kept so that BM_LibjpegAlone decodes the very bytes that went into the movie.
    samples = t.samples;
    kyrtest::QtMoviePlan plan;
    plan.tracks = {t};
    const Bytes bytes = kyrtest::BuildQtMovie(plan);
    const char *tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, and the process id keeps two simultaneous runs
    // from writing the same file.
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kyrbench-" + std::to_string(getpid()) + ".mov";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  ~Movie() { std::remove(path.c_str()); }
};

// Built at the first call and shared by the three benchmarks. Each calls it before its timed loop,
// so encoding and writing the movie are not measured. The file is removed when the static is
// destroyed at normal exit.
const Movie &TheMovie() {
  static const Movie m;
  return m;
}

void BM_QTFileGetJpeg(benchmark::State &state) {
  QTFile *q = QTFileOpen(TheMovie().path.c_str(), 0, 0);
  if (!q) {
    state.SkipWithError("open failed");
    return;
  }
  uint32_t frame = 0;
  for (auto _ : state) {
    // After eight gets the counter equals kFrames and is set to 0 in the same call that seeks
    // there, so the cost of the seek is part of the measured time.
    if (frame == kFrames) QTFileGoto(q, frame = 0);
    QTFileGet(q);
    benchmark::DoNotOptimize(q->pixels[0]);
    ++frame;
  }
  state.SetItemsProcessed(state.iterations());
  QTFileClose(q);
}

// libjpeg-turbo alone, the same pictures into a BGRA buffer.
void BM_LibjpegAlone(benchmark::State &state) {
  const auto &samples = TheMovie().samples;
  Bytes out(size_t{kWidth} * kHeight * 4);
  size_t k = 0;
  for (auto _ : state) {
    const Bytes &s = samples[k++ % samples.size()];
    DecodeJpegAlone(s, out.data(), size_t(kWidth) * 4, JCS_EXT_BGRA);
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PreadFrameBytes(benchmark::State &state) {
  const int fd = open(TheMovie().path.c_str(), O_RDONLY);
  Bytes buffer(TheMovie().samples[0].size());
  for (auto _ : state) {
    // The length and offset are the same in every iteration, so once the range is in the page
    // cache this times a copy out of the kernel, not the disk.
    benchmark::DoNotOptimize(pread(fd, buffer.data(), buffer.size(), 64));
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
}

BENCHMARK(BM_QTFileGetJpeg);
BENCHMARK(BM_LibjpegAlone);
BENCHMARK(BM_PreadFrameBytes);

}  // namespace
