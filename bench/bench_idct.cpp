// Per-block inverse transform: plain, SSE2, SSE4.1 and AVX2 kernels, on
// dense blocks, on the sparse blocks that real planes mostly carry, and on
// flat blocks (coefficient 0 alone).
#include "codec/plane/idct.h"
#include "codec/plane/quant.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Each run picks one kernel set and one kind of block by its two arguments, then puts the same 256
// prepared blocks over and over. The blocks come from a fixed seed and are built once, so all
// kernel sets work on equal input. The enumerators serve as benchmark arguments and as indexes
// into the label tables, so their order must match those tables.
constexpr int kBlocks = 256;

enum Kind { kSparse, kDense, kFlat };

struct Blocks {
  alignas(16) int16_t coeffs[kBlocks][64];
  const int32_t *quant[kBlocks];
  explicit Blocks(Kind kind) {
    std::mt19937 rng(1);
    for (int b = 0; b < kBlocks; ++b) {
      for (int i = 0; i < 64; ++i) coeffs[b][i] = 0;
      coeffs[b][0] = static_cast<int16_t>(rng() % 2048);
      if (kind == kDense) {
        for (int i = 1; i < 64; ++i) coeffs[b][i] = static_cast<int16_t>(int(rng() % 401) - 200);
      } else if (kind == kSparse) {
        // Places can repeat, so a block may get fewer than six values, and place 0 may lose the
        // value set above.
        for (int n = 0; n < 6; ++n) coeffs[b][rng() % 20] = static_cast<int16_t>(int(rng() % 61) - 30);
      }
      quant[b] = kyr::IntraQuant(static_cast<int>(rng() % 16));
    }
  }
};

enum Set { kScalar, kSSE2, kSSE41, kAVX2 };

void BM_IdctPut(benchmark::State &state) {
  kyr::IdctKernels k;
  // Fills the table for the scalar case; another set is then installed over it, or the run is
  // skipped.
  kyr::IdctKernelsScalar(k);
  const Set set = static_cast<Set>(state.range(0));
  if (set == kSSE2 && !kyr::IdctKernelsSSE2(k)) return state.SkipWithError("no SSE2");
  if (set == kSSE41 && !kyr::IdctKernelsSSE41(k)) return state.SkipWithError("no SSE4.1");
  if (set == kAVX2 && !kyr::IdctKernelsAVX2(k)) return state.SkipWithError("no AVX2");
  static const Blocks sparse(kSparse), dense(kDense), flat(kFlat);
  const Kind kind = static_cast<Kind>(state.range(1));
  const Blocks &blocks = kind == kDense ? dense : kind == kFlat ? flat : sparse;
  // Room for eight blocks side by side at a pitch of 64. Block 9 lands at offset 8, over block 1.
  alignas(16) uint8_t out[8 * 64];
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) k.put(blocks.coeffs[b], blocks.quant[b], out + (b & 7) * 8, 64);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
  // An inverted rate: elapsed seconds divided by the number of blocks.
  state.counters["ns_per_block"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  static const char *const kNames[] = {"scalar", "sse2", "sse4.1", "avx2"};
  static const char *const kKinds[] = {" sparse", " dense", " flat"};
  state.SetLabel(std::string(kNames[set]) + kKinds[kind]);
}
BENCHMARK(BM_IdctPut)->ArgsProduct({{kScalar, kSSE2, kSSE41, kAVX2}, {kDense, kSparse, kFlat}});

}  // namespace
