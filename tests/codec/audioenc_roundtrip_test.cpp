// The sound encoder through the real decoder: exact lengths, quality floors
// per signal and level, the block seams and edge inputs.
#include "codec/audioenc_harness.h"

#include "codec/audio/audio_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using namespace audioenc_test;

std::string Name(const Stream &s) {
  return std::to_string(s.rate) + (s.channels == 2 ? " stereo " : " mono ") + (s.dct ? "DCT" : "FFT");
}

enum SignalKind { kTone0, kTone20, kTone40, kNoise, kSweep };

// Stereo FFT streams get the same content in both channels: that coder's one
// transform over interleaved samples puts a channel difference near the top
// of its band range, where the hearing threshold gates it at 44.1 kHz.
std::vector<int16_t> MakeSignal(SignalKind kind, const Stream &s, size_t frames) {
  const double ratio = s.dct ? 1.5 : 1.0;
  switch (kind) {
    case kTone0: return Tone(s, frames, 30000, 440, ratio);
    case kTone20: return Tone(s, frames, 3000, 440, ratio);
    case kTone40: return Tone(s, frames, 300, 440, ratio);
    case kNoise: return Noise(s, frames, 20000);
    case kSweep: return Sweep(s, frames, -60, 0, s.dct ? 1.0 : 0.0);
  }
  return {};
}

TEST(AudioEncRoundTripTest, SNRStaysAboveTheFloorOfEachSignalAndLevel) {
  // Floors in dB, a little below what the encoder gives, for levels 0, 4 and
  // 30 (NAN: not pinned). Noise at 44.1 kHz loses its top above about 17 kHz
  // to the hearing threshold, hence its low figures.
  struct Case {
    Stream stream;
    SignalKind signal;
    double floor[3];
  };
  const Case cases[] = {
      {{11025, 1, true}, kTone0, {18.0, 11.0, 8.0}},    {{11025, 1, true}, kTone20, {17.5, 10.5, 8.0}},
      {{11025, 1, true}, kTone40, {16.5, 11.0, NAN}},   {{11025, 1, true}, kNoise, {20.5, 11.0, NAN}},
      {{11025, 1, true}, kSweep, {21.0, 13.5, 12.5}},   {{22050, 2, true}, kTone0, {18.5, 10.5, 8.0}},
      {{22050, 2, true}, kTone20, {17.5, 10.0, 7.5}},   {{22050, 2, true}, kTone40, {17.5, 10.0, NAN}},
      {{22050, 2, true}, kNoise, {21.0, 11.5, NAN}},    {{22050, 2, true}, kSweep, {23.0, 17.0, 12.0}},
      {{44100, 2, true}, kTone0, {18.0, 10.5, 8.0}},    {{44100, 2, true}, kTone20, {18.0, 10.0, 7.0}},
      {{44100, 2, true}, kTone40, {17.5, 10.0, NAN}},   {{44100, 2, true}, kNoise, {4.0, 3.0, NAN}},
      {{44100, 2, true}, kSweep, {24.5, 13.5, 12.5}},   {{44100, 1, true}, kTone0, {18.5, 11.5, 8.5}},
      {{44100, 1, true}, kSweep, {23.5, 12.0, 11.0}},   {{11025, 2, false}, kTone0, {20.0, 17.5, 15.5}},
      {{11025, 2, false}, kTone20, {19.0, 16.5, 12.0}}, {{11025, 2, false}, kTone40, {18.5, 10.0, NAN}},
      {{11025, 2, false}, kNoise, {16.0, 14.0, NAN}},   {{11025, 2, false}, kSweep, {25.0, 21.0, 19.0}},
      {{22050, 1, false}, kTone0, {18.0, 9.5, 7.5}},    {{22050, 1, false}, kTone20, {17.5, 9.0, 6.0}},
      {{22050, 1, false}, kTone40, {17.0, 9.0, NAN}},   {{22050, 1, false}, kNoise, {21.0, 11.5, NAN}},
      {{22050, 1, false}, kSweep, {27.0, 19.0, 14.5}},  {{44100, 1, false}, kTone0, {18.0, 9.5, 7.5}},
      {{44100, 1, false}, kTone20, {18.0, 8.5, 5.5}},   {{44100, 1, false}, kTone40, {17.5, 8.5, NAN}},
      {{44100, 1, false}, kNoise, {4.0, 3.0, NAN}},     {{44100, 1, false}, kSweep, {23.5, 12.0, 10.5}},
      {{44100, 2, false}, kTone0, {25.5, 15.0, 14.5}},  {{44100, 2, false}, kTone20, {15.5, 14.0, 12.0}},
      {{44100, 2, false}, kTone40, {15.5, 11.5, NAN}},  {{44100, 2, false}, kSweep, {24.5, 5.5, 5.5}},
  };
  const uint32_t levels[3] = {0, 4, 30};
  for (const Case &c : cases) {
    const std::vector<int16_t> pcm = MakeSignal(c.signal, c.stream, c.stream.rate / 2 + 123);
    for (int l = 0; l < 3; ++l) {
      if (std::isnan(c.floor[l])) continue;
      const std::vector<int16_t> out = RoundTrip(c.stream, levels[l], pcm);
      ASSERT_EQ(out.size(), pcm.size()) << Name(c.stream);
      EXPECT_GE(SNR(pcm, out), c.floor[l]) << Name(c.stream) << ", signal " << c.signal << ", level " << levels[l];
    }
  }
}

