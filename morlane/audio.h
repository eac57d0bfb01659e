// Morlane sound chunks: the chunk's framing checked against its bytes, and
// the DPCM bitstream decoded into a ring of PCM bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kyr {

// Sound-track format word bits that decide how a chunk is coded.
constexpr uint32_t kMorlaSoundCompressed = 0x80000000;
constexpr uint32_t kMorlaSoundVexoDCT = 1u << 26;
constexpr uint32_t kMorlaSoundVexoFFT = 1u << 27;

enum class MorlaAudioKind : uint8_t { kRaw, kDPCM, kVexo };

// One chunk as the file layer needs it.
struct MorlaAudioChunk {
  MorlaAudioKind kind = MorlaAudioKind::kRaw;
  uint32_t length = 0;  // the whole chunk, its length word included
  // Raw: the PCM bytes, length - 4 (the zero padding included);
  // compressed: the decoded byte count of the chunk's second word.
  uint32_t count = 0;
  const uint8_t *payload = nullptr;  // raw: the PCM; compressed: after the count
  uint32_t payload_size = 0;
};

}  // namespace kyr

// Reads the chunk at `data` (`size` bytes up to the end of its frame) of a
// track with the given format word. False when the chunk's length word is
// shorter than its own fields or runs past `size`.
bool MorlaReadAudioChunk(const uint8_t *data, size_t size, uint32_t format,
                         kyr::MorlaAudioChunk &chunk);

// Decodes a DPCM bitstream of `size` bytes that yields `count` PCM bytes
// into the ring [ring_start, ring_end), starting at `write` and continuing at
// the start after the end. Answers the bytes written: at most the count and
// the ring's size, the leading bytes of a last partial sample unit included.
// Nothing is written when the data-present bit is 0, for a byte tree of more
// than 511 nodes or a ring that `write` is not inside; writing stops before
// the first sample unit that needs bits beyond the data. A tree that is
// absent but needed gives the delta 0.
uint32_t MorlaDecompressAudio(const uint8_t *data, size_t size, uint32_t count, uint8_t *ring_start,
                              uint8_t *ring_end, uint8_t *write);
