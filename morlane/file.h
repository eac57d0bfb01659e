// The Morla record's private part: what the file layer keeps about one open
// file. Tests read it to check the reading modes and the change map.
#pragma once

#include "codec/container/vexo_container.h"
#include "morlane.h"
#include "morlane/frame.h"
#include "morlane/trees.h"
#include "vexoaudio.h"

#include <cstddef>
#include <cstdint>

namespace kyr {

struct MorlaChunkRef {
  const uint8_t *data = nullptr;  // the chunk's length word
  uint32_t length = 0;
};

struct MorlaFile : Morla {
  MorlaFile() : Morla{} {}
  ~MorlaFile();
  MorlaFile(const MorlaFile &) = delete;
  MorlaFile &operator=(const MorlaFile &) = delete;

  bool interlaced = false, doubled = false;
  bool read_failed = false;  // stays set: decoding and sound stop, seeking does nothing
  int fd = -1;               // none after a whole-file read
  bool own_fd = false;       // opened by name
  uint64_t start = 0;        // the movie's first byte in the file
  uint64_t file_end = 0;     // the file's size, or UINT64_MAX when it has none
  uint64_t frame0 = 0;       // absolute offset of frame 0

  uint32_t entries = 0;       // frames plus the loop frame
  uint8_t *tables = nullptr;  // type bytes, then the size words
  uint8_t *types = nullptr;
  uint8_t *sizes = nullptr;     // little-endian words, flag bits included
  uint64_t *offsets = nullptr;  // entries + 1 offsets from frame 0 (masked sizes)
  MorlaTrees *trees = nullptr;

  bool whole_file = false;
  uint8_t *frames_data = nullptr;  // whole-file mode: every frame
  uint64_t loaded = 0;             // the bytes of it the file had
  uint8_t *frame_buffer = nullptr;  // buffered mode: the current frame

  // Buffered mode's read buffer: the read position, the bytes there, and
  // the file offset of the read position.
  uint8_t *read_buffer = nullptr;
  uint32_t read_at = 0, avail = 0;
  uint64_t read_offset = 0;

  // The current frame split into its parts; no video for a damaged frame.
  const uint8_t *frame = nullptr;
  MorlaChunkRef tracks[7];
  const uint8_t *video = nullptr;
  uint32_t video_size = 0;

  MorlaDestination *destination = nullptr;
  bool convert_table = false;  // set by every reported palette change, never cleared
  int64_t last_reported = -1;  // the last frame whose palette change was reported
  VexoAudioDecoder *vexo[7] = {};

  uint32_t RawSize(uint32_t frame) const {
    return LoadLE32(sizes + 4 * size_t{frame});
  }
  uint32_t MaskedSize(uint32_t frame) const { return RawSize(frame) & ~3u; }
  uint32_t CodedHeight() const { return interlaced || doubled ? header.height / 2 : header.height; }

  void BufferedRead(uint8_t *dest, uint64_t n);
  void ReadCurrent();
  void Seek();
  void Parse();
  void ResetVexo();
};

}  // namespace kyr

// Rebuilds a palette of 256 red-green-blue entries by a palette chunk's
// codes (the bytes after its length byte).
void MorlaApplyPalette(uint8_t *palette, const uint8_t *codes, size_t size);
