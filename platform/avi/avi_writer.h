// Writing an AVI 1.0 file: room for the headers at the start, the 'movi'
// chunks in call order, and at the end the headers, 'idx1' and the RIFF
// size. A chunk that would take the finished file past the limit (2 GB) is
// refused, so what was written stays a valid file. Every write is checked.
#pragma once

#include "platform/avi/avi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kyr::avi {

class AviWriter {
 public:
  // Takes the open, empty file descriptor (closed at the end).
  explicit AviWriter(int fd);
  ~AviWriter();
  AviWriter(const AviWriter &) = delete;
  AviWriter &operator=(const AviWriter &) = delete;

  // A stream's number, or -1 when the headers would not fit.
  int AddStream(const AVISTREAMINFOA &info);
  HRESULT SetFormat(int stream, const void *format, size_t size);
  const std::vector<uint8_t> &Format(int stream) const { return streams_[size_t(stream)].format; }
  // Names the coding written (the stream header's handler).
  void SetHandler(int stream, uint32_t handler) { streams_[size_t(stream)].info.fccHandler = handler; }

  // kind: 'db', 'dc', 'wb' or 'pc' as two characters; samples: what the
  // chunk adds to the stream's length.
  HRESULT WriteChunk(int stream, const char *kind, const void *data, size_t size, uint32_t samples, bool key);
  // Writes headers and index and closes the file; false when any write
  // failed (then or before).
  bool Finish();

  static uint64_t SetLimit(uint64_t bytes);

 private:
  struct Stream {
    AVISTREAMINFOA info;
    std::vector<uint8_t> format;
    uint64_t length = 0;  // samples
    uint32_t largest = 0;
  };
  struct Entry {
    uint32_t id, flags, offset, size;
  };
  size_t HeaderBytes(const std::vector<Stream> &streams) const;
  bool Put(uint64_t at, const void *data, size_t size);
  std::vector<uint8_t> Headers() const;

  int fd_;
  bool failed_ = false, finished_ = false;
  uint64_t end_;  // where the next chunk goes
  std::vector<Stream> streams_;
  std::vector<Entry> index_;
};

}  // namespace kyr::avi
