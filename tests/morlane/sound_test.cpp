// MorlaGetTrackAudio: raw, DPCM and Vexo-coded chunks, the capacity, a null
// output, silence where a chunk gives less than it says, track selection,
// and the same Vexo-coded bytes after seeking back.
#include "morla_fixture.h"
#include "support/morla_sound.h"
#include "vexoaudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using kyrtest::MorlaFilePlan;

constexpr uint32_t kRaw8 = 22050;
constexpr uint32_t kDpcm8 = 0x80000000u | 22050;
constexpr uint32_t kDpcm16Stereo = 0x80000000u | 1u << 29 | 1u << 28 | 44100;
constexpr uint32_t kVexoDct = 0x80000000u | 1u << 29 | 1u << 26 | 22050;
constexpr uint32_t kVexoFftStereo = 0x80000000u | 1u << 29 | 1u << 28 | 1u << 27 | 22050;

std::vector<uint8_t> Walk(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  int v = 128;
  for (auto &b : out) b = static_cast<uint8_t>(v += static_cast<int>(rng() % 7) - 3);
  return out;
}

std::vector<int16_t> Tone(size_t samples, uint32_t channels) {
  std::vector<int16_t> out(samples * channels);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(9000 * std::sin(0.03 * static_cast<double>(i / channels)));
  return out;
}

// A file of `chunks.size()` frames, chunk i on track `track` of frame i.
MorlaFilePlan SoundClip(uint32_t track, uint32_t format, const std::vector<std::vector<uint8_t>> &chunks) {
  MorlaFilePlan s;
  s.width = 8, s.height = 8;
  s.formats[track] = format;
  for (const auto &c : chunks) {
    kyrtest::MorlaFramePlan f;
    f.sound[track] = c;
    f.runs = {kyrtest::MorlaRun{}};
    s.frames.push_back(std::move(f));
  }
  return s;
}

