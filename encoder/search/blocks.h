// Block helpers shared by the search and the plane writer, so that both
// make exactly the same choices from one candidate's parameter.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kyr {

constexpr int kRunLimit = 16;  // values per run or segment

// What RunSegments cuts from quantised values whose new values start at
// the bits of `changes` (bit 0 set): the segments and the values they code.
struct SegmentCount {
  int segments, colours;
};

// Where pieces start (bit i for position i) when stretches that start at
// `starts` are cut every 16 places; new starts go only where `within` has
// its bit.
inline uint64_t SplitLong(uint64_t starts, uint64_t within) {
  for (int i = 0; i < 3; ++i) {
    uint64_t near = starts | starts << 1;  // a start at most 15 places before
    near |= near << 2;
    near |= near << 4;
    near |= near << 8;
    const uint64_t cuts = ~near & near << 1 & within;
    // Mostly none (no stretch this long): the rounds left would add none.
    if (cuts == 0) break;
    starts |= cuts;
  }
  return starts;
}

// Each stretch of equal values is cut into pieces of at most 16, each
// piece of two or more is a run segment and the single values between
// them form segments of up to 16, but for position 63 left over on its own.
inline SegmentCount CountSegments(uint64_t changes) {
  const uint64_t pieces = SplitLong(changes, ~uint64_t{0});
  const uint64_t singles = pieces & (pieces >> 1 | uint64_t{1} << 63);
  const uint64_t loose = SplitLong(singles & ~(singles << 1), singles);
  return {std::popcount((pieces & ~singles) | loose) - static_cast<int>(loose >> 63),
          std::popcount(pieces)};
}

// Kernels behind RunTables: plain defaults, AVX2 and AVX-512 where the
// processor allows; every set gives the same bytes.
struct RunKernels {
  // The spread rows [n][p] (of values p to p+n, 255 past the block or for
  // n = 16) and median rows (of values p to p+n-1, row 0 all 0) of 64 values.
  void (*tables)(const uint8_t in[64], uint8_t spread[kRunLimit + 1][64],
                 uint8_t median[kRunLimit + 1][64]);
  // Where the run from each position ends at threshold t < 255: one past p
  // plus the count of its spreads within t.
  void (*ends)(const uint8_t spread[kRunLimit + 1][64], int t, uint8_t end[64]);
  // out[i] = in[from[i]], from holding values below 64.
  void (*gather)(const uint8_t in[64], const uint8_t from[64], uint8_t out[64]);
  // CountSegments, with the processor's popcount where it has one.
  SegmentCount (*count)(uint64_t changes);
  // ChooseScan.
  int (*scan)(const uint8_t block[64]);
  // VexoEncSortBytes of 64 values.
  void (*sort)(uint8_t values[64]);
  // PatternPixels.
  int (*pattern)(const uint8_t src[64], uint8_t low, uint8_t high, uint8_t out[64],
                 uint8_t pattern[8]);
  // RunTables::Walk from the tables.
  int (*walk)(const uint8_t spread[kRunLimit + 1][64], const uint8_t median[kRunLimit + 1][64],
              int t, uint8_t out[64], uint64_t &changes);
};
bool RunKernelsAVX2(RunKernels &k);    // false when not built or not supported
bool RunKernelsAVX512(RunKernels &k);  // likewise; all but count, which AVX2's has
// Plain kernels, then SIMD ones when the processor has them, the flags
// lack the no-MMX bit and the kernel-set cap allows (UseKernelSet).
void RunKernelsInit(RunKernels &k, uint32_t flags);
const RunKernels &PlainRunKernels();

// Where the runs from every position end at threshold t, as RunTables::Ends
// with the given ends kernel.
void RunEnds(const RunKernels &k, const uint8_t spread[kRunLimit + 1][64], int t, uint8_t end[64]);
// Runs that can take no more (at the limit or the block's end) read 255
// and stand for 256; the rare 255 is real only when such a run has it.
int NextThreshold(int next, const uint8_t spread[kRunLimit + 1][64], const uint8_t end[64]);

// The spread (largest value minus smallest) and the median of the run of
// every length from every position, so that quantising with any threshold
// needs no more than lookups.
class RunTables {
 public:
  explicit RunTables(const uint8_t in[64], const RunKernels &k = PlainRunKernels());
  // Where the run from each position ends (one past its last value) at
  // threshold t: it grows while its spread stays within t and it holds at
  // most 16 values.
  void Ends(int t, uint8_t end[64]) const;
  // The runs from 0 at threshold t: their medians into out, a bit in
  // changes where a new value starts, and the smallest spread one more
  // value would give a run that could take it (256 when none could).
  int Walk(int t, uint8_t out[64], uint64_t &changes) const;
  const RunKernels &kernels() const { return k_; }

