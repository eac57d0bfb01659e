// The sound encoder's steps one by one: its writer against the decoder's
// reader, the quantiser search, the model's pieces and the record at open.
#include "codec/audio/audio_decoder.h"
#include "codec/audioenc/audio_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct EncoderDeleter {
  void operator()(VexoAudioEncoder *e) const { kyrfree(e); }
};
using Encoder = std::unique_ptr<VexoAudioEncoder, EncoderDeleter>;

TEST(AudioEncStepsTest, LevelOffset) {
  EXPECT_EQ(kyr::VexoAudioEncLevelOffset(0), 0.0f);
  EXPECT_EQ(kyr::VexoAudioEncLevelOffset(3), 27.0f);
  EXPECT_EQ(kyr::VexoAudioEncLevelOffset(4), 36.0f);
  EXPECT_NEAR(kyr::VexoAudioEncLevelOffset(5), 36.0 + 60.0 / 95, 1e-5);
  EXPECT_NEAR(kyr::VexoAudioEncLevelOffset(99), 96.0, 1e-4);
}

TEST(AudioEncStepsTest, PackedFloatsReadBackThroughTheDecoder) {
  const float values[] = {0.0f, 1e-3f, 0.25f, 0.5f, 1.0f, -1.0f, 1.5f, 2.5f, 3000.0f, -200.0f, 65535.75f, -1234567.0f,
                          4194303.5f, 8388607.0f};
  for (float x : values) {
    const uint32_t bits = kyr::VexoAudioEncPackFloat(x);
    EXPECT_LT(bits, 1u << kyr::kPackedFloatBits) << x;
    const float back = kyr::VexoAudioUnpackFloat(bits);
    // 23 mantissa bits below the value's own bit length.
    EXPECT_NEAR(back, x, std::max(std::fabs(x), 1.0f) * 0x1p-22f) << x;
    EXPECT_EQ(std::signbit(back) && back != 0, x < 0) << x;
  }
  // Exact small values: 1 has exponent 1 and mantissa 2^22.
  EXPECT_EQ(kyr::VexoAudioEncPackFloat(1.0f), 1u | (1u << 22) << 5);
  EXPECT_EQ(kyr::VexoAudioEncPackFloat(-3.0f), 2u | (3u << 21) << 5 | kyr::kPackedFloatSignBit);
}

TEST(AudioEncStepsTest, WidthRunsTakeTheLongestTableLengthOfOneWidth) {
  struct Case {
    std::vector<uint8_t> widths;
    uint32_t first;
    int index;
    uint32_t groups;
  };
  std::vector<uint8_t> long_run(100, 3);
  long_run[40] = 4;
  const Case cases[] = {
      {{5, 6, 6}, 0, -1, 1},       // the next group differs: a single group
      {{5, 5, 6}, 0, 0, 2},        // two groups
      {{2, 2, 2, 2, 2, 1}, 0, 3, 5},  // five: index 3; six would need one more
      {{2, 2, 2, 2, 2, 2, 2, 1}, 0, 4, 6},  // seven of one width: 6 taken (8 fails)
      {{7, 7, 7}, 0, 15, 3},       // all that remain share it: cut at the end
      {{1, 4}, 1, 15, 1},          // the last group alone counts as all that remain
      {long_run, 0, 14, 32},       // 40 alike: 32 taken, 64 fails
  };
  for (const Case &c : cases) {
    const kyr::AudioWidthRun run =
        kyr::VexoAudioEncWidthRuns(c.widths.data(), static_cast<uint32_t>(c.widths.size()), c.first);
    EXPECT_EQ(run.index, c.index);
    EXPECT_EQ(run.groups, c.groups);
  }
}

