// Encoding speed of Vexo sound: a 44.1 kHz stereo track with each coder at
// two levels. "realtime" is seconds of sound encoded per second of one core.
#include "vexoaudioenc.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Feeds four seconds of synthetic PCM through the encoder, timing its whole life from open to free
// in each pass. EncodeTrack asks the encoder for its input space, copies in what fits, and codes a
// frame at the level given as the benchmark's argument. Progress is counted twice, in bytes handed
// in and in bytes the encoder reports as decoded, and the second count ends the pass.
constexpr uint32_t kRate = 44100;
constexpr size_t kFrames = kRate * 4;

// Music-like: a few partials with a slow vibrato and a little noise, the two
// channels apart.
std::vector<int16_t> Track() {
  std::vector<int16_t> pcm(kFrames * 2);
  uint32_t seed = 99;
  for (size_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    for (int c = 0; c < 2; ++c) {
      double v = 0;
      for (int p = 1; p <= 6; ++p)
        v += 4000.0 / p * std::sin(2 * M_PI * (220.0 + 110 * c) * p * t + 0.3 * std::sin(2 * M_PI * 5 * t));
      seed = seed * 1664525u + 1013904223u;
      // Subtracting a double keeps the unsigned remainder from wrapping, giving -1000 to 1000.
      // With partials summing to at most 9800, the cast below stays within 16 bits.
      v += ((seed >> 16) % 2001) - 1000.0;
      pcm[2 * i + c] = static_cast<int16_t>(v);
    }
  }
  return pcm;
}

void EncodeTrack(benchmark::State &state, bool dct) {
  const std::vector<int16_t> pcm = Track();
  const uint32_t level = static_cast<uint32_t>(state.range(0));
  const auto *src = reinterpret_cast<const uint8_t *>(pcm.data());
  const size_t total = pcm.size() * 2;
  size_t coded_total = 0;
  for (auto _ : state) {
    VexoAudioEncoder *e = VexoAudioEncOpen(kRate, 2, dct ? VEXO_AUDIO_ENC_DCT : 0);
    size_t placed = 0, decoded_total = 0;
    // Starts over each pass so that the bit rate describes one track, not the sum of the passes.
    coded_total = 0;
    while (decoded_total < total) {
      void *in;
      uint32_t room;
      VexoAudioEncGetInput(e, &in, &room);
      // Becomes 0 once the track is used up; the loop then goes on with empty input until the
      // decoded count catches up.
      const size_t take = std::min<size_t>(room, total - placed);
      std::memcpy(in, src + placed, take);
      placed += take;
      const void *coded;
      uint32_t coded_bytes, decoded;
      VexoAudioEncFrame(e, static_cast<uint32_t>(take), level, &coded, &coded_bytes, &decoded);
      benchmark::DoNotOptimize(coded);
      coded_total += coded_bytes;
      decoded_total += decoded;
    }
    kyrfree(e);
  }
  const double seconds_of_sound = static_cast<double>(kFrames) / kRate;
  state.counters["realtime"] =
      benchmark::Counter(seconds_of_sound * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["kbit_per_s"] = coded_total * 8 / seconds_of_sound / 1000;
  state.SetBytesProcessed(static_cast<int64_t>(total) * state.iterations());
}

void BM_Encode44kStereoFFT(benchmark::State &state) { EncodeTrack(state, false); }
void BM_Encode44kStereoDCT(benchmark::State &state) { EncodeTrack(state, true); }
BENCHMARK(BM_Encode44kStereoFFT)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode44kStereoDCT)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
