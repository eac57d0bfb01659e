// Sizes shared by the two sound outputs.
#include "player/sound/sound_outputs.h"

#include <algorithm>

namespace kyr::sound {

uint32_t MovieSoundBytes(const Vexo *vexo, uint32_t bytes_per_second, uint32_t block_align,
                         uint32_t no_rate_bytes) {
  uint64_t bytes = no_rate_bytes;
  if (vexo && vexo->rate_numerator != 0 && vexo->rate_denominator != 0) {
    // bytes/s x frames x denominator passes 64 bits for extreme headers.
    unsigned __int128 total = static_cast<unsigned __int128>(bytes_per_second) * vexo->frames *
                              vexo->rate_denominator / vexo->rate_numerator;
    bytes = total > UINT32_MAX ? UINT32_MAX : static_cast<uint64_t>(total);
  }
  bytes -= bytes % block_align;
  return static_cast<uint32_t>(std::max<uint64_t>(bytes, block_align));
}

uint32_t StartThreshold(uint32_t amount, uint32_t block_align) {
  uint32_t slack = amount / 16;
  return amount - (slack - slack % block_align);
}

}  // namespace kyr::sound
