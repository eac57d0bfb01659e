// WAV files for tests: a RIFF header, a "fmt " chunk of PCM and a "data"
// chunk, with room for extra chunks before them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kyrtest {

inline void PutLE(std::vector<uint8_t> &b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// `extra` is put between "fmt " and "data" (whole chunks).
inline std::vector<uint8_t> WavBytes(uint32_t rate, uint32_t bits, uint32_t channels,
                                     const std::vector<uint8_t> &data, const std::vector<uint8_t> &extra = {}) {
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
  PutLE(b, 4 + 24 + extra.size() + 8 + data.size(), 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLE(b, 16, 4);
  PutLE(b, 1, 2);
  PutLE(b, channels, 2);
  PutLE(b, rate, 4);
  PutLE(b, rate * channels * bits / 8, 4);
  PutLE(b, channels * bits / 8, 2);
  PutLE(b, bits, 2);
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  PutLE(b, data.size(), 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

}  // namespace kyrtest
