#include "codec/audio/audio_decoder.h"

#include "support/audio_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using kyrtest::AudioBitWriter;
using kyrtest::AudioRun;
using kyrtest::AudioTransformBits;

struct DecoderDeleter {
  void operator()(VexoAudioDecoder *d) const { VexoAudioFree(d); }
};
using Decoder = std::unique_ptr<VexoAudioDecoder, DecoderDeleter>;

Decoder Open(uint32_t rate, uint32_t channels, bool dct) {
  return Decoder(VexoAudioOpen(rate, channels, dct ? VEXO_AUDIO_DCT : 0));
}

// A block whose transforms carry only coefficient 0 (one value each).
std::vector<uint8_t> LevelBlock(const VexoAudioDecoder &d, const std::vector<float> &coefficient0) {
  std::vector<AudioTransformBits> transforms;
  for (float c : coefficient0) {
    AudioTransformBits t;
    t.coefficient0 = kyrtest::PackedFloatOf(c);
    t.quantisers.assign(d.band_count, 0);
    t.runs = kyrtest::SilentRuns(d.transform_length);
    transforms.push_back(t);
  }
  AudioBitWriter w;
  kyrtest::WriteAudioBlock(w, d.flags & VEXO_AUDIO_DCT, d.transform_length, transforms);
  return w.Bytes();
}

std::vector<int16_t> DecodeOne(VexoAudioDecoder *d, const std::vector<uint8_t> &block) {
  const int16_t *pcm = nullptr;
  uint32_t bytes = 0;
  const void *end = nullptr;
  VexoAudioDecode(d, &pcm, &bytes, block.data(), block.size(), &end);
  EXPECT_EQ(end, block.data() + block.size());
  return std::vector<int16_t>(pcm, pcm + bytes / 2);
}

TEST(AudioGeometryTest, RateChannelsAndCoderGiveTheBlockAndBands) {
  // The low edges come out the same at 8 to 44.1 kHz: the transform grows
  // with the rate. Only the band count and the closing edge differ.
  const std::vector<uint32_t> cd_edges = {1,  4,   9,   13,  18,  23,  29,  35,  42,  50,  58,  68, 79,
                                          92, 107, 125, 146, 171, 204, 246, 297, 357, 441, 557, 719};
  auto with_end = [](std::vector<uint32_t> e, size_t k, uint32_t last) {
    e.resize(k);
    e.push_back(last);
    return e;
  };
  struct Case {
    uint32_t rate, channels;
    bool dct;
    uint32_t n, transforms, block_bytes, overlap_bytes, bands;
    std::vector<uint32_t> edges;
  };
  const Case cases[] = {
      {44100, 1, true, 2048, 1, 4096, 256, 25, with_end(cd_edges, 25, 1024)},
      {44100, 2, true, 2048, 2, 8192, 512, 25, with_end(cd_edges, 25, 1024)},
      {44100, 2, false, 4096, 1, 8192, 512, 25, with_end(cd_edges, 25, 2048)},
      {44100, 1, false, 2048, 1, 4096, 256, 25, with_end(cd_edges, 25, 1024)},
      {22050, 2, false, 2048, 1, 4096, 256, 25, with_end(cd_edges, 25, 1024)},
      {22050, 1, true, 1024, 1, 2048, 128, 23, with_end(cd_edges, 23, 512)},
      {11025, 1, true, 512, 1, 1024, 64, 20, with_end(cd_edges, 20, 256)},
      {11025, 2, false, 1024, 1, 2048, 128, 23, with_end(cd_edges, 23, 512)},
      {8000, 1, true, 512, 1, 1024, 64, 18,
       {1, 6, 12, 19, 25, 32, 40, 49, 58, 69, 81, 94, 110, 128, 148, 172, 201, 236, 256}},
      // Past 102.4 kHz the lowest edges coincide.
      {200000, 1, true, 2048, 1, 4096, 256, 25,
       {1, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 15, 17, 20, 23, 27, 32, 37, 45, 54, 65, 78, 97, 122, 158, 1024}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << (c.dct ? "DCT" : "FFT"));
    Decoder d = Open(c.rate, c.channels, c.dct);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->transform_length, c.n);
    EXPECT_EQ(d->transforms_per_block, c.transforms);
    EXPECT_EQ(d->block_bytes, c.block_bytes);
    EXPECT_EQ(d->overlap_bytes, c.overlap_bytes);
    EXPECT_FLOAT_EQ(d->output_scale, 2 / std::sqrt(static_cast<float>(c.n)));
    ASSERT_EQ(d->band_count, c.bands);
    EXPECT_EQ(std::vector<uint32_t>(d->band_edges, d->band_edges + c.bands + 1), c.edges);
  }
  EXPECT_FALSE(Open(44100, 0, false));
  EXPECT_FALSE(Open(44100, 3, true));
}

