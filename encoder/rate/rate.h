// Rate models of the frame compressor: what each kind of symbol costs in a
// plane kind, learnt from the planes coded so far. Costs are in 1/256 bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kyr {

class VexoEncWorkers;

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

// Histograms (256 counts and their total) of up to four planes, counted in
// chunks on the workers. count(plane, from, to, h) adds
// what it picks from bytes [from, to) of the plane to h; planes of 0 bytes
// are skipped and their histograms left alone.
void PlaneHistograms(const uint32_t bytes[kPlaneKinds], VexoEncWorkers &workers,
                     const std::function<void(int, size_t, size_t, uint32_t *)> &count,
                     uint32_t histograms[kPlaneKinds][257]);

// The colour-cost histogram's picks from [from, to): values that differ
// from their predecessor and, against a reference, from the reference by
// more than 1.
void ChangeCounts(const uint8_t *plane, const uint8_t *reference, size_t from, size_t to,
                  uint32_t histogram[257]);
// The colour cost from that histogram.
void SetColourCost(VexoMakeRateModel &model, const uint32_t histogram[257]);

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
