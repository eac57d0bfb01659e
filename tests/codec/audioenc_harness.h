// Round trips through the sound encoder and the real decoder, and the test
// signals they run on.
#pragma once

#include "vexoaudio.h"
#include "vexoaudioenc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace audioenc_test {

struct EncoderDeleter {
  void operator()(VexoAudioEncoder *e) const { kyrfree(e); }
};
using Encoder = std::unique_ptr<VexoAudioEncoder, EncoderDeleter>;

struct DecoderDeleter {
  void operator()(VexoAudioDecoder *d) const { VexoAudioFree(d); }
};
using Decoder = std::unique_ptr<VexoAudioDecoder, DecoderDeleter>;

struct Stream {
  uint32_t rate = 0, channels = 0;
  bool dct = false;
};

// The coded blocks of a whole stream, as the packet writer gathers them.
struct Coded {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> block_bytes;    // coded count per block
  std::vector<uint32_t> block_decoded;  // decoded count per block
  uint64_t decoded_total = 0;
};

// Feeds pcm block by block (at most `chunk` bytes per call when nonzero),
// then empty calls until every input byte is owed no more.
inline Coded Encode(const Stream &s, uint32_t level, const std::vector<int16_t> &pcm, uint32_t chunk = 0) {
  Coded out;
  Encoder e(VexoAudioEncOpen(s.rate, s.channels, s.dct ? VEXO_AUDIO_ENC_DCT : 0));
  EXPECT_NE(e, nullptr);
  if (!e) return out;
  const auto *src = reinterpret_cast<const uint8_t *>(pcm.data());
  const uint64_t total = pcm.size() * 2;
  uint64_t placed = 0;
  // Every block after the first owes at least its overlap; this bounds the
  // loop whatever the encoder does.
  for (int guard = 0; out.decoded_total < total || placed < total; ++guard) {
    if (guard > 100000) {
      ADD_FAILURE() << "the encoder never reaches the input total";
      break;
    }
    void *in = nullptr;
    uint32_t room = 0;
    VexoAudioEncGetInput(e.get(), &in, &room);
    uint64_t take = std::min<uint64_t>(room, total - placed);
    if (chunk) take = std::min<uint64_t>(take, chunk);
    std::memcpy(in, src + placed, take);
    placed += take;
    const void *coded = nullptr;
    uint32_t coded_bytes = 0, decoded = 0;
    VexoAudioEncFrame(e.get(), static_cast<uint32_t>(take), level, &coded, &coded_bytes, &decoded);
    const auto *c = static_cast<const uint8_t *>(coded);
    out.bytes.insert(out.bytes.end(), c, c + coded_bytes);
    out.block_bytes.push_back(coded_bytes);
    out.block_decoded.push_back(decoded);
    out.decoded_total += decoded;
  }
  return out;
}

// Decodes the stream as one packet whose decoded size is the encoder's total.
inline std::vector<int16_t> Decode(const Stream &s, const Coded &c) {
  Decoder d(VexoAudioOpen(s.rate, s.channels, s.dct ? VEXO_AUDIO_DCT : 0));
  EXPECT_NE(d, nullptr);
  if (!d) return {};
  std::vector<int16_t> pcm(c.decoded_total / 2 + 1);
  const uint32_t got = VexoAudioDecodePacket(d.get(), c.bytes.data(), c.bytes.size(),
                                             static_cast<uint32_t>(c.decoded_total), pcm.data(), pcm.size() * 2);
  EXPECT_EQ(got, c.decoded_total);
  pcm.resize(got / 2);
  return pcm;
}

inline std::vector<int16_t> RoundTrip(const Stream &s, uint32_t level, const std::vector<int16_t> &pcm) {
  return Decode(s, Encode(s, level, pcm));
}

// Signal to noise ratio in dB (infinite for an exact copy).
inline double SNR(const std::vector<int16_t> &reference, const std::vector<int16_t> &decoded) {
  double signal = 0, noise = 0;
  const size_t n = std::min(reference.size(), decoded.size());
  for (size_t i = 0; i < n; ++i) {
    const double r = reference[i], d = r - decoded[i];
    signal += r * r;
    noise += d * d;
  }
  if (noise == 0) return INFINITY;
  return 10 * std::log10(signal / noise);
}

inline int16_t Clamp16(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

// A sine per channel, the second `ratio` times the first's frequency (a
// fifth above by default), peak `amplitude`.
inline std::vector<int16_t> Tone(const Stream &s, size_t frames, double amplitude, double hz = 440,
                                 double ratio = 1.5) {
  std::vector<int16_t> pcm(frames * s.channels);
  for (size_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < s.channels; ++c)
      pcm[i * s.channels + c] = Clamp16(amplitude * std::sin(2 * M_PI * hz * (c ? ratio : 1.0) * i / s.rate));
  return pcm;
}

// Uniform white noise of peak `amplitude`.
inline std::vector<int16_t> Noise(const Stream &s, size_t frames, double amplitude, uint32_t seed = 1) {
  std::vector<int16_t> pcm(frames * s.channels);
  for (auto &v : pcm) {
    seed = seed * 1664525u + 1013904223u;
    v = Clamp16(amplitude * ((seed >> 8) / 8388608.0 - 1.0));
  }
  return pcm;
}

// A 1 kHz tone whose peak rises evenly in dB from `from_db` to `to_db`
// below full scale; the second channel's phase is `phase` radians ahead.
inline std::vector<int16_t> Sweep(const Stream &s, size_t frames, double from_db, double to_db, double phase = 1.0) {
  std::vector<int16_t> pcm(frames * s.channels);
  for (size_t i = 0; i < frames; ++i) {
    const double db = from_db + (to_db - from_db) * i / frames;
    const double amplitude = 32767 * std::pow(10.0, db / 20);
    for (uint32_t c = 0; c < s.channels; ++c)
      pcm[i * s.channels + c] = Clamp16(amplitude * std::sin(2 * M_PI * 1000 * i / s.rate + c * phase));
  }
  return pcm;
}

}  // namespace audioenc_test
