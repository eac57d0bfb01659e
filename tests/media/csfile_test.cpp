// The compressed sound-track writer: its chunks put into a Morlane file and
// read back by the Morlane layer (lossless and lossy DPCM, Vexo-coded and raw
// chunks), lead-in, length, looping, repetition, the counts after each
// chunk and the switch reader.
#include "kyroutput.h"
#include "codec/audioenc_harness.h"
#include "media/soundtrack/csfile.h"
#include "morlane.h"
#include "support/morla_file.h"
#include "support/morla_writer.h"
#include "support/wav_writer.h"
#include "util/kyrfile_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Quiet(const char *, uint32_t) { return 0; }

// A wandering signal: DPCM-friendly but not trivial.
Bytes Signal(size_t frames, uint32_t bits, uint32_t channels, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  double v[2] = {0, 0};
  for (size_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c) {
      v[c] = 0.97 * v[c] + 2200.0 * std::sin(0.02 * double(i) * (c + 1)) * 0.03 + double(int(rng() % 401) - 200);
      const int s = int(v[c] * 8 + 6000 * std::sin(0.013 * double(i) + c));
      if (bits == 16) {
        const int16_t w = int16_t(std::max(-32768, std::min(32767, s)));
        out.push_back(uint8_t(w)), out.push_back(uint8_t(uint16_t(w) >> 8));
      } else {
        out.push_back(uint8_t(std::max(0, std::min(255, 128 + s / 256))));
      }
    }
  return out;
}

class CSFileTest : public kyrtest::KYRFileTest {
 protected:
  std::string Wav(const std::string &name, uint32_t rate, uint32_t bits, uint32_t channels, const Bytes &pcm) {
    return File(name, kyrtest::WavBytes(rate, bits, channels, pcm));
  }
  std::string File(const std::string &name, const Bytes &bytes) {
    const std::string p = Path(name);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  }
  static CSFile *Open(const std::string &name, uint32_t level, uint32_t loop = 0, uint32_t repeat = 0,
                      uint32_t lead_ms = 0, uint32_t length_ms = 0, uint32_t raw_format = 0) {
    return CSFileOpen(name.c_str(), level, loop, repeat, lead_ms, length_ms, 0, 0, 0, 0, 0, 0, raw_format, 0, Quiet);
  }

  // Chunks of `per_chunk` bytes until the writer gives no more (at most
  // `limit`), each checked against the record's counts.
  struct Track {
    std::vector<Bytes> chunks;
    std::vector<uint32_t> decoded;
  };
  static Track Chunks(CSFile *c, uint32_t per_chunk, size_t limit = 400) {
    Track t;
    const Bytes all = kyrtest::KYRFileBytes([&](KYRFile *f) {
      CSFileSetOutput(c, f);
      for (size_t i = 0; i < limit; ++i) {
        CSFilePut(c, per_chunk);
        if (c->last_chunk_bytes == 0) {
          EXPECT_EQ(c->last_decoded_bytes, 0u);
          break;
        }
        EXPECT_EQ(c->last_chunk_bytes % 4, 0u);
        t.decoded.push_back(c->last_decoded_bytes);
        t.chunks.push_back(Bytes(c->last_chunk_bytes));
      }
    });
    size_t at = 0;
    for (Bytes &chunk : t.chunks) {
      std::memcpy(chunk.data(), all.data() + at, chunk.size());
      const uint32_t length = chunk[0] | chunk[1] << 8 | chunk[2] << 16 | uint32_t(chunk[3]) << 24;
      EXPECT_EQ(length, chunk.size());
      at += chunk.size();
    }
    EXPECT_EQ(at, all.size());
    return t;
  }

