/*
 * Checks the packet decoder against a reference made by decoding the same stream block by block.
 * Stream() writes coded blocks with the test bit writer, DecodeBlocks() follows each block's next
 * pointer to build the expected PCM, and the tests compare VexoAudioDecodePacket with it for size
 * limits, state kept between packets and random input. A last test checks which coder and
 * transform layout a format word opens. A decoder keeps state from block to block, so each
 * independent run opens its own.
 */
#include "codec/audio/audio_decoder.h"

#include "support/audio_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using kyrtest::AudioBitWriter;
using kyrtest::AudioTransformBits;

// unique_ptr skips the deleter when it holds null, so a failed open never reaches VexoAudioFree.
struct DecoderDeleter {
  void operator()(VexoAudioDecoder *d) const { VexoAudioFree(d); }
};
using Decoder = std::unique_ptr<VexoAudioDecoder, DecoderDeleter>;

// A stream of blocks with varied content for 22.05 kHz stereo.
std::vector<uint8_t> Stream(bool dct, int blocks) {
  // Opened only for its geometry: transform length, transforms per block and band count shape the
  // blocks written below.
  Decoder d(VexoAudioOpen(22050, 2, dct ? VEXO_AUDIO_DCT : 0));
  const uint32_t n = d->transform_length;
  AudioBitWriter w;
  for (int b = 0; b < blocks; ++b) {
    std::vector<AudioTransformBits> transforms(d->transforms_per_block);
    for (size_t t = 0; t < transforms.size(); ++t) {
      // The first two coefficients travel as packed floats, so the runs cover the remaining n - 2.
      std::vector<int32_t> values(n - 2);
      // The remainder is cast to signed before 11 is taken off, giving -11 to 11: in block 0,
      // transform 0, i = 3 gives 21 - 11 = 10 and i = 4 gives 5 - 11 = -6.
      for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int32_t>((i * 7 + b * 3 + t) % 23) - 11;
      transforms[t].coefficient0 = kyrtest::PackedFloatOf(1000.0f * (b + 1));
      transforms[t].coefficient1 = kyrtest::PackedFloatOf(-50.0f);
      transforms[t].quantisers.assign(d->band_count, static_cast<uint8_t>(10 + b));
      transforms[t].runs = kyrtest::RunsForValues(values);
    }
    kyrtest::WriteAudioBlock(w, dct, n, transforms);
    // The next block has to begin where the decoder's next pointer will land.
    w.Align();
  }
  return w.Bytes();
}

// The block-by-block output of a whole stream.
std::vector<uint8_t> DecodeBlocks(bool dct, const std::vector<uint8_t> &stream) {
  Decoder d(VexoAudioOpen(22050, 2, dct ? VEXO_AUDIO_DCT : 0));
  std::vector<uint8_t> out;
  const uint8_t *p = stream.data(), *end = p + stream.size();
  while (p < end) {
    const int16_t *pcm;
    uint32_t bytes;
    const void *next;
    VexoAudioDecode(d.get(), &pcm, &bytes, p, static_cast<size_t>(end - p), &next);
    // The samples sit behind a pointer the decoder handed out, so they are copied before the next
    // call.
    out.insert(out.end(), reinterpret_cast<const uint8_t *>(pcm), reinterpret_cast<const uint8_t *>(pcm) + bytes);
    p = static_cast<const uint8_t *>(next);
  }
  return out;
}

TEST(AudioPacketTest, DecodesUntilTheDecodedSizeAndCutsTheLastBlock) {
  for (bool dct : {false, true}) {
    SCOPED_TRACE(dct ? "DCT" : "FFT");
    const std::vector<uint8_t> stream = Stream(dct, 3);
    const std::vector<uint8_t> all = DecodeBlocks(dct, stream);
    // A block holds 1024 samples x 2 channels x 2 bytes = 4096 bytes, and its last sixteenth, 256,
    // is held back as overlap, leaving 3840.
    ASSERT_EQ(all.size(), 3u * 3840);
    // The expected count is the smallest of the decoded size, the capacity and the 11520 bytes the
    // three blocks yield.
    struct Case {
      uint32_t decoded_size;
      size_t capacity;
      uint32_t written;
    };
    const Case cases[] = {
        {3840 * 2 + 100, 20000, 3840 * 2 + 100},  // cut inside the third block
        {3840, 20000, 3840},                      // exactly one block
        {3840 * 3, 5000, 5000},                   // capped to the destination
        {0xFFFFFFFF, 20000, 3840 * 3},            // damaged size: the packet's blocks only
        {0, 20000, 0},
        {1001, 20000, 1001},                      // odd byte counts are kept
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "D=" << c.decoded_size << " capacity=" << c.capacity);
      Decoder d(VexoAudioOpen(22050, 2, dct ? VEXO_AUDIO_DCT : 0));
      // The 0xEE fill, with 16 bytes past the stated capacity, exposes any write beyond the
      // returned count.
      std::vector<uint8_t> dest(c.capacity + 16, 0xEE);
      EXPECT_EQ(VexoAudioDecodePacket(d.get(), stream.data(), stream.size(), c.decoded_size, dest.data(), c.capacity),
                c.written);
      EXPECT_EQ(0, std::memcmp(dest.data(), all.data(), c.written));
      for (size_t i = c.written; i < dest.size(); ++i) ASSERT_EQ(dest[i], 0xEE) << i;
    }
  }
}

