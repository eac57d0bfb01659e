// The frame copy's choice between converting only the changed blocks and
// converting the whole rectangle. Both give the same pixels; which one is
// faster depends on the share of changed blocks, the layout, the scaling
// mode and the routines (the changed-block path loses from a tenth of the
// blocks changed upwards for some, from two thirds for others, and never
// for a few), so the copies measure both as they run and take the one that
// their figures predict to be faster for the count of changed blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/convert/convert.h"

namespace kyr::convert {

constexpr int kShareBuckets = 8;
// A figure is trusted from its fourth measurement on (the first copies of a
// kind run with cold caches, and often beside other work).
constexpr uint32_t kTrustedSamples = 4;
// Every this many copies that have a choice take the path predicted slower,
// when it is predicted within half again of the other, so that a figure
// measured under a disturbance cannot keep its path out for good.
constexpr uint32_t kOtherPathEvery = 32;

// Cycles per unit of work and how many copies measured them.
struct CostFigure {
  uint32_t cycles = 0;
  uint32_t samples = 0;
};

// What one kind of copy costs: the whole rectangle per block's worth of
// pixels (256), the changed-block path per changed block, one figure per
// eighth of the share of changed blocks, since the cost of a block grows as
// changed blocks get lonelier (16-pixel spans instead of 32).
struct CopyCosts {
  CostFigure whole;
  CostFigure blocks[kShareBuckets];
};

// Which figure of `blocks` a copy with `changed` of `total` blocks uses.
int ShareBucket(int64_t changed, int64_t total);

// Whether the changed-block path is taken for `changed` of the `total`
// blocks that the block walk covers (the strips beside them cost the same
// either way), by the copy that is the `choice`-th (from 0) of its kind with
// a choice. No changed block: yes; every block: no. A path whose figure is
// not trusted yet is taken, the whole rectangle's first; then the one
// predicted faster, but for the kOtherPathEvery rule.
bool ChooseBlocks(const CopyCosts &costs, int64_t changed, int64_t total, uint32_t choice);

// Folds a copy that took `cycles` for `units` into a figure: the lower of the
// new cost and the old figure grown by an eighth, since disturbances (other
// work, interrupts) only ever add time, while a real change of cost still
// shows within a few copies.
void NoteCost(CostFigure &figure, uint64_t cycles, uint64_t units);

// The frame copy's conversion of a rectangle of a frame whose change map
// (`map_stride` bytes a block row) marks the blocks that changed since the
// previous copy: only the changed blocks where that is expected to be
// faster, else (and always with the whole-rectangle flag, and for codes
// without a changed-block form) the whole rectangle. Call Init(code) first.
void ConvertFrame(int32_t code, uint8_t *dst, ptrdiff_t pitch, int32_t dst_height, const VexoPlanes &planes,
                  BlitRect rect, uint32_t flags, const uint8_t *change_map, int64_t map_stride);

// Tests: forgets every measured figure.
void ResetCopyCosts();

}  // namespace kyr::convert
