// Gamma, black clamp, contrast and brightness: per-channel corrections of
// red, green and blue that leave alpha as it is.
#include "media/processing/processing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kyr {

bool GammaApplies(float gamma) { return std::fabs(gamma - 1.0f) > 0.0001f; }

void MakeGammaTable(float gamma, uint8_t table[256]) {
  for (uint32_t c = 0; c < 256; ++c) {
    float v = 255.0f * std::pow(static_cast<float>(c) * (1.0f / 255.0f), gamma);
    if (!(v > 0.0f)) v = 0.0f;  // NaN too
    if (v > 255.0f) v = 255.0f;
    table[c] = static_cast<uint8_t>(std::round(v));
  }
}

const uint8_t *GammaCache::For(float gamma) {
  if (!ready_ || gamma_ != gamma) {
    MakeGammaTable(gamma, table_);
    gamma_ = gamma;
    ready_ = true;
  }
  return table_;
}

void MakeContrastTable(uint32_t contrast, uint8_t table[256]) {
  const uint32_t c = std::min<uint32_t>(contrast, 128);
  for (uint32_t v = 0; v < 256; ++v)
    table[v] = v >= 255 - c ? 255 : v <= c ? 0 : static_cast<uint8_t>((v - c) * 255 / (255 - 2 * c));
}

void MakeBrightnessTable(uint32_t brightness, uint8_t table[256]) {
  // 64-bit, so that a large percentage saturates instead of wrapping.
  for (uint32_t v = 0; v < 256; ++v)
    table[v] = static_cast<uint8_t>(std::min<uint64_t>(255, uint64_t{v} * brightness / 100));
}

namespace {

// out = f(pixel) for every pixel of the frame.
template <typename F>
void MapPixels(const FrameView &frame, const Frame32 &out, F f) {
  std::vector<uint32_t> scratch(frame.width);
  for (uint32_t y = 0; y < frame.height; ++y) {
    const uint32_t *in = FetchRow(frame, y, scratch.data());
    uint32_t *to = out.Row(y);
    for (uint32_t x = 0; x < frame.width; ++x) to[x] = f(in[x]);
  }
}

}  // namespace

void ApplyChannelTable(const FrameView &frame, const uint8_t table[256], const Frame32 &out) {
  MapPixels(frame, out, [table](uint32_t p) {
    return (p & 0xFF000000u) | uint32_t{table[p >> 16 & 255]} << 16 | uint32_t{table[p >> 8 & 255]} << 8 |
           table[p & 255];
  });
}

void BlackClamp(const FrameView &frame, uint32_t level, const Frame32 &out) {
  MapPixels(frame, out, [level](uint32_t p) {
    return std::max({p >> 16 & 255, p >> 8 & 255, p & 255}) <= level ? p & 0xFF000000u : p;
  });
}

}  // namespace kyr
