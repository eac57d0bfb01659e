// Output files: one full-frame 24-bit 640x480 AVI frame through OGFilePut,
// beside a plain loop that repacks the same frame bottom-up into blue,
// green, red rows and writes it to a file.
#include "kyroutput.h"
#include "platform/avi/avi.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kW = 640, kH = 480;

std::string Scratch(const char *name) {
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

std::vector<uint32_t> Frame() {
  std::vector<uint32_t> p(size_t{kW} * kH);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
  return p;
}

void OGFileAviFrame(benchmark::State &state) {
  const std::vector<uint32_t> frame = Frame();
  const std::string name = Scratch("bench_ogfile.avi");
  const auto before = kyr::avi::SetOptionsChooser([](kyr::avi::AVICOMPRESSOPTIONS *o) {
    o->fccHandler = kyr::avi::kCodingFullFrames;
    return true;
  });
  OGFile *o = nullptr;
  uint32_t written = 0;
  for (auto _ : state) {
    if (written % 200 == 0) {  // keep the file well below the AVI size limit
      state.PauseTiming();
      OGFileClose(o);
      o = OGFileCreate(nullptr, name.c_str(), 200, 15, 1, kW, kH, kW, nullptr, OGFILE_OVERWRITE, 0);
      state.ResumeTiming();
    }
    OGFilePut(o, frame.data(), nullptr);
    ++written;
  }
  OGFileClose(o);
  kyr::avi::SetOptionsChooser(before);
  std::remove(name.c_str());
}
BENCHMARK(OGFileAviFrame)->Unit(benchmark::kMillisecond);

void PlainRepackAndWrite(benchmark::State &state) {
  const std::vector<uint32_t> frame = Frame();
  const std::string name = Scratch("bench_ogfile.raw");
  int fd = -1;
  std::vector<uint8_t> rows(size_t{kW} * 3 * kH);
  uint32_t written = 0;
  for (auto _ : state) {
    if (written % 200 == 0) {  // a new file every 200 frames, as the AVI loop makes
      state.PauseTiming();
      if (fd >= 0) close(fd);
      fd = open(name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
      state.ResumeTiming();
    }
    for (uint32_t y = 0; y < kH; ++y) {
      const uint32_t *src = frame.data() + size_t{y} * kW;
      uint8_t *out = rows.data() + size_t{kH - 1 - y} * kW * 3;
      for (uint32_t x = 0; x < kW; ++x)
        out[3 * x] = uint8_t(src[x]), out[3 * x + 1] = uint8_t(src[x] >> 8), out[3 * x + 2] = uint8_t(src[x] >> 16);
    }
    ++written;
    benchmark::DoNotOptimize(write(fd, rows.data(), rows.size()));
  }
  close(fd);
  std::remove(name.c_str());
}
BENCHMARK(PlainRepackAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace
