// Decoders on several threads at once share nothing mutable: each builds
// its own transform tables, and the process-wide step table is built once.
#include "codec/audio/audio_decoder.h"

#include "support/audio_writer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// A decoder is opened only for its geometry. Coefficient 0 is set apart from the runs, which carry
// the other n - 2 values, between -15 and 15. Level and quantisers rise with b, so blocks differ:
// block 3 has 1500 and 23.
std::vector<uint8_t> Stream(uint32_t rate, uint32_t channels, bool dct, int blocks) {
  VexoAudioDecoder *d = VexoAudioOpen(rate, channels, dct ? VEXO_AUDIO_DCT : 0);
  const uint32_t n = d->transform_length;
  kyrtest::AudioBitWriter w;
  for (int b = 0; b < blocks; ++b) {
    std::vector<kyrtest::AudioTransformBits> transforms(d->transforms_per_block);
    for (auto &t : transforms) {
      std::vector<int32_t> values(n - 2);
      for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>((i * 5 + b) % 31) - 15;
      t.coefficient0 = kyrtest::PackedFloatOf(500.0f * b);
      t.quantisers.assign(d->band_count, static_cast<uint8_t>(20 + b));
      t.runs = kyrtest::RunsForValues(values);
    }
    kyrtest::WriteAudioBlock(w, dct, n, transforms);
    w.Align();
  }
  VexoAudioFree(d);
  return w.Bytes();
}

std::vector<uint8_t> Decode(uint32_t rate, uint32_t channels, bool dct, const std::vector<uint8_t> &stream) {
  VexoAudioDecoder *d = VexoAudioOpen(rate, channels, dct ? VEXO_AUDIO_DCT : 0);
  // Four blocks of at most 8192 bytes (44.1 kHz stereo) come to 32768, so 65536 bytes hold any
  // track here.
  std::vector<uint8_t> out(1 << 16);
  out.resize(VexoAudioDecodePacket(d, stream.data(), stream.size(), 0xFFFFFFFF, out.data(), out.size()));
  VexoAudioFree(d);
  return out;
}

TEST(AudioDecoderThreadsTest, DecodersOnSeveralThreadsMatchOneThread) {
  struct Track {
    uint32_t rate, channels;
    bool dct;
  };
  // Transform lengths are 4096, 2048 (one per channel), 1024 and 1024.
  const Track tracks[] = {{44100, 2, false}, {44100, 2, true}, {22050, 1, true}, {11025, 2, false}};
  std::vector<std::vector<uint8_t>> streams;
  for (const Track &t : tracks) streams.push_back(Stream(t.rate, t.channels, t.dct, 4));
  // Sized before the threads start, so each writes its own element and nothing reallocates.
  // Threads i and i + 4 decode the same stream at once.
  std::vector<std::vector<uint8_t>> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // i is captured by value because the loop goes on changing it; the rest outlives the joins.
    threads.emplace_back([&, i] {
      const Track &t = tracks[i % 4];
      results[i] = Decode(t.rate, t.channels, t.dct, streams[i % 4]);
    });
  }
  for (std::thread &t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) {
    const Track &t = tracks[i % 4];
    EXPECT_EQ(results[i], Decode(t.rate, t.channels, t.dct, streams[i % 4])) << i;
    // Two empty outputs would compare equal above.
    EXPECT_FALSE(results[i].empty());
  }
}

}  // namespace