// Quantised bands written by the encoder's writer come back through the
// decoder's band reader as value x step, for every width and sign.
TEST(AudioEncStepsTest, CodedBandsReadBackThroughTheDecoder) {
  for (bool dct : {true, false}) {
    kyr::VexoAudioGeometry g;
    ASSERT_TRUE(kyr::VexoAudioComputeGeometry(22050, 2, dct, &g));
    const uint32_t n = g.transform_length, k = g.band_count;
    std::vector<uint32_t> edges(g.edges, g.edges + k + 1);
    edges[0] = 0;
    std::vector<uint8_t> q(k);
    std::vector<float> c(n), steps(k);
    std::vector<float> hearing(n, -INFINITY);  // nothing is gated
    uint32_t seed = dct ? 5 : 9;
    for (uint32_t b = 0; b < k; ++b) {
      q[b] = b == 3 ? 255 : static_cast<uint8_t>(b * 7 % 40);
      steps[b] = kyr::VexoAudioStep(q[b]);
      // Magnitudes of every width up to the clamp, runs of zeros between.
      const int bits = static_cast<int>(b % 17);
      for (uint32_t i = 2 * edges[b]; i < 2 * edges[b + 1]; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float m = bits == 0 || (seed >> 30) == 0 ? 0.0f : static_cast<float>((seed >> 8) % (1u << bits));
        c[i] = ((seed >> 7) & 1 ? -m : m) * steps[b] + 0.3f * steps[b];
      }
    }
    std::vector<uint8_t> buffer(kyr::VexoAudioEncCodedCapacity(g.block_bytes));
    kyr::AudioEncBitWriter w(buffer.data(), buffer.size());
    kyr::VexoAudioEncCodeBands(w, c.data(), n, k, edges.data(), q.data(), hearing.data(), 0.0f);
    const uint64_t written = w.BitCount();
    const size_t bytes = w.Finish();
    ASSERT_FALSE(w.Overflowed());
    kyr::AudioBitReader r(buffer.data(), bytes);
    std::vector<float> back(n, -1.0f);
    kyr::VexoAudioReadBands(r, back.data(), n, k, g.edges, steps.data());
    EXPECT_EQ(r.BitsRead(), written) << dct;
    for (uint32_t b = 0; b < k; ++b) {
      for (uint32_t i = std::max(2u, 2 * edges[b]); i < 2 * edges[b + 1]; ++i) {
        const float v = static_cast<float>(kyr::VexoAudioEncQuantiseValue(c[i] / steps[b]));
        ASSERT_EQ(back[i], v * steps[b]) << "band " << b << " coefficient " << i << (dct ? " DCT" : " FFT");
      }
    }
  }
}

TEST(AudioEncStepsTest, QuantiseValueRoundsHalfAwayAndClamps) {
  const std::pair<float, int32_t> cases[] = {{0.0f, 0},          {0.49999997f, 0},   {0.5f, 1},
                                             {-0.5f, -1},        {1.5f, 2},          {-2.5f, -3},
                                             {32766.5f, 32767},  {40000.0f, 32767},  {-1e30f, -32767},
                                             {-32767.4f, -32767}, {NAN, -32767}};
  for (auto [x, want] : cases) EXPECT_EQ(kyr::VexoAudioEncQuantiseValue(x), want) << x;
}

TEST(AudioEncStepsTest, QuantisersComeFromTheBinarySearch) {
  // Band 0 silent, band 1 integers, band 2 halves with no room for error,
  // band 3 loud with room.
  const uint32_t edges[] = {0, 4, 8, 12, 16};
  std::vector<float> spectrum(32, 0.0f);
  for (int i = 8; i < 16; ++i) spectrum[i] = static_cast<float>(i * 3 - 20);
  for (int i = 16; i < 24; ++i) spectrum[i] = 0.5f + i;
  for (int i = 24; i < 32; ++i) spectrum[i] = 1000.0f * (i - 27);
  const float allowed[] = {0.0f, 0.0f, 0.0f, 5e5f};
  uint8_t q[4];
  kyr::VexoAudioEncChooseQuant(spectrum.data(), 4, edges, allowed, q);
  EXPECT_EQ(q[0], 255);  // zero error at every trial
  EXPECT_EQ(q[1], 0);    // only the unit step is exact
  EXPECT_EQ(q[2], 0);    // nothing passes
  // The chosen step keeps the error within what the band allows, and the
  // next coarser one does not.
  auto error = [&](uint8_t quantiser) {
    const float step = kyr::VexoAudioStep(quantiser);
    double e = 0;
    for (int i = 24; i < 32; ++i) {
      const double d = kyr::VexoAudioEncQuantiseValue(spectrum[i] / step) * step - spectrum[i];
      e += d * d;
    }
    return e;
  };
  EXPECT_GT(q[3], 0);
  EXPECT_LE(error(q[3]), allowed[3]);
  EXPECT_GT(error(q[3] + 1), allowed[3]);

  // The minimum step raises quantisers below the level's hearing floor.
  uint8_t raised[] = {255, 0, 20, 40};
  const float band_hearing[] = {50.0f, 10.0f, 10.0f, 10.0f};
  kyr::VexoAudioEncMinStep(raised, 4, band_hearing, 10.0f);  // floor 15 dB
  EXPECT_EQ(raised[0], 255);
  EXPECT_EQ(raised[1], 23);  // round((15 + 0.3319) / 0.664)
  EXPECT_EQ(raised[2], 23);
  EXPECT_EQ(raised[3], 40);
}

