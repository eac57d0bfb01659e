// Playback as fast as possible on SDL's dummy video driver, the way the
// player shows each frame (decode, lock, convert, unlock, present changed
// rectangles, advance), through the primary surface (style 1), the DIB
// section (style 2) and a renderer texture (style 6, YV12 off-screen); and
// the whole player program on the same clip. Counters: frames per second
// and the shares of the time spent converting and presenting.
//
// The clip is the demo's picture made by the encoder at 640x480 or
// 1280x720, 30 frames a second, about 1 MB/s at 640x480.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/movie/sound.h"
#include "player/app/player.h"
#include "player/display/display.h"
#include "tests/player/player_clip.h"
#include "vexo.h"

namespace {

// The demo clip at about 1 MB/s for 640x480 (in proportion for 1280x720),
// made once by the encoder.
const std::vector<uint8_t> &Clip(uint32_t width) {
  auto make = [](uint32_t w, uint32_t h, uint32_t frames) {
    VexoMakeSetMaxCPUs(4);  // a shared machine
    playertest::ClipOptions o;
    o.width = w;
    o.height = h;
    o.frames = frames;
    o.sound = false;
    o.frame_bytes = uint32_t(uint64_t{w} * h * 33000 / (640 * 480));
    const std::string path = "/tmp/bench_player_clip_" + std::to_string(getpid()) + ".vxo";
    std::vector<uint8_t> bytes;
    if (playertest::MakeClip(path, o)) {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::remove(path.c_str());
    return bytes;
  };
  static const std::vector<uint8_t> vga = make(640, 480, 300);
  static const std::vector<uint8_t> hd = make(1280, 720, 150);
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
  state.counters["clip_MBps"] = double(clip.size()) * 30.0 / double(movie->frames) / 1e6;  // at its own rate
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
