#include "encoder/search/blocks.h"

#include "codec/plane/quant.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kyr {

RunTables::RunTables(const uint8_t in[64]) : in_(in) {
  for (int p = 0; p < 64; ++p) {
    length_[p] = 1;
    int lo = in[p], hi = in[p];
    spread_[p][0] = spread_[p][1] = 0;
    for (int n = 2; n <= Limit(p); ++n) {
      lo = std::min<int>(lo, in[p + n - 1]);
      hi = std::max<int>(hi, in[p + n - 1]);
      spread_[p][n] = static_cast<uint8_t>(hi - lo);
    }
  }
}

// Sorts in[p, p + n) by inserting the values not yet in place one by one.
void RunTables::Extend(int p, int n) {
  uint8_t *sorted = sorted_[p];
  for (int k = sorted_length_[p]; k < n; ++k) {
    const uint8_t v = in_[p + k];
    int j = 0;  // values not above v stay in front
    for (int i = 0; i < k; ++i) j += sorted[i] <= v;
    std::memmove(sorted + j + 1, sorted + j, static_cast<size_t>(k - j));
    sorted[j] = v;
  }
  sorted_length_[p] = static_cast<uint8_t>(n);
}

int QuantizeRuns(RunTables &tables, int threshold, uint8_t out[64]) {
  int next = 256;
  uint8_t padded[64 + kRunLimit];  // whole 16-byte stores per run
  for (int p = 0; p < 64;) {
    const int limit = RunTables::Limit(p);
    const int n = tables.Length(p, threshold);
    if (n < limit) next = std::min<int>(next, tables.Spread(p, n + 1));
    std::memset(padded + p, tables.Median(p, n), kRunLimit);
    p += n;
  }
  std::memcpy(out, padded, 64);
  return next;
}

namespace {

// The scans share most of their steps: each distinct pair of neighbouring
// positions is priced once per block.
struct ScanSteps {
  uint8_t first[16 * 63], second[16 * 63];
  uint16_t step[16][63];  // pair of each scan step
  int pairs = 0;
  ScanSteps() {
    uint16_t index[64][64];
    for (auto &row : index)
      for (auto &v : row) v = 0xFFFF;
    for (int s = 0; s < 16; ++s)
      for (int i = 1; i < 64; ++i) {
        const int a = std::min(kBlockScans[s][i - 1], kBlockScans[s][i]);
        const int b = std::max(kBlockScans[s][i - 1], kBlockScans[s][i]);
        if (index[a][b] == 0xFFFF) {
          first[pairs] = static_cast<uint8_t>(a);
          second[pairs] = static_cast<uint8_t>(b);
          index[a][b] = static_cast<uint16_t>(pairs++);
        }
        step[s][i - 1] = index[a][b];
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
  uint16_t cost[16 * 63];
  for (int i = 0; i < t.pairs; ++i) {
    const int d = block[t.first[i]] - block[t.second[i]];
    cost[i] = static_cast<uint16_t>(std::abs(d) + (d != 0));
  }
  int best = 0;
  uint32_t best_score = ~0u;
  for (int s = 0; s < 16; ++s) {
    uint32_t score = 1;
    for (int i = 0; i < 63; ++i) score += cost[t.step[s][i]];
    if (score < best_score) {
      best_score = score;
      best = s;
    }
  }
  return best;
}

int PatternPixels(const uint8_t src[64], uint8_t low, uint8_t high, uint8_t out[64],
                  uint8_t pattern[8]) {
  int lows = 0;
  for (int r = 0; r < 8; ++r) {
    uint8_t bits = 0;
    for (int k = 0; k < 8; ++k) {
      const int v = src[r * 8 + k];
      if (std::abs(low - v) < std::abs(high - v)) {
        out[r * 8 + k] = low;
        ++lows;
      } else {
        out[r * 8 + k] = high;
        bits = static_cast<uint8_t>(bits | 1u << k);
      }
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
