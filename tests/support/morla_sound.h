// DPCM sound chunks made with the suite's Huffman encoder: the flags, one
// 8-bit tree per channel and byte, the first samples and the coded deltas,
// written through a KYRFile in $TMPDIR. Header-only for the benchmarks.
#pragma once

#include "kyrfile.h"
#include "kyrhuff.h"
#include "vexoaudioenc.h"
#include "support/morla_file.h"
#include "support/morla_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace kyrtest {

// The bitstream of interleaved PCM (left first, 16-bit samples little
// endian), whole sample units only, padded to 32-bit words.
inline std::vector<uint8_t> DpcmStream(bool stereo, bool wide, const std::vector<uint8_t> &pcm) {
  const size_t channels = stereo ? 2 : 1, bytes = wide ? 2 : 1, units = pcm.size() / (channels * bytes);
  auto sample = [&](size_t i, size_t c) -> uint32_t {
    const size_t at = (i * channels + c) * bytes;
    return wide ? pcm[at] | uint32_t(pcm[at + 1]) << 8 : pcm[at];
  };
  // Delta bytes per tree: channel c's low byte (or only byte) in tree
  // c x bytes, its high byte in the next.
  std::vector<std::vector<uint32_t>> deltas(channels * bytes);
  for (size_t i = 1; i < units; ++i)
    for (size_t c = 0; c < channels; ++c) {
      const uint32_t d = (sample(i, c) - sample(i - 1, c)) & (wide ? 0xFFFF : 0xFF);
      deltas[c * bytes].push_back(d & 0xFF);
      if (wide) deltas[c * bytes + 1].push_back(d >> 8);
    }

  return KYRFileBytes([&](KYRFile *f) {
    KYRFilePutBits(f, 1 | (stereo ? 2 : 0) | (wide ? 4 : 0), 3);
    std::vector<Huff *> trees;
    for (const auto &d : deltas) {
      Huff *h = HuffOpen(1);
      if (!h) std::abort();
      HuffSetOutput(h, f);
      HuffInitStats(h);
      for (uint32_t b : d) HuffAddStat(h, b);
      if (HuffStartEncode(h) < 0) std::abort();
      trees.push_back(h);
    }
    if (units > 0)
      for (size_t c = channels; c-- > 0;) {
        const uint32_t s = sample(0, c);
        if (wide) KYRFilePutBits(f, s >> 8, 8);
        KYRFilePutBits(f, s & 0xFF, 8);
      }
    for (size_t i = 0; i + 1 < units; ++i)
      for (size_t t = 0; t < trees.size(); ++t) HuffEncode(trees[t], deltas[t][i]);
    KYRFileAlign(f, 4);
    for (Huff *h : trees) HuffClose(h);
  });
}

// A DPCM chunk; `count` defaults to the PCM's size.
inline std::vector<uint8_t> MakeDpcmChunk(bool stereo, bool wide, const std::vector<uint8_t> &pcm,
                                          std::optional<uint32_t> count = std::nullopt) {
  return ChunkFromBytes(count.value_or(static_cast<uint32_t>(pcm.size())), DpcmStream(stereo, wide, pcm));
}

}  // namespace kyrtest

namespace kyrtest {

// Vexo-coded chunks of a stream of signed 16-bit PCM: `blocks` coded blocks
// of the sound encoder per chunk (the last chunk takes the rest), each chunk
// with its decoded count.
inline std::vector<std::vector<uint8_t>> MakeVexoChunks(uint32_t rate, uint32_t channels, bool dct,
                                                        const std::vector<int16_t> &pcm, uint32_t blocks,
                                                        uint32_t level = 40) {
  VexoAudioEncoder *e = VexoAudioEncOpen(rate, channels, dct ? VEXO_AUDIO_ENC_DCT : 0);
  if (!e) std::abort();
  const auto *src = reinterpret_cast<const uint8_t *>(pcm.data());
  const uint64_t total = pcm.size() * 2;
  uint64_t placed = 0, decoded_total = 0;
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<uint8_t> coded_run;
  uint32_t decoded_run = 0, in_run = 0;
  auto flush = [&] {
    chunks.push_back(ChunkFromBytes(decoded_run, coded_run));
    coded_run.clear();
    decoded_run = in_run = 0;
  };
  while (decoded_total < total || placed < total) {
    void *in = nullptr;
    uint32_t room = 0;
    VexoAudioEncGetInput(e, &in, &room);
    const uint64_t take = std::min<uint64_t>(room, total - placed);
    std::memcpy(in, src + placed, take);
    placed += take;
    const void *coded = nullptr;
    uint32_t coded_bytes = 0, decoded = 0;
    VexoAudioEncFrame(e, static_cast<uint32_t>(take), level, &coded, &coded_bytes, &decoded);
    const auto *c = static_cast<const uint8_t *>(coded);
    coded_run.insert(coded_run.end(), c, c + coded_bytes);
    decoded_run += decoded;
    decoded_total += decoded;
    if (++in_run == blocks) flush();
    if (chunks.size() > 100000) std::abort();
  }
  if (in_run) flush();
  kyrfree(e);
  return chunks;
}

}  // namespace kyrtest
