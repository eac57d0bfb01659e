// GFileGet per frame, to 32-bit pixels: a 640x480 raw movie beside a plain
// pread of its frames with a palette lookup, and a 640x480 Vexo movie beside
// VexoDecodeFrame plus VexoBlit into a buffer of our own.
#include "kyrgfile.h"
#include "tests/player/player_clip.h"
#include "vexo.h"
#include "vexoblit.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Two pairs of benchmarks run on two scratch movies, so each GFileGet run has a more direct
// counterpart reading the same file. A movie is made the first time its path is asked for, before
// the timed loop starts, and the path stays in a function static for later runs. The loops may
// need more frames than a movie holds, so each one goes back to the first frame when the movie is
// used up. main deletes both movies after the last run.
constexpr uint32_t kW = 640, kH = 480, kRawFrames = 60;

std::string Scratch(const char *name) { return "/tmp/bench_gfile_" + std::to_string(getpid()) + name; }

// Appends v with its lowest byte first, whatever the byte order of the machine: 640 (0x280)
// becomes 80 02 00 00.
void Put32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A raw movie: one palette, then frames of stripes moving along.
const std::string &RawMovie() {
  static const std::string path = [] {
    std::vector<uint8_t> b = {'R', 'A', 'W', 'B'};
    // The four letters and these four words make a header of 20 bytes. BM_PreadAndLookup640x480
    // has this layout built into its offsets, so a change here must be made there too.
    Put32(b, kRawFrames), Put32(b, kW), Put32(b, kH), Put32(b, uint32_t(-40));
    Put32(b, 0);
    for (int i = 0; i < 768; ++i) b.push_back(uint8_t(i * 7));
    for (uint32_t f = 0; f < kRawFrames; ++f) {
      Put32(b, 1);
      // Stripes are seven pixels wide, and adding f shifts every stripe to the next palette index
      // in each frame. The sum wraps at 256.
      for (uint32_t i = 0; i < kW * kH; ++i) b.push_back(uint8_t(i / 7 + f));
    }
    const std::string p = Scratch(".raw");
    FILE *out = std::fopen(p.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), out);
    std::fclose(out);
    return p;
  }();
  return path;
}

const std::string &VexoMovie() {
  static const std::string path = [] {
    VexoMakeSetMaxCPUs(4);
    playertest::ClipOptions o;
    o.width = kW, o.height = kH, o.frames = 120, o.sound = false;
    o.frame_bytes = 33000;
    const std::string p = Scratch(".vxo");
    playertest::MakeClip(p, o);
    return p;
  }();
  return path;
}

void BM_GFileGetRaw640x480To32(benchmark::State &state) {
  GFile *g = GFileOpen(RawMovie().c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 65536, 0, 256, 0, 0, 0, nullptr,
                       nullptr, nullptr);
  if (!g) return state.SkipWithError("no raw movie");
  for (auto _ : state) {
    // Going back happens inside the timed loop, so its cost is spread over the frames.
    if (g->output_frames_delivered == g->output_frames) GFileReset(g);
    benchmark::DoNotOptimize(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
  }
  GFileClose(g);
}
BENCHMARK(BM_GFileGetRaw640x480To32)->Unit(benchmark::kMillisecond);

// The same frames by hand: one pread per frame and a palette lookup into
// 32-bit pixels.
void BM_PreadAndLookup640x480(benchmark::State &state) {
  const int fd = open(RawMovie().c_str(), O_RDONLY);
  std::vector<uint8_t> frame(kW * kH);
  std::vector<uint32_t> out(kW * kH), lut(256);
  // Must match the palette that RawMovie writes, with the first component in bits 16 to 23. Entry
  // 1 comes from palette bytes 3 to 5, which are 21, 28 and 35, giving 0x151C23.
  for (uint32_t i = 0; i < 256; ++i) lut[i] = (i * 7 * 3 % 256) << 16 | ((i * 21 + 7) % 256) << 8 | ((i * 21 + 14) % 256);
  uint32_t f = 0;
  for (auto _ : state) {
    // Header, palette record, f whole frame records, then the word before the pixels: frame 0
    // starts at 796 and frame 1 at 308000.
    const off_t at = 20 + 4 + 768 + off_t(f) * (4 + kW * kH) + 4;
    benchmark::DoNotOptimize(pread(fd, frame.data(), frame.size(), at));
    for (uint32_t i = 0; i < kW * kH; ++i) out[i] = lut[frame[i]];
    benchmark::DoNotOptimize(out.data());
    f = (f + 1) % kRawFrames;
  }
  close(fd);
}
BENCHMARK(BM_PreadAndLookup640x480)->Unit(benchmark::kMillisecond);

void BM_GFileGetVexo640x480To32(benchmark::State &state) {
  GFile *g = GFileOpen(VexoMovie().c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 65536, 0, 256, 0, 0, 0, nullptr,
                       nullptr, nullptr);
  if (!g) return state.SkipWithError("no Vexo movie");
  for (auto _ : state) {
    if (g->output_frames_delivered == g->output_frames) GFileReset(g);
    benchmark::DoNotOptimize(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
  }
  GFileClose(g);
}
BENCHMARK(BM_GFileGetVexo640x480To32)->Unit(benchmark::kMillisecond);

void BM_VexoDecodeAndBlit640x480(benchmark::State &state) {
  VexoSelectTracks(0, nullptr);
  Vexo *v = VexoOpen(VexoMovie().c_str(), 0x8104000);
  if (!v) return state.SkipWithError("no Vexo movie");
  std::vector<uint8_t> out(uint64_t{v->width} * 4 * v->height);
  int32_t n = 0;
  for (auto _ : state) {
    // With 120 frames, the 121st pass finds n at 120 and returns to frame 1. n then becomes 1, not
    // 0, because this same pass decodes that frame.
    if (n++ == int32_t(v->frames)) {
      VexoGotoFrame(v, 1, 0);
      n = 1;
    }
    VexoDecodeFrame(v);
    VexoBlit(v, out.data(), int32_t(v->width * 4), int32_t(v->height), 0, 0, VEXO_SURFACE_32BGRA);
    VexoAdvanceFrame(v);
    benchmark::DoNotOptimize(out.data());
  }
  VexoClose(v);
}
BENCHMARK(BM_VexoDecodeAndBlit640x480)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // If a filter kept a movie from being used, asking for its path here makes it first, then
  // removes it.
  std::remove(RawMovie().c_str());
  std::remove(VexoMovie().c_str());
  return 0;
}
