// Morlane sound chunks of any content: the chunk reader, then the DPCM
// decoder into a ring. Input: the track's 32-bit format word, a 16-bit ring
// size, a 16-bit write offset (mod the ring size), then the chunk's bytes.
#include "morlane/audio.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  uint32_t format;
  std::memcpy(&format, data, 4);
  const size_t ring_size = 1 + (data[4] | data[5] << 8);
  const size_t write = (data[6] | data[7] << 8) % ring_size;
  const std::vector<uint8_t> bytes(data + 8, data + size);  // exactly sized
  kyr::MorlaAudioChunk chunk;
  if (!MorlaReadAudioChunk(bytes.data(), bytes.size(), format, chunk)) return 0;
  if (chunk.length > bytes.size() || chunk.payload + chunk.payload_size > bytes.data() + bytes.size())
    __builtin_trap();
  if (chunk.kind != kyr::MorlaAudioKind::kDPCM) return 0;
  const std::vector<uint8_t> bits(chunk.payload, chunk.payload + chunk.payload_size);
  std::vector<uint8_t> ring(ring_size, 0xEE);
  const uint32_t written = MorlaDecompressAudio(bits.data(), bits.size(), chunk.count, ring.data(),
                                                ring.data() + ring.size(), ring.data() + write);
  if (written > chunk.count || written > ring_size) __builtin_trap();
  // Bytes past the written ones stay as they were.
  for (size_t i = written; i < ring_size; ++i)
    if (ring[(write + i) % ring_size] != 0xEE) __builtin_trap();
  return 0;
}
