/*
 * Checks the length and count words of a sound chunk and expands its delta-coded bits to PCM in a
 * caller's ring. MorlaReadAudioChunk copies nothing: the payload it reports points into the
 * caller's bytes, which must outlive the result. MorlaDecompressAudio takes such a payload, reads
 * the flag bits and then the trees, and picks the DecodeUnits variant for the channel count and
 * sample width. The Ring carries the write position and the remaining allowance, and an allowance
 * of 0 ends decoding.
 */
#include "morlane/audio.h"

#include "codec/container/vexo_container.h"
#include "codec/plane/bitreader.h"
#include "morlane/trees.h"

#include <algorithm>

namespace kyr {
namespace {

// The output ring with what the call may still write.
struct Ring {
  uint8_t *start;
  uint8_t *end;
  uint8_t *at;
  uint32_t left;

  void Put(const uint8_t *bytes, uint32_t n) {
    // Clamping first lets the last unit be cut: with 1 byte left, a 4-byte unit stores only its
    // first byte.
    n = std::min(n, left);
    left -= n;
    for (uint32_t i = 0; i < n; ++i) {
      *at = bytes[i];
      if (++at == end) at = start;
    }
  }
};

// Channels in output order (left, right); a 16-bit sample is two bytes,
// low first, each with its own tree, the left channel's trees first.
template <bool kStereo, bool kWide>
void DecodeUnits(BitReader &br, const uint32_t (*trees)[kMorlaByteTreeWords], Ring &ring) {
  constexpr int kChannels = kStereo ? 2 : 1;
  constexpr int kBytes = kWide ? 2 : 1;
  constexpr uint32_t kMask = kWide ? 0xFFFF : 0xFF;
  uint32_t sample[kChannels];
  // The first samples come right channel first, high byte first.
  for (int c = kChannels - 1; c >= 0; --c) {
    uint32_t v = br.Bits(8);
    if (kWide) v = v << 8 | br.Bits(8);
    sample[c] = v;
  }
  for (;;) {
    // The test stands before the store, so the starting samples go out as the first unit and no
    // delta is read for a unit past the allowance.
    if (br.Overrun()) return;  // this unit would be made of bits the chunk lacks
    uint8_t unit[kChannels * kBytes];
    for (int c = 0; c < kChannels; ++c) {
      unit[c * kBytes] = static_cast<uint8_t>(sample[c]);
      if (kWide) unit[c * kBytes + 1] = static_cast<uint8_t>(sample[c] >> 8);
    }
    ring.Put(unit, sizeof unit);
    if (ring.left == 0) return;
    for (int c = 0; c < kChannels; ++c) {
      uint32_t delta = MorlaWalkByteTree(br, trees[c * kBytes]);
      if (kWide) delta |= MorlaWalkByteTree(br, trees[c * kBytes + 1]) << 8;
      // The sum wraps at the sample's width: 8-bit 250 plus a delta of 10 gives 4. In 16 bits the
      // low byte's carry reaches the high byte, so 0x00FF plus 1 gives 0x0100.
      sample[c] = (sample[c] + delta) & kMask;
    }
  }
}

}  // namespace
}  // namespace kyr

using namespace kyr;

bool MorlaReadAudioChunk(const uint8_t *data, size_t size, uint32_t format, MorlaAudioChunk &chunk) {
  if (!data || size < 4) return false;
  const uint32_t length = LoadLE32(data);
  const bool compressed = (format & kMorlaSoundCompressed) != 0;
  const uint32_t fields = compressed ? 8 : 4;
  // Both tests must pass before the count word is read: a compressed chunk with only 4 bytes
  // available fails here, since its length would have to be at least 8.
  if (length < fields || length > size) return false;
  chunk.length = length;
  chunk.kind = !compressed                                           ? MorlaAudioKind::kRaw
               : (format & (kMorlaSoundVexoDCT | kMorlaSoundVexoFFT)) ? MorlaAudioKind::kVexo
                                                                      : MorlaAudioKind::kDPCM;
  chunk.count = compressed ? LoadLE32(data + 4) : length - 4;
  chunk.payload = data + fields;
  chunk.payload_size = length - fields;
  return true;
}

uint32_t MorlaDecompressAudio(const uint8_t *data, size_t size, uint32_t count, uint8_t *ring_start,
                              uint8_t *ring_end, uint8_t *write) {
  if (!ring_start || ring_end <= ring_start || write < ring_start || write >= ring_end) return 0;
  BitReader br(data, data ? size : 0);
  if (!br.Bit()) return 0;
  const bool stereo = br.Bit() != 0;
  const bool wide = br.Bit() != 0;
  uint32_t trees[4][kMorlaByteTreeWords];  // the call's own work area
  const int tree_count = (stereo ? 2 : 1) * (wide ? 2 : 1);
  for (int t = 0; t < tree_count; ++t)
    if (!MorlaReadOptionalByteTree(br, trees[t])) return 0;
  const uint64_t room = static_cast<uint64_t>(ring_end - ring_start);
  // Capping the count at one lap keeps the output from overwriting its own first bytes.
  Ring ring{ring_start, ring_end, write, static_cast<uint32_t>(std::min<uint64_t>(count, room))};
  const uint32_t limit = ring.left;
  if (limit == 0) return 0;
  if (stereo)
    wide ? DecodeUnits<true, true>(br, trees, ring) : DecodeUnits<true, false>(br, trees, ring);
  else
    wide ? DecodeUnits<false, true>(br, trees, ring) : DecodeUnits<false, false>(br, trees, ring);
  return limit - ring.left;
}
