/*
 * Estimates what each kind of symbol will cost in a plane, so that the compressor can weigh its
 * choices. Seven costs are averages of the last four samples, which RateSample stores and
 * VexoMakeUpdateRateModel averages and ages. The colour cost comes from the entropy of a histogram
 * of changed pixels plus a correction learnt from the frame before. For that, SetColourCost runs
 * ahead of a frame and VexoEncCorrectColourCost after it, passing their state through the colour
 * slot.
 */
#include "encoder/rate/rate.h"

#include "encoder/search/workers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kyr {

void VexoMakeRateModelDefaults(VexoMakeRateModel &m, int kind) {
  m = VexoMakeRateModel{};
  struct Row {
    VexoMakeRateSlot VexoMakeRateModel::*slot;
    uint32_t minimum, maximum, samples[3];  // luma, chroma, alpha
  };
  static const Row kRows[] = {
      {&VexoMakeRateModel::type, 102, 1024, {17, 12, 13}},
      {&VexoMakeRateModel::subtype, 76, 1024, {13, 10, 9}},
      {&VexoMakeRateModel::pattern, 8192, 16384, {510, 550, 510}},
      {&VexoMakeRateModel::motion, 1024, 2560, {80, 90, 70}},
      {&VexoMakeRateModel::intra, 1152, 2816, {94, 98, 92}},
      {&VexoMakeRateModel::inter, 947, 2816, {60, 65, 57}},
      {&VexoMakeRateModel::run, 384, 1024, {35, 35, 31}},
  };
  // Cr and Cb share the chroma column.
  const int column = kind == kPlaneY ? 0 : kind == kPlaneAlpha ? 2 : 1;
  for (const Row &r : kRows) {
    VexoMakeRateSlot &s = m.*r.slot;
    s.minimum = r.minimum;
    s.maximum = r.maximum;
    // All four samples start alike, so the first update gives the default itself: luma type has 17
    // bits per 10 symbols, and 256 * 68 / 40 = 435, about 1.7 bits.
    for (int i = 0; i < 4; ++i) {
      s.bits[i] = r.samples[column];
      s.counts[i] = 10;
    }
  }
  m.colour.minimum = 640;
  m.colour.maximum = 2048;
}

// Each chunk counts into a histogram of its own, so the workers share no counters, and the sums
// are made after they finish. A plane of 40000 bytes gives chunks starting at 0, 16384 and 32768.
void PlaneHistograms(const uint32_t bytes[kPlaneKinds], VexoEncWorkers &workers,
                     const std::function<void(int, size_t, size_t, uint32_t *)> &count,
                     uint32_t histograms[kPlaneKinds][257]) {
  constexpr size_t kChunk = 16384;
  struct Chunk {
    int plane;
    size_t from, to;
  };
  std::vector<Chunk> chunks;
  for (int p = 0; p < kPlaneKinds; ++p) {
    if (!bytes[p]) continue;
    std::fill_n(histograms[p], 257, 0u);
    for (size_t from = 0; from < bytes[p]; from += kChunk)
      chunks.push_back({p, from, std::min<size_t>(from + kChunk, bytes[p])});
  }
  std::vector<std::array<uint32_t, 257>> parts(chunks.size());
  workers.ForEach(static_cast<uint32_t>(chunks.size()), [&](uint32_t i) {
    parts[i].fill(0);
    count(chunks[i].plane, chunks[i].from, chunks[i].to, parts[i].data());
  });
  for (size_t i = 0; i < chunks.size(); ++i)
    for (int v = 0; v < 257; ++v) histograms[chunks[i].plane][v] += parts[i][v];
}

// plane and reference point to the start of the whole plane, not of the range: the first byte of a
// range is compared with the byte before it, so counting in chunks gives the same sums as one
// pass.
void ChangeCounts(const uint8_t *plane, const uint8_t *reference, size_t from, size_t to,
                  uint32_t hist[257]) {
  if (from >= to) return;
  // The tests of a piece go into a byte mask first (a loop without branches
  // the compiler vectorises); only the mask's nonzero words are counted, so
  // flat and unchanged areas cost little.
  constexpr size_t kPiece = 64;
  uint32_t total = 0;
  for (size_t at = from; at < to; at += kPiece) {
    const size_t n = std::min(kPiece, to - at);
    const uint8_t *v = plane + at;
    // The zeros past n matter in a short last piece: with n = 20 the third 8-byte word holds 4
    // tests and 4 zeros.
    alignas(8) uint8_t keep[kPiece] = {};
    // Before the plane's first byte stands a value unlike it.
    const size_t first = at == 0 ? 1 : 0;
    if (first) keep[0] = 1;
    for (size_t j = first; j < n; ++j) keep[j] = plane[at + j] != plane[at + j - 1];
    if (reference) {
      const uint8_t *r = reference + at;
      // A byte that differs from the reference by 1 is dropped: against 100, 101 isn't counted but
      // 102 is.
      for (size_t j = 0; j < n; ++j) keep[j] &= (v[j] > r[j] ? v[j] - r[j] : r[j] - v[j]) > 1;
    }
    for (size_t w = 0; w < n; w += 8) {
      uint64_t word;
      std::memcpy(&word, keep + w, 8);
      if (!word) continue;
      for (size_t j = w; j < std::min(w + 8, n); ++j) {
        hist[v[j]] += keep[j];
        total += keep[j];
      }
    }
  }
  hist[256] += total;
}