TEST(AudioEncStepsTest, SpreadingAndItsNorms) {
  float x[25] = {}, y[25];
  x[5] = 1.0f;
  kyr::VexoAudioEncSpread(x, 25, y);
  for (int j = 0; j < 25; ++j) EXPECT_EQ(y[j], kyr::VexoAudioSpreadWeight(j - 5)) << j;
  EXPECT_EQ(y[4], 0.13477009f);
  EXPECT_EQ(y[12], 0.0000004f);
  EXPECT_EQ(y[13], 0.0f);
  EXPECT_EQ(y[1], 0.0f);

  Encoder e(VexoAudioEncOpen(11025, 1, VEXO_AUDIO_ENC_DCT));
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->band_count, 20u);
  // Spreading a flat vector and applying the norms gives it back.
  std::vector<float> ones(20, 1.0f), spread(20);
  kyr::VexoAudioEncSpread(ones.data(), 20, spread.data());
  for (int b = 0; b < 20; ++b) EXPECT_NEAR(spread[b] * e->spread_norms[b], 1.0f, 1e-6f) << b;
}

TEST(AudioEncStepsTest, TonalityTellsASteadyBinFromNoise) {
  // One bin per band; the previous frames said magnitude 10 then 20.
  const uint32_t n = 8, edges[] = {0, 1, 2, 3, 4};
  std::vector<float> previous(2 * n, 0.0f);
  float *r1 = previous.data(), *r2 = previous.data() + 2 * (n / 2);
  for (int k = 0; k < 4; ++k) r2[k] = 10.0f, r1[k] = 20.0f;
  // Prediction 30: band 0 hits it exactly (u = 0, below 0.05: counts as
  // noise), band 1 is off by 6 of 66 (u = 0.09: tonal), band 2 is far off,
  // band 3 too quiet to judge.
  const float power[] = {900.0f, 36.0f * 36.0f, 200.0f * 200.0f, 0.0005f};
  const float phase[] = {0, 0, 0, 0};
  float tonality[4];
  kyr::VexoAudioEncTonality(power, phase, previous.data(), n, 4, edges, tonality);
  const float noise = -0.43f * std::log(0.5f) - 0.29f;
  EXPECT_FLOAT_EQ(tonality[0], noise);
  EXPECT_FLOAT_EQ(tonality[1], -0.43f * std::log(6.0f / 66.0f) - 0.29f);
  EXPECT_FLOAT_EQ(tonality[2], noise);
  EXPECT_EQ(tonality[3], 0.0f);
  // The frames moved on by one.
  EXPECT_EQ(r2[1], 20.0f);
  EXPECT_EQ(r1[1], 36.0f);
}