 private:
  uint8_t spread_[kRunLimit + 1][64];  // [n][p]: of values p to p+n; 255 past the block
  uint8_t median_[kRunLimit + 1][64];  // [n][p]: of values p to p+n-1
  const RunKernels k_;
};

// Quantises 64 values in scan order with threshold t: runs grow while
// their spread stays within t and they hold at most 16 values, and each
// takes its median (the middle value, or the mean of the two middle ones).
// Answers the next threshold (the smallest spread that ended a run), 256
// when no run was ended by its spread. `tables` are those of `in`.
int QuantizeRuns(const RunTables &tables, int threshold, uint8_t out[64]);

// Cuts quantised run values into segments while fewer than 63 positions
// are done, calling segment(start, length, is_run); answers whether
// position 63 is left over on its own.
template <typename Segment>
bool RunSegments(const uint8_t v[64], Segment &&segment) {
  int p = 0;
  while (p < 63) {
    int n = 1;
    const bool run = v[p] == v[p + 1];
    if (run) {
      while (p + n < 64 && n < kRunLimit && v[p + n] == v[p]) ++n;
    } else {
      while (p + n < 64 && n < kRunLimit && (p + n == 63 || v[p + n] != v[p + n + 1])) ++n;
    }
    segment(p, n, run);
    p += n;
  }
  return p == 63;
}

// QuantizeRuns along one scan of a block for every threshold in turn (0,
// then each answered next one), with the count of what RunSegments cuts
// from each result.
class RunSweep {
 public:
  RunSweep(const uint8_t block[64], const uint8_t order[64],
           const RunKernels &k = PlainRunKernels());
  // Quantises with the next threshold; false once they are all done.
  bool Next();
  int threshold() const { return threshold_; }
  // The quantised values put back in block order.
  const uint8_t *rebuilt() const { return rebuilt_; }
  int segments() const { return segments_; }
  // Values the segments code: one per run segment, each value of the
  // others, and position 63 when left over.
  int colours() const { return colours_; }

 private:
  uint8_t scan_place_[64];  // where each block position sits in the scan
  const RunTables tables_;
  uint8_t rebuilt_[64];
  int threshold_ = -1, next_ = 0, segments_ = 0, colours_ = 0;
};

// The scan order (0-15) along which a block's values change least.
int ChooseScan(const uint8_t block[64]);

// A two-colour block: every pixel takes the nearer of low and high (high
// on a tie); bit k of pattern[r] is set when pixel (r, k) took high.
// Answers how many pixels took low.
int PatternPixels(const uint8_t src[64], uint8_t low, uint8_t high, uint8_t out[64],
                  uint8_t pattern[8]);

// What a pattern block puts into the colour and pattern bundles: colours
// c0, c1 and the bytes as they are when more than 31 pixels took c0, else
// c1, c0 and every byte inverted. Leaves the two-colour block in `out`.
void CodePattern(const uint8_t src[64], uint8_t c0, uint8_t c1, uint8_t colours[2],
                 uint8_t bytes[8], uint8_t out[64]);

// Median of a 2x2 square: the larger pairwise minimum plus the smaller
// pairwise maximum, halved (pairs on the diagonals).
inline uint8_t HalfMedian(uint8_t tl, uint8_t tr, uint8_t bl, uint8_t br) {
  const int min1 = tl < br ? tl : br, max1 = tl < br ? br : tl;
  const int min2 = tr < bl ? tr : bl, max2 = tr < bl ? bl : tr;
  const int lo = min1 > min2 ? min1 : min2;
  const int hi = max1 < max2 ? max1 : max2;
  return static_cast<uint8_t>((lo + hi) / 2);
}

}  // namespace kyr

// Ascending sort of n bytes.
void VexoEncSortBytes(uint8_t *values, int n);
// 16x16 pixels to 8x8 half-resolution samples.
void VexoEncHalveBlock(const uint8_t *src, ptrdiff_t pitch, uint8_t half[64]);
// 8x8 samples to 16x16 pixels, each as a 2x2 square.
void VexoEncDoubleBlock(const uint8_t half[64], uint8_t *dst, ptrdiff_t pitch);
