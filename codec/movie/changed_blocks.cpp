#include "codec/convert/convert.h"
#include "codec/movie/clock.h"

namespace kyr {

// Until the changed-block driver exists every copy converts the whole
// rectangle, which gives the same pixels.
bool ConvertChangedBlocks(int32_t, uint8_t *, ptrdiff_t, int32_t, const convert::VexoPlanes &,
                          const convert::BlitRect &, uint32_t, const uint8_t *, uint32_t) {
  return false;
}

}  // namespace kyr