struct Geometry {
  uint32_t block_bytes, overlap_bytes;
};
Geometry GeometryOf(const Stream &s) {
  const uint32_t l = s.rate >= 44100 ? 2048 : s.rate >= 22050 ? 1024 : 512;
  return {2 * l * s.channels, 2 * l * s.channels / 16};
}

const Stream kStreams[] = {{11025, 1, true},  {11025, 2, false}, {22050, 1, false},
                           {22050, 2, true},  {44100, 1, true},  {44100, 2, false}};

TEST(AudioEncRoundTripTest, DecodedLengthEqualsTheInputLength) {
  for (const Stream &s : kStreams) {
    const Geometry g = GeometryOf(s);
    const uint32_t step = g.block_bytes - g.overlap_bytes;
    const uint32_t frame = 2 * s.channels;
    for (uint32_t bytes : {frame, 5 * frame, step - frame, step, step + frame, g.block_bytes, g.block_bytes + frame,
                           3 * step + 7 * frame, 5 * step}) {
      const std::vector<int16_t> pcm = Noise(s, bytes / frame, 8000, bytes);
      // Whole blocks and a caller that hands over odd pieces give the same.
      for (uint32_t chunk : {0u, 1000u}) {
        const Coded c = Encode(s, 0, pcm, chunk);
        ASSERT_EQ(c.decoded_total, bytes) << Name(s) << " " << bytes;
        // Every block but the last owes a full step, the last the rest.
        if (chunk == 0) {
          EXPECT_EQ(c.block_decoded.size(), (bytes + step - 1) / step) << Name(s) << " " << bytes;
          for (size_t i = 0; i + 1 < c.block_decoded.size(); ++i) EXPECT_EQ(c.block_decoded[i], step);
        }
        for (uint32_t b : c.block_bytes) EXPECT_EQ(b % 4, 0u);
        EXPECT_EQ(Decode(s, c).size(), pcm.size());
      }
    }
  }
}

