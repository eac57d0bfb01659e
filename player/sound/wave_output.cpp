// The wave output: sixteen buffers of 1/16 s each, written to a buffer-queue
// device once half a second (or the whole movie's sound) is gathered, and
// found free again by polling their done flags.
//
// Locking: every slot takes the output's own mutex. The core calls Ready,
// Lock, Unlock and OnOff holding the sound task's lock, and Pause and Close
// without it, so the order is always the task's lock, then ours, then the
// device's; nothing here ever reaches back for the task's lock.
#include "player/sound/sound_outputs.h"
#include "player/sound/state_hold.h"

#include "platform/sdl/audio/wave_queue.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace kyr::sound {

namespace {

uint32_t RoundUp(uint32_t value, uint32_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

uint32_t BytesPerSecond(const audio::Format &f) { return f.rate * f.bits * f.channels / 8; }
// 1/16 s, whole 32-byte groups.
uint32_t BufferBytes(uint32_t bytes_per_second) {
  return RoundUp(bytes_per_second * 1000 / 16000, 32);
}
// Half a second, or the whole movie's sound when that is shorter.
uint32_t StartAmount(uint32_t bytes_per_second, uint32_t sound_limit) {
  return std::min(RoundUp(bytes_per_second / 2, 32), sound_limit);
}

struct WaveState {
  std::mutex mutex;
  uint32_t holds = 0;  // slot calls inside; see StateHold
  audio::Format format;
  uint32_t volume = 0x7fff;
  uint32_t pan = 0x7fff;
  bool volume_set = false;  // a new device gets the volume set before
  bool playing = false;
  bool paused = false;
  int32_t chosen = -1;
  int32_t last = -1;
  uint32_t queued = 0;
  uint32_t start_amount = 0;
  uint32_t sound_limit = 0;
  uint32_t buffer_bytes = 0;
  std::unique_ptr<audio::WaveQueue> device;
  // Separate typed tables: the buffers, a pointer to each, the headers, and
  // the bytes gathered in each buffer.
  uint8_t *buffers = nullptr;  // kWaveHeaders x buffer_bytes, kyrmalloc
  uint8_t *buffer_of[kWaveHeaders] = {};
  audio::WaveHeader headers[kWaveHeaders];
  uint32_t filled[kWaveHeaders] = {};
};

bool HeaderDone(WaveState &s, int32_t i) {
  return s.headers[i].done.load(std::memory_order_acquire) != 0;
}

void ApplyVolume(WaveState &s);

void Write(WaveState &s, int32_t i, uint32_t length) {
  s.headers[i].length = length;
  s.headers[i].done.store(0, std::memory_order_relaxed);
  s.device->Write(&s.headers[i]);  // the device lock publishes the bytes
}

bool Start(WaveState &s) {
  s.buffer_bytes = BufferBytes(BytesPerSecond(s.format));
  s.start_amount = StartAmount(BytesPerSecond(s.format), s.sound_limit);
  s.chosen = s.last = -1;
  s.playing = false;
  s.queued = 0;
  s.buffers = static_cast<uint8_t *>(kyrmalloc(kWaveHeaders * s.buffer_bytes));
  if (!s.buffers) return false;
  std::memset(s.buffers, s.format.SilenceByte(), kWaveHeaders * s.buffer_bytes);
  for (uint32_t i = 0; i < kWaveHeaders; ++i) {
    s.buffer_of[i] = s.buffers + i * s.buffer_bytes;
    s.headers[i].data = s.buffer_of[i];
    s.headers[i].length = s.buffer_bytes;
    s.headers[i].done.store(1, std::memory_order_relaxed);
    s.filled[i] = 0;
  }
  s.device = audio::WaveQueue::Open(s.format);
  if (!s.device) {
    kyrfree(s.buffers);
    s.buffers = nullptr;
    return false;
  }
  if (s.volume_set) ApplyVolume(s);
  return true;
}

void Stop(WaveState &s) {
  if (s.device) {
    s.device->Reset();
    s.device.reset();
  }
  for (audio::WaveHeader &header : s.headers) {
    header.length = s.buffer_bytes;
    header.done.store(1, std::memory_order_relaxed);
  }
  kyrfree(s.buffers);
  s.buffers = nullptr;
  s.playing = false;
  s.chosen = s.last = -1;
}

void ApplyVolume(WaveState &s) {
  s.volume_set = true;
  uint32_t left, right;
  if (s.pan > 0x7fff) {
    right = s.volume;
    left = s.volume * (0x10000 - s.pan) / 32769;
  } else {
    left = s.volume;
    right = s.volume * s.pan / 0x7fff;
  }
  if (s.device) s.device->SetVolume(left | right << 16);
}

int32_t WaveReady(VexoSoundOutput *out) {
  StateHold<WaveState> hold(out);
  WaveState *s = hold.get();
  if (!s) return 0;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->paused || !out->on || !s->device) return 0;
  if (s->playing) {
    bool all_done = true;
    for (int32_t i = 0; i < int32_t{kWaveHeaders}; ++i) all_done = all_done && HeaderDone(*s, i);
    if (all_done) {  // ran dry: gather the start amount again
      std::atomic_ref<int32_t>(out->underrun).store(1, std::memory_order_relaxed);
      s->playing = false;
      s->queued = 0;
      s->chosen = s->last = -1;
    }
  }
  int32_t next = (s->last + 1) % int32_t{kWaveHeaders};
  if (!HeaderDone(*s, next)) {
    next = -1;
    for (int32_t i = 0; i < int32_t{kWaveHeaders} && next < 0; ++i)
      if (HeaderDone(*s, i)) next = i;
    if (next < 0) return 0;
  }
  s->chosen = next;
  return 1;
}

int32_t WaveLock(VexoSoundOutput *out, void **buffer, uint32_t *bytes) {
  StateHold<WaveState> hold(out);
  WaveState *s = hold.get();
  if (!s || !buffer || !bytes) return 0;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->chosen < 0) {
    *buffer = nullptr;
    *bytes = 0;
    return 0;
  }
  *buffer = s->buffer_of[s->chosen];
  *bytes = s->buffer_bytes;
  return 1;
}