TEST(AudioFormatTest, PackedFloatEdgeValues) {
  using kyrtest::PackedFloat;
  struct Case {
    uint32_t bits;
    float value;
  };
  const Case cases[] = {
      {PackedFloat(0, 0, false), 0.0f},
      {PackedFloat(0, 1, false), std::ldexp(1.0f, -23)},
      {PackedFloat(23, 1, false), 1.0f},
      {PackedFloat(23, 0x7FFFFF, false), 8388607.0f},
      {PackedFloat(23, 0x7FFFFF, true), -8388607.0f},
      {PackedFloat(0, 0x7FFFFF, true), -0x7FFFFF * std::ldexp(1.0f, -23)},
      {PackedFloat(12, 3, true), -3 * std::ldexp(1.0f, -11)},
      {PackedFloat(24, 0x7FFFFF, false), 0.0f},
      {PackedFloat(31, 0x7FFFFF, true), 0.0f},
      {0xFFFFFFE0u | 5, -0x7FFFFF * std::ldexp(1.0f, -18)},  // bits past 28 are not read
  };
  for (const Case &c : cases) EXPECT_EQ(kyr::VexoAudioUnpackFloat(c.bits), c.value) << std::hex << c.bits;
}

TEST(AudioFormatTest, QuantiserSteps) {
  EXPECT_EQ(kyr::VexoAudioStep(0), 1.0f);
  // The exponent 255 x 0.0664 is a float product: within 1e-6 of 16.932.
  EXPECT_NEAR(kyr::VexoAudioStep(255) / std::pow(10.0, 16.932), 1.0, 1e-5);
  EXPECT_NEAR(kyr::VexoAudioStep(100), std::pow(10.0f, 6.64f), 1.0);
}

// Coefficient 0 alone decodes to a constant: R0 / sqrt(N) for the FFT
// coder (the inverse gives R0 / 2), 2 C0 / sqrt(N) for the DCT coder (C0 at
// full weight), rounded half to even and clamped.
TEST(AudioDecoderTest, CoefficientZeroGivesAConstantLevel) {
  struct Case {
    uint32_t rate, channels;
    bool dct;
    std::vector<float> coefficient0;
    std::vector<int16_t> level;  // per channel
  };
  const Case cases[] = {
      {44100, 2, false, {64000.0f}, {1000, 1000}},       // sqrt(4096) = 64
      {44100, 1, false, {-45.25f * 16}, {-16}},          // sqrt(2048) = 45.2548: -15.998
      {22050, 1, false, {32.0f * 2.5f}, {2}},            // sqrt(1024) = 32: 2.5 rounds to 2
      {22050, 1, false, {32.0f * 3.5f}, {4}},            // 3.5 rounds to 4
      {44100, 1, true, {1000.0f}, {44}},                 // 2000 / 45.2548 = 44.19
      {44100, 2, true, {1000.0f, -2000.0f}, {44, -88}},  // one DCT per channel
      {11025, 2, true, {2.0f * 1000000, -2.0f * 1000000}, {32767, -32768}},
      {44100, 2, false, {64.0f * 32768}, {32767, 32767}},
      {22050, 1, false, {32.0f * -40000}, {-32768}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << (c.dct ? "DCT" : "FFT")
                                    << ", c0 " << c.coefficient0[0]);
    Decoder d = Open(c.rate, c.channels, c.dct);
    const std::vector<int16_t> pcm = DecodeOne(d.get(), LevelBlock(*d, c.coefficient0));
    ASSERT_EQ(pcm.size() * 2, d->block_bytes - d->overlap_bytes);
    for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], c.level[i % c.channels]) << i;
  }
}

