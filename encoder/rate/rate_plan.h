// Batch planning for the encoder's byte budget: how hard each buffered frame
// looks, what share of the pooled budget a frame gets, and the floors and
// cap around that share. Every step is a pure function so it can be checked
// on its own.
#pragma once

#include "encoder/rate/rate.h"

#include <cstddef>
#include <cstdint>

namespace kyr {

// A key frame's plane: the entropy of all its bytes.
uint32_t VexoMakeKeyComplexity(uint32_t bytes, const uint8_t *plane);
// A delta frame's plane: the entropy of the new values of the pixels that
// differ from the reference by more than `threshold`.
uint32_t VexoMakeDeltaComplexity(const uint8_t *plane, uint32_t bytes, const uint8_t *reference,
                                 uint32_t threshold);
// The histograms behind them, over bytes [from, to).
void KeyCounts(const uint8_t *plane, size_t from, size_t to, uint32_t histogram[257]);
void DeltaCounts(const uint8_t *plane, const uint8_t *reference, uint32_t threshold, size_t from,
                 size_t to, uint32_t histogram[257]);
// A buffered frame: its planes' complexities summed (key frames count half
// again), counted on the workers. Planes of 0 bytes are absent;
// `reference` is the frame before (unused for key frames).
uint32_t VexoMakeFrameComplexity(const uint32_t bytes[kPlaneKinds], const uint8_t *const planes[kPlaneKinds],
                                 const uint8_t *const reference[kPlaneKinds], bool key,
                                 VexoEncWorkers &workers);

// What the planner needs of one sound track.
struct RateTrackInputs {
  uint32_t bytes_per_second;
  uint64_t still_to_produce;
  uint64_t coded;     // coded bytes written so far (starts at 10)
  uint64_t received;  // PCM bytes received so far (starts at 45)
};

// Bytes the sound of one track is expected to take in the next `frames`
// frames: the PCM still due, scaled by the track's coded/received ratio.
uint64_t SoundEstimate(const RateTrackInputs &track, uint32_t frames, uint32_t rate_numerator,
                       uint32_t rate_denominator);

// A frame's part of what is left of the pool once the sound is paid:
// by complexity, or evenly over the `buffered` frames when none has any.
uint64_t FrameShare(int64_t pool, uint64_t sound, uint64_t complexity, uint64_t total_complexity,
                    uint32_t buffered);

// Twice the bytes of one block-type symbol for every 8x8 and 16x16 block of
// the frame, from the planes' type costs (1/256 bit). Kept in the 32-bit
// arithmetic the block counts were always done in.
uint32_t BlockTypeFloor(const uint32_t type_cost[4], uint32_t luma_pixels, uint32_t chroma_pixels,
                        bool grey, bool alpha);

// The frame's budget: the share raised to target / 10 and to the block-type
// floor, then capped by the maximum.
uint64_t FrameBudget(uint64_t share, uint32_t target, uint32_t type_floor, uint32_t maximum);

// No frame can use more than a few times its pixel bytes; a budget beyond
// that only sizes scratch, so it is clamped before anything is sized from it.
uint32_t ClampBudget(uint64_t budget, uint64_t picture_bytes);

// After a batch the carried surplus stays within the batch's target sum.
int64_t ClampSurplus(int64_t surplus, uint64_t target_sum);

}  // namespace kyr
