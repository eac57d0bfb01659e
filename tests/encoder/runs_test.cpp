// The run quantiser, the writer's tables and the search's threshold sweep
// against a direct quantiser that starts afresh for every threshold.
#include "codec/plane/quant.h"
#include "encoder/search/blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

// What the direct quantiser answers for one threshold, in the form the tests compare with RunSweep
// and RunTables.
struct Quantised {
  uint8_t values[64];  // scan order
  // The smallest spread that stopped a run, or 256 if none did. It is greater than the threshold
  // used, and thresholds below it give the same runs, so a sweep can jump straight to it.
  int next;
  // A run adds one colour and a stretch of single values adds its length.
  int segments = 0, colours = 0;
};

// Runs grow from the left while largest minus smallest stays within t and
// they hold at most 16 values; each takes its sorted middle (or the mean
// of the two middle values).
Quantised Direct(const uint8_t in[64], int t) {
  Quantised q;
  // Two bytes differ by 255 at most, so 256 means that no higher threshold changes anything.
  q.next = 256;
  for (int p = 0; p < 64;) {
    int n = 1;
    while (p + n < 64 && n < 16) {
      // The range takes in the value that would join, at p + n, which the loop condition keeps
      // inside the block.
      const auto [lo, hi] = std::minmax_element(in + p, in + p + n + 1);
      if (*hi - *lo > t) {
        // Stops at the 16-value limit or the block's end are not recorded, since a higher
        // threshold would not move them. With 10, 12, 15 and a threshold of 2, the value 15 stops
        // the run with a spread of 5, so next becomes 5 at most.
        q.next = std::min(q.next, *hi - *lo);
        break;
      }
      ++n;
    }
    std::vector<uint8_t> run(in + p, in + p + n);
    std::sort(run.begin(), run.end());
    // The mean of the two middle values is rounded down: 10 and 13 give 11.
    const int median = n % 2 ? run[n / 2] : (run[n / 2 - 1] + run[n / 2]) / 2;
    std::memset(q.values + p, median, static_cast<size_t>(n));
    p += n;
  }
  // Segments are counted on the quantised values, not on the runs found above, so the count
  // depends on what was written and not on where the runs were cut.
  const bool single = kyr::RunSegments(q.values, [&](int, int length, bool run) {
    ++q.segments;
    q.colours += run ? 1 : length;
  });
  q.colours += single;
  return q;
}