class SoundTest : public kyrtest::MorlaFileTest {
 protected:
  // The chunk of frame 0 read with `capacity` into a guarded buffer: the
  // answer, and the bytes up to the answer; nothing past it may change.
  struct Read {
    uint32_t answer;
    std::vector<uint8_t> bytes;
  };
  Read One(uint32_t track, uint32_t format, const std::vector<uint8_t> &chunk, uint32_t capacity) {
    Morla *m = Open(kyrtest::WriteMorla(SoundClip(track, format, {chunk})).bytes);
    EXPECT_NE(m, nullptr);
    if (!m) return {};
    std::vector<uint8_t> out(capacity + 64, 0xEE);
    Read r{MorlaGetTrackAudio(m, out.data(), MORLA_TRACK_BIT(track), capacity), {}};
    EXPECT_LE(r.answer, capacity);
    for (size_t i = r.answer; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "byte " << i << " past the answer";
    r.bytes.assign(out.begin(), out.begin() + r.answer);
    EXPECT_EQ(MorlaGetTrackAudio(m, nullptr, MORLA_TRACK_BIT(track), capacity), NullAnswer(chunk, format));
    MorlaClose(m);
    return r;
  }
  // What a null output answers: the chunk's whole count.
  static uint32_t NullAnswer(const std::vector<uint8_t> &chunk, uint32_t format) {
    const uint32_t length = chunk[0] | chunk[1] << 8 | chunk[2] << 16 | uint32_t(chunk[3]) << 24;
    if (!(format & 0x80000000u)) return length - 4;
    const uint32_t d = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | uint32_t(chunk[7]) << 24;
    return d == 0xFFFFFFFF ? 0 : d;
  }
};

TEST_F(SoundTest, EachKindOfChunk) {
  const auto pcm8 = Walk(301, 1);
  const auto pcm16 = Walk(400, 2);
  struct Case {
    const char *name;
    uint32_t track, format;
    std::vector<uint8_t> chunk;
    uint32_t capacity;
    std::vector<uint8_t> want;
  };
  std::vector<uint8_t> padded = {1, 2, 3, 4, 5, 0, 0, 0};
  const std::vector<uint8_t> absent = kyrtest::ChunkFromBytes(50, {0, 0, 0, 0});
  const Case cases[] = {
      {"raw, zero bytes to the length included", 0, kRaw8, kyrtest::MakeRawChunk({1, 2, 3, 4, 5}), 100, padded},
      {"raw cut by the capacity", 3, kRaw8, kyrtest::MakeRawChunk({1, 2, 3, 4, 5}), 3, {1, 2, 3}},
      {"raw of length 4", 0, kRaw8, {4, 0, 0, 0}, 100, {}},
      {"DPCM 8-bit mono", 1, kDpcm8, kyrtest::MakeDpcmChunk(false, false, pcm8), 1000, pcm8},
      {"DPCM 16-bit stereo on track 6", 6, kDpcm16Stereo, kyrtest::MakeDpcmChunk(true, true, pcm16), 1000, pcm16},
      {"DPCM cut by the capacity", 2, kDpcm8, kyrtest::MakeDpcmChunk(false, false, pcm8), 100,
       std::vector<uint8_t>(pcm8.begin(), pcm8.begin() + 100)},
      {"DPCM count 0", 0, kDpcm8, kyrtest::MakeDpcmChunk(false, false, pcm8, 0), 1000, {}},
      {"DPCM count 2^32 - 1", 0, kDpcm8, kyrtest::MakeDpcmChunk(false, false, pcm8, 0xFFFFFFFF), 1000, {}},
      {"DPCM without data: 8-bit silence", 0, kDpcm8, absent, 1000, std::vector<uint8_t>(50, 0x80)},
      {"DPCM without data: 16-bit silence", 0, kDpcm16Stereo, absent, 1000, std::vector<uint8_t>(50, 0)},
      {"DPCM with a damaged tree", 0, kDpcm8, kyrtest::ChunkFromBytes(6, {0xFF, 0xFF, 0xFF, 0xFF}), 1000,
       std::vector<uint8_t>(6, 0x80)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = One(c.track, c.format, c.chunk, c.capacity);
    EXPECT_EQ(r.answer, c.want.size());
    EXPECT_EQ(r.bytes, c.want);
  }
}

// Vexo-coded chunks in frames: what a decoder of our own gives for the same
// chunks in order, exactly D bytes each, silence where blocks run out.
TEST_F(SoundTest, VexoCodedChunksAndSeeks) {
  for (uint32_t format : {kVexoDct, kVexoFftStereo}) {
    SCOPED_TRACE(format == kVexoDct ? "DCT mono" : "FFT stereo");
    const uint32_t channels = format & (1u << 28) ? 2 : 1;
    auto chunks = kyrtest::MakeVexoChunks(22050, channels, format == kVexoDct, Tone(6000, channels), 2);
    ASSERT_GE(chunks.size(), 3u);
    // Frame 1 gives 6 bytes fewer than its blocks decode; frame 2 claims 100
    // bytes more than they give.
    auto set_count = [&](std::vector<uint8_t> &c, int delta) {
      const uint32_t d = (c[4] | c[5] << 8 | c[6] << 16 | uint32_t(c[7]) << 24) + delta;
      for (int i = 0; i < 4; ++i) c[4 + i] = static_cast<uint8_t>(d >> (8 * i));
      return d;
    };
    set_count(chunks[1], -6);
    set_count(chunks[2], 100);
    // The reference: one decoder over the chunks in order.
    VexoAudioDecoder *ref = VexoAudioOpen(22050, channels, format == kVexoDct ? VEXO_AUDIO_DCT : 0);
    std::vector<std::vector<uint8_t>> want;
    for (const auto &c : chunks) {
      const uint32_t d = c[4] | c[5] << 8 | c[6] << 16 | uint32_t(c[7]) << 24;
      std::vector<uint8_t> out(d, 0);
      const uint32_t got = VexoAudioDecodePacket(ref, c.data() + 8, c.size() - 8, d, out.data(), out.size());
      EXPECT_EQ(got < d, &c == &chunks[2]);
      want.push_back(out);
    }
    VexoAudioFree(ref);

    Morla *m = Open(kyrtest::WriteMorla(SoundClip(4, format, chunks)).bytes);
    ASSERT_NE(m, nullptr);
    auto read_all = [&](size_t from) {
      for (size_t i = from; i < chunks.size(); ++i, MorlaAdvanceFrame(m)) {
        std::vector<uint8_t> out(want[i].size() + 16, 0xEE);
        ASSERT_EQ(MorlaGetTrackAudio(m, out.data(), MORLA_TRACK_BIT(4) | MORLA_TRACK_BIT(5), out.size()), want[i].size());
        out.resize(want[i].size());
        ASSERT_EQ(out, want[i]) << "frame " << i;
      }
    };
    read_all(0);
    // Seeking back restarts the decoders: the same bytes again.
    MorlaGotoFrame(m, 3);
    MorlaGotoFrame(m, 1);
    read_all(0);
    MorlaGotoFrame(m, 2);
    MorlaGotoFrame(m, 0);
    read_all(0);
    EXPECT_EQ(MorlaGetTrackAudio(m, nullptr, MORLA_TRACK_BIT(4), 0), want[0].size());
    MorlaClose(m);
  }
}

// Each track has its own decoder: the same chunks on two tracks, read in
// turn, give the same bytes.
TEST_F(SoundTest, VexoDecoderPerTrack) {
  const auto chunks = kyrtest::MakeVexoChunks(22050, 1, true, Tone(3000, 1), 1);
  MorlaFilePlan s = SoundClip(1, kVexoDct, chunks);
  s.formats[3] = kVexoDct;
  for (size_t i = 0; i < chunks.size(); ++i) s.frames[i].sound[3] = chunks[i];
  Morla *m = Open(kyrtest::WriteMorla(s).bytes);
  ASSERT_NE(m, nullptr);
  for (size_t i = 0; i < chunks.size(); ++i, MorlaAdvanceFrame(m)) {
    std::vector<uint8_t> one(8192), three(8192);
    const uint32_t n = MorlaGetTrackAudio(m, one.data(), MORLA_TRACK_BIT(1), 8192);
    ASSERT_EQ(MorlaGetTrackAudio(m, three.data(), MORLA_TRACK_BIT(3), 8192), n);
    ASSERT_GT(n, 0u);
    ASSERT_EQ(one, three) << "frame " << i;
  }
  MorlaClose(m);
}

TEST_F(SoundTest, TrackSelection) {
  MorlaFilePlan s = SoundClip(2, kRaw8, {kyrtest::MakeRawChunk({7, 7, 7, 7})});
  Morla *m = Open(kyrtest::WriteMorla(s).bytes);
  ASSERT_NE(m, nullptr);
  uint8_t out[16];
  EXPECT_EQ(MorlaGetTrackAudio(m, out, MORLA_TRACK_BIT(2), 16), 4u);
  EXPECT_EQ(MorlaGetTrackAudio(m, out, MORLA_TRACK_BIT(2) | MORLA_TRACK_BIT(3), 16), 4u);
  EXPECT_EQ(MorlaGetTrackAudio(m, out, MORLA_TRACK_BIT(1) | MORLA_TRACK_BIT(2), 16), 0u);  // track 1 has none
  EXPECT_EQ(MorlaGetTrackAudio(m, out, 0x1000, 16), 0u);
  EXPECT_EQ(MorlaGetTrackAudio(m, out, 0x100000, 16), 0u);
  EXPECT_EQ(MorlaGetTrackAudio(nullptr, out, MORLA_TRACK_BIT(2), 16), 0u);
  MorlaClose(m);
}

}  // namespace