  // The chunks as track 0 of a Morlane file, read back frame by frame.
  Bytes ReadBack(const Track &t, uint32_t format) {
    if (t.chunks.empty()) return {};
    kyrtest::MorlaFilePlan plan;
    plan.width = 8, plan.height = 8;
    plan.formats[0] = format;
    for (const Bytes &c : t.chunks) {
      kyrtest::MorlaFramePlan f;
      f.sound[0] = c;
      f.runs = {kyrtest::MorlaRun{}};
      plan.frames.push_back(std::move(f));
    }
    const std::string p = File("track.mrl", kyrtest::WriteMorla(plan).bytes);
    Morla *m = MorlaOpen(p.c_str(), 0, 0);
    EXPECT_NE(m, nullptr);
    Bytes out;
    if (!m) return out;
    MorlaGotoFrame(m, 1);
    for (size_t i = 0; i < t.chunks.size(); ++i, MorlaAdvanceFrame(m)) {
      MorlaDecodeFrame(m);
      Bytes sound(t.decoded[i] + 64);
      const uint32_t n = MorlaGetTrackAudio(m, sound.data(), MORLA_TRACK_BIT(0), uint32_t(sound.size()));
      EXPECT_EQ(n, t.decoded[i]) << "frame " << i;
      out.insert(out.end(), sound.begin(), sound.begin() + n);
    }
    MorlaClose(m);
    return out;
  }
  Bytes RoundTrip(CSFile *c, uint32_t per_chunk, uint32_t format_bits = 0) {
    const SFile *s = c->source;
    uint32_t format = s->rate | (s->bits == 16 ? 1u << 29 : 0) | (s->channels == 2 ? 1u << 28 : 0) | format_bits;
    if (!c->raw_copy) format |= 0x80000000u;
    return ReadBack(Chunks(c, per_chunk), format);
  }
};

int32_t SampleAt(const Bytes &b, size_t i, uint32_t bits) {
  return bits == 16 ? int16_t(b[2 * i] | b[2 * i + 1] << 8) : b[i];
}

TEST_F(CSFileTest, LosslessLevelsGiveTheSourceBack) {
  struct Case {
    uint32_t rate, bits, channels, level;
  } cases[] = {
      {11025, 8, 1, 104},  // a Vexo level on 8-bit sound: DPCM, quality 4
      {22050, 8, 2, 0},    {11025, 16, 1, 105},  // below 16000 Hz: DPCM
      {44100, 16, 2, 9},   {8000, 16, 2, 100},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.rate << " Hz " << k.bits << "-bit x" << k.channels << " level " << k.level);
    const Bytes pcm = Signal(k.rate * 7 / 10, k.bits, k.channels, k.level);
    CSFile *c = Open(Wav("in.wav", k.rate, k.bits, k.channels, pcm), k.level);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->vexo, nullptr);
    EXPECT_EQ(c->length, pcm.size());
    EXPECT_EQ(RoundTrip(c, k.rate / 15 * k.bits / 8 * k.channels), pcm);
    EXPECT_EQ(c->total_decoded_bytes, pcm.size());
    CSFileClose(c);
  }
}

TEST_F(CSFileTest, LossyDpcmStaysWithinTheThreshold) {
  struct Case {
    uint32_t bits, channels, level, mask;
    int32_t threshold;
  } cases[] = {
      {16, 1, 57, 0xFF80, 217}, {16, 2, 99, 0xF800, 2048 + 1024 * 9 / 10},
      {8, 1, 95, 0xE0, 28},     {8, 2, 31, 0xFC, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.bits << "-bit x" << k.channels << " level " << k.level);
    const Bytes pcm = Signal(9000, k.bits, k.channels, k.level);
    CSFile *c = Open(Wav("in.wav", 11025, k.bits, k.channels, pcm), k.level);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->delta_mask, k.mask);
    EXPECT_EQ(c->threshold, k.threshold);
    const Bytes got = RoundTrip(c, 1470);
    ASSERT_EQ(got.size(), pcm.size());
    int32_t worst = 0;
    size_t differ = 0;
    for (size_t i = 0; i < pcm.size() * 8 / k.bits; ++i) {
      const int32_t e = std::abs(SampleAt(got, i, k.bits) - SampleAt(pcm, i, k.bits));
      worst = std::max(worst, e);
      differ += e != 0;
    }
    EXPECT_LE(worst, k.threshold);
    EXPECT_GT(differ, 0u) << "the level should lose something";
    CSFileClose(c);
  }
}

