#include "encoder/search/search.h"

#include "codec/cpu.h"
#include "codec/plane/quant.h"
#include "encoder/alloc/alloc.h"
#include "encoder/dct/fdct.h"
#include "encoder/search/blocks.h"
#include "encoder/search/workers.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

using namespace kyr;

namespace kyr {

void EncKernelsInit(EncKernels &k, uint32_t flags) {
  SadKernelsInit(k.sad, flags);
  IdctKernelsInit(k.idct, flags);
  QuantKernelsInit(k.quant, flags);
  RunKernelsInit(k.runs, flags);
}

}  // namespace kyr

namespace {

void Load8x8(const uint8_t *src, ptrdiff_t pitch, uint8_t out[64]) {
  for (int y = 0; y < 8; ++y) std::memcpy(out + 8 * y, src + y * pitch, 8);
}

// Offsets in search order: 0 up to the largest, then the smallest up to -1.
int SearchOrder(int lo, int hi, int out[2 * kMotionRange + 1]) {
  int n = 0;
  for (int d = 0; d <= hi; ++d) out[n++] = d;
  for (int d = lo; d < 0; ++d) out[n++] = d;
  return n;
}

// The candidate list being built, with the rate model's prices.
struct Builder {
  VexoEncCandidate *list;
  int n = 0;
  void Add(uint8_t type, uint16_t param, uint32_t rate, uint32_t distortion) {
    if (n < kCandidateScratch) list[n++] = {rate, distortion, param, type};
  }
};

// Sum of |c - v| over sorted[from, to), from prefix sums, when the values
// below c are sorted[from, k).
int GroupCost(const int prefix[65], int from, int k, int to, int c) {
  return c * (k - from) - (prefix[k] - prefix[from]) + (prefix[to] - prefix[k]) - c * (to - k);
}

// The mean of the two middle values of a 16x16 block, from its histogram.
uint8_t Middle256(const uint8_t *src16, ptrdiff_t pitch) {
  uint16_t counts[256] = {};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ++counts[src16[y * pitch + x]];
  int v = 0, below = 0;  // values below v
  while (below + counts[v] <= 127) below += counts[v++];
  const int low = v;  // the 128th value
  if (below + counts[v] == 128)
    while (counts[++v] == 0) {
    }
  return static_cast<uint8_t>((low + v) / 2);
}

// Fill colour and two-colour pattern from the sorted values of a block;
// `measure` answers the distortion of an 8x8 result.
template <typename Measure>
void PatternCandidate(Builder &b, const uint8_t sorted[64], const uint8_t block[64],
                      const VexoMakeRateModel &m, Measure &&measure) {
  if (sorted[0] == sorted[63]) return;
  int prefix[65];
  prefix[0] = 0;
  for (int i = 0; i < 64; ++i) prefix[i + 1] = prefix[i] + sorted[i];
  // Where each value's run of equals starts: the count of values below it;
  // and the splits between runs, as bits. Equal neighbours come at random,
  // so neither takes a branch, nor does the choice below.
  uint8_t run_start[64];
  uint8_t start = 0;  // kept in a register: no store-to-load chain
  uint64_t splits = 0;
  run_start[0] = 0;
  for (int i = 1; i < 64; ++i) {
    const bool split = sorted[i] != sorted[i - 1];
    start = split ? static_cast<uint8_t>(i) : start;
    splits |= uint64_t{split} << (i - 1);
    run_start[i] = start;
  }
  int best_cost = -1;
  int best_low = 0, best_high = 0;
  int prev_low = -1, prev_high = -1;
  for (uint64_t rest = splits; rest; rest &= rest - 1) {
    const int i = std::countr_zero(rest);
    const bool odd = i % 2;
    const int l = i / 2;
    const int low = odd ? (sorted[l] + sorted[l + 1]) / 2 : sorted[l];
    const int h = i + (63 - i) / 2;
    const int high = odd ? sorted[h] : (sorted[h] + sorted[std::min(h + 1, 63)]) / 2;
    // A pair like the last one is not tried again.
    const bool fresh = low != prev_low || high != prev_high;
    prev_low = low;
    prev_high = high;
    // Each colour is a middle value or lies above it and up to the next, so
    // the values below it start at that one's run or just after it.
    const int below_low = low == sorted[l] ? run_start[l] : l + 1;
    const int below_high = high == sorted[h] ? run_start[h] : h + 1;
    const int cost = GroupCost(prefix, 0, std::min(below_low, i + 1), i + 1, low) +
                     GroupCost(prefix, i + 1, std::max(below_high, i + 1), 64, high);
    // The first of the cheapest; none after a cost of 0.
    const bool take = fresh && best_cost != 0 && (best_cost < 0 || cost < best_cost);
    best_cost = take ? cost : best_cost;
    best_low = take ? low : best_low;
    best_high = take ? high : best_high;
  }
  if (best_cost < 0) return;
  uint8_t built[64], pattern[8];
  PatternPixels(block, static_cast<uint8_t>(best_low), static_cast<uint8_t>(best_high), built,
                pattern);
  b.Add(kTypePattern, static_cast<uint16_t>(best_low + 256 * best_high),
        m.pattern_cost + 2 * m.colour_cost, measure(built));
}

// Run candidates along the block's best scan, reduced to their frontier.
template <typename Measure>
void RunCandidates(Builder &b, const uint8_t block[64], const VexoMakeRateModel &m,
                   const RunKernels &k, Measure &&measure) {
  const int scan = k.scan(block);
  const int first = b.n;
  RunSweep sweep(block, kBlockScans[scan], k);
  while (sweep.Next()) {
    const uint32_t rate = 1024 + static_cast<uint32_t>(sweep.segments()) * (m.run_cost + 256) +
                          static_cast<uint32_t>(sweep.colours()) * m.colour_cost;
    b.Add(kTypeRun, RunParam(scan, sweep.threshold()), rate, measure(sweep.rebuilt()));
  }
  b.n = first + VexoEncCandidateFrontier(b.list + first, b.n - first);
}

template <typename Measure>
void IntraCandidates(Builder &b, const uint8_t block[64], const VexoMakeRateModel &m,
                     const EncKernels &k, Measure &&measure) {
  int32_t transform[64];
  VexoEncForwardDCT(block, transform);
  for (int q = 0; q < 16; ++q) {
    alignas(16) int16_t coeffs[64];
    if (!QuantizeIntra(k.quant, q, coeffs, transform)) break;
    alignas(16) uint8_t rebuilt[64];
    k.idct.put(coeffs, IntraQuant(q), rebuilt, 8);
    b.Add(kTypeIntra, static_cast<uint16_t>(q),
          m.intra_cost + 256 * DCTBits(k.quant, coeffs) + 1024, measure(rebuilt));
  }
}

}  // namespace