TEST(AudioEncStepsTest, OpenBuildsTheRecord) {
  struct Case {
    uint32_t rate, channels;
    bool dct;
    uint32_t n, transforms, block_bytes, bands;
    float base;
  };
  const Case cases[] = {
      {44100, 2, true, 2048, 2, 8192, 25, 12.0f}, {44100, 2, false, 4096, 1, 8192, 25, 24.0f},
      {22050, 1, false, 1024, 1, 2048, 23, 12.0f}, {11025, 1, true, 512, 1, 1024, 20, 12.0f},
      {8000, 2, true, 512, 2, 2048, 18, 12.0f},
  };
  for (const Case &c : cases) {
    Encoder e(VexoAudioEncOpen(c.rate, c.channels, c.dct ? VEXO_AUDIO_ENC_DCT : 0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->transform_length, c.n);
    EXPECT_EQ(e->transforms_per_block, c.transforms);
    EXPECT_EQ(e->block_bytes, c.block_bytes);
    EXPECT_EQ(e->overlap_bytes, c.block_bytes / 16);
    EXPECT_EQ(e->band_count, c.bands);
    EXPECT_EQ(e->masking_base, c.base);
    EXPECT_FLOAT_EQ(e->transform_scale, 1.0f / std::sqrt(static_cast<float>(c.n)));
    EXPECT_EQ(e->first_block, 1u);
    // The analysis keeps band 0 from coefficient 0; the rest are the
    // decoder's edges.
    kyr::VexoAudioGeometry g;
    kyr::VexoAudioComputeGeometry(c.rate, c.channels, c.dct, &g);
    EXPECT_EQ(e->band_edges[0], 0u);
    for (uint32_t b = 1; b <= c.bands; ++b) EXPECT_EQ(e->band_edges[b], g.edges[b]);
    EXPECT_TRUE(std::isinf(e->hearing[0]));
    for (uint32_t b = 0; b < c.bands; ++b) {
      float lowest = 1000.0f;
      for (uint32_t j = 2 * e->band_edges[b]; j < 2 * e->band_edges[b + 1]; ++j) lowest = std::min(lowest, e->hearing[j]);
      EXPECT_EQ(e->band_hearing[b], lowest);
    }
  }
  EXPECT_EQ(VexoAudioEncOpen(44100, 3, 0), nullptr);
  EXPECT_EQ(VexoAudioEncOpen(44100, 0, 0), nullptr);
}

TEST(AudioEncStepsTest, StereoFFTHearsAtHalfTheBandFrequency) {
  // Coefficient 2j of the stereo FFT coder's transform (band rate 88.2 kHz)
  // sits at the frequency of coefficient j of a 44.1 kHz mono transform of
  // half the length; its threshold is taken at half that frequency.
  Encoder stereo(VexoAudioEncOpen(44100, 2, 0)), mono(VexoAudioEncOpen(44100, 1, 0));
  for (uint32_t j : {1u, 10u, 100u, 500u, 1000u, 2000u}) {
    const double khz = (uint64_t{2 * j} * 44100 / 4096) * 0.001 / 2;
    const double ath = 3.64 * std::pow(khz, -0.8) - 6.5 * std::exp(-0.6 * (khz - 3.3) * (khz - 3.3)) +
                       0.001 * std::pow(khz, 4);
    EXPECT_FLOAT_EQ(stereo->hearing[2 * j], static_cast<float>(ath)) << j;
  }
  // At mid frequencies (a flat stretch of the curve) the two agree closely.
  EXPECT_NEAR(stereo->hearing[2 * 600], mono->hearing[2 * 300], 0.2);
}

TEST(AudioEncStepsTest, InputAreasAndTotals) {
  Encoder e(VexoAudioEncOpen(22050, 1, VEXO_AUDIO_ENC_DCT));
  ASSERT_NE(e, nullptr);
  void *in;
  uint32_t room;
  VexoAudioEncGetInput(e.get(), &in, &room);
  EXPECT_EQ(in, e->input);
  EXPECT_EQ(room, 2048u);
  // More than fits counts as what fits.
  uint32_t decoded = 0, coded_bytes = 0;
  const void *coded = nullptr;
  VexoAudioEncFrame(e.get(), 100000, 0, &coded, &coded_bytes, &decoded);
  EXPECT_EQ(e->input_total, 2048u);
  EXPECT_EQ(decoded, 2048u - 128);
  EXPECT_EQ(coded, e->coded);
  EXPECT_EQ(coded_bytes % 4, 0u);
  VexoAudioEncGetInput(e.get(), &in, &room);
  EXPECT_EQ(in, reinterpret_cast<uint8_t *>(e->input) + 128);
  EXPECT_EQ(room, 2048u - 128);
  // The end of the stream: 10 more bytes, then the overlap is still owed.
  VexoAudioEncFrame(e.get(), 10, 0, nullptr, nullptr, &decoded);
  EXPECT_EQ(decoded, 128u + 10);
  VexoAudioEncFrame(e.get(), 0, 0, nullptr, nullptr, &decoded);
  EXPECT_EQ(decoded, 0u);
  EXPECT_EQ(e->decoded_total, e->input_total);
}

TEST(AudioEncStepsTest, NullEncoderIsHarmless) {
  void *in = &in;
  uint32_t room = 1, coded_bytes = 1, decoded = 1;
  const void *coded = &coded;
  VexoAudioEncGetInput(nullptr, &in, &room);
  EXPECT_EQ(in, nullptr);
  EXPECT_EQ(room, 0u);
  VexoAudioEncFrame(nullptr, 100, 0, &coded, &coded_bytes, &decoded);
  EXPECT_EQ(coded, nullptr);
  EXPECT_EQ(coded_bytes + decoded, 0u);
  VexoAudioEncGetInput(nullptr, nullptr, nullptr);
  VexoAudioEncFrame(nullptr, 0, 0, nullptr, nullptr, nullptr);
}

struct CountingAllocator {
  static inline int calls = 0;
  static void *Fail(uint32_t) { return ++calls, KYR_ALLOC_FAIL; }
  static void *Count(uint32_t) { return ++calls, nullptr; }  // the C heap
  static void Free(void *) {}
};

TEST(AudioEncStepsTest, OpenMakesOneAllocationAndFailsCleanly) {
  CountingAllocator::calls = 0;
  KYRSetMemory(CountingAllocator::Fail, CountingAllocator::Free);
  EXPECT_EQ(VexoAudioEncOpen(44100, 2, VEXO_AUDIO_ENC_DCT), nullptr);
  EXPECT_EQ(CountingAllocator::calls, 1);
  KYRSetMemory(CountingAllocator::Count, CountingAllocator::Free);
  VexoAudioEncoder *e = VexoAudioEncOpen(44100, 2, VEXO_AUDIO_ENC_DCT);
  ASSERT_NE(e, nullptr);
  // Coding allocates nothing.
  void *in;
  uint32_t room;
  VexoAudioEncGetInput(e, &in, &room);
  std::memset(in, 0x35, room);
  VexoAudioEncFrame(e, room, 0, nullptr, nullptr, nullptr);
  VexoAudioEncFrame(e, 0, 0, nullptr, nullptr, nullptr);
  KYRSetMemory(nullptr, nullptr);
  EXPECT_EQ(CountingAllocator::calls, 2);
  kyrfree(e);
}

// The widest values everywhere, with widths that change at every group so
// that each takes its own run header: the largest block a geometry can code
// still fits the coded buffer. So does real full-scale noise at level 0.
TEST(AudioEncStepsTest, TheWorstBlockFitsTheCodedBuffer) {
  for (uint32_t rate : {8000u, 22050u, 44100u}) {
    for (uint32_t channels : {1u, 2u}) {
      for (bool dct : {false, true}) {
        Encoder e(VexoAudioEncOpen(rate, channels, dct ? VEXO_AUDIO_ENC_DCT : 0));
        ASSERT_NE(e, nullptr);
        const uint32_t n = e->transform_length, k = e->band_count;
        const uint32_t capacity = kyr::VexoAudioEncCodedCapacity(e->block_bytes);
        std::vector<uint8_t> buffer(capacity);
        kyr::AudioEncBitWriter w(buffer.data(), capacity);
        std::vector<float> c(n), hearing(n, -INFINITY);
        for (uint32_t i = 0; i < n; ++i) c[i] = ((i - 2) / 8 % 2 ? -32767.0f : 16383.0f);
        std::vector<uint8_t> q(k, 0);
        if (dct) w.Put(0, kyr::kVexoAudioDCTPadBits);
        for (uint32_t t = 0; t < e->transforms_per_block; ++t) {
          w.Put(kyr::VexoAudioEncPackFloat(-4194303.0f), kyr::kPackedFloatBits);
          w.Put(kyr::VexoAudioEncPackFloat(4194303.0f), kyr::kPackedFloatBits);
          for (uint32_t b = 0; b < k; ++b) w.Put(0, kyr::kVexoAudioQuantiserBits);
          kyr::VexoAudioEncCodeBands(w, c.data(), n, k, e->band_edges, q.data(), hearing.data(), 0.0f);
        }
        const uint64_t bits = w.BitCount();
        EXPECT_FALSE(w.Overflowed()) << rate << " " << channels << " " << dct;
        EXPECT_LE((bits + 31) / 32 * 4, capacity) << rate << " " << channels << " " << dct;
        EXPECT_GT(bits, 15u * (e->block_bytes / 2)) << "not the widest values";

        uint32_t seed = rate + channels;
        for (int block = 0; block < 3; ++block) {
          void *in;
          uint32_t room;
          VexoAudioEncGetInput(e.get(), &in, &room);
          auto *pcm = static_cast<int16_t *>(in);
          for (uint32_t i = 0; i < room / 2; ++i) {
            seed = seed * 1664525u + 1013904223u;
            pcm[i] = (seed >> 31) ? 32767 : -32768;
          }
          uint32_t coded_bytes;
          VexoAudioEncFrame(e.get(), room, 0, nullptr, &coded_bytes, nullptr);
          EXPECT_LT(coded_bytes, capacity);
        }
      }
    }
  }
  // Past its capacity the writer drops bits and says so.
  uint8_t small[8] = {};
  kyr::AudioEncBitWriter w(small, 4);
  w.Put(0xFFFFFFFF, 32);
  EXPECT_FALSE(w.Overflowed());
  w.Put(1, 1);
  EXPECT_EQ(w.Finish(), 4u);
  EXPECT_TRUE(w.Overflowed());
  EXPECT_EQ(small[4], 0);
}

}  // namespace

