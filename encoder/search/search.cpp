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
  // A table per column of four (at most 64 counts each), so that equal
  // neighbours, as in flat blocks, do not wait on each other's stores.
  uint8_t parts[4][256] = {};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; x += 4)
      for (int k = 0; k < 4; ++k) ++parts[k][src16[y * pitch + x + k]];
  uint16_t counts[256];
  for (int v = 0; v < 256; ++v)
    counts[v] = static_cast<uint16_t>(parts[0][v] + parts[1][v] + parts[2][v] + parts[3][v]);
  int v = 0, below = 0;  // values below v
  while (below + counts[v] <= 127) below += counts[v++];
  const int low = v;  // the 128th value
  if (below + counts[v] == 128)
    while (counts[++v] == 0) {
    }
  return static_cast<uint8_t>((low + v) / 2);
}

// Bit i set where sorted[i] != sorted[i + 1], for i in [0, 63): eight
// places a word, the differing bytes' flags gathered by a multiply.
uint64_t Splits(const uint8_t sorted[64]) {
  static_assert(std::endian::native == std::endian::little, "bytes are read as words");
  uint64_t splits = 0;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  for (int w = 0; w < 8; ++w) {
    uint64_t word, next = 0;
    std::memcpy(&word, sorted + 8 * w, 8);
    if (w < 7) std::memcpy(&next, sorted + 8 * w + 8, 8);
    // Byte j: sorted[8w + j] ^ sorted[8w + j + 1] (little-endian words).
    const uint64_t x = word ^ (word >> 8 | next << 56);
    const uint64_t high = (((x & kLow7) + kLow7) | x) & ~kLow7;  // bit 7 of nonzero bytes
    splits |= ((high >> 7) * 0x0102040810204080ull) >> 56 << (8 * w);
  }
  return splits & ~(uint64_t{1} << 63);
}

// Fill colour and two-colour pattern from the sorted values of a block;
// `measure` answers the distortion of an 8x8 result.
template <typename Measure>
void PatternCandidate(Builder &b, const uint8_t sorted[64], const uint8_t block[64],
                      const VexoMakeRateModel &m, const RunKernels &k, Measure &&measure) {
  if (sorted[0] == sorted[63]) return;
  int prefix[65];
  prefix[0] = 0;
  for (int i = 0; i < 64; ++i) prefix[i + 1] = prefix[i] + sorted[i];
  // Where each value's run of equals starts: the count of values below it.
  uint8_t run_start[64];
  uint8_t start = 0;  // kept in a register: no store-to-load chain
  run_start[0] = 0;
  for (int i = 1; i < 64; ++i) {
    if (sorted[i] != sorted[i - 1]) start = static_cast<uint8_t>(i);
    run_start[i] = start;
  }
  int best_cost = -1;
  int best_low = 0, best_high = 0;
  int prev_low = -1, prev_high = -1;
  // Only splits between unequal values count: walking the bits of those
  // spares a hard-to-predict branch per place.
  for (uint64_t splits = Splits(sorted); splits != 0; splits &= splits - 1) {
    const int i = std::countr_zero(splits);
    const int l = i / 2;
    const int low = i % 2 == 0 ? sorted[l] : (sorted[l] + sorted[l + 1]) / 2;
    const int h = i + (63 - i) / 2;
    const int high = i % 2 == 1 ? sorted[h] : (sorted[h] + sorted[std::min(h + 1, 63)]) / 2;
    if (low == prev_low && high == prev_high) continue;
    prev_low = low;
    prev_high = high;
    // Each colour is a middle value or lies above it and up to the next, so
    // the values below it start at that one's run or just after it.
    const int below_low = low == sorted[l] ? run_start[l] : l + 1;
    const int below_high = high == sorted[h] ? run_start[h] : h + 1;
    const int cost = GroupCost(prefix, 0, std::min(below_low, i + 1), i + 1, low) +
                     GroupCost(prefix, i + 1, std::max(below_high, i + 1), 64, high);
    if (best_cost < 0 || cost < best_cost) {
      best_cost = cost;
      best_low = low;
      best_high = high;
      if (cost == 0) break;
    }
  }
  if (best_cost < 0) return;
  uint8_t built[64], pattern[8];
  k.pattern(block, static_cast<uint8_t>(best_low), static_cast<uint8_t>(best_high), built, pattern);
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
  k.quant.forward(block, transform);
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
  const int n = xmax - xmin + 1;
  const ptrdiff_t pitch = plane.width;
  const uint8_t *src = plane.source + y * pitch + x;
  // The first offset in search order (rows 0 up to ymax, then ymin up to
  // -1) with the smallest SAD wins. Rows are taken nearest first, where the
  // best usually lies, so that the kernel can give up most others early:
  // a row must beat the best so far, or tie it while coming before it.
  const auto rank = [](int d) { return d >= 0 ? d : 2 * kMotionRange + 1 + d; };
  uint32_t best = ~0u;
  int best_rank = 2 * kMotionRange + 1;
  for (int step = 0; step <= 2 * range; ++step) {
    const int ry = step % 2 ? (step + 1) / 2 : -(step / 2);
    if (ry < ymin || ry > ymax) continue;
    const bool before = rank(ry) < best_rank;
    if (best == 0 && !before) continue;
    const uint8_t *row = plane.reference + (int64_t{y} + ry) * pitch + x + xmin;
    uint16_t sads[2 * kMotionRange + 1];
    const uint32_t limit = best == ~0u ? best : best + before;
    const uint32_t low = sad.sad8_row(src, pitch, row, pitch, n, sads, limit);
    if (low > best || (low == best && !before)) continue;
    best = low;
    best_rank = rank(ry);
    // Within the row the order is 0 up to xmax, then xmin up to -1.
    int i = -xmin;
    while (i < n && sads[i] != low) ++i;
    if (i == n) {
      i = 0;
      while (sads[i] != low) ++i;
    }
    dx = static_cast<int8_t>(xmin + i);
    dy = static_cast<int8_t>(ry);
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
  k.runs.sort(sorted);
  const uint8_t fill = static_cast<uint8_t>((sorted[31] + sorted[32]) / 2);
  const uint32_t fill_distortion = k.sad.sad8_colour(src, 8, fill);
  b.Add(kTypeFill, fill, m.colour_cost, fill_distortion);
  if (fill_distortion == 0) return b.n;
  PatternCandidate(b, sorted, src, m, k.runs, measure);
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
    k.quant.forward_residual(res, transform);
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
  k.runs.sort(sorted);
  PatternCandidate(b, sorted, half, m, k.runs, measure);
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
