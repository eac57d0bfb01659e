// The compressed sound-track writer on 4 s of 44.1 kHz 16-bit stereo from a
// WAV file, 15 chunks a second: DPCM and Vexo-coded chunks, each beside a
// plain loop doing the same coding on the PCM in memory. "realtime" is
// seconds of sound written per second of one core.
#include "kyrhuff.h"
#include "kyroutput.h"
#include "support/wav_writer.h"
#include "vexoaudioenc.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Codes the same four seconds of synthetic sound three ways: through CSFile from a WAV file,
// through a hand-written DPCM coder, and through the bare sound encoder. Source makes the PCM once
// and WavFile stores that very PCM, so the results can be compared. The first two work in chunks
// of kChunk bytes and write to a scratch file, removed afterwards; the encoder alone writes no
// file.
constexpr uint32_t kRate = 44100;
constexpr uint32_t kSeconds = 4;
// 44100 * 4 / 15 = 11760 bytes, or 2940 whole stereo frames, so a chunk never splits a frame; the
// track makes exactly 60 of them.
constexpr uint32_t kChunk = kRate * 4 / 15;

std::string Scratch(const char *name) {
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

std::vector<uint8_t> Pcm() {
  std::vector<uint8_t> pcm;
  uint32_t seed = 7;
  for (size_t i = 0; i < size_t{kRate} * kSeconds; ++i)
    for (int c = 0; c < 2; ++c) {
      const double t = double(i) / kRate;
      double v = 0;
      for (int p = 1; p <= 5; ++p) v += 4000.0 / p * std::sin(2 * M_PI * (220.0 + 110 * c) * p * t);
      seed = seed * 1664525u + 1013904223u;
      const auto s = static_cast<int16_t>(v + double((seed >> 16) % 401) - 200);
      // Low byte first, the order of samples in a WAV file.
      pcm.push_back(uint8_t(s)), pcm.push_back(uint8_t(uint16_t(s) >> 8));
    }
  return pcm;
}

const std::vector<uint8_t> &Source() {
  static const std::vector<uint8_t> pcm = Pcm();
  return pcm;
}

const std::string &WavFile() {
  static const std::string name = [] {
    const std::string n = Scratch("bench_csfile.wav");
    const std::vector<uint8_t> b = kyrtest::WavBytes(kRate, 16, 2, Source());
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // name is returned.
    std::ofstream(n, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    return n;
  }();
  return name;
}

void Realtime(benchmark::State &state) {
  state.counters["realtime"] =
      benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void CSFileChunks(benchmark::State &state) {
  const uint32_t level = static_cast<uint32_t>(state.range(0));
  const std::string out = Scratch("bench_csfile.out");
  for (auto _ : state) {
    CSFile *c = CSFileOpen(WavFile().c_str(), level, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    KYRFile *f = KYRFileCreate(65536, out.c_str());
    CSFileSetOutput(c, f);
    // The end shows only as a put that yields no chunk, so the loop has to put first and test
    // after.
    do CSFilePut(c, kChunk);
    while (c->last_chunk_bytes);
    benchmark::DoNotOptimize(c->total_chunk_bytes);
    CSFileClose(c);
    KYRFileClose(f);
  }
  std::remove(out.c_str());
  Realtime(state);
}
BENCHMARK(CSFileChunks)->Arg(4)->Arg(57)->Arg(104)->Unit(benchmark::kMillisecond);

// The plain two-pass coder: exact deltas counted, then trees and codes.
void PlainDpcmChunks(benchmark::State &state) {
  const std::vector<uint8_t> &pcm = Source();
  const std::string out = Scratch("bench_csfile.out");
  // h[2 * c] takes the low byte of channel c and h[2 * c + 1] the high one, which matches i % 4 in
  // the encoding loop.
  Huff *h[4];
  for (Huff *&e : h) e = HuffOpen(1);
  std::vector<uint8_t> deltas;
  for (auto _ : state) {
    KYRFile *f = KYRFileCreate(65536, out.c_str());
    for (Huff *e : h) HuffSetOutput(e, f);
    for (size_t at = 0; at < pcm.size(); at += kChunk) {
      const size_t units = std::min<size_t>(kChunk, pcm.size() - at) / 4;
      const uint8_t *p = pcm.data() + at;
      deltas.resize(units * 4);
      for (Huff *e : h) HuffInitStats(e);
      // Starts at 1, as frame 0 has no predecessor in the chunk; the first four bytes of deltas
      // are neither set here nor coded.
      for (size_t i = 1; i < units; ++i)
        for (int c = 0; c < 2; ++c) {
          const uint32_t prev = p[4 * (i - 1) + 2 * c] | p[4 * (i - 1) + 2 * c + 1] << 8;
          const uint32_t x = p[4 * i + 2 * c] | p[4 * i + 2 * c + 1] << 8;
          // The mask makes the difference wrap in 16 bits: going from 1 to -1 (0xFFFF) gives
          // 0xFFFE, coded as 0xFE and 0xFF.
          const uint32_t d = (x - prev) & 0xFFFF;
          deltas[4 * i + 2 * c] = uint8_t(d), deltas[4 * i + 2 * c + 1] = uint8_t(d >> 8);
          HuffAddStat(h[2 * c], d & 0xFF);
          HuffAddStat(h[2 * c + 1], d >> 8);
        }
      KYRFilePut32(f, 0);
      KYRFilePut32(f, uint32_t(units * 4));
      KYRFilePutBits(f, 7, 3);
      // Needs the counts of the whole chunk, so the coding takes a second pass over the stored
      // deltas.
      for (Huff *e : h) HuffStartEncode(e);
      KYRFilePutBits(f, 0, 32);
      for (size_t i = 4; i < units * 4; ++i) HuffEncode(h[i % 4], deltas[i]);
      KYRFileAlign(f, 4);
    }
    KYRFileClose(f);
  }
  for (Huff *e : h) HuffClose(e);
  std::remove(out.c_str());
  Realtime(state);
}
BENCHMARK(PlainDpcmChunks)->Unit(benchmark::kMillisecond);

// The sound encoder alone at level 4 with the DCT coder, as level 104 uses it.
void VexoEncoderAlone(benchmark::State &state) {
  const std::vector<uint8_t> &pcm = Source();
  for (auto _ : state) {
    VexoAudioEncoder *e = VexoAudioEncOpen(kRate, 2, VEXO_AUDIO_ENC_DCT);
    size_t placed = 0, decoded_total = 0;
    while (decoded_total < pcm.size()) {
      void *in;
      uint32_t room;
      VexoAudioEncGetInput(e, &in, &room);
      const size_t take = std::min<size_t>(room, pcm.size() - placed);
      std::memcpy(in, pcm.data() + placed, take);
      placed += take;
      const void *coded;
      uint32_t coded_bytes, decoded;
      VexoAudioEncFrame(e, static_cast<uint32_t>(take), 4, &coded, &coded_bytes, &decoded);
      benchmark::DoNotOptimize(coded);
      decoded_total += decoded;
      // Keeps a pass from running on for ever if a frame reports no decoded bytes.
      if (!decoded) break;
    }
    kyrfree(e);
  }
  Realtime(state);
}
BENCHMARK(VexoEncoderAlone)->Unit(benchmark::kMillisecond);

}  // namespace