void WaveUnlock(VexoSoundOutput *out, uint32_t bytes) {
  StateHold<WaveState> hold(out);
  WaveState *s = hold.get();
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->chosen < 0) return;
  uint32_t block = s->format.BlockAlign();
  bytes = std::min(bytes, s->buffer_bytes);
  bytes -= bytes % block;  // never a split sample
  s->filled[s->chosen] = bytes;
  s->last = s->chosen;
  s->chosen = -1;
  s->queued += bytes;
  if (s->playing) {
    Write(*s, s->last, bytes);
  } else if (s->queued >= StartThreshold(s->start_amount, block)) {
    // Each gathered buffer goes out with its own length: a partly filled
    // last one must not play stale bytes.
    s->playing = true;
    for (int32_t i = 0; i <= s->last; ++i) Write(*s, i, s->filled[i]);
  }
}

void WaveSetVolume(VexoSoundOutput *out, uint32_t volume) {
  StateHold<WaveState> hold(out);
  WaveState *s = hold.get();
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->mutex);
  s->volume = std::min<uint32_t>(volume + 1, 65536) * 0x7fff / 65536;
  ApplyVolume(*s);
}

void WaveSetPan(VexoSoundOutput *out, uint32_t pan) {
  StateHold<WaveState> hold(out);
  WaveState *s = hold.get();
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->mutex);
  s->pan = std::min<uint32_t>(pan, 0x10000);
  ApplyVolume(*s);
}

void WavePause(VexoSoundOutput *out, int32_t on) {
  StateHold<WaveState> hold(out);
  WaveState *s = hold.get();
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (on) {
    if (s->device) s->device->Pause();
    s->paused = true;
  } else {
    if (s->device) s->device->Restart();
    s->paused = false;
  }
}