TEST_F(CSFileTest, VexoCodedChunksDecodeAsTheEncoderAlone) {
  // 104: the DCT coder at encoder level 4; 230: the FFT coder at 30.
  struct Case {
    uint32_t level;
    double floor;
  } cases[] = {{104, 10.5}, {230, 14.5}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.level);
    const audioenc_test::Stream stream{44100, 2, k.level < 200};
    const std::vector<int16_t> tone = audioenc_test::Tone(stream, 44100, 30000, 440, stream.dct ? 1.5 : 1.0);
    Bytes pcm(tone.size() * 2);
    std::memcpy(pcm.data(), tone.data(), pcm.size());
    CSFile *c = Open(Wav("in.wav", 44100, 16, 2, pcm), k.level);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->vexo, nullptr);
    EXPECT_EQ(c->quality, k.level % 100);
    const Bytes got = RoundTrip(c, 44100 / 15 * 4, stream.dct ? 1u << 26 : 1u << 27);
    EXPECT_EQ(c->total_decoded_bytes, got.size());
    // The encoder still holds its overlap when the length is used up.
    ASSERT_LE(got.size(), pcm.size());
    EXPECT_GT(got.size(), pcm.size() * 9 / 10);
    const std::vector<int16_t> alone = audioenc_test::RoundTrip(stream, k.level % 100, tone);
    std::vector<int16_t> decoded(got.size() / 2);
    std::memcpy(decoded.data(), got.data(), got.size());
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), alone.begin()));
    EXPECT_GE(audioenc_test::SNR(tone, decoded), k.floor);
    CSFileClose(c);
  }
}

TEST_F(CSFileTest, RawChunksCarryWholeWordsOfThePcm) {
  // /Y5: raw 8-bit mono read straight into the chunks; frames of 735 bytes
  // leave odd bytes, which go into the next chunk instead of zero padding.
  const Bytes pcm = Signal(11025 + 3, 8, 1, 5);
  const uint32_t raw_format = 4 + 8 * 11025;
  CSFile *c = Open(File("in.raw", pcm), 104, 0, 0, 0, 0, raw_format);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->raw_copy, 1u);
  EXPECT_EQ(c->vexo, nullptr);
  const Track t = Chunks(c, 735);
  for (size_t i = 0; i < t.chunks.size(); ++i) EXPECT_EQ(t.decoded[i] + 4, t.chunks[i].size());
  Bytes got = ReadBack(t, 11025);
  EXPECT_EQ(got.size(), pcm.size() / 4 * 4);
  EXPECT_EQ(got, Bytes(pcm.begin(), pcm.begin() + got.size()));
  CSFileClose(c);
  // Other raw layouts are decoded to DPCM as usual.
  c = Open(File("in.raw", pcm), 0, 0, 0, 0, 0, 8 * 11025);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->raw_copy, 0u);
  EXPECT_EQ(RoundTrip(c, 735), pcm);
  CSFileClose(c);
}

TEST_F(CSFileTest, LeadInIsSilenceInWholeFrames) {
  const Bytes pcm = Signal(20000, 16, 1, 1);
  CSFile *c = Open(Wav("in.wav", 22050, 16, 1, pcm), 0, 0, 0, 500);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->lead_in, 22050u);
  EXPECT_EQ(c->length, pcm.size());
  const Bytes got = RoundTrip(c, 2940);
  // The lead-in counts against the length: the source's end is cut.
  ASSERT_EQ(got.size(), pcm.size());
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 22050), Bytes(22050, 0));
  EXPECT_EQ(Bytes(got.begin() + 22050, got.end()), Bytes(pcm.begin(), pcm.end() - 22050));
  CSFileClose(c);
  // 10 ms at 11025 Hz 16-bit stereo: 441 bytes, up to 111 frames.
  c = Open(Wav("in4.wav", 11025, 16, 2, Signal(100, 16, 2, 2)), 0, 0, 0, 10);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->lead_in, 444u);
  CSFileClose(c);
}

TEST_F(CSFileTest, LeadInAndLengthDoNotWrap) {
  CSFile *c = Open(Wav("in.wav", 44100, 16, 2, Signal(100, 16, 2, 3)), 0, 0, 0, 30000000, 0xFFFFFFFFu);
  ASSERT_NE(c, nullptr);
  // 176400 bytes a second for 30,000 s and for 49 days: past 2^32, capped
  // at the last whole frame below it.
  EXPECT_EQ(c->lead_in, 0xFFFFFFFCu);
  EXPECT_EQ(c->length, 0xFFFFFFFCu);
  CSFileClose(c);
}

TEST_F(CSFileTest, ShortSourceLoopsOrEndsInSilence) {
  const Bytes pcm = Signal(3000, 8, 1, 4);
  const std::string name = Wav("in.wav", 11025, 8, 1, pcm);
  for (uint32_t loop : {0u, 1u}) {
    SCOPED_TRACE(loop);
    CSFile *c = Open(name, 0, loop, 0, 0, 1000);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->length, 11025u);
    const Bytes got = RoundTrip(c, 735);
    Bytes want;
    while (want.size() < 11025) want.insert(want.end(), pcm.begin(), pcm.end());
    if (!loop) std::fill(want.begin() + long(pcm.size()), want.end(), 0x80);
    want.resize(11025);
    EXPECT_EQ(got, want);
    CSFileClose(c);
  }
}

