// Decoding speed of Vexo sound: a 44.1 kHz stereo track with each coder, and
// the inverse transforms alone. "realtime" is seconds of sound decoded per
// second of one core.
#include "codec/audio/audio_decoder.h"
#include "codec/fft/fft.h"

// The benchmark programs do not link the test support library.
#include "support/audio_writer.cpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Makes a track of pseudo-random spectra with the test block writer, then times the decoder
// turning it back into PCM, the whole track as one packet per pass. Track opens a decoder of its
// own just to read the transform length, the transforms per block and the band count that the
// written blocks must match. BM_Transform needs no track and runs one bare transform over a fixed
// pattern of numbers.
constexpr int kBlocks = 64;

// Music-like blocks: wide low coefficients, narrower and sparser ones up the
// spectrum.
std::vector<uint8_t> Track(bool dct) {
  VexoAudioDecoder *d = VexoAudioOpen(44100, 2, dct ? VEXO_AUDIO_DCT : 0);
  const uint32_t n = d->transform_length;
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  kyrtest::AudioBitWriter w;
  for (int b = 0; b < kBlocks; ++b) {
    std::vector<kyrtest::AudioTransformBits> transforms(d->transforms_per_block);
    for (auto &t : transforms) {
      // Two fewer than the transform length, because the first two coefficients travel apart from
      // the runs, as the packed floats below.
      std::vector<int32_t> values(n - 2);
      for (size_t i = 0; i < values.size(); ++i) {
        // The width falls from 9 bits in the first tenth of the spectrum to 0 in the last: with
        // 1000 values, i = 250 gives 9 - 2 = 7 bits, a magnitude of 0 to 127.
        const int bits = 9 - static_cast<int>(i * 10 / values.size());
        const uint32_t r = next();
        // Five of the sixteen values of the top four bits leave a zero.
        if (bits <= 0 || (r >> 28) < 5) continue;
        const int32_t magnitude = static_cast<int32_t>((r >> 4) % (1u << bits));
        values[i] = (r & 1) ? -magnitude : magnitude;
      }
      t.coefficient0 = kyrtest::PackedFloatOf(3000.0f);
      t.coefficient1 = kyrtest::PackedFloatOf(-200.0f);
      t.quantisers.assign(d->band_count, 28);
      t.runs = kyrtest::RunsForValues(values);
    }
    kyrtest::WriteAudioBlock(w, dct, n, transforms);
    w.Align();
  }
  VexoAudioFree(d);
  return w.Bytes();
}

void DecodeTrack(benchmark::State &state, bool dct) {
  const std::vector<uint8_t> track = Track(dct);
  VexoAudioDecoder *d = VexoAudioOpen(44100, 2, dct ? VEXO_AUDIO_DCT : 0);
  const uint32_t out_bytes = kBlocks * (d->block_bytes - d->overlap_bytes);
  std::vector<uint8_t> pcm(out_bytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(VexoAudioDecodePacket(d, track.data(), track.size(), out_bytes, pcm.data(), pcm.size()));
    benchmark::ClobberMemory();
  }
  // Four bytes make one 16-bit stereo frame.
  const double seconds_of_sound = out_bytes / 4.0 / 44100;
  state.counters["realtime"] =
      benchmark::Counter(seconds_of_sound * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["kbit_per_s"] = track.size() * 8 / seconds_of_sound / 1000;
  state.SetBytesProcessed(static_cast<int64_t>(out_bytes) * state.iterations());
  VexoAudioFree(d);
}

void BM_Decode44kStereoFFT(benchmark::State &state) { DecodeTrack(state, false); }
void BM_Decode44kStereoDCT(benchmark::State &state) { DecodeTrack(state, true); }
BENCHMARK(BM_Decode44kStereoFFT);
BENCHMARK(BM_Decode44kStereoDCT);

void BM_Transform(benchmark::State &state, bool dct) {
  const int n = static_cast<int>(state.range(0));
  std::vector<int32_t> ip(kyr::FFTWorkAreaInts(n));
  std::vector<float> w(dct ? kyr::FastDCTTableFloats(n) : kyr::RealFFTTableFloats(n));
  std::vector<float> a(n), input(n);
  for (int i = 0; i < n; ++i) input[i] = static_cast<float>((i * 37) % 101) - 50;
  ip[0] = 0;
  for (auto _ : state) {
    // The transform works in place, so the input has to be restored each pass or the output of one
    // would feed the next. The copy is part of the timing; a already has the size, so nothing is
    // allocated.
    a = input;
    if (dct)
      FastDCT(n, 1, a.data(), ip.data(), w.data());
    else
      RealFFT(n, -1, a.data(), ip.data(), w.data());
    benchmark::DoNotOptimize(a.data());
  }
}
void BM_RealFFTInverse(benchmark::State &state) { BM_Transform(state, false); }
void BM_FastDCTInverse(benchmark::State &state) { BM_Transform(state, true); }
BENCHMARK(BM_RealFFTInverse)->Arg(1024)->Arg(4096);
BENCHMARK(BM_FastDCTInverse)->Arg(512)->Arg(2048);

}  // namespace
