#include "encoder/search/blocks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "codec/cpu.h"
#include "codec/plane/quant.h"

namespace kyr {

namespace {

// By value: the byte loops below vectorise then.
inline uint8_t Min(uint8_t a, uint8_t b) { return a < b ? a : b; }
inline uint8_t Max(uint8_t a, uint8_t b) { return a < b ? b : a; }

void PlainTables(const uint8_t in[64], uint8_t spread[kRunLimit + 1][64],
                 uint8_t median[kRunLimit + 1][64]) {
  // Past the block the smallest value is 0 and the largest 255, so that no
  // run reaches there while its spread is within a threshold below 255.
  uint8_t lows[64 + kRunLimit], highs[64 + kRunLimit];
  std::memcpy(lows, in, 64);
  std::memcpy(highs, in, 64);
  std::memset(lows + 64, 0, kRunLimit);
  std::memset(highs + 64, 255, kRunLimit);
  // Every run grows by one value at a time, from all positions at once.
  // Medians take only the nine smallest of up to 16 values.
  constexpr int kKept = kRunLimit / 2 + 1;
  uint8_t low[64], high[64], sorted[kKept][64];
  std::memcpy(low, in, 64);
  std::memcpy(high, in, 64);
  std::memset(sorted, 255, sizeof sorted);
  std::memset(median[0], 0, 64);
  for (int k = 0; k < kRunLimit; ++k) {
    const uint8_t *v = lows + k, *w = highs + k;
    for (int p = 0; p < 64; ++p) {
      low[p] = Min(low[p], v[p]);
      high[p] = Max(high[p], w[p]);
      spread[k][p] = static_cast<uint8_t>(high[p] - low[p]);
    }
    // Each place takes the smaller of its value and v, or the value before
    // it when that is larger.
    for (int j = std::min(k, kKept - 1); j > 0; --j)
      for (int p = 0; p < 64; ++p) sorted[j][p] = Max(Min(sorted[j][p], v[p]), sorted[j - 1][p]);
    for (int p = 0; p < 64; ++p) sorted[0][p] = Min(sorted[0][p], v[p]);
    const uint8_t *a = sorted[k / 2], *b = sorted[(k + 1) / 2];
    for (int p = 0; p < 64; ++p)  // the mean rounded down, in bytes
      median[k + 1][p] = static_cast<uint8_t>((a[p] & b[p]) + ((a[p] ^ b[p]) >> 1));
  }
  std::memset(spread[kRunLimit], 255, 64);
}

void PlainEnds(const uint8_t spread[kRunLimit + 1][64], int t, uint8_t end[64]) {
  // Spreads rise along a run, and past the block they are 255.
  const uint8_t limit = static_cast<uint8_t>(t);
  for (int c = 0; c < 64; c += 16) {
    uint8_t n[16];
    for (int p = 0; p < 16; ++p) n[p] = static_cast<uint8_t>(c + p + 1);
    for (int k = 1; k < kRunLimit; ++k)
      for (int p = 0; p < 16; ++p) n[p] = static_cast<uint8_t>(n[p] + (spread[k][c + p] <= limit));
    std::memcpy(end + c, n, 16);
  }
}

SegmentCount PlainCount(uint64_t changes) { return CountSegments(changes); }

void PlainGather(const uint8_t in[64], const uint8_t from[64], uint8_t out[64]) {
  for (int i = 0; i < 64; ++i) out[i] = in[from[i]];
}

void PlainSort(uint8_t values[64]) { VexoEncSortBytes(values, 64); }

int PlainWalk(const uint8_t spread[kRunLimit + 1][64], const uint8_t median[kRunLimit + 1][64],
              int t, uint8_t out[64], uint64_t &changes) {
  uint8_t end[64];
  RunEnds(PlainRunKernels(), spread, t, end);
  uint8_t padded[64 + kRunLimit];
  int next = 256, last = -1;
  uint64_t starts = 0;  // kept apart from `changes`, which might alias the tables
  for (int p = 0; p < 64; p = end[p]) {
    const int n = end[p] - p;
    const uint8_t m = median[n][p];
    next = std::min<int>(next, spread[n][p]);
    std::memset(padded + p, m, kRunLimit);
    starts |= uint64_t{m != last} << p;
    last = m;
  }
  changes = starts;
  std::memcpy(out, padded, 64);
  return NextThreshold(next, spread, end);
}

}  // namespace

void RunKernelsInit(RunKernels &k, uint32_t flags) {
  k = PlainRunKernels();
  if (UseKernelSet(KernelSet::kAVX2, flags)) RunKernelsAVX2(k);
  if (UseKernelSet(KernelSet::kAVX512, flags)) RunKernelsAVX512(k);
}

const RunKernels &PlainRunKernels() {
  static const RunKernels plain = {PlainTables, PlainEnds,     PlainGather, PlainCount,
                                   ChooseScan,  PlainSort,     PatternPixels, PlainWalk};
  return plain;
}

RunTables::RunTables(const uint8_t in[64], const RunKernels &k) : k_(k) {
  k.tables(in, spread_, median_);
}

void RunEnds(const RunKernels &k, const uint8_t spread[kRunLimit + 1][64], int t, uint8_t end[64]) {
  if (t >= 255) {  // every spread is within it
    for (int p = 0; p < 64; ++p) end[p] = static_cast<uint8_t>(std::min(p + kRunLimit, 64));
    return;
  }
  k.ends(spread, t, end);
}

int NextThreshold(int next, const uint8_t spread[kRunLimit + 1][64], const uint8_t end[64]) {
  if (next != 255) return next;
  next = 256;
  for (int p = 0; p < 64; p = end[p])
    if (end[p] - p < kRunLimit && end[p] < 64 && spread[end[p] - p][p] == 255) next = 255;
  return next;
}

void RunTables::Ends(int t, uint8_t end[64]) const { RunEnds(k_, spread_, t, end); }

int RunTables::Walk(int t, uint8_t out[64], uint64_t &changes) const {
  return k_.walk(spread_, median_, t, out, changes);
}

int QuantizeRuns(const RunTables &tables, int threshold, uint8_t out[64]) {
  uint64_t changes;
  return tables.Walk(threshold, out, changes);
}

namespace {

std::array<uint8_t, 64> Scan(const uint8_t block[64], const uint8_t order[64]) {
  std::array<uint8_t, 64> scanned;
  for (int i = 0; i < 64; ++i) scanned[i] = block[order[i]];
  return scanned;
}

}  // namespace

RunSweep::RunSweep(const uint8_t block[64], const uint8_t order[64], const RunKernels &k)
    : tables_(Scan(block, order).data(), k) {
  for (int i = 0; i < 64; ++i) scan_place_[order[i]] = static_cast<uint8_t>(i);
}

bool RunSweep::Next() {
  if (next_ >= 256) return false;
  threshold_ = next_;
  uint8_t q[64];
  uint64_t changes;
  next_ = tables_.Walk(threshold_, q, changes);
  tables_.kernels().gather(q, scan_place_, rebuilt_);
  const SegmentCount count = tables_.kernels().count(changes);
  segments_ = count.segments;
  colours_ = count.colours;
  return true;
}

namespace {

// The scans share most of their steps: each distinct pair of neighbouring
// positions is priced once per block, and the pairs that the same scans
// step between are added up before their sum goes to those scans.
struct ScanSteps {
  uint8_t first[16 * 63], second[16 * 63];  // pairs, those of one group together
  uint16_t group_end[16 * 63];              // past the last pair of each group
  uint16_t takers[16 * 63][16];             // 0xFFFF for the scans that take a group
  int groups = 0;
  ScanSteps() {
    uint16_t scans[64][64] = {};  // bit s: scan s steps between a and b
    for (int s = 0; s < 16; ++s)
      for (int i = 1; i < 64; ++i) {
        const int a = std::min(kBlockScans[s][i - 1], kBlockScans[s][i]);
        const int b = std::max(kBlockScans[s][i - 1], kBlockScans[s][i]);
        scans[a][b] = static_cast<uint16_t>(scans[a][b] | 1u << s);
      }
    int pairs = 0;
    for (int a = 0; a < 64; ++a)
      for (int b = a + 1; b < 64; ++b) {
        const uint16_t set = scans[a][b];
        if (set == 0) continue;
        for (int c = a; c < 64; ++c)
          for (int d = (c == a ? b : c + 1); d < 64; ++d) {
            if (scans[c][d] != set) continue;
            first[pairs] = static_cast<uint8_t>(c);
            second[pairs++] = static_cast<uint8_t>(d);
            scans[c][d] = 0;
          }
        for (int k = 0; k < 16; ++k) takers[groups][k] = set >> k & 1 ? 0xFFFF : 0;
        group_end[groups++] = static_cast<uint16_t>(pairs);
      }
  }
};

const ScanSteps &Steps() {
  static const ScanSteps steps;
  return steps;
}

}  // namespace

int ChooseScan(const uint8_t block[64]) {
  const ScanSteps &t = Steps();
  uint16_t score[16];
  for (auto &s : score) s = 1;
  for (int g = 0, i = 0; g < t.groups; ++g) {
    uint16_t sum = 0;
    for (; i < t.group_end[g]; ++i) {
      const int d = block[t.first[i]] - block[t.second[i]];
      sum = static_cast<uint16_t>(sum + std::abs(d) + (d != 0));
    }
    for (int s = 0; s < 16; ++s) score[s] = static_cast<uint16_t>(score[s] + (t.takers[g][s] & sum));
  }
  int best = 0;
  for (int s = 1; s < 16; ++s)
    if (score[s] < score[best]) best = s;
  return best;
}

int PatternPixels(const uint8_t src[64], uint8_t low, uint8_t high, uint8_t out[64],
                  uint8_t pattern[8]) {
  int lows = 0;
  for (int r = 0; r < 8; ++r) {
    uint8_t bits = 0;
    for (int k = 0; k < 8; ++k) {  // no branches: which colour is nearer is a coin toss
      const int v = src[r * 8 + k];
      const bool takes_low = std::abs(low - v) < std::abs(high - v);
      out[r * 8 + k] = takes_low ? low : high;
      lows += takes_low;
      bits = static_cast<uint8_t>(bits | static_cast<unsigned>(!takes_low) << k);
    }
    pattern[r] = bits;
  }
  return lows;
}

void CodePattern(const uint8_t src[64], uint8_t c0, uint8_t c1, uint8_t colours[2],
                 uint8_t bytes[8], uint8_t out[64]) {
  const bool keep = PatternPixels(src, c0, c1, out, bytes) > 31;
  colours[0] = keep ? c0 : c1;
  colours[1] = keep ? c1 : c0;
  if (!keep)
    for (int r = 0; r < 8; ++r) bytes[r] = static_cast<uint8_t>(~bytes[r]);
}

}  // namespace kyr