// The entropy is in bytes, and 8 bits times 256 gives the factor 2048: 500 bytes for 1000 symbols
// cost 1024, or 4 bits each. On entry c.measured holds the last frame's correction. An empty
// histogram starts from the minimum.
void SetColourCost(VexoMakeRateModel &m, const uint32_t hist[257]) {
  VexoMakeColourSlot &c = m.colour;
  const int64_t a = hist[256] ? int64_t{VexoEncEntropy(hist)} * 2048 / hist[256] : c.minimum;
  int64_t cost = a + c.measured;
  if (cost < c.minimum) cost = c.minimum;
  if (cost > c.maximum) cost = c.maximum;
  m.colour_cost = static_cast<uint32_t>(cost);
  // Holds the correction as well as the clamp, since a is the bare entropy estimate.
  c.clamp_diff = static_cast<int32_t>(cost - a);
  // Until real figures are stored, the slot reads as one symbol at the estimated cost, in whole
  // bits.
  c.measured = static_cast<int32_t>(cost / 256);
  c.count = 1;
}

}  // namespace kyr

using namespace kyr;

// Sums each value's count times its ideal code length, then turns bits into bytes: two values seen
// 4 times each need 8 bits, so 1 byte. An empty histogram gives 0.
uint32_t VexoEncEntropy(const uint32_t h[257]) {
  const double total = h[256];
  if (total <= 0) return 0;
  double sum = 0;
  for (int i = 0; i < 256; ++i) {
    if (h[i] == 0) continue;
    const double bits = -std::log2(h[i] / total);
    sum += h[i] * (bits < 32 ? bits : 32);
  }
  return static_cast<uint32_t>(std::nearbyint(sum * 0.125));
}

void VexoMakeUpdateRateModel(VexoMakeRateModel &m) {
  struct Pair {
    uint32_t VexoMakeRateModel::*cost;
    VexoMakeRateSlot VexoMakeRateModel::*slot;
  };
  static const Pair kPairs[] = {
      {&VexoMakeRateModel::type_cost, &VexoMakeRateModel::type},
      {&VexoMakeRateModel::subtype_cost, &VexoMakeRateModel::subtype},
      {&VexoMakeRateModel::pattern_cost, &VexoMakeRateModel::pattern},
      {&VexoMakeRateModel::motion_cost, &VexoMakeRateModel::motion},
      {&VexoMakeRateModel::intra_cost, &VexoMakeRateModel::intra},
      {&VexoMakeRateModel::inter_cost, &VexoMakeRateModel::inter},
      {&VexoMakeRateModel::run_cost, &VexoMakeRateModel::run},
  };
  for (const Pair &p : kPairs) {
    VexoMakeRateSlot &s = m.*p.slot;
    uint64_t bits = 0, counts = 0;
    for (int i = 0; i < 4; ++i) {
      bits += s.bits[i];
      counts += s.counts[i];
    }
    // Without any counts the maximum is taken, which also avoids a division by zero.
    uint64_t cost = counts ? 256 * bits / counts : s.maximum;
    if (cost < s.minimum) cost = s.minimum;
    if (cost > s.maximum) cost = s.maximum;
    m.*p.cost = static_cast<uint32_t>(cost);
    // Runs from the oldest down so that no sample is overwritten before it moves. Slot 0 keeps its
    // value, so without a new RateSample the newest sample counts twice next time.
    for (int i = 3; i > 0; --i) {
      s.bits[i] = s.bits[i - 1];
      s.counts[i] = s.counts[i - 1];
    }
  }
}

void VexoEncChangeHistogram(const uint8_t *plane, VexoMakeRateModel &m, const uint8_t *reference,
                            uint32_t width, uint32_t height) {
  uint32_t hist[257] = {};
  ChangeCounts(plane, reference, 0, size_t{width} * height, hist);
  SetColourCost(m, hist);
}

// As clamp_diff less colour_cost is minus the bare estimate, the result is measured cost less
// estimate. With an estimate of 1024, a cost of 1124 and 4500 bits for 1000 symbols, it is 1152 +
// 100 - 1124 = 128.
void VexoEncCorrectColourCost(VexoMakeRateModel &m) {
  VexoMakeColourSlot &c = m.colour;
  const int64_t count = c.count > 0 ? c.count : 1;
  c.measured = static_cast<int32_t>(int64_t{c.measured} * 256 / count + c.clamp_diff -
                                    int64_t{m.colour_cost});
}

uint64_t VexoEncBlockError(uint32_t height, const uint8_t *source, const uint8_t *reconstructed,
                           uint32_t width) {
  // Both planes are stored with rows padded to 8, so a width of 13 steps by 16 and the padding
  // counts in the sum.
  const size_t row = (size_t{width} + 7) & ~size_t{7};
  uint64_t sum = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (size_t x = 0; x < row; ++x) {
      const size_t i = size_t{y} * row + x;
      sum += static_cast<uint64_t>(std::abs(source[i] - reconstructed[i]));
    }
  return sum;
}
