// The structure of an AVI file as read: its streams' headers and formats
// and where each stream's chunks lie, from 'idx1' (relative to 'movi' or
// absolute) or, without a usable index, from a scan of the 'movi' lists
// ('rec ' lists included, 'AVIX' continuations always scanned). Every size
// and offset is checked against its list and the file; chunks running past
// the end are cut to it. No decoding here.
#pragma once

#include "platform/avi/avi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kyr::avi {

struct ChunkPlace {
  uint64_t offset;  // of the data, past the chunk header
  uint32_t size;
  bool key;
};

struct PaletteChange {
  uint64_t frame;  // the first frame that shows it
  uint32_t first;
  std::vector<RGBQUAD> entries;
};

struct StreamData {
  AVISTREAMINFOA info{};  // dwLength cut to the chunks there are
  std::vector<uint8_t> format;
  std::vector<ChunkPlace> chunks;  // video: one a frame, empty ones included
  // Sound: the first sample of each chunk, and the total at the end.
  std::vector<uint64_t> chunk_samples;
  uint32_t sample_size = 0;  // bytes of a sample; 0: a chunk is a sample
  bool keys_known = false;   // key flags came from the index
  std::vector<PaletteChange> palette_changes;
};

struct FileData {
  uint32_t micro_sec_per_frame = 0, max_bytes_per_sec = 0, flags = 0, width = 0, height = 0,
           suggested_buffer = 0;
  std::vector<StreamData> streams;
  uint64_t file_size = 0;
};

// Reads the structure of the open file; null with a reason when it is not
// an AVI file we can use.
std::unique_ptr<FileData> ReadAviStructure(int fd, std::string *error);

// Reads exactly `size` bytes at `offset`; false when the file gives fewer.
bool ReadAt(int fd, uint64_t offset, void *buffer, size_t size);

inline uint32_t Le16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Le32(const uint8_t *p) { return Le16(p) | Le16(p + 2) << 16; }

}  // namespace kyr::avi