void VexoEncSortBytes(uint8_t *values, int n) {
  if (n <= 16) {  // insertion sort for runs
    for (int i = 1; i < n; ++i) {
      const uint8_t v = values[i];
      int j = i;
      for (; j > 0 && values[j - 1] > v; --j) values[j] = values[j - 1];
      values[j] = v;
    }
    return;
  }
  // Counting sort over the values' own span.
  uint32_t counts[256] = {};
  int lo = 255, hi = 0;
  for (int i = 0; i < n; ++i) {
    ++counts[values[i]];
    lo = std::min<int>(lo, values[i]);
    hi = std::max<int>(hi, values[i]);
  }
  uint8_t spill[256 + 8];  // room for the last 8-byte store
  uint8_t *out = n <= 256 ? spill : values;
  int o = 0;
  for (int v = lo; v <= hi; o += static_cast<int>(counts[v++])) {
    if (out == values) {
      std::memset(values + o, v, counts[v]);
      continue;
    }
    // One store for up to 8 equal values: few counts need a loop.
    const uint64_t splat = 0x0101010101010101u * static_cast<uint64_t>(v);
    std::memcpy(spill + o, &splat, 8);
    for (uint32_t k = 8; k < counts[v]; ++k) spill[o + k] = static_cast<uint8_t>(v);
  }
  if (out == spill) std::memcpy(values, spill, static_cast<size_t>(n));
}

void VexoEncHalveBlock(const uint8_t *src, ptrdiff_t pitch, uint8_t half[64]) {
  for (int y = 0; y < 8; ++y) {
    const uint8_t *a = src + 2 * y * pitch, *b = a + pitch;
    for (int x = 0; x < 8; ++x)
      half[y * 8 + x] = kyr::HalfMedian(a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]);
  }
}

void VexoEncDoubleBlock(const uint8_t half[64], uint8_t *dst, ptrdiff_t pitch) {
  for (int y = 0; y < 16; ++y, dst += pitch)
    for (int x = 0; x < 16; ++x) dst[x] = half[(y / 2) * 8 + x / 2];
}
