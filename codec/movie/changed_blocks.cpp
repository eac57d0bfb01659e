#include "codec/convert/entries.h"
#include "codec/movie/clock.h"

namespace kyr {

// Codes without a changed-block form (the palette, YV12, unknown codes)
// answer false: the caller converts the whole rectangle.
bool ConvertChangedBlocks(int32_t code, uint8_t *dst, ptrdiff_t pitch, int32_t, const convert::VexoPlanes &planes,
                          const convert::BlitRect &rect, uint32_t flags, const uint8_t *change_map,
                          uint32_t blocks_across) {
  return convert::ConvertBlocks(code, dst, pitch, planes, rect, flags, change_map, blocks_across);
}

}  // namespace kyr
