// The packet decoder that every reader of Vexo sound shares, and the
// mapping from a track's format word to the coder.
#include "codec/audio/audio_decoder.h"

#include <algorithm>
#include <cstring>

using namespace kyr;

KYR_API uint32_t VexoAudioDecodePacket(VexoAudioDecoder *d, const void *blocks, size_t bytes, uint32_t decoded_size,
                                       void *dest, size_t capacity) {
  if (!d) return 0;
  if (!blocks) bytes = 0;
  if (!dest) capacity = 0;
  const auto *in = static_cast<const uint8_t *>(blocks);
  auto *out = static_cast<uint8_t *>(dest);
  const uint64_t limit = std::min<uint64_t>(decoded_size, capacity);
  uint64_t produced = 0, written = 0;
  size_t used = 0;
  // Every block takes at least one word, so a damaged size word cannot keep
  // this going past the packet's bytes. Blocks past the capacity are still
  // decoded: the cross-fade of the next packet depends on them.
  while (produced < decoded_size && used < bytes) {
    const int16_t *pcm;
    uint32_t pcm_bytes;
    const void *end;
    VexoAudioDecode(d, &pcm, &pcm_bytes, in + used, bytes - used, &end);
    used = static_cast<size_t>(static_cast<const uint8_t *>(end) - in);
    const uint64_t take = std::min<uint64_t>(pcm_bytes, decoded_size - produced);
    const uint64_t copy = std::min<uint64_t>(take, limit - std::min(limit, written));
    if (copy) std::memcpy(out + written, pcm, copy);
    written += copy;
    produced += take;
  }
  return static_cast<uint32_t>(written);
}

KYR_API int VexoAudioFormatFlags(uint32_t format) {
  if (format & kVexoFormatFFT) return 0;
  if (format & kVexoFormatDCT) return static_cast<int>(kVexoAudioFlagDCT);
  return -1;
}

KYR_API VexoAudioDecoder *VexoAudioOpenFormat(uint32_t format) {
  const int flags = VexoAudioFormatFlags(format);
  if (flags < 0) return nullptr;
  return VexoAudioOpen(format & kVexoFormatRateMask, (format & kVexoFormatStereo) ? 2 : 1,
                       static_cast<uint32_t>(flags));
}
