// Morlane sound chunks: the framing and the DPCM decoder, on chunks made with
// the Huffman encoder and on hand-written bitstreams.
#include "morlane/audio.h"
#include "support/morla_sound.h"
#include "support/morla_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using kyr::MorlaAudioChunk;
using kyr::MorlaAudioKind;
using kyrtest::BitWriter;
using kyrtest::ChunkFromBits;
using kyrtest::MakeDpcmChunk;

// Checks how a sound chunk is parsed and how its DPCM bitstream is decoded into a ring buffer. The
// helpers make PCM as bytes, low byte first, so 0x1234 becomes 34 12. An encoder or a hand-written
// bitstream gives the chunk, Decode takes it through the reader and the decompressor, and the
// result is compared with a whole ring built by Ring. That ring starts out as 0xEE, so a write
// outside the expected range shows up as a mismatch.
std::vector<uint8_t> Words16(const std::vector<int> &samples) {
  std::vector<uint8_t> out;
  for (int s : samples) out.push_back(static_cast<uint8_t>(s)), out.push_back(static_cast<uint8_t>(s >> 8));
  return out;
}

// Two walks take turns sample by sample, which gives stereo its two channels. With wide set, a
// walk moves on even bytes only, so a low byte and the high byte after it come from the same
// value: v = 10 gives 370, stored as 72 01.
std::vector<uint8_t> RandomPcm(size_t bytes, uint32_t seed, bool wide) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(bytes);
  int walk[2] = {0, 0};
  for (size_t i = 0; i < bytes; ++i) {
    // A random walk, so that deltas are skewed as in real sound.
    int &v = walk[(i / (wide ? 2 : 1)) % 2];
    if (!wide || i % 2 == 0) v += static_cast<int>(rng() % 41) - 20;
    out[i] = wide ? static_cast<uint8_t>(i % 2 ? v * 37 >> 8 : v * 37) : static_cast<uint8_t>(v);
  }
  return out;
}

// Decodes a whole chunk through the chunk reader into a ring of `ring` bytes
// (filled with 0xEE) from `write` on; `cut` bytes are taken off the
// bitstream's end. Answers the bytes written; the ring comes back in `out`.
uint32_t Decode(const std::vector<uint8_t> &chunk, size_t ring, size_t write, size_t cut,
                std::vector<uint8_t> &out) {
  MorlaAudioChunk c;
  EXPECT_TRUE(MorlaReadAudioChunk(chunk.data(), chunk.size(), kyr::kMorlaSoundCompressed, c));
  EXPECT_EQ(c.kind, MorlaAudioKind::kDPCM);
  // The cut is limited to the payload size, so the subtraction cannot wrap. The count passed on
  // stays whole, and only the shorter bitstream can end the decoding early.
  const std::vector<uint8_t> bits(c.payload, c.payload + c.payload_size - std::min<size_t>(cut, c.payload_size));
  out.assign(ring, 0xEE);
  return MorlaDecompressAudio(bits.data(), bits.size(), c.count, out.data(), out.data() + out.size(),
                              out.data() + write);
}

// The ring as it should be: `bytes` written from `write` on, wrapping.
std::vector<uint8_t> Ring(size_t ring, size_t write, const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> out(ring, 0xEE);
  for (size_t i = 0; i < bytes.size(); ++i) out[(write + i) % ring] = bytes[i];
  return out;
}

std::vector<uint8_t> Prefix(const std::vector<uint8_t> &v, size_t n) {
  return {v.begin(), v.begin() + std::min(n, v.size())};
}

TEST(MorlaAudio, OneFrameSixteenBitMonoChunkIsTheFormatsBits) {
  const auto chunk = MakeDpcmChunk(false, true, Words16({0x1234}));
  // Flags 5, two absent trees, high byte, low byte: 21 bits.
  BitWriter w;
  // Bits fill each byte from the low end. The flags are 1 for data present, 2 for stereo and 4 for
  // 16-bit samples, so 5 is 16-bit mono.
  w.Put(5, 3);
  w.Put(0, 2);
  w.Put(0x12, 8);
  w.Put(0x34, 8);
  EXPECT_EQ(chunk, ChunkFromBits(2, w));
  EXPECT_EQ(chunk.size(), 12u);
}

