// Clips made with the project's encoder for the player's tests, the demo
// and the benchmark: a moving picture (a gradient that drifts and a bright
// square crossing it) and a 440 Hz tone; and the sound a clip's packets
// decode to, read straight from the file.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/audio/audio_decoder.h"
#include "vexoaudio.h"
#include "vexomake.h"

namespace playertest {

struct ClipOptions {
  uint32_t width = 64, height = 48, frames = 30;
  uint32_t rate = 30;             // frames a second
  uint32_t frame_bytes = 4000;    // the encoder's target per frame
  bool sound = true;              // 22050 Hz 16-bit stereo
};

// The tone, continuous across the encoder's pulls.
struct ToneSource {
  uint64_t sample = 0;
  static int32_t Pull(void *, uintptr_t user, void *buffer, uint32_t bytes) {
    auto *tone = reinterpret_cast<ToneSource *>(user);
    auto *out = static_cast<uint8_t *>(buffer);
    const uint32_t frames = bytes / 4;
    for (uint32_t i = 0; i < frames; ++i, ++tone->sample) {
      const double t = double(tone->sample) / 22050.0;
      const int16_t v = int16_t(std::lround(6000.0 * std::sin(2.0 * M_PI * 440.0 * t)));
      for (int c = 0; c < 2; ++c) {
        out[4 * i + 2 * c] = uint8_t(uint16_t(v));
        out[4 * i + 2 * c + 1] = uint8_t(uint16_t(v) >> 8);
      }
    }
    return int32_t(frames * 4);
  }
};

// Frame n of the picture, B, G, R, A bytes.
inline void DrawFrame(uint32_t n, uint32_t width, uint32_t height, std::vector<uint8_t> &pixels) {
  pixels.resize(size_t(width) * height * 4);
  const uint32_t side = std::max<uint32_t>(8, height / 4);
  const uint32_t square_x = (n * 4) % (width > side ? width - side : 1), square_y = (height - side) / 2;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t *p = &pixels[(size_t(y) * width + x) * 4];
      const bool square = x >= square_x && x < square_x + side && y >= square_y && y < square_y + side;
      p[0] = square ? 40 : uint8_t(128 + 100 * std::sin(double(x + 2 * n) / 23.0));
      p[1] = square ? 230 : uint8_t(y * 200 / height + 20);
      p[2] = square ? 250 : uint8_t((x * 255 / width + n * 3) & 0xFF);
      p[3] = 255;
    }
}

// Writes the clip; false when the encoder refused.
inline bool MakeClip(const std::string &path, const ClipOptions &o) {
  ToneSource tone;
  VexoMakeTrack track{0, 22050, 16, 2, 150, reinterpret_cast<uintptr_t>(&tone), &ToneSource::Pull};
  VexoMakeHandle *h = VexoMake(path.c_str(), int32_t(o.width * 4), o.width, o.height, o.frames, 30, 0, o.rate, 1,
                               o.sound ? 1 : 0, o.sound ? &track : nullptr, 4, nullptr);
  if (!h) return false;
  std::vector<uint8_t> pixels;
  for (uint32_t n = 0; n < o.frames; ++n) {
    DrawFrame(n, o.width, o.height, pixels);
    VexoMakePutVideo(h, o.frame_bytes, o.frame_bytes * 4, n == 0, pixels.data());
  }
  const bool failed = h->error != 0;
  return VexoMakeClose(h, 0) != 0 && !failed;
}

inline uint32_t Le32(const std::vector<uint8_t> &b, uint64_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | b[at + uint64_t(i)];
  return v;
}

// The PCM the first track's packets decode to, frame by frame in order;
// empty when the file is not as expected.
inline std::vector<uint8_t> DecodedSound(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  if (file.size() < 44) return {};
  const uint32_t frames = Le32(file, 8), tracks = Le32(file, 40);
  const uint64_t index = 44 + 12ull * tracks;
  if (tracks == 0 || index + 4ull * (uint64_t{frames} + 1) > file.size()) return {};
  const uint32_t format = Le32(file, 44 + 4ull * tracks);
  VexoAudioDecoder *d = VexoAudioOpenFormat(format);
  if (!d) return {};
  std::vector<uint8_t> pcm;
  for (uint32_t f = 0; f < frames; ++f) {
    const uint64_t at = Le32(file, index + 4ull * f) & ~3u, end = Le32(file, index + 4ull * (f + 1)) & ~3u;
    if (at + 4 > file.size() || end > file.size() || end < at + 4) break;
    const uint32_t length = Le32(file, at);
    if (length < 4 || at + 4 + length > end) continue;  // no sound this frame
    const uint32_t decoded = Le32(file, at + 4);
    if (decoded > (1u << 24)) break;
    std::vector<uint8_t> out(decoded);
    const uint32_t got = VexoAudioDecodePacket(d, file.data() + at + 8, length - 4, decoded, out.data(), out.size());
    pcm.insert(pcm.end(), out.begin(), out.begin() + got);
  }
  VexoAudioFree(d);
  return pcm;
}

}  // namespace playertest