// The second block's first O/2 values fade from the first block's tail,
// floor((tail (n - i) + pcm i) / n), over interleaved values.
TEST(AudioDecoderTest, SecondBlockCrossFadesFromTheSavedTail) {
  for (bool dct : {false, true}) {
    SCOPED_TRACE(dct ? "DCT" : "FFT");
    Decoder d = Open(44100, 2, dct);
    const uint32_t n = d->overlap_bytes / 2;
    ASSERT_EQ(n, 256u);
    // Levels 1000 and -1000 on both channels (FFT), or per channel (DCT).
    const float fft_unit = 64.0f;                          // R0 per level step, N = 4096
    const float dct_unit = std::sqrt(2048.0f) / 2;  // C0 per level step, N = 2048
    auto block = [&](int left, int right) {
      // Whole C0 values: a packed float has one mantissa bit less than a float.
      return dct ? LevelBlock(*d, {std::round(left * dct_unit), std::round(right * dct_unit)})
                 : LevelBlock(*d, {left * fft_unit});
    };
    const std::vector<int16_t> first = DecodeOne(d.get(), block(1000, dct ? 500 : 1000));
    const std::vector<int16_t> second = DecodeOne(d.get(), block(-1000, dct ? -700 : -1000));
    const std::vector<int16_t> third = DecodeOne(d.get(), block(-1000, dct ? -700 : -1000));
    ASSERT_EQ(first.size(), 3840u);
    for (uint32_t i = 0; i < second.size(); ++i) {
      const double tail = first[i % 2], now = (i % 2) ? (dct ? -700 : -1000) : -1000;
      const double want = i < n ? std::floor((tail * (n - i) + now * i) / n) : now;
      ASSERT_EQ(second[i], want) << i;
      ASSERT_EQ(third[i], now) << i;  // a fade between equal levels changes nothing
    }
  }
}

// Runs read with the band edges of 44.1 kHz mono (DCT), steps 1, 2, 3, ...
class ReadBandsTest : public ::testing::Test {
 protected:
  std::vector<float> Read(uint32_t rate, const std::vector<AudioRun> &runs) {
    kyr::VexoAudioGeometry g;
    EXPECT_TRUE(kyr::VexoAudioComputeGeometry(rate, 1, true, &g));
    AudioBitWriter w;
    AudioTransformBits t;
    t.runs = runs;
    // Write only the runs: drop the fixed fields the writer puts first.
    kyrtest::WriteAudioBlock(w, false, g.transform_length, {t});
    std::vector<float> steps(g.band_count);
    for (uint32_t i = 0; i < g.band_count; ++i) steps[i] = static_cast<float>(i + 1);
    std::vector<float> c(g.transform_length, -99.0f);
    kyr::AudioBitReader reader(w.Bytes().data(), w.Bytes().size());
    reader.Read(29), reader.Read(29);
    kyr::VexoAudioReadBands(reader, c.data(), g.transform_length, g.band_count, g.edges, steps.data());
    return c;
  }
  static AudioRun Ones(int table_index, uint32_t length) {
    return AudioRun{table_index, 1, std::vector<int32_t>(length, 1)};
  }
};

TEST_F(ReadBandsTest, ZeroWidthRunAdvancesThroughEveryBandItCrosses) {
  // Bands start at 2, 8, 18, 26, 36, 46, ... A zero-width run of 5 groups
  // covers 2..41, crossing bands 0-4; plain runs of ones follow.
  std::vector<AudioRun> runs = {{3, 0, {}}, Ones(-1, 8), Ones(-1, 8)};
  for (uint32_t j = 58; j < 2048; j += 512) runs.push_back({15, 0, {}});
  const std::vector<float> c = Read(44100, runs);
  for (uint32_t j = 2; j < 42; ++j) EXPECT_EQ(c[j], 0.0f) << j;
  for (uint32_t j = 42; j < 46; ++j) EXPECT_EQ(c[j], 5.0f) << j;  // band 4 from 36
  for (uint32_t j = 46; j < 58; ++j) EXPECT_EQ(c[j], 6.0f) << j;  // band 5 from 46
}