TEST(AudioEncRoundTripTest, SameInputGivesTheSameBytesAndEncodersShareNothing) {
  const Stream a{44100, 2, true}, b{22050, 1, false};
  const std::vector<int16_t> pa = Tone(a, 30000, 12000), pb = Noise(b, 20000, 9000);
  const Coded alone_a = Encode(a, 7, pa), alone_b = Encode(b, 7, pb);
  // Interleaved block by block, two encoders give what each gives alone.
  Encoder ea(VexoAudioEncOpen(a.rate, a.channels, VEXO_AUDIO_ENC_DCT)), eb(VexoAudioEncOpen(b.rate, b.channels, 0));
  std::vector<uint8_t> ca, cb;
  size_t placed_a = 0, placed_b = 0;
  auto step = [](VexoAudioEncoder *e, const std::vector<int16_t> &pcm, size_t &placed, std::vector<uint8_t> &out) {
    void *in;
    uint32_t room;
    VexoAudioEncGetInput(e, &in, &room);
    const size_t take = std::min<size_t>(room, pcm.size() * 2 - placed);
    std::memcpy(in, reinterpret_cast<const uint8_t *>(pcm.data()) + placed, take);
    placed += take;
    const void *coded;
    uint32_t bytes;
    VexoAudioEncFrame(e, static_cast<uint32_t>(take), 7, &coded, &bytes, nullptr);
    out.insert(out.end(), static_cast<const uint8_t *>(coded), static_cast<const uint8_t *>(coded) + bytes);
  };
  for (size_t i = 0; i < alone_a.block_bytes.size() || i < alone_b.block_bytes.size(); ++i) {
    if (i < alone_a.block_bytes.size()) step(ea.get(), pa, placed_a, ca);
    if (i < alone_b.block_bytes.size()) step(eb.get(), pb, placed_b, cb);
  }
  EXPECT_EQ(ca, alone_a.bytes);
  EXPECT_EQ(cb, alone_b.bytes);
  EXPECT_EQ(Encode(a, 7, pa).bytes, alone_a.bytes);
}

TEST(AudioEncRoundTripTest, SilenceDecodesToZerosInSmallBlocks) {
  for (const Stream &s : kStreams) {
    const std::vector<int16_t> pcm(s.channels * s.rate / 3, 0);
    for (uint32_t level : {0u, 50u, 99u}) {
      const Coded c = Encode(s, level, pcm);
      const std::vector<int16_t> out = Decode(s, c);
      ASSERT_EQ(out.size(), pcm.size());
      EXPECT_EQ(out, pcm) << Name(s) << " level " << level;
      // Per transform two packed floats, the quantisers and zero runs of the
      // longest table length (64 groups of 8).
      kyr::VexoAudioGeometry g;
      ASSERT_TRUE(kyr::VexoAudioComputeGeometry(s.rate, s.channels, s.dct, &g));
      const uint32_t groups = (g.transform_length - 2 + 7) / 8;
      const uint32_t bits = (s.dct ? 2 : 0) + g.transforms * (2 * 29 + 8 * g.band_count + 9 * ((groups + 63) / 64));
      for (uint32_t b : c.block_bytes) EXPECT_EQ(b, (bits + 31) / 32 * 4) << Name(s);
    }
  }
}

TEST(AudioEncRoundTripTest, HigherLevelsNeverCostMoreBytes) {
  for (const Stream &s : kStreams) {
    for (const std::vector<int16_t> &pcm : {Noise(s, s.rate / 2, 15000), Tone(s, s.rate / 2, 20000, 300)}) {
      size_t previous = SIZE_MAX;
      for (uint32_t level : {0u, 2u, 4u, 10u, 30u, 60u, 99u}) {
        const size_t bytes = Encode(s, level, pcm).bytes.size();
        EXPECT_LE(bytes, previous) << Name(s) << " level " << level;
        previous = bytes;
      }
      // Levels above 99 act as 99.
      EXPECT_EQ(Encode(s, 250, pcm).bytes, Encode(s, 99, pcm).bytes);
    }
  }
}

