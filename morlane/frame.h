// Frame decoding: the runs of 4x4 blocks of one frame's video data written
// through the block handlers into a destination of 8-bit indexes or 16-bit
// pixels, rows once, twice or every other row, top-down or bottom-up, with
// the change map of which groups of 16 blocks the frame changed.
#pragma once

#include "morlane.h"
#include "morlane/decoder.h"
#include "morlane/trees.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kyr {

// Pixel-mode bits of a destination.
constexpr uint8_t kMorlaMode555 = 0x80;
constexpr uint8_t kMorlaMode565 = 0xC0;
constexpr uint8_t kMorlaModeMRL4 = 2;

// Block types of a type value's low two bits.
enum MorlaBlockType : uint32_t { kMorlaPattern = 0, kMorlaFull = 1, kMorlaSkip = 2, kMorlaFill = 3 };

// The run table: blocks per run index (bits 2-7 of a type value), 1 to 59,
// then 128, 256, 512, 1024 and 2048.
constexpr auto kMorlaRunTable = [] {
  std::array<uint32_t, 64> t{};
  for (uint32_t i = 0; i < 64; ++i) t[i] = i < 59 ? i + 1 : 128u << (i - 59);
  return t;
}();

// The destination descriptor: one allocation holding these fields, the
// change map after them and, for 16-bit destinations, the colour table in
// its last 512 bytes. Steps are in bytes; P is the pitch (doubled when
// interlaced), R the written rows of a block minus one, both negated for
// bottom-up buffers.
struct MorlaDestination {
  uint8_t kind;        // 1: a caller's buffer with a change map
  uint8_t doubled;     // 1: every coded row written twice
  uint8_t pixel_mode;  // 0 8-bit, kMorlaMode555 / kMorlaMode565, plus kMorlaModeMRL4
  uint8_t *first_block;
  uint32_t blocks_across;
  uint32_t block_rows;
  ptrdiff_t back_step;  // last written row of a block to the next block's first: R x P - 4 x bytes
  ptrdiff_t band_rows;  // R x P
  ptrdiff_t row_step;   // P
  ptrdiff_t next_band;  // end of a band's first row to the next band's first block
  uint32_t width;
  uint32_t coded_height;
  uint32_t bytes;  // of the whole allocation
  uint8_t change_map[];  // MorlaChangeMapSize bytes

  bool Wide() const { return (pixel_mode & 0x80) != 0; }
  uint16_t *ColourTable() { return reinterpret_cast<uint16_t *>(reinterpret_cast<uint8_t *>(this) + bytes - 512); }
};

// Bytes of a descriptor for a frame of this size.
size_t MorlaDestinationBytes(uint32_t width, uint32_t coded_height, bool wide);

// Geometry of a destination as MorlaSetBuffer receives it.
struct MorlaPlacement {
  uint32_t left, top, pitch, height;
  uint8_t *buffer;
  uint32_t type;
  uint32_t width, coded_height;
  bool interlaced, doubled, mrl4;
};

// Builds the descriptor into `*dest` (of `*dest_bytes`), keeping it when it
// is large enough, else replacing it by a zeroed one and carrying the colour
// table over. Frees it and answers false for a placement that is refused
// (top bits 01, an image that does not fit) or when memory runs out.
bool MorlaBuildDestination(MorlaDestination **dest, const MorlaPlacement &p);

}  // namespace kyr

// Decodes one frame's video data (`size` bytes; nothing beyond them is read)
// with the file's tree memory into the destination. Every decode keeps its
// state in the call: frames of different files may decode at once.
void MorlaDecompressFrame(const uint8_t *data, size_t size, kyr::MorlaTrees *trees, kyr::MorlaDestination *dest,
                          kyr::MorlaReader reader = MorlaTestMMX());