TEST_F(CSFileTest, RepeatAllStartsOverWithTheLeadIn) {
  const Bytes pcm = Signal(1000, 16, 1, 6);
  CSFile *c = Open(Wav("in.wav", 22050, 16, 1, pcm), 0, 0, 1, 10);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->lead_in, 442u);
  // 442 bytes of silence, then the source cut to the length, again and again.
  Bytes cycle(442, 0);
  cycle.insert(cycle.end(), pcm.begin(), pcm.end() - 442);
  const Track t = Chunks(c, 3000);
  // A request that starts a repetition gets at most one length of it: once
  // a chunk ends on a repetition's end, every later one is one length.
  ASSERT_EQ(t.decoded.size(), 400u);
  for (size_t i = 0; i < t.decoded.size(); ++i) ASSERT_EQ(t.decoded[i], i < 2 ? 3000u : 2000u) << "chunk " << i;
  const Bytes got = ReadBack(t, 22050 | 1u << 29 | 0x80000000u);
  EXPECT_EQ(got.size(), 6000u + 398 * 2000);
  for (size_t at = 0; at + cycle.size() <= got.size(); at += cycle.size())
    ASSERT_EQ(Bytes(got.begin() + long(at), got.begin() + long(at + cycle.size())), cycle) << "at " << at;
  CSFileClose(c);
}

TEST_F(CSFileTest, EmptySourceReturns) {
  const std::string name = Wav("empty.wav", 22050, 16, 2, {});
  struct Case {
    uint32_t loop, repeat, length_ms, level;
    size_t chunks;
  } cases[] = {
      {1, 0, 0, 0, 0},     {0, 1, 0, 0, 0},    {1, 1, 0, 104, 10},
      {1, 0, 100, 0, 3},   {1, 1, 100, 0, 10}, {0, 1, 100, 104, 10},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "loop " << k.loop << " repeat " << k.repeat << " length " << k.length_ms);
    CSFile *c = Open(name, k.level, k.loop, k.repeat, 0, k.length_ms);
    ASSERT_NE(c, nullptr);
    const Track t = Chunks(c, 3528, 10);
    EXPECT_EQ(t.chunks.size(), k.chunks);
    if (k.level < 100) {
      const Bytes got = ReadBack(t, 22050 | 3u << 28 | 0x80000000u);
      EXPECT_EQ(got, Bytes(got.size(), 0));
    }
    CSFileClose(c);
  }
}

TEST_F(CSFileTest, CountsDescribeOnlyTheChunkJustWritten) {
  const Bytes pcm = Signal(1000, 16, 1, 7);
  CSFile *c = Open(Wav("in.wav", 22050, 16, 1, pcm), 0);
  ASSERT_NE(c, nullptr);
  kyrtest::KYRFileBytes([&](KYRFile *f) {
    CSFileSetOutput(c, f);
    CSFilePut(c, 1500);
    EXPECT_EQ(c->last_decoded_bytes, 1500u);
    EXPECT_GT(c->last_chunk_bytes, 0u);
    CSFilePut(c, 3000);  // capped at what is left
    EXPECT_EQ(c->last_decoded_bytes, 500u);
    const uint32_t chunks = c->total_chunk_bytes;
    CSFilePut(c, 1500);  // the track is used up
    EXPECT_EQ(c->last_decoded_bytes, 0u);
    EXPECT_EQ(c->last_chunk_bytes, 0u);
    EXPECT_EQ(c->total_chunk_bytes, chunks);
    EXPECT_EQ(c->total_decoded_bytes, 2000u);
    EXPECT_EQ(KYRFileGetPos(f), chunks);
  });
  CSFileClose(c);
}

TEST_F(CSFileTest, OneFrameChunkOfSixteenBitMono) {
  // Header 5, two absent trees of one 0 bit each, the high and low byte.
  CSFile *c = Open(Wav("in.wav", 22050, 16, 1, {0x34, 0x12, 0x00, 0x00}), 0);
  ASSERT_NE(c, nullptr);
  const Track t = Chunks(c, 2, 1);
  ASSERT_EQ(t.chunks.size(), 1u);
  const Bytes want = {12, 0, 0, 0, 2, 0, 0, 0, 0x45, 0x82, 0x06, 0};
  EXPECT_EQ(t.chunks[0], want);
  CSFileClose(c);
}