int32_t WaveOnOff(VexoSoundOutput *out, int32_t on) {
  StateHold<WaveState> hold(out);
  WaveState *s = hold.get();
  if (!s) return 0;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (on && !out->on) {
    if (Start(*s)) {
      out->on = 1;
      if (s->paused) s->device->Pause();
    }
  } else if (!on && out->on) {
    Stop(*s);
    out->on = 0;
  }
  return out->on;
}

void DestroyState(WaveState *s) {
  s->~WaveState();
  kyrfree(s);
}

void WaveClose(VexoSoundOutput *out) {
  WaveState *s = StateHold<WaveState>::Detach(out);
  if (!s) return;
  {
    // Waits for a Ready or Unlock of the worker that is already inside.
    std::lock_guard<std::mutex> lock(s->mutex);
    Stop(*s);
    out->on = 0;
  }
  StateHold<WaveState>::AwaitRelease(s);
  DestroyState(s);
}

}  // namespace

bool ComputeWaveSizes(uint32_t rate, uint32_t bits, uint32_t channels, const Vexo *vexo,
                      WaveSizes *sizes) {
  audio::Format format{rate, bits, channels};
  if (!format.Valid()) return false;
  WaveSizes z{};
  z.bytes_per_second = BytesPerSecond(format);
  z.buffer_bytes = BufferBytes(z.bytes_per_second);
  z.sound_limit = MovieSoundBytes(vexo, z.bytes_per_second, format.BlockAlign(), z.bytes_per_second);
  z.start_amount = StartAmount(z.bytes_per_second, z.sound_limit);
  z.chunk = bits == 8 ? z.buffer_bytes * 2 : z.buffer_bytes;
  *sizes = z;
  return true;
}

bool InspectWave(VexoSoundOutput *out, WaveView *view) {
  StateHold<WaveState> hold(out);
  WaveState *s = hold.get();
  if (!s) return false;
  std::lock_guard<std::mutex> lock(s->mutex);
  *view = WaveView{s->volume,       s->pan,          s->playing,      s->paused,
                   s->chosen,       s->last,         s->queued,       s->start_amount,
                   s->buffer_bytes, s->device ? s->device->Volume() : 0};
  return true;
}

}  // namespace kyr::sound

using namespace kyr::sound;

VexoSoundOpener VexoWaveProvider(uintptr_t) { return &VexoWaveOpen; }

int32_t VexoWaveOpen(VexoSoundOutput *out, uint32_t rate, uint32_t bits, uint32_t channels,
                     uint32_t, Vexo *vexo) {
  if (!out) return 0;
  std::memset(static_cast<void *>(out), 0, sizeof *out);
  WaveSizes sizes;
  if (!ComputeWaveSizes(rate, bits, channels, vexo, &sizes)) return 0;
  void *memory = kyrmalloc(sizeof(WaveState));
  if (!memory) return 0;
  WaveState *s = new (memory) WaveState;
  out->rate = rate;
  out->bits = bits;
  out->channels = channels;
  out->underrun = 0;
  s->format = kyr::audio::Format{rate, bits, channels};
  s->sound_limit = sizes.sound_limit;
  out->on = 1;
  out->Ready = &WaveReady;
  out->Lock = &WaveLock;
  out->Unlock = &WaveUnlock;
  out->SetVolume = &WaveSetVolume;
  out->SetPan = &WaveSetPan;
  out->Pause = &WavePause;
  out->OnOff = &WaveOnOff;
  out->Close = &WaveClose;
  if (!Start(*s)) {
    DestroyState(s);
    std::memset(static_cast<void *>(out), 0, sizeof *out);
    return 0;
  }
  out->output_state = s;
  out->chunk = sizes.chunk;
  // Whole sample frames outside the end region (the core shifts the mask
  // for 8-bit sound).
  out->alignment_mask = ~(s->format.BlockAlign() - 1);
  out->latency = 0;
  return 1;
}