// The carried overlap: the second block's input area follows O bytes that
// are the last O bytes the first block took, and the decoder's cross-fade
// over them is no worse than the rest of the stream.
TEST(AudioEncRoundTripTest, BlocksCarryTheirOverlapAndSeamsStayClean) {
  for (const Stream &s : kStreams) {
    const Geometry g = GeometryOf(s);
    Encoder e(VexoAudioEncOpen(s.rate, s.channels, s.dct ? VEXO_AUDIO_ENC_DCT : 0));
    void *first, *second;
    uint32_t room;
    VexoAudioEncGetInput(e.get(), &first, &room);
    EXPECT_EQ(room, g.block_bytes);
    std::vector<uint8_t> placed(room);
    for (size_t i = 0; i < placed.size(); ++i) placed[i] = static_cast<uint8_t>(i * 7 + 3);
    std::memcpy(first, placed.data(), room);
    VexoAudioEncFrame(e.get(), room, 0, nullptr, nullptr, nullptr);
    VexoAudioEncGetInput(e.get(), &second, &room);
    EXPECT_EQ(room, g.block_bytes - g.overlap_bytes);
    EXPECT_EQ(static_cast<uint8_t *>(second), static_cast<uint8_t *>(first) + g.overlap_bytes);
    EXPECT_EQ(0, std::memcmp(first, placed.data() + room, g.overlap_bytes)) << Name(s);

    // A steady low tone: the error where blocks meet matches the rest.
    const std::vector<int16_t> pcm = Tone(s, s.rate, 16000, 150, 1.0);
    const std::vector<int16_t> out = RoundTrip(s, 0, pcm);
    ASSERT_EQ(out.size(), pcm.size());
    const size_t step = (g.block_bytes - g.overlap_bytes) / 2, fade = g.overlap_bytes / 2;
    double seam = 0, all = 0;
    size_t seam_count = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
      const double d = static_cast<double>(pcm[i]) - out[i];
      all += d * d;
      if (i >= step && i % step < fade) seam += d * d, ++seam_count;
    }
    const double seam_rms = std::sqrt(seam / seam_count), all_rms = std::sqrt(all / pcm.size());
    EXPECT_LT(seam_rms, 2 * all_rms) << Name(s);
    EXPECT_LT(all_rms, 2800) << Name(s);  // 12 dB below the tone's RMS
  }
}

TEST(AudioEncRoundTripTest, EdgeInputs) {
  for (const Stream &s : kStreams) {
    const size_t frames = s.rate / 4;
    // Full-scale square wave: clamped at the rails, still close.
    std::vector<int16_t> square(frames * s.channels);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / s.channels / 50) % 2 ? 32767 : -32768;
    const std::vector<int16_t> square_out = RoundTrip(s, 0, square);
    ASSERT_EQ(square_out.size(), square.size());
    EXPECT_GE(SNR(square, square_out), 10.0) << Name(s);

    // A single impulse: its energy stays near where it was.
    std::vector<int16_t> impulse(frames * s.channels, 0);
    const size_t at = (frames / 2) * s.channels;
    impulse[at] = 30000;
    const std::vector<int16_t> impulse_out = RoundTrip(s, 0, impulse);
    ASSERT_EQ(impulse_out.size(), impulse.size());
    double near = 0, far = 0;
    for (size_t i = 0; i < impulse_out.size(); ++i) {
      const double v = impulse_out[i];
      (i + 4096 > at && i < at + 4096 ? near : far) += v * v;
    }
    EXPECT_GT(near, 1e7) << Name(s);
    EXPECT_LT(far, near / 1000) << Name(s);

    // Very short inputs: a handful of sample frames of one value come back
    // at their length and close to that value (the block is padded with it).
    for (size_t n : {size_t{1}, size_t{2}, size_t{7}, size_t{64}}) {
      const std::vector<int16_t> level(n * s.channels, 9000);
      const std::vector<int16_t> out = RoundTrip(s, 0, level);
      ASSERT_EQ(out.size(), level.size()) << Name(s) << " " << n;
      for (int16_t v : out) EXPECT_NEAR(v, 9000, 900) << Name(s) << " " << n;
    }
  }
}

// Rates the format word can hold but no one records at: no bands at 0 Hz,
// one at 1 Hz, coinciding low edges far above 44.1 kHz. Lengths stay exact.
TEST(AudioEncRoundTripTest, OddRatesRoundTripAtTheirLength) {
  for (uint32_t rate : {0u, 1u, 8000u, 65535u, 200000u}) {
    for (bool dct : {false, true}) {
      const Stream s{rate, 2, dct};
      const std::vector<int16_t> pcm = Noise(s, 5000, 10000, rate + 1);
      const std::vector<int16_t> out = RoundTrip(s, 0, pcm);
      EXPECT_EQ(out.size(), pcm.size()) << Name(s);
    }
  }
}

}  // namespace
