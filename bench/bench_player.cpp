// Playback as fast as possible on SDL's dummy video driver, the way the
// player shows each frame (decode, lock, convert, unlock, present changed
// rectangles, advance), through the primary surface (style 1), the DIB
// section (style 2) and a renderer texture (style 6, YV12 off-screen); and
// the whole player program on the same clip. Counters: frames per second
// and the shares of the time spent converting and presenting.
//
// The clip is made here: 640x480 or 1280x720 at 30 frames a second of
// moving two-colour and flat blocks, about 1 MB/s at 640x480.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "codec/movie/sound.h"
#include "player/app/player.h"
#include "player/display/display.h"
#include "support/plane_writer.h"
#include "vexo.h"

namespace {

void Put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// One plane of a frame: a diagonal band of two-colour blocks moves across a
// flat background; delta frames skip the blocks that did not change.
std::vector<uint8_t> Plane(uint32_t width, uint32_t height, uint32_t frame, bool key, uint8_t base) {
  kyrtest::PlaneWriter w(width);
  const uint32_t across = width / 8, down = height / 8;
  for (uint32_t by = 0; by < down; ++by) {
    w.BeginRow();
    for (uint32_t bx = 0; bx < across; ++bx) {
      const uint32_t phase = (bx + by + frame * 2) % 48;
      const bool band = phase < 24;
      const bool was_band = (bx + by + (frame ? frame - 1 : 0) * 2) % 48 < 24;
      if (!key && !band && !was_band) {
        w.Skip();
        continue;
      }
      if (band) {
        const uint8_t bits[8] = {0x0F, 0x1E, 0x3C, 0x78, 0xF0, 0xE1, 0xC3, 0x87};
        w.Pattern(uint8_t(base + phase), uint8_t(200 - phase), bits);
      } else {
        w.Fill(uint8_t(base + by % 16));
      }
    }
  }
  return w.Finish();
}

std::vector<uint8_t> MakeClip(uint32_t width, uint32_t height, uint32_t frames) {
  std::vector<std::vector<uint8_t>> records;
  uint32_t largest = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    const bool key = f % 30 == 0;
    std::vector<uint8_t> luma = Plane(width, height, f, key, 40);
    while (luma.size() % 4) luma.push_back(0);
    std::vector<uint8_t> r;
    Put32(r, uint32_t(luma.size() + 4));
    r.insert(r.end(), luma.begin(), luma.end());
    for (uint8_t base : {uint8_t(100), uint8_t(140)}) {
      const std::vector<uint8_t> c = Plane(width / 2, height / 2, f, key, base);
      r.insert(r.end(), c.begin(), c.end());
    }
    while (r.size() % 4) r.push_back(0);
    largest = std::max<uint32_t>(largest, uint32_t(r.size()));
    records.push_back(std::move(r));
  }
  std::vector<uint8_t> movie = {'V', 'X', 'O', 'i'};
  Put32(movie, 0);
  for (uint32_t word : {frames, largest, frames, width, height, 30u, 1u, 0u, 0u}) Put32(movie, word);
  uint32_t offset = uint32_t(movie.size() + 4 * (frames + 1));
  for (uint32_t f = 0; f < frames; ++f) {
    Put32(movie, offset | (f % 30 == 0 ? 1u : 0u));
    offset += uint32_t(records[f].size());
  }
  Put32(movie, offset);
  for (const auto &r : records) movie.insert(movie.end(), r.begin(), r.end());
  const uint32_t size = uint32_t(movie.size() - 8);
  for (int i = 0; i < 4; ++i) movie[4 + i] = uint8_t(size >> (8 * i));
  return movie;
}