namespace {

TEST(AudioEncKernelsTest, SSE2QuantiseErrorMatchesScalarBitForBit) {
  const kyr::AudioEncKernels *simd = kyr::AudioEncSSE2Kernels();
  if (!simd) GTEST_SKIP() << "no SSE2 kernels on this architecture";
  const kyr::AudioEncKernels &scalar = kyr::AudioEncScalarKernels();
  // Halves on both sides of zero, the clamp, and values far past it.
  std::vector<float> v = {0.5f,     -0.5f,    1.5f,   -2.5f,     0.49999997f, -0.49999997f, 32766.5f, -32766.5f,
                          32767.0f, -32767.0f, 1e9f,  -1e9f,     0.0f,        -0.0f,        3e-40f,   65534.0f};
  uint32_t seed = 3;
  while (v.size() < 2050) {
    seed = seed * 1664525u + 1013904223u;
    v.push_back(static_cast<float>(static_cast<int32_t>(seed)) / static_cast<float>(1u << (seed % 31)));
  }
  for (uint32_t q : {0u, 1u, 17u, 90u, 128u, 200u, 255u}) {
    const float step = kyr::VexoAudioStep(q);
    for (uint32_t count : {0u, 2u, 4u, 6u, 18u, 1024u, 2050u}) {
      for (uint32_t offset : {0u, 1u, 3u}) {
        if (offset + count > v.size()) continue;
        const float a = scalar.quantise_error(v.data() + offset, count, step);
        const float b = simd->quantise_error(v.data() + offset, count, step);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "q " << q << " count " << count << ": " << a << " vs " << b;
      }
    }
  }
  // Each value's own error, as the definition gives it.
  const float one[2] = {2.5f, -7.25f};
  EXPECT_EQ(simd->quantise_error(one, 2, 1.0f), 0.25f + 0.0625f);
}

}  // namespace
