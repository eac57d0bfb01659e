#include "encoder/search/blocks.h"

#include "codec/plane/quant.h"

#include <cstdlib>
#include <cstring>

namespace kyr {

int QuantizeRuns(const uint8_t in[64], int threshold, uint8_t out[64], uint16_t *medians) {
  int next = 256;
  for (int p = 0; p < 64;) {
    int lo = in[p], hi = in[p];
    int n = 1;
    while (p + n < 64 && n < kRunLimit) {
      const int v = in[p + n];
      const int nlo = v < lo ? v : lo, nhi = v > hi ? v : hi;
      if (nhi - nlo > threshold) {
        if (nhi - nlo < next) next = nhi - nlo;
        break;
      }
      lo = nlo;
      hi = nhi;
      ++n;
    }
    uint16_t *cached = medians ? medians + p * kRunLimit + (n - 1) : nullptr;
    uint8_t median;
    if (cached && *cached != 0xFFFF) {
      median = static_cast<uint8_t>(*cached);
    } else {
      uint8_t sorted[kRunLimit];
      std::memcpy(sorted, in + p, static_cast<size_t>(n));
      VexoEncSortBytes(sorted, n);
      median = n & 1 ? sorted[n / 2] : static_cast<uint8_t>((sorted[n / 2 - 1] + sorted[n / 2]) / 2);
      if (cached) *cached = median;
    }
    std::memset(out + p, median, static_cast<size_t>(n));
    p += n;
  }
  return next;
}

int ChooseScan(const uint8_t block[64]) {
  int best = 0;
  uint32_t best_score = ~0u;
  for (int s = 0; s < 16; ++s) {
    const uint8_t *scan = kBlockScans[s];
    uint32_t score = 1;
    for (int i = 1; i < 64; ++i) {
      const int d = block[scan[i]] - block[scan[i - 1]];
      score += static_cast<uint32_t>(std::abs(d)) + (d != 0);
    }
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
  uint32_t counts[256] = {};
  for (int i = 0; i < n; ++i) ++counts[values[i]];
  int o = 0;
  for (int v = 0; v < 256; ++v)
    for (uint32_t c = counts[v]; c > 0; --c) values[o++] = static_cast<uint8_t>(v);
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
