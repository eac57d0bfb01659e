// Raw frame files: an uncompressed 8-bit movie, a 20-byte header ("RAWB",
// frames, width, height, frame duration) and then tagged records: tag 0 a
// 768-byte palette, tag 1 one frame of width x height bytes.
#pragma once

#include "kyrfile.h"

#include <cstdint>
#include <memory>

namespace kyr {

class RawFrameFile {
 public:
  static constexpr uint32_t kHeaderBytes = 20;
  static constexpr uint32_t kPaletteTag = 0;
  static constexpr uint32_t kFrameTag = 1;

  // name: ".raw" appended when it has no extension. Null unless the file
  // starts with "RAWB" and its frame size is one the suite accepts.
  static std::unique_ptr<RawFrameFile> Open(const char *name);
  ~RawFrameFile();
  RawFrameFile(const RawFrameFile &) = delete;
  RawFrameFile &operator=(const RawFrameFile &) = delete;

  uint32_t frames() const { return frames_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t frame_bytes() const { return width_ * height_; }
  // Above 0: 1/100000 s; 0 or below: minus milliseconds.
  int32_t frame_duration() const { return duration_; }
  // Frames per second as a reduced fraction; 15/1 for a duration of 0.
  uint32_t rate_numerator() const { return rate_numerator_; }
  uint32_t rate_denominator() const { return rate_denominator_; }

  // The next frame's records: palettes into palette (768 bytes; *palette_changed
  // set), then the pixels. False when the frame ended early, at a short read or
  // a tag other than 0 and 1; the pixels stay as they were then.
  bool ReadFrame(uint8_t *pixels, uint8_t *palette, bool *palette_changed);
  // Back to the first record.
  void Rewind();

 private:
  RawFrameFile() = default;

  KYRFile *file_ = nullptr;
  uint64_t file_size_ = 0;
  uint32_t frames_ = 0, width_ = 0, height_ = 0;
  int32_t duration_ = 0;
  uint32_t rate_numerator_ = 15, rate_denominator_ = 1;
};

}  // namespace kyr