void VexoEncMotionSearch(const PlaneView &plane, uint32_t x, uint32_t y, int range,
                         const SadKernels &sad, int8_t &dx, int8_t &dy) {
  dx = dy = 0;
  if (plane.width < 8 || plane.height < 8 || x > plane.width - 8 || y > plane.height - 8) return;
  range = std::clamp(range, 0, kMotionRange);
  const int64_t w = plane.width, h = plane.height;
  const int ymin = static_cast<int>(std::max<int64_t>(-range, -int64_t{y}));
  const int ymax = static_cast<int>(std::min<int64_t>(range, h - y - 8));
  const int xmin = static_cast<int>(std::max<int64_t>(-range, -int64_t{x}));
  const int xmax = static_cast<int>(std::min<int64_t>(range, w - x - 8));
  int ys[2 * kMotionRange + 1];
  const int ny = SearchOrder(ymin, ymax, ys), n = xmax - xmin + 1;
  const ptrdiff_t pitch = plane.width;
  const uint8_t *src = plane.source + y * pitch + x;
  // The first offset in search order with the smallest SAD wins: rows in
  // that order, a row only when its smallest is below the best so far.
  uint32_t best = ~0u;
  for (int iy = 0; iy < ny && best != 0; ++iy) {
    const uint8_t *row = plane.reference + (int64_t{y} + ys[iy]) * pitch + x + xmin;
    uint16_t sads[2 * kMotionRange + 1];
    const uint32_t low = sad.sad8_row(src, pitch, row, pitch, n, sads);
    if (low >= best) continue;
    best = low;
    // Within the row the order is 0 up to xmax, then xmin up to -1.
    int i = -xmin;
    while (i < n && sads[i] != low) ++i;
    if (i == n) {
      i = 0;
      while (sads[i] != low) ++i;
    }
    dx = static_cast<int8_t>(xmin + i);
    dy = static_cast<int8_t>(ys[iy]);
  }
}