TEST(MorlaAudio, DpcmCases) {
  std::vector<int> falling, rising;
  // Each step is a delta of 0xFFFF. From 1000, or 03 E8, the low byte gives E8 + FF = E7 with a
  // carry and the high byte 03 + FF + 1 = 03, which makes 999.
  for (int i = 0; i < 40; ++i) falling.push_back(1000 - i);
  const std::vector<uint8_t> stereo8 = {10, 200, 11, 190, 13, 180};
  // Hand-written streams.
  BitWriter absent_needed;  // 8-bit mono, no tree, first sample 7
  absent_needed.Put(1, 3);
  absent_needed.Bit(0);
  absent_needed.Put(7, 8);
  BitWriter not_present;
  not_present.Put(0, 3);
  BitWriter oversized;  // 8-bit mono whose tree has 512 nodes
  oversized.Put(1, 3);
  oversized.Bit(1);
  // A binary tree with a leaf for each of the 256 byte values has 511 nodes, so one of 512 cannot
  // be valid, and no sample may be written from it.
  for (int i = 0; i < 600; ++i) oversized.Bit(1);
  const auto noise16s = RandomPcm(4000, 1, true), noise8s = RandomPcm(2000, 2, false);
  const auto noise16m = RandomPcm(3000, 3, true), noise8m = RandomPcm(1001, 4, false);

  struct Case {
    std::string name;
    std::vector<uint8_t> chunk;
    size_t ring, write, cut;
    std::vector<uint8_t> expect;  // bytes written from the write position on
  };
  // The count is in output bytes and may end inside a sample unit: 39 bytes of 16-bit stereo are
  // nine units of 4 and 3 bytes of the tenth. The wrapping row puts 16 of its 40 bytes at 48 to 63
  // and the other 24 at 0 to 23. A count of 1001 in a ring of 300 stops at 300, so no byte is
  // written twice. The 8-bit wrap is a delta of 10, as 250 + 10 - 256 = 4.
  const Case cases[] = {
      {"16-bit mono, one frame", MakeDpcmChunk(false, true, Words16({0x1234})), 16, 0, 0, Words16({0x1234})},
      {"16-bit mono, deltas FF FF lower each sample by 1", MakeDpcmChunk(false, true, Words16(falling)), 256, 0, 0,
       Words16(falling)},
      {"16-bit mono, the low byte's carry reaches the high byte", MakeDpcmChunk(false, true, Words16({0xFF, 0x100})),
       8, 0, 0, Words16({0xFF, 0x100})},
      {"8-bit samples wrap", MakeDpcmChunk(false, false, {250, 4}), 8, 0, 0, {250, 4}},
      {"8-bit stereo, left first", MakeDpcmChunk(true, false, stereo8), 8, 0, 0, stereo8},
      {"count 0 writes nothing", MakeDpcmChunk(true, true, noise16s, 0), 64, 0, 0, {}},
      {"data-present bit 0", ChunkFromBits(100, not_present), 64, 0, 0, {}},
      {"ring wraps", MakeDpcmChunk(true, true, Prefix(noise16s, 40)), 64, 48, 0, Prefix(noise16s, 40)},
      {"count above the ring", MakeDpcmChunk(false, false, noise8m), 300, 100, 0, Prefix(noise8m, 300)},
      {"absent tree gives delta 0", ChunkFromBits(5, absent_needed), 8, 0, 0, {7, 7, 7, 7, 7}},
      {"tree of 512 nodes", ChunkFromBits(100, oversized), 64, 0, 0, {}},
      {"count ends inside a 16-bit stereo unit", MakeDpcmChunk(true, true, Prefix(noise16s, 40), 39), 64, 0, 0,
       Prefix(noise16s, 39)},
      {"count of 1 for 16-bit mono", MakeDpcmChunk(false, true, Prefix(noise16m, 8), 1), 8, 0, 0, Prefix(noise16m, 1)},
      {"count ends inside an 8-bit stereo unit", MakeDpcmChunk(true, false, Prefix(noise8s, 10), 7), 16, 0, 0,
       Prefix(noise8s, 7)},
      {"8-bit mono", MakeDpcmChunk(false, false, noise8m), 2048, 0, 0, noise8m},
      {"8-bit stereo", MakeDpcmChunk(true, false, noise8s), 2048, 0, 0, noise8s},
      {"16-bit mono", MakeDpcmChunk(false, true, noise16m), 4096, 0, 0, noise16m},
      {"16-bit stereo", MakeDpcmChunk(true, true, noise16s), 4096, 0, 0, noise16s},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> ring;
    const uint32_t written = Decode(c.chunk, c.ring, c.write, c.cut, ring);
    EXPECT_EQ(written, c.expect.size()) << c.name;
    EXPECT_EQ(ring, Ring(c.ring, c.write, c.expect)) << c.name;
  }
}

TEST(MorlaAudio, EightBitStereoStreamHoldsRightThenLeft) {
  // After 5 bits of flags and tree markers the right sample starts at bit 5 of chunk[8], with its
  // low 3 bits there and its upper 5 in chunk[9]. The left sample follows 8 bits later, split the
  // same way over chunk[9] and chunk[10].
  const auto chunk = MakeDpcmChunk(true, false, {10, 200});
  // Flags 3, two absent trees, then the right and the left sample.
  EXPECT_EQ((chunk[8] >> 5 | chunk[9] << 3) & 0xFF, 200);
  EXPECT_EQ((chunk[9] >> 5 | chunk[10] << 3) & 0xFF, 10);
}