TEST_F(CSFileTest, FailuresGiveNoWriter) {
  EXPECT_EQ(Open(Path("missing.wav"), 0), nullptr);
  // Null records are ignored.
  CSFileSetOutput(nullptr, nullptr);
  CSFilePut(nullptr, 100);
  CSFileClose(nullptr);
  // No output yet: nothing is written, and the counts say so.
  CSFile *c = Open(Wav("in.wav", 22050, 16, 1, Signal(100, 16, 1, 8)), 0);
  ASSERT_NE(c, nullptr);
  CSFilePut(c, 100);
  EXPECT_EQ(c->last_chunk_bytes, 0u);
  CSFileClose(c);
}

// Fails the allocation numbered `fail_at` (from 0), then lets all through.
int g_allocations_left = -1;
void *Countdown(uint32_t) { return g_allocations_left-- == 0 ? KYR_ALLOC_FAIL : nullptr; }
void NoFree(void *) {}

TEST_F(CSFileTest, FailedAllocationsFailTheOpenAndLeakNothing) {
  const std::string name = Wav("in.wav", 44100, 16, 2, Signal(2000, 16, 2, 9));
  for (uint32_t level : {0u, 104u}) {
    SCOPED_TRACE(level);
    int refused = 0;
    for (int fail_at = 0; fail_at < 200; ++fail_at) {
      g_allocations_left = fail_at;
      KYRSetMemory(Countdown, NoFree);
      CSFile *c = Open(name, level);
      KYRSetMemory(nullptr, nullptr);
      if (!c) {
        ++refused;
        continue;
      }
      EXPECT_EQ(c->vexo != nullptr, level == 104);
      CSFileClose(c);
      break;
    }
    EXPECT_GE(refused, 2);
  }
}

TEST_F(CSFileTest, AChunkWhoseTreeFailsPlaysAsSilence) {
  // The second chunk's first tree cannot get its work memory: that chunk is
  // written again with its data-present bit clear, and the reader gives its
  // count in silence; the chunks around it are untouched.
  const Bytes pcm = Signal(3000, 16, 1, 10);
  CSFile *c = Open(Wav("in.wav", 22050, 16, 1, pcm), 0);
  ASSERT_NE(c, nullptr);
  Track t;
  const Bytes all = kyrtest::KYRFileBytes([&](KYRFile *f) {
    CSFileSetOutput(c, f);
    for (int i = 0; i < 3; ++i) {
      if (i == 1) {
        g_allocations_left = 0;
        KYRSetMemory(Countdown, NoFree);
      }
      CSFilePut(c, 2000);
      KYRSetMemory(nullptr, nullptr);
      t.decoded.push_back(c->last_decoded_bytes);
      t.chunks.push_back(Bytes(c->last_chunk_bytes));
    }
  });
  ASSERT_EQ(t.chunks[1].size(), 12u);  // length, count, the 3-bit header
  size_t at = 0;
  for (Bytes &chunk : t.chunks) {
    std::memcpy(chunk.data(), all.data() + at, chunk.size());
    at += chunk.size();
  }
  EXPECT_EQ(t.chunks[1][8], 4);  // 16-bit mono, no data
  const Bytes got = ReadBack(t, 22050 | 1u << 29 | 0x80000000u);
  Bytes want(pcm.begin(), pcm.end());
  std::fill(want.begin() + 2000, want.begin() + 4000, 0);
  EXPECT_EQ(got, want);
  CSFileClose(c);
}

TEST(CSFileCommandline, ReadsLevelAndPThenTheSoundSwitches) {
  char line[] = "/L57 /P /R22050 /C1 clip.wav";
  uint32_t level = 0, p = 9, rate = 0, channels = 0;
  CSFileCommandline(line, &level, &p, &rate, nullptr, &channels, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(level, 57u);
  EXPECT_EQ(p, 1u);
  EXPECT_EQ(rate, 22050u);
  EXPECT_EQ(channels, 1u);
  EXPECT_NE(std::string(line).find("clip.wav"), std::string::npos);
  char plain[] = "clip.wav";
  CSFileCommandline(plain, &level, &p, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(level, 104u);
  EXPECT_EQ(p, 0u);
  CSFileCommandline(nullptr, &level, &p, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  CSFileCommandline(plain, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
