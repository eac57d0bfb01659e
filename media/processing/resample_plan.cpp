// Which resamplers a frame needs, from its sizes and the smoothing amount.
#include "media/processing/processing.h"

#include <algorithm>

namespace kyr {
namespace {

constexpr uint32_t kWhole = 25600;  // 100 % x 256

// How far the scaling already smooths, in 1/25600 of the source size.
uint64_t ScaleChange(uint32_t source, uint32_t scaled) {
  if (source == 0) return 0;
  return uint64_t{scaled > source ? scaled - source : source - scaled} * kWhole / source;
}

uint32_t Smoothed(uint32_t scaled, uint32_t half) {
  return static_cast<uint32_t>(std::max<uint64_t>(1, uint64_t{scaled} * (kWhole - half) / kWhole));
}

}  // namespace

ResamplePlan PlanResampling(uint32_t source_width, uint32_t source_height, uint32_t scaled_width,
                            uint32_t scaled_height, uint32_t smoothing, uint32_t deinterlace_mode) {
  // A half of 25600 or more would leave no picture: it counts as 25599.
  uint32_t across = std::min<uint32_t>(smoothing & 0xFFFF, kWhole - 1);
  uint32_t down = std::min<uint32_t>(smoothing >> 16, kWhole - 1);
  if (across <= ScaleChange(source_width, scaled_width)) across = 0;
  // Blending without a field choice blends by halving the height.
  if (deinterlace_mode == kDeinterlaceBlend && down < kWhole / 2) down = kWhole / 2;
  if (down <= ScaleChange(source_height, scaled_height)) down = 0;

  ResamplePlan plan;
  plan.width = scaled_width, plan.height = scaled_height;
  const bool source_is_scaled = source_width == scaled_width && source_height == scaled_height;
  if (across == 0 && down == 0) {
    plan.first = !source_is_scaled;
    return plan;
  }
  plan.width = Smoothed(scaled_width, across);
  plan.height = Smoothed(scaled_height, down);
  plan.first = plan.width != source_width || plan.height != source_height;
  plan.second = plan.width != scaled_width || plan.height != scaled_height;
  return plan;
}

}  // namespace kyr