// A cut stream ends with the last sample unit its bits still cover; the
// rest of the ring stays as it was.
TEST(MorlaAudio, TruncatedStreamsStopAtTheirEnd) {
  for (bool stereo : {false, true})
    for (bool wide : {false, true}) {
      const auto pcm = RandomPcm(2400, 9, wide);
      const auto chunk = MakeDpcmChunk(stereo, wide, pcm);
      const size_t payload = chunk.size() - 8;
      for (size_t cut : {payload, payload - 1, payload / 2, payload - payload / 8}) {
        std::vector<uint8_t> ring;
        const uint32_t written = Decode(chunk, 4096, 0, cut, ring);
        const size_t unit = (stereo ? 2 : 1) * (wide ? 2 : 1);
        SCOPED_TRACE(std::to_string(stereo) + std::to_string(wide) + " cut " + std::to_string(cut));
        EXPECT_LT(written, pcm.size());
        // A count can split a unit, but the end of the bits may not: a unit that is only partly
        // covered is dropped whole.
        EXPECT_EQ(written % unit, 0u);
        EXPECT_EQ(ring, Ring(4096, 0, Prefix(pcm, written)));
        // Only the cut of payload / 2 gets here. The trees come first and take up part of what is
        // left, so the bound is a third, 800 of 2400 bytes, and not a half.
        if (cut <= payload / 2) EXPECT_GT(written, pcm.size() / 3);
      }
    }
}

TEST(MorlaAudio, RingOutsideItsBoundsWritesNothing) {
  const auto chunk = MakeDpcmChunk(false, false, {1, 2, 3});
  std::vector<uint8_t> ring(8, 0xEE);
  uint8_t *s = ring.data();
  const uint8_t *bits = chunk.data() + 8;
  EXPECT_EQ(MorlaDecompressAudio(bits, chunk.size() - 8, 3, s, s + 8, s + 8), 0u);
  EXPECT_EQ(MorlaDecompressAudio(bits, chunk.size() - 8, 3, s + 4, s + 4, s + 4), 0u);
  EXPECT_EQ(MorlaDecompressAudio(bits, chunk.size() - 8, 3, s, s + 8, s + 7), 3u);
  EXPECT_EQ(ring, (std::vector<uint8_t>{2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 1}));
}

TEST(MorlaAudio, ChunkFraming) {
  // A raw chunk of 5 PCM bytes: its 3 zero bytes up to the length are PCM too.
  const auto raw = kyrtest::MakeRawChunk({1, 2, 3, 4, 5});
  MorlaAudioChunk c;
  ASSERT_TRUE(MorlaReadAudioChunk(raw.data(), raw.size(), 0x40000000 | 22050, c));
  EXPECT_EQ(c.kind, MorlaAudioKind::kRaw);
  EXPECT_EQ(c.length, 12u);
  EXPECT_EQ(c.count, 8u);
  EXPECT_EQ(std::vector<uint8_t>(c.payload, c.payload + c.payload_size),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));

  const auto dpcm = MakeDpcmChunk(false, false, {9, 9, 9});
  struct Kind {
    uint32_t format;
    MorlaAudioKind kind;
  };
  // The same bytes are read under each format, so the kind rests on the format bits alone.
  // 0x04000000 and 0x08000000 give kVexo only together with 0x80000000; without it, 0x0C000000 is
  // raw.
  for (const Kind &k : {Kind{0x80000000, MorlaAudioKind::kDPCM}, Kind{0x84000000, MorlaAudioKind::kVexo},
                        Kind{0x88000000, MorlaAudioKind::kVexo}, Kind{0x0C000000, MorlaAudioKind::kRaw}}) {
    ASSERT_TRUE(MorlaReadAudioChunk(dpcm.data(), dpcm.size(), k.format, c));
    EXPECT_EQ(c.kind, k.kind) << std::hex << k.format;
  }
  ASSERT_TRUE(MorlaReadAudioChunk(dpcm.data(), dpcm.size(), 0x80000000, c));
  EXPECT_EQ(c.count, 3u);
  EXPECT_EQ(c.payload, dpcm.data() + 8);
  EXPECT_EQ(c.payload_size, dpcm.size() - 8);

  auto with_length = [](uint32_t length, size_t size) {  // size >= 4
    std::vector<uint8_t> b;
    kyrtest::PutLE32(b, length);
    b.resize(size, 0);
    return b;
  };
  struct Bad {
    const char *name;
    std::vector<uint8_t> bytes;
    uint32_t format;
  };
  // A length of 4 fails only for a compressed chunk, which has no room left for its count word; as
  // raw it is accepted below with a count of 0.
  const Bad bad[] = {
      {"fewer than 4 bytes", {4, 0, 0}, 0},
      {"length below its own word", with_length(3, 8), 0},
      {"compressed without its count", with_length(4, 8), 0x80000000},
      {"length past the frame", with_length(16, 12), 0x80000000},
  };
  for (const Bad &b : bad) EXPECT_FALSE(MorlaReadAudioChunk(b.bytes.data(), b.bytes.size(), b.format, c)) << b.name;
  const auto empty = with_length(4, 4);
  ASSERT_TRUE(MorlaReadAudioChunk(empty.data(), empty.size(), 0, c));
  EXPECT_EQ(c.count, 0u);
}

}  // namespace
