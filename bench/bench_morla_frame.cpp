// Morlane frame decoding through the file layer: 640x480 frames made by the
// test writer (full blocks only, full blocks in the "MRL4" modes, pattern
// blocks, a mixed clip with skips and fills) into 8-bit, 16-bit and
// doubled-row output, one frame per iteration on one core.
#include "morlane.h"
#include "support/morla_file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr uint32_t kW = 640, kH = 480;

enum Clip { kFullOnly, kFullModes, kPatterns, kMixed };

// Values drawn with a long tail, as real pictures give them: most codes
// fit the fast tables.
struct Draw {
  // The seed is fixed and Plan makes a new Draw for each call, so a given clip and flag get the
  // same values on every run.
  std::mt19937 rng{7};
  std::vector<uint32_t> pairs, maps;
  Draw() {
    for (int i = 0; i < 600; ++i) pairs.push_back(static_cast<uint32_t>(rng() % 40 | (rng() % 40) << 8));
    for (int i = 0; i < 400; ++i) maps.push_back(static_cast<uint32_t>(rng() & 0xFFFF));
  }
  // Cubing u in 0 to 1 crowds the draws towards the front of the list. With 600 pairs, u = 0.5
  // gives index 75, so about half of the picks come from the first 75 entries.
  uint32_t Pick(const std::vector<uint32_t> &from) {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return from[static_cast<size_t>(u * u * u * static_cast<double>(from.size()))];
  }
};

kyrtest::MorlaFilePlan Plan(Clip clip, bool doubled) {
  kyrtest::MorlaFilePlan s;
  s.magic = clip == kFullModes || clip == kMixed ? kyrtest::kMRL4 : kyrtest::kMRL2;
  s.width = kW;
  s.height = kH;
  s.flags = doubled ? MORLA_FLAG_DOUBLED : 0;
  Draw d;
  kyrtest::MorlaFramePlan f;
  f.palette = kyrtest::PaletteChunk({0xFF, 0xFF});
  const uint64_t blocks = uint64_t{kW / 4} * (kH / 4);
  // Runs are added until they cover the 160 x 120 = 19200 blocks of 4x4 pixels exactly. In the
  // mixed clip, of ten runs about four skip, three are patterns, two are full and one is a fill.
  for (uint64_t done = 0; done < blocks;) {
    kyrtest::MorlaRun r;
    const uint32_t pick = static_cast<uint32_t>(d.rng() % 10);
    r.type = clip == kFullOnly || clip == kFullModes ? kyrtest::kFullRun
             : clip == kPatterns                       ? kyrtest::kPatternRun
             : pick < 4                                ? kyrtest::kSkipRun
             : pick < 7                                ? kyrtest::kPatternRun
             : pick < 9                                ? kyrtest::kFullRun
                                                       : kyrtest::kFillRun;
    r.run_index = r.type == kyrtest::kSkipRun ? static_cast<uint32_t>(d.rng() % 30) : static_cast<uint32_t>(d.rng() % 8);
    r.colour = static_cast<uint32_t>(d.rng() % 40);
    r.mode = s.magic == kyrtest::kMRL4 ? static_cast<int>(d.rng() % 3) : kyrtest::kFullRows;
    // The last run is cut to the blocks that remain, so values are made for those alone. Its
    // run_index keeps the drawn length, which may be longer.
    const uint64_t n = std::min<uint64_t>(kyrtest::RunBlocks(r.run_index), blocks - done);
    const uint32_t per = kyrtest::MorlaRun::ValuesPerBlock(r.type, r.mode);
    // Pattern runs alternate a colour pair at even positions with a map at odd ones. The count
    // starts at 0 in each run, so the alternation always opens with a pair.
    for (uint64_t i = 0; i < n * per; ++i)
      r.values.push_back(r.type == kyrtest::kPatternRun && i % 2 ? d.Pick(d.maps) : d.Pick(d.pairs));
    f.runs.push_back(std::move(r));
    done += n;
  }
  s.frames.push_back(std::move(f));
  return s;
}

void BM_MorlaDecodeFrame(benchmark::State &state) {
  const Clip clip = static_cast<Clip>(state.range(0));
  const uint32_t type = static_cast<uint32_t>(state.range(1)) ? MORLA_BUFFER_565 : 0;
  const bool doubled = state.range(2) != 0;
  const auto written = kyrtest::WriteMorla(Plan(clip, doubled));
  const char *tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_morla_frame.mrl";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(written.bytes.data()), written.bytes.size());
  Morla *m = MorlaOpen(path.c_str(), 0, 0);
  // Removed before the null check, so the early return leaves no file behind either. On POSIX a
  // file that is already open stays readable after its name is gone.
  std::remove(path.c_str());
  if (!m) {
    state.SkipWithError("the file did not open");
    return;
  }
  const uint32_t bpp = type ? 2 : 1;
  const uint32_t rows = doubled ? 2 * kH : kH;
  // Sized for the widest case too: 16-bit doubled output takes 640 * 2 * 960 = 1,228,800 bytes.
  std::vector<uint8_t> buffer(size_t{kW} * bpp * rows);
  MorlaSetBuffer(m, 0, 0, kW * bpp, rows, buffer.data(), type);
  for (auto _ : state) {
    // Nothing advances the clip, so each pass decodes its single frame again, over the picture
    // left in the buffer by the pass before.
    MorlaDecodeFrame(m);
    benchmark::ClobberMemory();
  }
  state.counters["frame_bytes"] = m->frame_bytes;
  MorlaClose(m);
}

// Clip, 16-bit output, doubled rows.
BENCHMARK(BM_MorlaDecodeFrame)
    ->ArgNames({"clip", "wide", "doubled"})
    ->ArgsProduct({{kFullOnly, kFullModes, kPatterns, kMixed}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
