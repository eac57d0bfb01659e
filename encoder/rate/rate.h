// Rate models of the frame compressor: what each kind of symbol costs in a
// plane kind, learnt from the planes coded so far. Costs are in 1/256 bit.
#pragma once

#include <cstdint>

namespace kyr {

struct VexoMakeRateSlot {
  uint32_t minimum, maximum;
  uint32_t bits[4];    // newest first
  uint32_t counts[4];  // newest first
};

struct VexoMakeColourSlot {
  int32_t minimum, maximum;
  int32_t measured;    // cost, or the writer's bits of colour symbols
  int32_t clamp_diff;  // last clamp difference
  int32_t count;       // measured count
};

struct VexoMakeRateModel {
  uint32_t type_cost, subtype_cost, colour_cost, pattern_cost, motion_cost, intra_cost,
      inter_cost, run_cost;
  VexoMakeRateSlot type, subtype;
  VexoMakeColourSlot colour;
  VexoMakeRateSlot pattern, motion, intra, inter, run;
};

enum PlaneKind { kPlaneY, kPlaneCr, kPlaneCb, kPlaneAlpha, kPlaneKinds };

// Defaults for Y, Cr, Cb or alpha (costs 0 until the first update).
void VexoMakeRateModelDefaults(VexoMakeRateModel &model, int plane_kind);

// Stores the newest sample pair of a slot.
inline void RateSample(VexoMakeRateSlot &slot, uint32_t bits, uint32_t count) {
  slot.bits[0] = bits;
  slot.counts[0] = count;
}

}  // namespace kyr

// Byte count of an entropy-coded histogram (256 counts and their total).
uint32_t VexoEncEntropy(const uint32_t histogram[257]);

// Recomputes the seven averaged costs and ages their samples.
void VexoMakeUpdateRateModel(kyr::VexoMakeRateModel &model);

// Estimates the colour cost of a plane; reference is null for key frames.
void VexoEncChangeHistogram(const uint8_t *plane, kyr::VexoMakeRateModel &model,
                            const uint8_t *reference, uint32_t width, uint32_t height);

// After a frame: the colour slot carries the error of this frame's estimate.
void VexoEncCorrectColourCost(kyr::VexoMakeRateModel &model);

// Sum of absolute differences over the plane (width read up to a multiple of 8).
uint64_t VexoEncBlockError(uint32_t height, const uint8_t *source, const uint8_t *reconstructed,
                           uint32_t width);