const std::vector<uint8_t> &Clip(uint32_t width) {
  static const std::vector<uint8_t> vga = MakeClip(640, 480, 300);
  static const std::vector<uint8_t> hd = MakeClip(1280, 720, 300);
  return width == 640 ? vga : hd;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The player's frame step, timed in its two parts.
void BM_ShowFrames(benchmark::State &state) {
  const uint32_t width = uint32_t(state.range(0)), height = width == 640 ? 480 : 720;
  const uint32_t style = uint32_t(state.range(1));
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_VideoInit("dummy") != 0) {
    state.SkipWithError("no dummy video driver");
    return;
  }
  SDL_Window *window = SDL_CreateWindow("bench", 0, 0, int(width), int(height), 0);
  const std::vector<uint8_t> &clip = Clip(width);
  VexoSetFrameRate(0, 0);
  Vexo *movie = VexoOpenMemory(clip.data(), clip.size(), VEXO_OPEN_MEMORY | VEXO_OPEN_RATE_OVERRIDE);
  VexoDisplay *display = movie ? VexoDisplayOpen(window, movie->width, movie->height, style) : nullptr;
  if (!display) {
    state.SkipWithError(movie ? VexoDisplayLastError() : VexoLastError());
    VexoClose(movie);
    if (window) SDL_DestroyWindow(window);
    SDL_VideoQuit();
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration converting{}, presenting{};
  uint64_t frames = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    VexoDecodeFrame(movie);
    const Clock::time_point t0 = Clock::now();
    if (VexoDisplayLock(display)) {
      VexoBlitRect(movie, display->lock_pointer, display->lock_pitch, int32_t(display->lock_height), 0, 0, 0, 0,
                   int32_t(movie->width), int32_t(movie->height), display->copy_flags);
      const Clock::time_point t1 = Clock::now();
      VexoDisplayUnlock(display);
      converting += t1 - t0;
    }
    const Clock::time_point t2 = Clock::now();
    VexoDisplayBlitRects(display, movie->rectangles, VexoChangedRects(movie, display->copy_flags));
    presenting += Clock::now() - t2;
    VexoAdvanceFrame(movie);
    ++frames;
  }
  const double total = Seconds(Clock::now() - start);
  state.counters["fps"] = double(frames) / total;
  state.counters["convert"] = Seconds(converting) / total;
  state.counters["present"] = Seconds(presenting) / total;
  state.counters["clip_MBps"] = double(clip.size()) / (300.0 / 30.0) / 1e6;  // at its own 30 frames a second
  state.SetLabel(VexoDisplayStyleName(display));
  VexoDisplayClose(display);
  VexoClose(movie);
  SDL_DestroyWindow(window);
  SDL_VideoQuit();
}
BENCHMARK(BM_ShowFrames)
    ->ArgsProduct({{640, 1280}, {1, 2, 6}})
    ->ArgNames({"width", "style"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The player program itself on the clip with /F, its idle loop included.
void BM_PlayerProgram(benchmark::State &state) {
  const uint32_t width = uint32_t(state.range(0));
  const uint32_t style = uint32_t(state.range(1));
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  const std::string path = "/tmp/bench_player_" + std::to_string(getpid()) + ".vxo";
  {
    const std::vector<uint8_t> &clip = Clip(width);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(clip.data()), std::streamsize(clip.size()));
  }
  setenv("KYR_WIN_INI", ("/tmp/bench_player_" + std::to_string(getpid()) + ".ini").c_str(), 1);
  uint64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    kyr::ResetSoundProvider();
    kyr::player::PlayerEnvironment env;
    env.command_line = "\"" + path + "\" /F /B" + std::to_string(style);
    env.logo = {0};  // no logo: the run ends with the clip
    const auto start = std::chrono::steady_clock::now();
    env.on_frame = [&](const kyr::player::PlayerView &) { ++frames; };
    if (kyr::player::PlayerMain(env) != 0) state.SkipWithError("the player failed");
    seconds += Seconds(std::chrono::steady_clock::now() - start);
  }
  state.counters["fps"] = seconds > 0 ? double(frames) / seconds : 0;
  std::remove(path.c_str());
}
BENCHMARK(BM_PlayerProgram)
    ->ArgsProduct({{640, 1280}, {1, 2, 6}})
    ->ArgNames({"width", "style"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
