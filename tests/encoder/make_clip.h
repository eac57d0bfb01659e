// Synthetic input for the encoder tests: moving pictures, a sound source and
// a status recorder.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "include/vexomake.h"

namespace maketest {

// B, G, R, A pixels of frame `n`: gradients and a square that moves.
inline std::vector<uint8_t> Picture(uint32_t w, uint32_t h, uint32_t n) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t *p = &px[(size_t(y) * w + x) * 4];
      const bool square = ((x + 3 * n) / 16 + (y + n) / 16) % 5 == 0;
      p[0] = uint8_t(x * 255 / (w ? w : 1));
      p[1] = uint8_t(square ? 255 - y : y * 2 + n);
      p[2] = uint8_t((x + y + 5 * n) & 0xFF);
      p[3] = uint8_t(square ? 255 : 64 + x);
    }
  return px;
}

// A track's sound: a smooth tone until `limit` bytes, then nothing.
inline int16_t ToneSample(uint64_t i) {
  return int16_t(std::lrint(9000 * std::sin(double(i % 20000) * 0.0628318530718) +
                            3000 * std::sin(double(i % 1000) * 0.0062831853)));
}

struct SoundSource {
  uint64_t limit = UINT64_MAX;
  uint64_t delivered = 0;
  uint32_t calls = 0;
};
inline int32_t SawCallback(void *, uintptr_t user, void *buffer, uint32_t bytes) {
  auto *s = reinterpret_cast<SoundSource *>(user);
  ++s->calls;
  uint64_t give = std::min<uint64_t>(bytes, s->limit - std::min(s->limit, s->delivered)) & ~uint64_t{1};
  auto *out = static_cast<int16_t *>(buffer);
  for (uint64_t i = 0; i < give / 2; ++i) out[i] = ToneSample(s->delivered / 2 + i);
  s->delivered += give;
  return int32_t(give);
}

struct StatusLog {
  std::vector<std::pair<int32_t, std::string>> calls;
  int32_t cancel_at_frame = -1;  // answer non-zero at this frame's report
  std::vector<std::string> Errors() const {
    std::vector<std::string> e;
    for (auto &c : calls)
      if (c.first == 2) e.push_back(c.second);
    return e;
  }
};
inline StatusLog *g_status = nullptr;
inline int32_t RecordStatus(int32_t type, void *handle, const char *text) {
  if (!g_status) return 0;
  g_status->calls.emplace_back(type, text ? text : "");
  if (type == 1 && handle && g_status->cancel_at_frame >= 0 &&
      static_cast<VexoMakeHandle *>(handle)->report_frame == g_status->cancel_at_frame)
    return 1;
  return 0;
}

// Bytes a track must produce over the movie.
inline uint64_t TrackBudget(uint32_t rate, uint32_t channels, uint32_t frames, uint32_t num, uint32_t den) {
  const uint64_t bps = uint64_t(rate) * (channels == 2 ? 2 : 1) * 2;
  return (bps * frames * den / num + 3) & ~uint64_t{3};
}

}  // namespace maketest
