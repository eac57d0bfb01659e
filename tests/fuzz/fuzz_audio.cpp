// Sound packets of any content for every coder and block geometry: the first
// two bytes pick the track, the next four the decoded size, the rest are the
// coded blocks.
#include "vexoaudio.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  static const uint32_t kRates[] = {8000, 11025, 22050, 44100, 48000, 0, 1, 200000};
  const uint32_t rate = kRates[data[0] & 7];
  const uint32_t channels = (data[0] & 8) ? 2 : 1;
  const uint32_t flags = (data[0] >> 4) & 1;
  const size_t capacity = size_t{data[1]} * 64;
  uint32_t decoded_size;
  std::memcpy(&decoded_size, data + 2, 4);
  // An exact-size copy, so that any read past the packet is caught. Long
  // packets are cut to keep each input fast.
  const size_t bytes = std::min<size_t>(size - 6, 16384);
  std::vector<uint8_t> packet(data + 6, data + 6 + bytes);
  std::vector<uint8_t> dest(capacity);
  VexoAudioDecoder *d = VexoAudioOpen(rate, channels, flags);
  if (!d) return 0;
  const uint32_t written =
      VexoAudioDecodePacket(d, packet.empty() ? nullptr : packet.data(), bytes, decoded_size, dest.data(), capacity);
  if (written > capacity || written > decoded_size) __builtin_trap();
  VexoAudioFree(d);
  return 0;
}
