// End to end: a 300-frame 640x480 synthetic clip with one stereo 44.1 kHz
// track at 1 MB/s, on all processors. Reports frames per second, bytes and
// the Y-PSNR of the encoder's reconstruction (which the decoder reproduces
// bit for bit) over the picture area.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <cmath>

#include "encoder/make/make_encoder.h"
#include "include/vexomake.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480, kFrames = 300;
constexpr uint32_t kBytesPerFrame = 1000000 / 30;

std::vector<uint8_t> Frame(uint32_t n) {
  std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t *p = &px[(size_t(y) * kWidth + x) * 4];
      // Cells of 40x40 pixels, one diagonal in three bright, that slide 4 pixels left and 2 up per
      // frame, so the clip has steady motion.
      const bool square = ((x + 4 * n) / 40 + (y + 2 * n) / 40) % 3 == 0;
      p[0] = uint8_t(x / 3 + n);
      p[1] = uint8_t(square ? 200 : y / 2);
      p[2] = uint8_t((x + y) / 5);
      p[3] = 255;
    }
  return px;
}

// Fills the track from a counter that user points to, so the wave runs on from one call to the
// next. Halving the counter gives both channels the same value: 100 steps of 300 from -15000 to
// 14700, a 441 Hz sawtooth at 44100 Hz. An odd byte count is rounded down.
int32_t Tone(void *, uintptr_t user, void *buffer, uint32_t bytes) {
  auto *phase = reinterpret_cast<uint32_t *>(user);
  auto *out = static_cast<int16_t *>(buffer);
  for (uint32_t i = 0; i < bytes / 2; ++i) out[i] = int16_t((((*phase)++ / 2) % 100) * 300 - 15000);
  return int32_t(bytes & ~1u);
}

struct PsnrTally {
  std::vector<std::vector<uint8_t>> luma;  // the source Y plane of every frame
  uint32_t pitch = 0;
  double squared_error = 0;
  uint64_t pixels = 0;
  static void Observe(void *user, uint32_t frame, const uint8_t *const planes[4]) {
    auto *t = static_cast<PsnrTally *>(user);
    if (frame >= t->luma.size()) return;
    // Whole numbers: the double sum of them is exact, whatever the order.
    uint64_t sum = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      const uint8_t *coded = planes[0] + size_t(y) * t->pitch, *source = t->luma[frame].data() + size_t(y) * t->pitch;
      // Stops at kWidth, not at the pitch: padding beyond the picture does not count.
      for (uint32_t x = 0; x < kWidth; ++x) {
        const int d = int(coded[x]) - int(source[x]);
        sum += uint32_t(d * d);
      }
    }
    // One frame can reach 640 x 480 x 65025 = 19975680000, past 32 bits, hence the 64-bit sum; 300
    // such frames stay far below 2^53, up to which a double holds whole numbers exactly.
    t->squared_error += double(sum);
    t->pixels += uint64_t(kWidth) * kHeight;
  }
  double Psnr() const {
    // No error at all would mean dividing by zero, so that case reports 99. A mean squared error
    // of 1 gives about 48.13 dB.
    return squared_error ? 10 * std::log10(255.0 * 255.0 * double(pixels) / squared_error) : 99.0;
  }
};

void BM_EncodeClip(benchmark::State &state) {
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t n = 0; n < kFrames; ++n) frames.push_back(Frame(n));
  PsnrTally tally;
  const kyr::PlaneGeometry g = kyr::MakePlaneGeometry(kWidth, kHeight);
  tally.pitch = g.luma_width;
  // Scratch chroma planes, overwritten by every frame: only luma is compared.
  std::vector<uint8_t> cr(size_t(g.chroma_width) * g.chroma_height), cb(cr.size());
  for (uint32_t n = 0; n < kFrames; ++n) {
    tally.luma.emplace_back(size_t(g.luma_width) * g.luma_height);
    kyr::VexoMakeConvertFrame(g, frames[n].data(), kWidth * 4, tally.luma[n].data(), cr.data(), cb.data(), nullptr);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // Argument 0 stands for the online processors, capped at 32.
  VexoMakeSetMaxCPUs(int32_t(state.range(0) ? state.range(0) : online > 32 ? 32 : online));
  const std::string path = std::string(P_tmpdir) + "/bench_vexomake_" + std::to_string(getpid()) + ".vxo";
  uint64_t bytes = 0;
  for (auto _ : state) {
    // Cleared per iteration, so the PSNR reported is that of the last encode alone.
    tally.squared_error = 0;
    tally.pixels = 0;
    kyr::SetMakeFrameObserver(PsnrTally::Observe, &tally);
    // The track carries this address to Tone, so the counter has to live until VexoMakeClose
    // returns. Starting at 0 each time gives every encode the same sound.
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
    kyr::SetMakeFrameObserver(nullptr, nullptr);
  }
  uint32_t hash = 2166136261u;  // FNV-1a of the file: speed work must not change it
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) hash = (hash ^ uint32_t(c)) * 16777619u;
    std::fclose(f);
  }
  char label[32];
  std::snprintf(label, sizeof label, "out=%08x", hash);
  state.SetLabel(label);
  std::remove(path.c_str());
  state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = double(bytes);
  state.counters["Y_PSNR_dB"] = tally.Psnr();
  state.counters["threads"] = VexoMakeSetMaxCPUs(0);
}
// 8 processors, then all of them.
BENCHMARK(BM_EncodeClip)->ArgName("cpus")->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
