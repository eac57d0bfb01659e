// SFileGet from a 44.1 kHz stereo 16-bit WAV in the page cache: at its own
// rate, to 11025 Hz mono 8-bit and to 48000 Hz. Items are output frames.
#include "kyrsound.h"
#include "support/wav_writer.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Wav {
  std::string path;
  Wav() {
    std::vector<uint8_t> pcm(44100 * 4 * 20);  // 20 s
    uint32_t x = 1;
    for (uint8_t &b : pcm) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    const std::vector<uint8_t> bytes = kyrtest::WavBytes(44100, 16, 2, pcm);
    const char *tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kyrbench-" + std::to_string(getpid()) + ".wav";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  ~Wav() { std::remove(path.c_str()); }
};

void BM_SFileGet(benchmark::State &state) {
  // Static, so the three argument sets read one file, written at the first run.
  static const Wav wav;
  const uint32_t rate = uint32_t(state.range(0)), bits = uint32_t(state.range(1)), channels = uint32_t(state.range(2));
  SFile *s = SFileOpen(wav.path.c_str(), rate, bits, channels, 0, 0, 0, 0, 0, 0, nullptr);
  if (!s) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<uint8_t> buffer(16384);
  uint64_t frames = 0;
  for (auto _ : state) {
    uint32_t got = SFileGet(s, buffer.data(), uint32_t(buffer.size()));
    // Zero bytes is taken as the end of the sound: rewind and read again, so the iteration still
    // has data to count. The 20 s source holds 3528000 bytes, about 215 full buffers at its own
    // rate.
    if (got == 0) {
      SFileReset(s);
      got = SFileGet(s, buffer.data(), uint32_t(buffer.size()));
    }
    // Bytes become frames by the opened file's frame size: a full buffer is 4096 frames at 4 bytes
    // each, 16384 at one byte.
    frames += got / s->frame_bytes;
  }
  state.SetItemsProcessed(int64_t(frames));
  SFileClose(s);
}

BENCHMARK(BM_SFileGet)->Args({44100, 16, 2})->Args({11025, 8, 1})->Args({48000, 16, 2});

}  // namespace
