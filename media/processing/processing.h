// Picture processing of the graphics input: the steps each source frame
// may go through before it is converted, in their fixed order (resampling
// with smoothing, de-interlacing, gamma, black clamp, contrast, brightness,
// the 3 x 3 median, the halftone pre-pass). Each step reads the frame as it
// stands, of whatever depth, and writes 32-bit 0xAARRGGBB pixels (the
// halftone 24-bit ones) into a buffer of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kyr {

// A frame as a reader or a step left it: width x height pixels of depth 32
// (0xAARRGGBB), 24 (blue, green, red bytes), 16 (15-bit 5-5-5) or 8 and
// below (one index a byte, looked up in palette), rows pitch bytes apart.
struct FrameView {
  const uint8_t *rows = nullptr;
  ptrdiff_t pitch = 0;
  uint32_t depth = 32;
  const uint8_t *palette = nullptr;  // 768 bytes, red, green, blue
  uint32_t width = 0, height = 0;

  const uint8_t *Row(uint32_t y) const { return rows + static_cast<ptrdiff_t>(y) * pitch; }
};

// Pixels first .. first + count - 1 of a row as 0xAARRGGBB: 15-bit channels
// shifted left by 3, alpha 0 for every depth but 32.
void FetchPixels(const FrameView &frame, const uint8_t *row, uint32_t first, uint32_t count, uint32_t *out);
// Row y as width 32-bit pixels: the row itself for depth 32, else fetched
// into scratch.
const uint32_t *FetchRow(const FrameView &frame, uint32_t y, uint32_t *scratch);

// 32-bit output of a step: width x height pixels, width apart.
struct Frame32 {
  uint32_t *pixels;
  uint32_t width, height;
  uint32_t *Row(uint32_t y) const { return pixels + size_t{y} * width; }
};

// Resampling with smoothing: a frame is first reduced to an intermediate
// size by the smoothing halves and then brought to the scaled size. A size
// pair equal on both ends needs no resampler.
struct ResamplePlan {
  bool first = false;   // source -> intermediate
  bool second = false;  // intermediate -> scaled
  uint32_t width = 0, height = 0;  // intermediate size (the scaled one without smoothing)
};
constexpr uint32_t kDeinterlaceBlend = 8;
ResamplePlan PlanResampling(uint32_t source_width, uint32_t source_height, uint32_t scaled_width,
                            uint32_t scaled_height, uint32_t smoothing, uint32_t deinterlace_mode);

// De-interlacing by mode: low bits 2 keep the odd lines, any other nonzero
// value the even ones; bit 8 blends the fields. Frames under 2 lines and
// modes without a field are left alone (false).
bool DeinterlaceApplies(uint32_t mode, uint32_t height);
void Deinterlace(const FrameView &frame, uint32_t mode, const Frame32 &out);

// Per-channel tables for red, green and blue; alpha passes.
bool GammaApplies(float gamma);
void MakeGammaTable(float gamma, uint8_t table[256]);
// The gamma table of an input, made again only when its gamma changes.
class GammaCache {
 public:
  const uint8_t *For(float gamma);

 private:
  bool ready_ = false;
  float gamma_ = 1.0f;
  uint8_t table_[256] = {};
};
void MakeContrastTable(uint32_t contrast, uint8_t table[256]);  // contrast above 128 counts as 128
void MakeBrightnessTable(uint32_t brightness, uint8_t table[256]);
void ApplyChannelTable(const FrameView &frame, const uint8_t table[256], const Frame32 &out);

// Pixels whose red, green and blue are all at or below level become black.
void BlackClamp(const FrameView &frame, uint32_t level, const Frame32 &out);

// The median of each byte's 3 x 3 neighbourhood; the outer rows and columns
// are copied, as is a frame under 3 rows.
void Denoise(const FrameView &frame, const Frame32 &out);

// The halftone pre-pass over a window of the frame (frame.rows at its first
// pixel, frame.width x frame.height the copied size) into width x 3 byte
// rows of blue, green, red.
bool HalftoneApplies(uint8_t halftone, bool true_colour, uint32_t depth, uint32_t frames);
void Halftone(const FrameView &window, uint8_t *out);
extern const uint8_t kHalftoneTable[64];

}  // namespace kyr
