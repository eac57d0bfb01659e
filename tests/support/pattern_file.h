// Files of a known byte pattern for reader tests: byte i of the movie is
// PatternByte(i), so any misplaced or repeated range shows.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kyrtest {

inline uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>(i * 131 + (i >> 8) * 7 + (i >> 16) * 3 + 1); }

// Offset of the first byte of data[0..n) that is not the pattern from
// `offset` on, or -1 when all match.
inline int64_t PatternMismatch(const uint8_t *data, uint64_t n, uint64_t offset) {
  for (uint64_t k = 0; k < n; ++k)
    if (data[k] != PatternByte(offset + k)) return static_cast<int64_t>(offset + k);
  return -1;
}

// A temporary file: `prefix` bytes of 0xEE, then `size` pattern bytes.
// Removed when the object goes.
class PatternFile {
 public:
  explicit PatternFile(uint64_t size, uint64_t prefix = 0) {
    char name[] = "/tmp/kyr_pattern_XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    std::vector<uint8_t> bytes(prefix + size, 0xEE);
    for (uint64_t i = 0; i < size; ++i) bytes[prefix + i] = PatternByte(i);
    ok_ = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) close(fd);
  }
  ~PatternFile() { std::remove(path_.c_str()); }
  PatternFile(const PatternFile &) = delete;
  PatternFile &operator=(const PatternFile &) = delete;

  const char *path() const { return path_.c_str(); }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

}  // namespace kyrtest
