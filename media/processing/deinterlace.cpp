// De-interlacing: one field kept, the lines between made from its
// neighbours, optionally with the other field blended in.
#include "media/processing/processing.h"

#include <cstring>
#include <vector>

namespace kyr {
namespace {

// Per byte (a + b) >> 1 and (3a + b) >> 2, alpha too.
inline uint32_t Average(uint32_t a, uint32_t b) { return (a & b) + ((a ^ b) >> 1 & 0x7F7F7F7F); }
inline uint32_t Mix(uint32_t kept, uint32_t other) {
  const uint32_t even = ((kept & 0x00FF00FF) * 3 + (other & 0x00FF00FF)) >> 2 & 0x00FF00FF;
  const uint32_t odd = ((kept >> 8 & 0x00FF00FF) * 3 + (other >> 8 & 0x00FF00FF)) >> 2 & 0x00FF00FF;
  return even | odd << 8;
}

}  // namespace

bool DeinterlaceApplies(uint32_t mode, uint32_t height) { return (mode & 7) != 0 && height >= 2; }

void Deinterlace(const FrameView &frame, uint32_t mode, const Frame32 &out) {
  const uint32_t width = frame.width, height = frame.height;
  const bool odd = (mode & 7) == 2, blend = (mode & kDeinterlaceBlend) != 0;
  const uint32_t start = odd ? 1 : 0, lines = odd ? height - 1 : height;
  std::vector<uint32_t> scratch(2 * size_t{width});

  auto kept = [&](uint32_t line, uint32_t *to) {
    const uint32_t *row = FetchRow(frame, line, scratch.data());
    if (!blend) {
      std::memcpy(to, row, 4 * size_t{width});
      return;
    }
    // The other field's line beside it: above in odd mode, else below (above
    // for the last line of an odd height).
    const uint32_t beside = odd || line + 1 == height ? line - 1 : line + 1;
    const uint32_t *other = FetchRow(frame, beside, scratch.data() + width);
    for (uint32_t x = 0; x < width; ++x) to[x] = Mix(row[x], other[x]);
  };

  kept(start, out.Row(0));
  uint32_t last = 0;
  for (uint32_t pair = 1; pair <= (lines - 1) / 2; ++pair) {
    last = 2 * pair;
    kept(start + last, out.Row(last));
    const uint32_t *above = out.Row(last - 2), *below = out.Row(last);
    uint32_t *between = out.Row(last - 1);
    for (uint32_t x = 0; x < width; ++x) between[x] = Average(above[x], below[x]);
  }
  if (height % 2 == 0 || odd) std::memcpy(out.Row(last + 1), out.Row(last), 4 * size_t{width});
  if (height % 2 == 1 && odd) std::memcpy(out.Row(last + 2), out.Row(last), 4 * size_t{width});
}

}  // namespace kyr