TEST(AudioPacketTest, StreamStateCarriesAcrossPackets) {
  // Two packets of one block each give what the blocks give in one go, also
  // when the first packet's output did not fit the destination.
  const std::vector<uint8_t> stream = Stream(false, 2);
  const std::vector<uint8_t> all = DecodeBlocks(false, stream);
  Decoder probe(VexoAudioOpen(22050, 2, 0));
  const void *second_start;
  // Run only to learn where the second block starts, so the PCM outputs are passed as null.
  VexoAudioDecode(probe.get(), nullptr, nullptr, stream.data(), stream.size(), &second_start);
  const size_t first_bytes = static_cast<const uint8_t *>(second_start) - stream.data();
  Decoder d(VexoAudioOpen(22050, 2, 0));
  std::vector<uint8_t> out(3840);
  // Only 10 of 3840 bytes are delivered, yet the decoder must still finish the block, because the
  // second one blends with its overlap.
  EXPECT_EQ(VexoAudioDecodePacket(d.get(), stream.data(), first_bytes, 3840, out.data(), 10), 10u);
  EXPECT_EQ(VexoAudioDecodePacket(d.get(), stream.data() + first_bytes, stream.size() - first_bytes, 3840,
                                  out.data(), out.size()),
            3840u);
  EXPECT_EQ(0, std::memcmp(out.data(), all.data() + 3840, 3840));
}

// Garbage of every kind decodes without a fault and in time bounded by the
// packet's length, whatever its decoded size says.
TEST(AudioPacketTest, GarbageAndTruncatedPacketsRunClean) {
  uint32_t seed = 1;
  // Unsigned wraparound and a fixed seed give the same packets on every run.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < 24; ++i) {
    std::vector<uint8_t> p(next() % 3000);
    // The top byte is used because the low bits of such a generator repeat with short periods.
    for (uint8_t &b : p) b = static_cast<uint8_t>(next() >> 24);
    packets.push_back(p);
  }
  packets.push_back(std::vector<uint8_t>(4096, 0xFF));  // widest runs, top exponents
  packets.push_back(std::vector<uint8_t>(4096, 0x00));
  const std::vector<uint8_t> valid = Stream(true, 3);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, valid.size() / 2, valid.size() - 1})
    packets.emplace_back(valid.begin(), valid.begin() + cut);
  for (uint32_t format : {0x80000000u | 44100, 0x10000000u | 0x20000000u | 44100, 0x10000000u | 8000,
                          0x80000000u | 0x20000000u | 11025}) {
    for (const std::vector<uint8_t> &p : packets) {
      Decoder d(VexoAudioOpenFormat(format));
      auto exact = std::make_unique<uint8_t[]>(p.size() + 1);
      // An empty vector's data() may be null, which memcpy must not receive even for zero bytes.
      if (!p.empty()) std::memcpy(exact.get(), p.data(), p.size());
      // Each block takes at least a word, so at most one block per word
      // comes out, whatever the decoded size asks for.
      const uint32_t per_block = d->block_bytes - d->overlap_bytes;
      // Rounds up to whole words: 5 bytes count as 2 words, so room for 2 blocks. The extra 64
      // bytes are offered as capacity too, so surplus output would show in the count.
      std::vector<uint8_t> dest((p.size() + 3) / 4 * per_block + 64);
      const uint32_t written = VexoAudioDecodePacket(d.get(), exact.get(), p.size(), 0xFFFFFFFF, dest.data(), dest.size());
      EXPECT_LE(written, dest.size() - 64);
      EXPECT_EQ(written % per_block, 0u);
      // Even a one-byte packet yields a block; only an empty one yields nothing.
      EXPECT_EQ(written == 0, p.empty());
    }
  }
}

TEST(AudioFormatWordTest, FormatWordSelectsTheCoder) {
  struct Case {
    uint32_t format;
    int flags;
    uint32_t n, transforms;
  };
  // At 44100 Hz stereo, the FFT coder runs one transform of 4096 over both channels, while the DCT
  // coder runs two of 2048.
  const Case cases[] = {
      {0x80000000u | 0x10000000u | 0x20000000u | 44100, 0, 4096, 1},  // both bits: the FFT coder
      {0x80000000u | 22050, 0, 1024, 1},
      {0x10000000u | 0x20000000u | 0x40000000u | 44100, 1, 2048, 2},
      {0x10000000u | 11025, 1, 512, 1},
      {0x40000000u | 0x20000000u | 44100, -1, 0, 0},  // no coder bit: never played
      {0, -1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format);
    EXPECT_EQ(VexoAudioFormatFlags(c.format), c.flags);
    Decoder d(VexoAudioOpenFormat(c.format));
    // A word without a coder bit must open nothing, and the loop moves on before the null decoder
    // is dereferenced.
    if (c.flags < 0) {
      EXPECT_FALSE(d);
      continue;
    }
    ASSERT_TRUE(d);
    EXPECT_EQ(d->flags, static_cast<uint32_t>(c.flags));
    EXPECT_EQ(d->transform_length, c.n);
    EXPECT_EQ(d->transforms_per_block, c.transforms);
  }
}

}  // namespace