int VexoEncBlockCandidates(VexoEncCandidate *out, const uint8_t src[64], const int8_t res[64],
                           const uint8_t mot[64], const uint8_t col[64], bool key,
                           const VexoMakeRateModel &m, const EncKernels &k) {
  Builder b{out};
  auto measure = [&](const uint8_t *block) { return k.sad.sad8(block, 8, src, 8); };
  if (!key) {
    const uint32_t d = measure(col);
    b.Add(kTypeSkip, 0, 0, d);
    if (d == 0) return b.n;
  }
  uint8_t sorted[64];
  std::memcpy(sorted, src, 64);
  VexoEncSortBytes(sorted, 64);
  const uint8_t fill = static_cast<uint8_t>((sorted[31] + sorted[32]) / 2);
  const uint32_t fill_distortion = k.sad.sad8_colour(src, 8, fill);
  b.Add(kTypeFill, fill, m.colour_cost, fill_distortion);
  if (fill_distortion == 0) return b.n;
  PatternCandidate(b, sorted, src, m, measure);
  RunCandidates(b, src, m, k.runs, measure);
  IntraCandidates(b, src, m, k, measure);
  if (!key) {
    // Motion with residue: one coded residue, a candidate per application.
    // A residual of -128 needs the shift 7, which the reader's signed mask
    // decodes differently: no candidates then.
    bool coded = true;
    for (int i = 0; i < 64; ++i) coded &= res[i] != -128;
    // The count goes in 7 bits: only the first 128 steps can be coded.
    constexpr int kCodedSteps = 128;
    ResidueStep steps[kMaxResidueSteps];
    const int applied = coded ? VexoEncResidueSteps(res, steps, kCodedSteps) : 0;
    if (applied > 0) {
      uint8_t now[64];
      std::memcpy(now, mot, 64);
      uint32_t d = measure(now);
      for (int i = 0; i < applied; ++i) {
        const int p = kCoeffOrder[steps[i].index];
        const uint8_t v = static_cast<uint8_t>(mot[p] + static_cast<uint8_t>(steps[i].value));
        d = d - static_cast<uint32_t>(std::abs(now[p] - src[p])) +
            static_cast<uint32_t>(std::abs(v - src[p]));
        now[p] = v;
        b.Add(kTypeResidue, static_cast<uint16_t>(i), m.motion_cost + 1792 + 256u * steps[i].bits,
              d);
        if (d == 0) break;
      }
    }
    int32_t transform[64];
    VexoEncForwardDCTResidual(res, transform);
    for (int q = 0; q < 16; ++q) {
      alignas(16) int16_t coeffs[64];
      const bool ac = QuantizeInter(k.quant, q, coeffs, transform);
      alignas(16) uint8_t rebuilt[64];
      k.idct.add(coeffs, InterQuant(q), rebuilt, 8, mot, 8);
      b.Add(kTypeInter, static_cast<uint16_t>(q),
            m.inter_cost + m.motion_cost + 256 * DCTBits(k.quant, coeffs) + 1024, measure(rebuilt));
      if (!ac) break;
    }
    b.Add(kTypeMotion, 0, m.motion_cost, measure(mot));
  }
  b.Add(kTypeRaw, 0, 64 * m.colour_cost, 0);
  return VexoEncCandidateHull(out, b.n);
}

namespace {

void Store(VexoEncBlockRecord &r, VexoEncCandidate *list, int count, int maximum,
           uint32_t extra_rate) {
  count = VexoEncThinCandidates(count, list, maximum);
  r.count = static_cast<int8_t>(count);
  r.cursor = 0;
  for (int i = 0; i < count; ++i) {
    r.types[i] = list[i].type;
    r.params[i] = list[i].param;
    r.rates[i] = list[i].rate + extra_rate;
    r.distortions[i] = list[i].distortion;
  }
}

}  // namespace

