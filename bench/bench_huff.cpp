// The Huffman encoder: coding 8- and 16-bit values, and building the largest
// 16-bit tree beside the plain shifting list that decides the same order.
// Output goes to a file in $TMPDIR (or /tmp) that cycles over 16 MB.
#include "kyrhuff.h"

#include "support/huff_plain.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Encode gathers statistics over a fixed set of values, builds the tree from them and times only
// the coding of those values. The two largest-tree benchmarks time the build alone, on identical
// counts, one through a Huff and one through the plain list. Coded output goes to an Output, whose
// Rewind keeps the file near kRegion bytes however long a run lasts.
constexpr uint64_t kRegion = 16u << 20;
constexpr uint32_t kLargestTree = 65533;

// Owns the scratch file from creation to deletion. It is declared before the Huff that writes to
// it, and HuffClose runs before it goes out of scope.
struct Output {
  std::string path;
  KYRFile *file;
  explicit Output(const char *what) {
    const char *tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_huff_" + what + "_" + std::to_string(getpid());
    file = KYRFileCreate(65536, path.c_str());
  }
  ~Output() {
    KYRFileClose(file);
    unlink(path.c_str());
  }
  void Rewind() {
    // Checked between iterations only, so the file can pass kRegion by what one iteration writes.
    if (KYRFileGetPos(file) >= kRegion) KYRFileSetPos(file, 0);
  }
};

// Skewed values with repeats of recent ones, as a coder's residues look.
std::vector<uint32_t> SkewedValues(size_t n, uint32_t range) {
  std::mt19937 rng(1);
  std::geometric_distribution<uint32_t> skew(0.05);
  std::uniform_int_distribution<int> pick(0, 9);
  std::vector<uint32_t> values;
  while (values.size() < n) {
    values.push_back(skew(rng) % range);
    // Three times in ten, one of the last three values is repeated. The size check keeps the index
    // in range.
    if (values.size() > 3 && pick(rng) < 3) values.push_back(values[values.size() - 1 - pick(rng) % 3]);
  }
  // A repeat can take the size to n + 1, so the surplus is cut off.
  values.resize(n);
  return values;
}

void Encode(benchmark::State &state, uint32_t kind, uint32_t range, bool bytes) {
  const std::vector<uint32_t> values = SkewedValues(1 << 20, range);
  Output out("encode");
  if (!out.file) return state.SkipWithError("create failed");
  Huff *h = HuffOpen(kind);
  HuffSetOutput(h, out.file);
  // The counting pass covers the very values coded below, so no value reaches HuffEncode
  // uncounted.
  for (uint32_t v : values) HuffAddStat(h, v);
  if (HuffStartEncode(h) < 0) return state.SkipWithError("tree failed");
  for (auto _ : state) {
    for (uint32_t v : values) HuffEncode(h, v);
    out.Rewind();
  }
  const int64_t done = static_cast<int64_t>(state.iterations() * values.size());
  if (bytes) state.SetBytesProcessed(done); else state.SetItemsProcessed(done);
  HuffClose(h);
}

void HuffEncode8(benchmark::State &state) { Encode(state, 1, 256, true); }
void HuffEncode16(benchmark::State &state) { Encode(state, 0, 65536, false); }

// Random counts for the symbols 0 to kLargestTree - 1.
std::vector<uint32_t> LargestTreeCounts() {
  std::mt19937 rng(2);
  std::uniform_int_distribution<uint32_t> count(1, 1u << 20);
  std::vector<uint32_t> counts(65536);
  // Counts start at 1, so each of these symbols is present; the last three entries stay zero.
  for (uint32_t v = 0; v < kLargestTree; ++v) counts[v] = count(rng);
  return counts;
}

void HuffStartEncodeLargest(benchmark::State &state) {
  const std::vector<uint32_t> counts = LargestTreeCounts();
  Output out("tree");
  Huff *h = HuffOpen(0);
  HuffSetOutput(h, out.file);
  for (auto _ : state) {
    HuffInitStats(h);
    // Puts the counts straight into the table in place of a HuffAddStat call per occurrence. This
    // is repeated in each iteration, after HuffInitStats, and its time is part of the figure.
    std::memcpy(h->codes, counts.data(), counts.size() * 4);
    h->has_counts = 1;
    if (HuffStartEncode(h) < 0) return state.SkipWithError("tree failed");
    out.Rewind();
  }
  HuffClose(h);
}

void PlainListLargest(benchmark::State &state) {
  const std::vector<uint32_t> counts = LargestTreeCounts();
  kyrtest::PlainHuffTree tree;
  for (auto _ : state) benchmark::DoNotOptimize(kyrtest::PlainHuffBuild(counts.data(), 65536, &tree));
}

}  // namespace

BENCHMARK(HuffEncode8);
BENCHMARK(HuffEncode16);
BENCHMARK(HuffStartEncodeLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainListLargest)->Unit(benchmark::kMillisecond)->Iterations(3);
