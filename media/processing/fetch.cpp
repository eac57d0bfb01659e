// Reading a frame of any depth as 32-bit pixels.
#include "media/processing/processing.h"

#include <cstring>

namespace kyr {

// Converts count pixels from column first on. Alpha is carried over at depth 32 and is 0 at the
// others.
void FetchPixels(const FrameView &frame, const uint8_t *row, uint32_t first, uint32_t count, uint32_t *out) {
  switch (frame.depth) {
    case 32:
      std::memcpy(out, row + 4 * size_t{first}, 4 * size_t{count});
      return;
    case 24:
      for (const uint8_t *p = row + 3 * size_t{first}; count--; p += 3)
        *out++ = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
      return;
    case 16:
      for (const uint8_t *p = row + 2 * size_t{first}; count--; p += 2) {
        // Low byte first; the top bit is ignored. Each five-bit channel becomes the high bits of
        // its byte, so 31 gives 248.
        const uint32_t v = p[0] | p[1] << 8;
        *out++ = (v >> 10 & 31) << 19 | (v >> 5 & 31) << 11 | (v & 31) << 3;
      }
      return;
    default:
      for (const uint8_t *p = row + first; count--; ++p) {
        // Any other depth is read as one index byte per pixel into red, green, blue triples.
        const uint8_t *c = frame.palette + 3 * *p;
        *out++ = uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
      }
  }
}

// The result may point into the frame itself or into scratch, so treat it as read-only and give
// each row held at the same time its own scratch of width pixels. Unaligned 32-bit rows are
// copied, as they can't be read through a uint32_t pointer.
const uint32_t *FetchRow(const FrameView &frame, uint32_t y, uint32_t *scratch) {
  const uint8_t *row = frame.Row(y);
  if (frame.depth == 32 && reinterpret_cast<uintptr_t>(row) % alignof(uint32_t) == 0)
    return reinterpret_cast<const uint32_t *>(row);
  FetchPixels(frame, row, 0, frame.width, scratch);
  return scratch;
}

}  // namespace kyr