TEST_F(ReadBandsTest, BandsStartingAtTheSameCoefficientAreAllTaken) {
  // At 200 kHz bands 0 and 1 both start at coefficient 2: it takes band 1's
  // step. Band 2 starts at 4, band 3 at 6.
  std::vector<AudioRun> runs = {Ones(-1, 8)};
  for (uint32_t j = 10; j < 2048; j += 512) runs.push_back({15, 0, {}});
  const std::vector<float> c = Read(200000, runs);
  EXPECT_EQ(c[2], 2.0f);
  EXPECT_EQ(c[3], 2.0f);
  EXPECT_EQ(c[4], 3.0f);
  EXPECT_EQ(c[6], 4.0f);
  // Behind a zero-width run the same holds for the bands it ends on.
  runs = {{-1, 0, {}}, Ones(-1, 8)};
  for (uint32_t j = 18; j < 2048; j += 512) runs.push_back({15, 0, {}});
  const std::vector<float> d = Read(200000, runs);
  EXPECT_EQ(d[10], 6.0f);  // band 5 starts at 10, band 6 at 12
  EXPECT_EQ(d[12], 7.0f);
}

TEST_F(ReadBandsTest, SignsWidthsAndTheRunThatPassesTheEnd) {
  std::vector<AudioRun> runs = {{-1, 15, {16383, -16383, 0, -1, 1, 0, 2, -2}}};
  runs.push_back({15, 0, {}});  // 10 .. 521
  runs.push_back({14, 0, {}});  // 522 .. 777
  runs.push_back({15, 0, {}});  // 778 .. 1289
  runs.push_back({15, 0, {}});  // 1290 .. 1801
  runs.push_back({15, 3, std::vector<int32_t>(2048 - 1802, -7)});  // cut at N
  const std::vector<float> c = Read(44100, runs);
  const float want[8] = {16383, -16383, 0, -1, 1, 0, 4, -4};  // band 1 from 8
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c[2 + i], want[i]) << i;
  for (uint32_t j = 10; j < 1802; ++j) ASSERT_EQ(c[j], 0.0f) << j;
  for (uint32_t j = 1802; j < 2048; ++j) ASSERT_EQ(c[j], -7.0f * 25) << j;  // band 24, from 1438
}

TEST(ReadBandsVariantsTest, BMI2MatchesPlain) {
  const kyr::AudioReadBandsFn bmi2 = kyr::AudioReadBandsBMI2();
  if (!bmi2) GTEST_SKIP() << "no BMI2 on this processor";
  // Random bits over every geometry: whatever they say, both read alike.
  for (uint32_t rate : {8000u, 22050u, 44100u, 200000u}) {
    kyr::VexoAudioGeometry g;
    ASSERT_TRUE(kyr::VexoAudioComputeGeometry(rate, 1, true, &g));
    std::vector<uint8_t> bits(20000);
    uint32_t seed = rate;
    for (uint8_t &b : bits) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    std::vector<float> steps(g.band_count, 1.5f), a(g.transform_length), b(g.transform_length);
    kyr::AudioBitReader ra(bits.data(), bits.size()), rb(bits.data(), bits.size());
    kyr::AudioReadBandsPlain()(ra, a.data(), g.transform_length, g.band_count, g.edges, steps.data());
    bmi2(rb, b.data(), g.transform_length, g.band_count, g.edges, steps.data());
    EXPECT_EQ(ra.BitsRead(), rb.BitsRead()) << rate;
    EXPECT_EQ(0, std::memcmp(a.data() + 2, b.data() + 2, (a.size() - 2) * sizeof(float))) << rate;
  }
}

TEST(AudioDecoderTest, TruncatedBlocksReadZerosPastTheirEnd) {
  // A block with content everywhere, cut at every length: the cut block
  // decodes as the block with zeros in place of the missing bytes, and its
  // end never passes the bytes given.
  Decoder whole = Open(11025, 1, true);
  std::vector<int32_t> values(510);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i % 13) - 6;
  AudioTransformBits t;
  t.coefficient0 = kyrtest::PackedFloatOf(300.0f);
  t.coefficient1 = kyrtest::PackedFloatOf(-20.0f);
  t.quantisers.assign(whole->band_count, 40);
  t.runs = kyrtest::RunsForValues(values);
  AudioBitWriter w;
  kyrtest::WriteAudioBlock(w, true, 512, {t});
  const std::vector<uint8_t> full = w.Bytes();
  for (size_t cut = 0; cut < full.size(); cut += 7) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> padded(full.begin(), full.begin() + cut);
    padded.resize(full.size(), 0);
    Decoder a = Open(11025, 1, true), b = Open(11025, 1, true);
    auto exact = std::make_unique<uint8_t[]>(cut + 1);  // heap-exact, so ASan sees any over-read
    std::memcpy(exact.get(), full.data(), cut);
    const int16_t *pa, *pb;
    uint32_t na, nb;
    const void *end;
    VexoAudioDecode(a.get(), &pa, &na, exact.get(), cut, &end);
    EXPECT_LE(static_cast<const uint8_t *>(end), exact.get() + cut);
    VexoAudioDecode(b.get(), &pb, &nb, padded.data(), padded.size(), nullptr);
    ASSERT_EQ(na, nb);
    ASSERT_EQ(0, std::memcmp(pa, pb, na));
  }
}

