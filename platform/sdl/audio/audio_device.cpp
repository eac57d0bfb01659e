/*
 * Keeps the process-wide choice of audio backend and sleep function in atomics, so threads can
 * read them without a lock, and applies gains to pulled samples in place. With nothing installed,
 * devices come from SDL and sleeps are real.
 */
#include "platform/sdl/audio/audio_device.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace kyr::audio {

namespace {
std::atomic<Backend *> g_backend{nullptr};
std::atomic<SleepHook> g_sleep{nullptr};
std::atomic<void *> g_sleep_ctx{nullptr};
}  // namespace

Backend &CurrentBackend() {
  Backend *backend = g_backend.load();
  return backend ? *backend : SdlBackend();
}

void SetBackend(Backend *backend) { g_backend.store(backend); }

void SetSleep(SleepHook hook, void *ctx) {
  // Context before hook: a thread that sees the new hook in Sleep then also finds its context,
  // never the older one.
  g_sleep_ctx.store(ctx);
  g_sleep.store(hook);
}

void Sleep(uint32_t ms) {
  if (SleepHook hook = g_sleep.load()) {
    hook(g_sleep_ctx.load(), ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ScaleSamples(uint8_t *dst, uint32_t bytes, const Format &format, uint32_t left_gain,
                  uint32_t right_gain) {
  if (left_gain == 0x10000 && right_gain == 0x10000) return;
  const uint32_t gains[2] = {left_gain, format.channels == 2 ? right_gain : left_gain};
  if (format.bits == 8) {
    for (uint32_t i = 0; i < bytes; ++i) {
      int64_t s = int64_t{dst[i]} - 128;
      // Unsigned 8-bit samples swing around 128, so that is taken off before scaling: 228 at gain
      // 0x8000 is 100, scaled to 50, stored as 178.
      dst[i] = static_cast<uint8_t>(((s * gains[i % format.channels] + 0x8000) >> 16) + 128);
    }
    return;
  }
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    int16_t s;
    std::memcpy(&s, dst + i, 2);
    int64_t v = (int64_t{s} * gains[(i / 2) % format.channels] + 0x8000) >> 16;
    s = static_cast<int16_t>(v);
    std::memcpy(dst + i, &s, 2);
  }
}

}  // namespace kyr::audio