void VexoEncStoreCandidates(VexoEncBlockRecord &r, VexoEncCandidate *list, int count,
                            const VexoMakeRateModel &m) {
  Store(r, list, count, kMaxCandidates, m.type_cost);
}

void VexoEncStoreHalfResCandidates(VexoEncBlockRecord &r, VexoEncCandidate *list, int count,
                                   const VexoMakeRateModel &m) {
  // The last place stays free for the merge's four-blocks option.
  Store(r, list, count, kMaxCandidates - 1, 2 * m.type_cost + m.subtype_cost);
}

int VexoEncHalfResCandidates(bool key, const uint8_t *col16, VexoEncCandidate *out,
                             const uint8_t *src16, ptrdiff_t pitch, const uint8_t half[64],
                             const VexoMakeRateModel &m, const EncKernels &k) {
  Builder b{out};
  if (!key && col16) {
    bool same = true;
    for (int y = 0; y < 16 && same; ++y)
      for (int x = 0; x < 16; ++x)
        if (col16[y * pitch + x] != half[(y / 2) * 8 + x / 2]) {
          same = false;
          break;
        }
    if (same) return 0;
  }
  auto measure = [&](const uint8_t *block) { return k.sad.sad_doubled(block, src16, pitch); };
  const uint8_t fill = Middle256(src16, pitch);
  const uint32_t fill_distortion = k.sad.sad16_colour(src16, pitch, fill);
  b.Add(kTypeFill, fill, m.colour_cost, fill_distortion);
  if (fill_distortion == 0) return b.n;
  uint8_t sorted[64];
  std::memcpy(sorted, half, 64);
  VexoEncSortBytes(sorted, 64);
  PatternCandidate(b, sorted, half, m, measure);
  RunCandidates(b, half, m, k.runs, measure);
  IntraCandidates(b, half, m, k, measure);
  b.Add(kTypeRaw, 0, 64 * m.colour_cost, measure(half));
  return VexoEncCandidateFrontier(out, b.n);
}

void VexoEncRunMotionWorkers(const PlaneView &plane, VexoEncBlockRecord *records, int range,
                             const EncKernels &k, VexoEncWorkers &workers) {
  const uint32_t bx = plane.width / 8, n = bx * (plane.height / 8);
  workers.ForEach(n, [&](uint32_t i) {
    VexoEncBlockRecord &r = records[i];
    VexoEncMotionSearch(plane, (i % bx) * 8, (i / bx) * 8, range, k.sad, r.dx, r.dy);
  });
}

namespace {

// Top-left corner of block i of a plane cut into size x size blocks.
struct Corner {
  uint32_t x, y;
  Corner(const PlaneView &plane, uint32_t i, uint32_t size)
      : x(i % (plane.width / size) * size), y(i / (plane.width / size) * size) {}
};

// Motion (inter frames) and candidates of the 8x8 block i of a plane.
void AnalyseBlock(const PlaneView &plane, VexoEncBlockRecord &r, uint32_t i, bool key,
                  const VexoMakeRateModel &m, const EncKernels &k) {
  const auto [x, y] = Corner(plane, i, 8);
  const ptrdiff_t pitch = plane.width;
  const bool intra = key || !plane.reference;
  alignas(16) uint8_t src[64], mot[64], col[64];
  alignas(16) int8_t res[64];
  Load8x8(plane.source + y * pitch + x, pitch, src);
  if (intra) {
    r.dx = r.dy = 0;
    std::memset(mot, 0, 64);
    std::memset(col, 0, 64);
  } else {
    VexoEncMotionSearch(plane, x, y, kMotionRange, k.sad, r.dx, r.dy);
    Load8x8(plane.reference + y * pitch + x, pitch, col);
    Load8x8(plane.reference + (int64_t{y} + r.dy) * pitch + x + r.dx, pitch, mot);
  }
  for (int j = 0; j < 64; ++j) res[j] = static_cast<int8_t>(src[j] - mot[j]);
  VexoEncCandidate list[kCandidateScratch];
  const int count = VexoEncBlockCandidates(list, src, res, mot, col, intra, m, k);
  VexoEncStoreCandidates(r, list, count, m);
}

// Candidates of the 16x16 block i of a plane at half resolution.
void AnalyseSquare(const PlaneView &plane, VexoEncBlockRecord &r, uint32_t i, bool key,
                   const VexoMakeRateModel &m, const EncKernels &k) {
  const auto [x, y] = Corner(plane, i, 16);
  const ptrdiff_t pitch = plane.width;
  const uint8_t *src16 = plane.source + y * pitch + x;
  uint8_t half[64];
  VexoEncHalveBlock(src16, pitch, half);
  VexoEncCandidate list[kCandidateScratch];
  const bool intra = key || !plane.reference;
  const int count = VexoEncHalfResCandidates(
      intra, intra ? nullptr : plane.reference + y * pitch + x, list, src16, pitch, half, m, k);
  VexoEncStoreHalfResCandidates(r, list, count, m);
}

}  // namespace