TEST(AudioDecoderTest, NullArgumentsAreHarmless) {
  VexoAudioDecode(nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  const int16_t *pcm = reinterpret_cast<const int16_t *>(1);
  uint32_t bytes = 5;
  VexoAudioDecode(nullptr, &pcm, &bytes, nullptr, 0, nullptr);
  EXPECT_EQ(pcm, nullptr);
  EXPECT_EQ(bytes, 0u);
  Decoder d = Open(8000, 1, false);
  VexoAudioDecode(d.get(), &pcm, &bytes, nullptr, 100, nullptr);  // reads zeros
  EXPECT_EQ(bytes, 1024u - 64);
  VexoAudioFree(nullptr);
}

struct FailingAllocator {
  static inline int calls = 0;
  static inline int frees = 0;
  static void *Fail(uint32_t) { return ++calls, KYR_ALLOC_FAIL; }
  static void *Count(uint32_t) { return ++calls, nullptr; }  // falls back to the C heap
  static void Free(void *) { ++frees; }
};

TEST(AudioDecoderTest, OpenMakesOneAllocationAndFailsCleanly) {
  FailingAllocator::calls = 0;
  KYRSetMemory(FailingAllocator::Fail, FailingAllocator::Free);
  EXPECT_EQ(VexoAudioOpen(44100, 2, 0), nullptr);
  EXPECT_EQ(FailingAllocator::calls, 1);
  KYRSetMemory(FailingAllocator::Count, FailingAllocator::Free);
  VexoAudioDecoder *d = VexoAudioOpen(44100, 2, 0);
  KYRSetMemory(nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(FailingAllocator::calls, 2);
  VexoAudioFree(d);
}

TEST(AudioPCMKernelsTest, SSE2MatchesScalar) {
  const kyr::AudioPCMKernels *simd = kyr::AudioPCMSSE2Kernels();
  if (!simd) GTEST_SKIP() << "no SSE2 kernels on this architecture";
  const kyr::AudioPCMKernels &scalar = kyr::AudioPCMScalarKernels();
  std::vector<float> a, b;
  uint32_t seed = 7;
  const float special[] = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 32766.5f, 32767.5f, -32768.5f, -32767.5f,
                           1e30f, -1e30f, 65535.0f, -65536.0f, 0.49999997f, -0.0f, 3e-40f};
  for (float s : special) a.push_back(s), b.push_back(-s);
  while (a.size() < 1027) {
    seed = seed * 1664525u + 1013904223u;
    a.push_back(static_cast<float>(static_cast<int32_t>(seed)) / 40000.0f);
    b.push_back(static_cast<float>(static_cast<int32_t>(seed >> 3)) / 3000.0f);
  }
  const uint32_t n = static_cast<uint32_t>(a.size());
  for (float scale : {1.0f, 2 / std::sqrt(2048.0f), 1.0f / 32}) {
    std::vector<int16_t> want(2 * n), got(2 * n);
    scalar.to_pcm(a.data(), n, scale, want.data());
    simd->to_pcm(a.data(), n, scale, got.data());
    EXPECT_EQ(want, got) << scale;
    scalar.to_pcm_planar(a.data(), b.data(), n, scale, want.data());
    simd->to_pcm_planar(a.data(), b.data(), n, scale, got.data());
    EXPECT_EQ(want, got) << scale;
  }
  // The scalar rounding itself: ties to even, clamped.
  std::vector<int16_t> out(static_cast<uint32_t>(std::size(special)));
  scalar.to_pcm(special, static_cast<uint32_t>(std::size(special)), 1.0f, out.data());
  const std::vector<int16_t> want = {0, 2, 2, 0, -2, 32766, 32767, -32768, -32768,
                                     32767, -32768, 32767, -32768, 0, 0, 0};
  EXPECT_EQ(out, want);
}

}  // namespace
