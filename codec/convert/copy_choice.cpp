/*
 * Converts a rectangle of a frame by its changed blocks or as a whole, whichever earlier copies of
 * the same kind measured as cheaper. ConvertFrame counts the changed blocks, takes a plain
 * snapshot of the figures, lets ChooseBlocks decide, times the conversion and folds the time back
 * through NoteCost. The figures are process-wide atomics without a lock; each is a single word, so
 * cycles and samples always belong to the same update. Without a usable clock nothing is measured
 * and a fixed rule decides.
 */
#include "codec/convert/copy_choice.h"

#include <algorithm>
#include <atomic>

#include "codec/convert/blocks.h"
#include "codec/convert/entries.h"
#include "codec/cpu.h"

namespace kyr::convert {
namespace {

constexpr int kModes = 8, kBlockPixels = 256;

// One set of figures per layout, scaling mode, routines and grey; each
// figure packed into one word (samples above, cycles below).
struct Figures {
  // A zero word unpacks to no samples, which NoteCost takes as a figure still to be started.
  std::atomic<uint64_t> whole{0};
  std::atomic<uint64_t> blocks[kShareBuckets] = {};
  std::atomic<uint32_t> choices{0};  // copies that had a choice
};
Figures g_figures[kFormatCount][kModes][2][2];

Figures &FiguresFor(FormatId id, int mode, uint32_t flags) {
  const bool simd = ProcessorHasSIMD() && !(flags & kFlagNoMMX);
  return g_figures[id][mode][simd][(flags & kFlagGrey) != 0];
}

CostFigure Unpack(const std::atomic<uint64_t> &word) {
  const uint64_t w = word.load(std::memory_order_relaxed);
  return {static_cast<uint32_t>(w), static_cast<uint32_t>(w >> 32)};
}
void Pack(std::atomic<uint64_t> &word, CostFigure f) {
  // Relaxed order is enough because no other data hangs on a figure: 3 samples of 500 cycles are
  // stored as 3 << 32 | 500.
  word.store(uint64_t{f.samples} << 32 | f.cycles, std::memory_order_relaxed);
}

CopyCosts Load(const Figures &f) {
  CopyCosts c;
  c.whole = Unpack(f.whole);
  for (int b = 0; b < kShareBuckets; ++b) c.blocks[b] = Unpack(f.blocks[b]);
  return c;
}

}  // namespace

int ShareBucket(int64_t changed, int64_t total) {
  // With 3 of 10 blocks changed this gives 24 / 10 = bucket 2. The clamp keeps a full share, which
  // would give 8, in bucket 7.
  return total > 0 ? static_cast<int>(std::clamp<int64_t>(changed * kShareBuckets / total, 0, kShareBuckets - 1))
                   : 0;
}

bool ChooseBlocks(const CopyCosts &costs, int64_t changed, int64_t total, uint32_t choice) {
  if (changed <= 0) return true;
  if (changed >= total) return false;
  if (costs.whole.samples < kTrustedSamples) return false;
  const CostFigure &block = costs.blocks[ShareBucket(changed, total)];
  if (block.samples < kTrustedSamples) return true;
  // Whole paths are compared, not units: 30 changed blocks at 900 cycles make 27000, against 100
  // blocks at 400 making 40000, so blocks win.
  const uint64_t blocks_cost = uint64_t(changed) * block.cycles, whole_cost = uint64_t(total) * costs.whole.cycles;
  const bool blocks = blocks_cost < whole_cost;
  const uint64_t taken = blocks ? blocks_cost : whole_cost, other = blocks ? whole_cost : blocks_cost;
  // Choices 31, 63 and so on try the other path. With 27000 against 40000 the test is 80000 <=
  // 81000, so the dearer path gets its turn.
  if (choice % kOtherPathEvery == kOtherPathEvery - 1 && 2 * other <= 3 * taken) return !blocks;
  return blocks;
}

void NoteCost(CostFigure &figure, uint64_t cycles, uint64_t units) {
  if (units == 0) return;
  const uint32_t cost = static_cast<uint32_t>(std::clamp<uint64_t>(cycles / units, 1, UINT32_MAX));
  // From 800 cycles, a cost of 2000 moves the figure only to 900, while a cost of 600 replaces it
  // at once. The sum is taken in 64 bits so that it cannot wrap.
  figure.cycles = figure.samples ? std::min<uint64_t>(cost, uint64_t{figure.cycles} + figure.cycles / 8) : cost;
  // The count stops at its maximum, since wrapping to 0 would make the figure look unmeasured.
  if (figure.samples < UINT32_MAX) ++figure.samples;
}

void ConvertFrame(int32_t code, uint8_t *dst, ptrdiff_t pitch, int32_t dst_height, const VexoPlanes &planes,
                  BlitRect r, uint32_t flags, const uint8_t *change_map, int64_t map_stride) {
  FormatId id;
  if (!FormatForCode(code, planes.alpha != nullptr, &id)) {  // YV12, and codes that convert nothing
    ConvertRect(code, dst, pitch, dst_height, planes, r, flags);
    return;
  }
  const VexoBlitFormat &format = Format(id);
  // Alignment comes first so that the rectangle checked, counted and timed is the one converted.
  if (format.packed_yuv) r = AlignPairs(r);
  int mode = ScalingMode(flags);
  if (mode == 7) mode = 0;
  if (!dst || !RectInsidePlanes(planes, r, mode, format.has_alpha)) return;  // nothing to convert or time

  const ChangeMap map{change_map, map_stride};
  const BlockGridSize grid = (flags & kFlagWholeRect) ? BlockGridSize{} : BlockGrid(planes, r, mode, map);
  const int64_t total = int64_t{grid.across / 16} * (grid.down / 16);
  const int64_t changed = total ? CountChangedBlocks(r, mode, map, grid) : 0;
  Figures &figures = FiguresFor(id, mode, flags);
  const CopyCosts costs = Load(figures);
  const CycleCounter &counter = CurrentCycleCounter();
  const bool timed = CycleCounterState() == 1;
  const bool choice = total && changed > 0 && changed < total;
  // Only timed copies with a real choice advance the count, so the others do not use up turns of
  // the kOtherPathEvery rule.
  const uint32_t choices = timed && choice ? figures.choices.fetch_add(1, std::memory_order_relaxed) : 0;
  // Without a clock the fixed rule: blocks unless every block changed.
  const bool blocks = total && (timed ? ChooseBlocks(costs, changed, total, choices) : changed < total);

  const uint64_t start = timed ? counter.read(counter.ctx) : 0;
  if (blocks) {
    VexoBlitBlocks(format, dst, pitch, planes, r, flags, map);
  } else {
    VexoBlitFrame(format, dst, pitch, planes, r, flags);
  }
  if (!timed) return;
  const uint64_t cycles = counter.read(counter.ctx) - start;
  const uint64_t pixels = uint64_t(r.width) * uint64_t(mode == 6 ? r.height / 2 : r.height);
  if (!blocks) {
    CostFigure whole = costs.whole;
    // Scaled to a block's worth: 307200 pixels in 1228800 cycles give 1024.
    NoteCost(whole, cycles * kBlockPixels, pixels);
    Pack(figures.whole, whole);
  } else if (changed > 0 && costs.whole.samples) {
    // The strips beside the walk cost what the whole rectangle costs there.
    const uint64_t strips = (pixels - uint64_t(total) * kBlockPixels) * costs.whole.cycles / kBlockPixels;
    const int bucket = ShareBucket(changed, total);
    CostFigure block = costs.blocks[bucket];
    // If the estimate for the strips exceeds the measured time, 0 goes in and NoteCost raises it
    // to one cycle.
    NoteCost(block, cycles > strips ? cycles - strips : 0, uint64_t(changed));
    Pack(figures.blocks[bucket], block);
  }
}

void ResetCopyCosts() {
  for (auto &per_format : g_figures)
    for (auto &per_mode : per_format)
      for (auto &per_simd : per_mode)
        for (Figures &f : per_simd) {
          f.whole.store(0, std::memory_order_relaxed);
          for (auto &b : f.blocks) b.store(0, std::memory_order_relaxed);
          f.choices.store(0, std::memory_order_relaxed);
        }
}

}  // namespace kyr::convert
