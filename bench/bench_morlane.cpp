// Morlane reading: unpacking a block of four large trees, decoding values
// with each reader (inlined as a frame decoder would, and through the
// decoder table), and DPCM sound.
#include "morlane/audio.h"
#include "morlane/decoder.h"
#include "support/morla_unpack.h"
#include "support/morla_sound.h"
#include "support/morla_writer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

using kyr::MorlaReader;

// Values with a long-tailed distribution, as pixel pairs and patterns have:
// most codes fit the fast tables, some are longer.
std::vector<uint64_t> SkewedCounts(std::mt19937 &rng, uint32_t symbols) {
  std::vector<uint64_t> counts(65536);
  for (uint32_t i = 0; i < symbols; ++i) counts[rng() % 65533] = 1 + static_cast<uint64_t>(200000.0 / (1 + i));
  return counts;
}

struct Fixture {
  std::array<std::optional<kyrtest::MorlaWordTree>, 4> trees;
  std::array<std::vector<uint32_t>, 4> draw;  // values drawn by their counts
  kyrtest::MorlaTreeBlock block;

  explicit Fixture(uint32_t symbols) {
    std::mt19937 rng(5);
    for (int t = 0; t < 4; ++t) {
      const auto counts = SkewedCounts(rng, t == 3 ? symbols / 16 : symbols);
      trees[t] = kyrtest::WordTree(kyrtest::TreeFromCounts(counts), {65533, 65534, 65535});
      for (uint32_t v = 0; v < 65536; ++v)
        for (uint64_t c = (counts[v] + 99) / 100; c-- > 0;) draw[t].push_back(v);
    }
    block = kyrtest::MakeTreeBlock(trees);
  }
};

void BM_MorlaUnpackTrees(benchmark::State &state) {
  const Fixture f(32000);
  std::vector<uint32_t> memory(kyr::MorlaTreesBytes(f.block.size[0], f.block.size[1], f.block.size[2], f.block.size[3]) / 4);
  std::vector<uint8_t> scratch(std::max<size_t>(8192, f.block.bytes.size() + 4096 + 4));
  auto *trees = reinterpret_cast<kyr::MorlaTrees *>(memory.data());
  for (auto _ : state) {
    // The used-value map overwrites the block's first bytes, as at an open.
    std::copy(f.block.bytes.begin(), f.block.bytes.end(), scratch.begin() + 4096);
    const bool ok = MorlaUnpackTrees(scratch.data(), trees, f.block.size[0], f.block.size[1], f.block.size[2],
                                     f.block.size[3], static_cast<uint32_t>(f.block.bytes.size()));
    if (!ok) state.SkipWithError("the block did not unpack");
  }
  uint64_t nodes = 0;
  for (uint32_t s : f.block.size) nodes += (s - 12) / 4;
  state.counters["nodes"] = static_cast<double>(nodes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nodes));
}
BENCHMARK(BM_MorlaUnpackTrees)->Unit(benchmark::kMillisecond);

// A frame's worth of values of a 640x480 full-block frame, in the mix a
// frame decoder asks for: a type, then pattern blocks and full blocks.
struct Frame {
  std::vector<uint8_t> bytes;
  uint64_t values = 0;
};

Frame MakeFrame(const Fixture &f) {
  std::mt19937 rng(9);
  kyrtest::BitWriter w;
  Frame fr;
  auto put = [&](int t) { f.trees[t]->big.Code(w, f.draw[t][rng() % f.draw[t].size()]); };
  for (int i = 0; i < 153600 / 5; ++i) {
    put(kyr::kMorlaTypeTree);
    put(kyr::kMorlaColourTree), put(kyr::kMorlaPatternTree);
    put(kyr::kMorlaFullTree), put(kyr::kMorlaFullTree);
  }
  fr.values = 153600 / 5 * 5;
  fr.bytes = w.Bytes();
  return fr;
}

// Symbols per tree: with 500 every code fits the fast tables; with 4000
// (a long tail) about a quarter of the values have longer codes.
template <MorlaReader R, bool kTable>
void BM_MorlaDecode(benchmark::State &state) {
  static const Fixture short_codes(500), long_tail(4000);
  const Fixture &f = state.range(0) == 500 ? short_codes : long_tail;
  kyrtest::UnpackedTrees u(f.block.bytes, f.block.size);
  const Frame frame = MakeFrame(f);
  uint64_t sum = 0;
  for (auto _ : state) {
    kyr::MorlaDecoder d;
    MorlaFrameStart(d, *u.Trees(), frame.bytes.data(), frame.bytes.size(), R);
    if constexpr (kTable) {
      for (uint64_t i = 0; i < frame.values / 5; ++i) {
        sum += MorlaDecodeType(d);
        sum += MorlaDecodePattern(d);
        sum += MorlaDecodeFull(d);
      }
    } else {
      kyr::MorlaValues<R> v(d);
      for (uint64_t i = 0; i < frame.values / 5; ++i) {
        sum += v.Type();
        sum += v.Pattern();
        sum += v.Full();
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frame.values));
  state.counters["bits/value"] = 8.0 * frame.bytes.size() / frame.values;
}
BENCHMARK(BM_MorlaDecode<MorlaReader::kMMX, false>)->Name("BM_MorlaDecode/64-bit/inline")->Arg(500)->Arg(4000);
BENCHMARK(BM_MorlaDecode<MorlaReader::kPlain, false>)->Name("BM_MorlaDecode/plain/inline")->Arg(500)->Arg(4000);
BENCHMARK(BM_MorlaDecode<MorlaReader::kMMX, true>)->Name("BM_MorlaDecode/64-bit/table")->Arg(500)->Arg(4000);
BENCHMARK(BM_MorlaDecode<MorlaReader::kPlain, true>)->Name("BM_MorlaDecode/plain/table")->Arg(500)->Arg(4000);

// One second of 44.1 kHz sound of each layout: a tone with some noise.
void BM_MorlaDpcm(benchmark::State &state) {
  const bool stereo = state.range(0) & 1, wide = state.range(0) & 2;
  const size_t channels = stereo ? 2 : 1, bytes = wide ? 2 : 1;
  std::mt19937 rng(4);
  std::vector<uint8_t> pcm;
  for (size_t i = 0; i < 44100; ++i)
    for (size_t c = 0; c < channels; ++c) {
      const double s = std::sin(i * (0.031 + 0.01 * c)) * 0.4 + (rng() % 1000) / 40000.0;
      if (wide) {
        const int v = static_cast<int>(s * 32767);
        pcm.push_back(static_cast<uint8_t>(v)), pcm.push_back(static_cast<uint8_t>(v >> 8));
      } else {
        pcm.push_back(static_cast<uint8_t>(128 + s * 127));
      }
    }
  const auto chunk = kyrtest::MakeDpcmChunk(stereo, wide, pcm);
  std::vector<uint8_t> out(pcm.size());
  for (auto _ : state) {
    const uint32_t n = MorlaDecompressAudio(chunk.data() + 8, chunk.size() - 8, static_cast<uint32_t>(pcm.size()),
                                            out.data(), out.data() + out.size(), out.data());
    benchmark::DoNotOptimize(n);
  }
  if (out != pcm) state.SkipWithError("decoded sound differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pcm.size()));
  state.counters["bits/sample"] = 8.0 * (chunk.size() - 8) / (pcm.size() / bytes);
}
BENCHMARK(BM_MorlaDpcm)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("layout");

}  // namespace
