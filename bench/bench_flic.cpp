// FLIC decoding and encoding at 640 x 480: a byte-run first frame, then
// word deltas that each change a tenth of the pixels; beside a plain copy of
// the same pixel bytes. Files live in $TMPDIR (or /tmp).
#include "kyrflic.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480, kPixels = kWidth * kHeight, kFrames = 60;

std::string ScratchPath(const char *what) {
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_flic_" + what + "_" + std::to_string(getpid()) + ".flc";
}

// Blocks of colour for the first frame; then spans of 16 textured pixels
// at random places, a tenth of the picture per frame.
struct Sequence {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> palette = std::vector<uint8_t>(768);
  Sequence() {
    std::mt19937 rng(42);
    std::vector<uint8_t> frame(kPixels);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) frame[y * kWidth + x] = static_cast<uint8_t>(((x / 16) ^ (y / 16)) * 7);
    for (uint32_t i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i / 3);
    frames.push_back(frame);
    for (uint32_t f = 1; f < kFrames; ++f) {
      for (uint32_t span = 0; span < kPixels / 10 / 16; ++span) {
        const uint32_t at = rng() % (kPixels - 16);
        const uint8_t v = static_cast<uint8_t>(rng());
        for (uint32_t k = 0; k < 16; ++k) frame[at + k] = static_cast<uint8_t>(v + (k & 3));
      }
      frames.push_back(frame);
    }
  }
};

const Sequence &TheSequence() {
  static const Sequence s;
  return s;
}

uint32_t WriteSequence(const std::string &path) {
  const Sequence &s = TheSequence();
  KYROFlic *o = KYROFlicCreate(path.c_str(), kWidth, kHeight, -6667);
  if (!o) return 0;
  for (const auto &frame : s.frames) KYROFlicPutNext(o, frame.data(), s.palette.data());
  return KYROFlicClose(o);
}

void FlicDecode(benchmark::State &state) {
  const std::string path = ScratchPath("decode");
  if (!WriteSequence(path)) return state.SkipWithError("write failed");
  KYRFlic *f = KYRFlicOpen(path.c_str());
  if (!f) return state.SkipWithError("open failed");
  std::vector<uint8_t> buffer(size_t{f->pitch} * f->rows);
  for (auto _ : state) {
    KYRFlicGetNext(f, buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{kPixels});
  KYRFlicClose(f);
  unlink(path.c_str());
}
BENCHMARK(FlicDecode);

void FlicEncode(benchmark::State &state) {
  const std::string path = ScratchPath("encode");
  const Sequence &s = TheSequence();
  for (auto _ : state) {
    KYROFlic *o = KYROFlicCreate(path.c_str(), kWidth, kHeight, -6667);
    if (!o) return state.SkipWithError("create failed");
    for (const auto &frame : s.frames) KYROFlicPutNext(o, frame.data(), s.palette.data());
    benchmark::DoNotOptimize(KYROFlicClose(o));
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetBytesProcessed(state.iterations() * int64_t{kFrames} * kPixels);
  unlink(path.c_str());
}
BENCHMARK(FlicEncode)->Unit(benchmark::kMillisecond);

// The floor both are measured against: the same frames' bytes copied.
void PlainFrameCopy(benchmark::State &state) {
  const Sequence &s = TheSequence();
  std::vector<uint8_t> buffer(kPixels);
  uint32_t i = 0;
  for (auto _ : state) {
    std::memcpy(buffer.data(), s.frames[i].data(), kPixels);
    benchmark::DoNotOptimize(buffer.data());
    i = (i + 1) % kFrames;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{kPixels});
}
BENCHMARK(PlainFrameCopy);

}  // namespace