int VexoEncAnalysePlane(const PlaneView &plane, VexoEncBlockRecord *records, bool key,
                        const VexoMakeRateModel &m, const EncKernels &k,
                        VexoEncWorkers &workers) {
  const uint32_t n = (plane.width / 8) * (plane.height / 8);
  workers.ForEach(n, [&](uint32_t i) { AnalyseBlock(plane, records[i], i, key, m, k); });
  return 1;
}

int VexoEncAnalyseHalfResPlane(const PlaneView &plane, VexoEncBlockRecord *records16, bool key,
                               const VexoMakeRateModel &m, const EncKernels &k,
                               VexoEncWorkers &workers) {
  const uint32_t n = (plane.width / 16) * (plane.height / 16);
  workers.ForEach(n, [&](uint32_t i) { AnalyseSquare(plane, records16[i], i, key, m, k); });
  return 1;
}

void VexoEncAnalyseFrame(const VexoEncPlaneAnalysis *planes, int count, bool key,
                         const EncKernels &k, VexoEncWorkers &workers,
                         const std::function<void()> &after_blocks,
                         const std::function<void(int, uint32_t, uint32_t)> &after_run) {
  // A task is a run of neighbouring blocks of one plane: a thread then finds
  // the reference rows of the motion search still in its cache, and the
  // shared counters are touched once a run. The 8x8 blocks of all planes
  // (the dearer ones) come first, then the 16x16 ones in shorter runs, as
  // they end the pass.
  constexpr uint32_t kRun8 = 16, kRun16 = 4;
  count = std::clamp(count, 0, static_cast<int>(kPlaneKinds));
  uint32_t n8[kPlaneKinds], n16[kPlaneKinds];
  uint32_t first8[kPlaneKinds + 1], first16[kPlaneKinds + 1];  // task numbers
  first8[0] = 0;
  for (int p = 0; p < count; ++p) {
    const PlaneView &v = planes[p].view;
    n8[p] = (v.width / 8) * (v.height / 8);
    n16[p] = planes[p].r16 ? (v.width / 16) * (v.height / 16) : 0;
    first8[p + 1] = first8[p] + (n8[p] + kRun8 - 1) / kRun8;
  }
  const uint32_t runs8 = first8[count];
  first16[0] = runs8;
  for (int p = 0; p < count; ++p) first16[p + 1] = first16[p] + (n16[p] + kRun16 - 1) / kRun16;
  if (runs8 == 0) after_blocks();
  std::atomic<uint32_t> done{0};
  workers.ForEach(first16[count], [&](uint32_t t) {
    int p = 0;
    if (t < runs8) {
      while (t >= first8[p + 1]) ++p;
      const VexoEncPlaneAnalysis &a = planes[p];
      const uint32_t from = (t - first8[p]) * kRun8, to = std::min(from + kRun8, n8[p]);
      for (uint32_t i = from; i < to; ++i) AnalyseBlock(a.view, a.r8[i], i, key, *a.model, k);
      if (after_run) after_run(p, from, to);
      // The thread that ends the last 8x8 blocks hands them on while the
      // others go on with the 16x16 ones.
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == runs8) after_blocks();
      return;
    }
    while (t >= first16[p + 1]) ++p;
    const VexoEncPlaneAnalysis &a = planes[p];
    const uint32_t from = (t - first16[p]) * kRun16, to = std::min(from + kRun16, n16[p]);
    for (uint32_t i = from; i < to; ++i) AnalyseSquare(a.view, a.r16[i], i, key, *a.model, k);
  });
}