// Blocks in block order: noise of several strengths, ramps, steps, flat
// stretches that reach the 16-value limit, and mixtures of them.
std::vector<std::vector<uint8_t>> Blocks() {
  // The fixed seed makes the same blocks on each run, so a block number in a failure message can
  // be looked up again.
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> blocks;
  for (int trial = 0; trial < 1200; ++trial) {
    std::vector<uint8_t> b(64);
    const int kind = trial % 6;
    // A spread of 1 makes the noise zero; 40 makes it 0 to 39.
    const int spread = 1 + static_cast<int>(rng() % 40);
    const int base = static_cast<int>(rng() % 200);
    for (int i = 0; i < 64; ++i) {
      const int noise = static_cast<int>(rng() % static_cast<uint32_t>(spread));
      int v = 0;
      switch (kind) {
        case 0: v = static_cast<int>(rng() % 256); break;
        case 1: v = base + noise; break;
        // The sum can pass 255: a base of 199 with the last column, the last row and the strongest
        // noise gives 199 + 42 + 21 + 9 = 271, which the clamp below brings back.
        case 2: v = base + (i % 8) * 6 + (i / 8) * 3 + noise / 4; break;
        // i * 7 / 64 runs from 0 to 6, so the block falls into seven steps that alternate between
        // two values; the first change comes at position 10.
        case 3: v = (i * 7 / 64) % 2 ? base : 255 - base; break;
        case 4: v = rng() % 8 ? base : base + noise; break;  // long equal stretches
        default: v = rng() % 3 ? base + (i / 17) * spread : static_cast<int>(rng() % 256); break;
      }
      b[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    blocks.push_back(b);
  }
  // Stretches of equal values along the scan the block is tried with, as
  // {count, length} pairs: long stretches cut at 16 with a single left,
  // long rows of single values, position 63 alone or not.
  const std::vector<std::vector<std::pair<int, int>>> stretches = {
      {{1, 17}, {47, 1}}, {{47, 1}, {1, 17}}, {{1, 33}, {31, 1}}, {{1, 63}, {1, 1}},
      {{1, 49}, {15, 1}}, {{1, 16}, {1, 1}, {1, 16}, {1, 1}, {1, 30}}, {{30, 1}, {2, 17}},
      {{1, 2}, {62, 1}}};
  for (const auto &pairs : stretches) {
    // blocks.size() is the index this block is about to get, and the sweep test picks its scan by
    // index % 16 too. The two have to stay in step, or the stretches would not lie along the scan
    // that is tried.
    const uint8_t *order = kyr::kBlockScans[blocks.size() % 16];
    std::vector<uint8_t> b(64);
    int i = 0, value = 0;
    // Every list adds up to 64 values, which keeps order[i++] in range. The step of 37 is odd, so
    // values do not repeat within a block and neighbouring stretches stay apart.
    for (const auto &[count, length] : pairs)
      for (int c = 0; c < count; ++c, value = (value + 37) % 256)
        for (int k = 0; k < length; ++k) b[order[i++]] = static_cast<uint8_t>(value);
    blocks.push_back(b);
  }
  blocks.push_back(std::vector<uint8_t>(64, 77));  // one value: a single threshold
  std::vector<uint8_t> alternating(64);
  // Neighbours differ by 255, so every value stands alone up to threshold 254 and the runs form at
  // 255.
  for (int i = 0; i < 64; ++i) alternating[i] = static_cast<uint8_t>(i % 2 ? 0 : 255);
  blocks.push_back(alternating);
  return blocks;
}

struct NamedRunKernels {
  const char *name;
  kyr::RunKernels k;
};

// The plain set first, then each SIMD set this processor runs.
std::vector<NamedRunKernels> RunKernelSets() {
  std::vector<NamedRunKernels> all(1, {"plain", kyr::PlainRunKernels()});
  // Starts as a copy of the plain set; the set joins the list only if the call answers true.
  NamedRunKernels avx2{"avx2", all[0].k};
  if (kyr::RunKernelsAVX2(avx2.k)) all.push_back(avx2);
  NamedRunKernels avx512{"avx512", all[0].k};
  if (kyr::RunKernelsAVX512(avx512.k)) all.push_back(avx512);
  return all;
}

TEST(RunKernels, SimdKernelsMatchPlain) {
  const auto sets = RunKernelSets();
  if (sets.size() == 1) GTEST_SKIP() << "no SIMD kernels here";
  const kyr::RunKernels &plain = sets[0].k;
  const auto blocks = Blocks();
  for (size_t s = 1; s < sets.size(); ++s) {
    SCOPED_TRACE(sets[s].name);
    for (size_t b = 0; b < blocks.size(); ++b) {
      uint8_t want_spread[17][64], want_median[17][64], got_spread[17][64], got_median[17][64];
      // A place the SIMD kernel skips keeps 0xAA and shows up when the whole tables are compared.
      std::memset(got_spread, 0xAA, sizeof got_spread);
      std::memset(got_median, 0xAA, sizeof got_median);
      plain.tables(blocks[b].data(), want_spread, want_median);
      sets[s].k.tables(blocks[b].data(), got_spread, got_median);
      ASSERT_EQ(0, std::memcmp(want_spread, got_spread, sizeof want_spread)) << b;
      ASSERT_EQ(0, std::memcmp(want_median, got_median, sizeof want_median)) << b;
      for (int t = 0; t < 255; ++t) {
        uint8_t want_end[64], got_end[64];
        // Both kernels read the plain table, so a mismatch here comes from this step and not from
        // the tables before it.
        plain.ends(want_spread, t, want_end);
        sets[s].k.ends(want_spread, t, got_end);
        ASSERT_EQ(0, std::memcmp(want_end, got_end, 64)) << b << " " << t;
      }
      // The range goes one past the largest possible difference, to the 256 that stands for no
      // further threshold.
      for (int t = 0; t <= 256; ++t) {
        uint8_t want_out[64], got_out[64];
        uint64_t want_changes, got_changes;
        const int want = plain.walk(want_spread, want_median, t, want_out, want_changes);
        const int got = sets[s].k.walk(want_spread, want_median, t, got_out, got_changes);
        ASSERT_EQ(want, got) << b << " " << t;
        ASSERT_EQ(0, std::memcmp(want_out, got_out, 64)) << b << " " << t;
        ASSERT_EQ(want_changes, got_changes) << b << " " << t;
      }
      // Masks of few to many starts, each with bit 0.
      for (int shift = 0; shift < 8; ++shift) {
        uint64_t changes;
        std::memcpy(&changes, blocks[b].data() + 8 * shift, 8);
        // The shift binds before the AND, so a shift of 0 keeps the mask whole and 1 to 3 keep a
        // bit only where another is set that far above it. Bit 0 is forced, as position 0 starts a
        // segment.
        changes = (changes & changes >> (shift % 4)) | 1;
        const kyr::SegmentCount want = plain.count(changes), got = sets[s].k.count(changes);
        ASSERT_EQ(want.segments, got.segments) << b << " " << changes;
        ASSERT_EQ(want.colours, got.colours) << b << " " << changes;
      }
      // Sorts of the block, of few values and of one value.
      uint8_t want_sort[64], got_sort[64];
      for (const uint8_t mask : {0xFF, 0x03, 0x00}) {
        for (int i = 0; i < 64; ++i) want_sort[i] = static_cast<uint8_t>(blocks[b][i] & mask);
        std::memcpy(got_sort, want_sort, 64);
        plain.sort(want_sort);
        sets[s].k.sort(got_sort);
        ASSERT_EQ(0, std::memcmp(want_sort, got_sort, 64)) << b;
      }
      // Two-colour blocks, ties between the colours included.
      for (const auto [low, high] : {std::pair{0, 255}, {10, 12}, {blocks[b][0], blocks[b][63]}}) {
        uint8_t want_out[64], got_out[64], want_bits[8], got_bits[8];
        const uint8_t c0 = static_cast<uint8_t>(low), c1 = static_cast<uint8_t>(high);
        ASSERT_EQ(plain.pattern(blocks[b].data(), c0, c1, want_out, want_bits),
                  sets[s].k.pattern(blocks[b].data(), c0, c1, got_out, got_bits)) << b;
        ASSERT_EQ(0, std::memcmp(want_out, got_out, 64)) << b;
        ASSERT_EQ(0, std::memcmp(want_bits, got_bits, 8)) << b;
      }
      // Gathers from every scan order and from repeated places.
      const uint8_t *from = kyr::kBlockScans[b % 16];
      uint8_t repeated[64], want_gather[64], got_gather[64];
      // Halving the places of a scan leaves 0 to 31, each occurring twice.
      for (int i = 0; i < 64; ++i) repeated[i] = from[i] / 2;
      for (const uint8_t *places : {from, static_cast<const uint8_t *>(repeated)}) {
        plain.gather(blocks[b].data(), places, want_gather);
        sets[s].k.gather(blocks[b].data(), places, got_gather);
        ASSERT_EQ(0, std::memcmp(want_gather, got_gather, 64)) << b;
      }
    }
  }
}

// Follows the direct quantiser from one change to the next and expects the sweep to stop at
// exactly those thresholds, with the same values and counts. Because want.next is greater than t,
// the loop ends.
TEST(RunSweep, MatchesDirectQuantiserAtEveryThreshold) {
  const auto blocks = Blocks();
  for (const auto &set : RunKernelSets()) {
    SCOPED_TRACE(set.name);
    for (size_t b = 0; b < blocks.size(); ++b) {
      const uint8_t *order = kyr::kBlockScans[b % 16];
      uint8_t scanned[64];
      // Direct works along the scan, so the block is put in that order first and its result is put
      // back into block order below.
      for (int i = 0; i < 64; ++i) scanned[i] = blocks[b][order[i]];
      kyr::RunSweep sweep(blocks[b].data(), order, set.k);
      int t = 0;
      while (t < 256) {
        const Quantised want = Direct(scanned, t);
        ASSERT_TRUE(sweep.Next()) << "block " << b << " threshold " << t;
        ASSERT_EQ(sweep.threshold(), t) << b;
        uint8_t rebuilt[64];
        for (int i = 0; i < 64; ++i) rebuilt[order[i]] = want.values[i];
        ASSERT_EQ(0, std::memcmp(sweep.rebuilt(), rebuilt, 64))
            << "block " << b << " threshold " << t;
        ASSERT_EQ(sweep.segments(), want.segments) << "block " << b << " threshold " << t;
        ASSERT_EQ(sweep.colours(), want.colours) << "block " << b << " threshold " << t;
        t = want.next;
      }
      // Once the direct quantiser has answered 256, the sweep must have nothing left either.
      EXPECT_FALSE(sweep.Next()) << b;
    }
  }
}

TEST(RunTables, QuantiseLikeTheDirectQuantiserFreshOrOverRisingThresholds) {
  const auto blocks = Blocks();
  for (const auto &set : RunKernelSets()) {
    SCOPED_TRACE(set.name);
    for (size_t b = 0; b < blocks.size(); ++b) {
      const uint8_t *in = blocks[b].data();
      // One table serves all the thresholds of a block, in rising order, next to a fresh one for
      // each; both must agree with the direct quantiser.
      kyr::RunTables kept(in, set.k);
      // Steps of 1 to 7, depending on the block, so the kept table also has to cope with
      // thresholds that were passed over.
      for (int t = 0; t < 256; t += 1 + static_cast<int>(b % 7)) {
        const Quantised want = Direct(in, t);
        uint8_t fresh_out[64], kept_out[64];
        kyr::RunTables fresh(in, set.k);
        ASSERT_EQ(kyr::QuantizeRuns(fresh, t, fresh_out), want.next) << b << " " << t;
        ASSERT_EQ(kyr::QuantizeRuns(kept, t, kept_out), want.next) << b << " " << t;
        ASSERT_EQ(0, std::memcmp(fresh_out, want.values, 64)) << b << " " << t;
        ASSERT_EQ(0, std::memcmp(kept_out, want.values, 64)) << b << " " << t;
      }
    }
  }
}

}  // namespace
