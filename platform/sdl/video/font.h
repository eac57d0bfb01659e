// The player's text: an 8x16 bitmap font for the printable ASCII range,
// drawn into 32-bit pixel buffers.
#pragma once

#include <cstdint>
#include <string_view>

namespace kyr::video {

inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 16;
inline constexpr int kGlyphCount = 95;  // ' ' to '~'

// Sixteen rows of one glyph, bit 7 the leftmost pixel. Characters outside the
// printable range get the glyph of '?'.
const uint8_t *Glyph(char c);

inline int32_t TextWidth(std::string_view text) {
  return static_cast<int32_t>(text.size()) * kGlyphWidth;
}

// A 32-bit pixel buffer the text is drawn into (pitch in bytes).
struct TextCanvas {
  uint32_t *pixels;
  int32_t pitch;
  int32_t width, height;
};

// Draws text with its top-left corner at (x, y), glyph pixels in fg and the
// rest of each cell in bg; everything outside the canvas is cut off.
void DrawText(const TextCanvas &canvas, int32_t x, int32_t y, std::string_view text,
              uint32_t fg, uint32_t bg);

// Fills a rectangle of the canvas, cut to the canvas.
void FillRect(const TextCanvas &canvas, int32_t x, int32_t y, int32_t width, int32_t height,
              uint32_t colour);

}  // namespace kyr::video
