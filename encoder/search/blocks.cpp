#include "encoder/search/blocks.h"

#include "codec/plane/quant.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kyr {

RunTables::RunTables(const uint8_t in[64]) : in_(in) {
  for (auto &row : sorted_) {
    row[0] = 0;
    std::memset(row + 1, 255, kRunLimit);
  }
}

namespace {

// Puts v into ordered values that end in 255s, after a 0: each place takes
// the smaller of its value and v, or the value before it when that is
// larger.
inline void InsertOrdered(uint8_t row[kRunLimit + 1], uint8_t v) {
  uint8_t sorted[kRunLimit];
  for (int i = 0; i < kRunLimit; ++i) sorted[i] = std::max(std::min(row[i + 1], v), row[i]);
  std::memcpy(row + 1, sorted, kRunLimit);
}

}  // namespace

int RunTables::Grow(int p, int t) {
  int n = length_[p];
  int low = n ? low_[p] : 255, high = n ? high_[p] : 0;
  const int limit = std::min(64 - p, kRunLimit);
  int end = 256;
  for (; n < limit; ++n) {
    const uint8_t v = in_[p + n];
    const int l = std::min<int>(low, v), h = std::max<int>(high, v);
    if (h - l > t) {
      end = h - l;
      break;
    }
    low = l;
    high = h;
    InsertOrdered(sorted_[p], v);
  }
  const uint8_t *sorted = sorted_[p] + 1;
  length_[p] = static_cast<uint8_t>(n);
  low_[p] = static_cast<uint8_t>(low);
  high_[p] = static_cast<uint8_t>(high);
  median_[p] = n & 1 ? sorted[n / 2] : static_cast<uint8_t>((sorted[n / 2 - 1] + sorted[n / 2]) / 2);
  end_spread_[p] = static_cast<uint16_t>(end);
  return n;
}

int QuantizeRuns(RunTables &tables, int threshold, uint8_t out[64]) {
  int next = 256;
  uint8_t padded[64 + kRunLimit];  // whole 16-byte stores per run
  for (int p = 0; p < 64;) {
    const int n = tables.Grow(p, threshold);
    next = std::min(next, tables.EndSpread(p));
    std::memset(padded + p, tables.Median(p), kRunLimit);
    p += n;
  }
  std::memcpy(out, padded, 64);
  return next;
}

namespace {

// Counts what RunSegments cuts, fed the lengths of the stretches of equal
// values in order. A stretch of two or more starts run segments of up to
// 16 values (a last single one joins the loose values after it); the
// loose values up to the next such stretch form segments of up to 16,
// but for position 63 left over on its own.
struct SegmentCount {
  int segments = 0, colours = 0, loose = 0;
  void Stretch(int n) {
    colours += (n + kRunLimit - 1) / kRunLimit;
    if (n == 1) {
      ++loose;
      return;
    }
    segments += (loose + kRunLimit - 1) / kRunLimit + n / kRunLimit + (n % kRunLimit >= 2);
    loose = n % kRunLimit == 1;
  }
  void Finish() { segments += (loose + kRunLimit - 1) / kRunLimit - (loose % kRunLimit == 1); }
};

}  // namespace

RunSweep::RunSweep(const uint8_t block[64], const uint8_t order[64]) : order_(order) {
  for (int i = 0; i < 64; ++i) scanned_[i] = block[order[i]];
}

bool RunSweep::Next() {
  if (next_ >= 256) return false;
  const int t = threshold_ = next_;
  ++pass_;
  int next = 256;
  SegmentCount count;
  int value = -1, stretch = 0;
  for (int p = 0; p < 64;) {
    // A run started here last time stays while its ending spread is above t.
    if (started_[p] != pass_ - 1 || tables_.EndSpread(p) <= t) {
      const int end = p + tables_.Grow(p, t);
      const uint8_t median = tables_.Median(p);
      for (int i = p; i < end; ++i) rebuilt_[order_[i]] = median;
    }
    started_[p] = pass_;
    next = std::min(next, tables_.EndSpread(p));
    const int n = tables_.Length(p);
    if (tables_.Median(p) == value) {
      stretch += n;
    } else {
      if (stretch) count.Stretch(stretch);
      value = tables_.Median(p);
      stretch = n;
    }
    p += n;
  }
  count.Stretch(stretch);
  count.Finish();
  segments_ = count.segments;
  colours_ = count.colours;
  next_ = next;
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
