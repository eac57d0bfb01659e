// The secondary-buffer output: one looping 600 ms ring per track, written in
// 50 ms chunks behind the play cursor with 1 KB held back, pre-filled before
// playback starts and refilled with silence when the device ran dry.
//
// Locking: every slot takes the output's own mutex. The core calls Ready,
// Lock, Unlock and OnOff holding the sound task's lock, and Pause and Close
// without it, so the order is always the task's lock, then ours, then the
// device's; nothing here ever reaches back for the task's lock. Every poll
// of the device is bounded, so a device that never pulls cannot hang the
// player.
#include "player/sound/sound_outputs.h"
#include "player/sound/state_hold.h"

#include "platform/sdl/audio/secondary_buffer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace kyr::sound {

namespace {

constexpr uint32_t kHoldBack = 1024;
constexpr uint32_t kSteadyReading = 1024;  // most a cursor may move across one reading
constexpr uint32_t kReadingInterval = 12;  // ms between cursor readings
constexpr uint32_t kSilenceGap = 540;      // ms without a reading that count as a stall
constexpr uint32_t kSpeakers = 8;

uint32_t RoundUp(uint32_t value, uint32_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

struct DSoundState {
  std::mutex mutex;
  uint32_t holds = 0;  // slot calls inside; see StateHold
  audio::Format format;
  std::unique_ptr<audio::SecondaryBuffer> buffer;
  uint32_t buffer_size = 0;
  uint32_t write_chunk = 0;
  uint32_t frequency = 0, bits = 0, channels = 0;
  uint32_t volume = 0x7fff;
  uint32_t pan = 0x7fff;
  bool playing = false;
  bool paused = false;
  uint32_t write_position = 0;
  uint32_t unplayed = 0;  // bytes written that the device has not taken yet
  uint32_t bytes_per_second = 0;
  uint32_t lock_size = 0;
  uint32_t prefill = 0;
  uint32_t last_write_cursor = 0;
  uint32_t last_play_cursor = 0;
  uint32_t fill_limit = 0;
  uint32_t last_reading_time = 0;
  uint32_t silence_gap = kSilenceGap;
  bool locked = false;
  uint32_t locked_first = 0;  // bytes of the first part handed out
  uint32_t speaker_count = 0;
  uint32_t speakers[kSpeakers] = {};
  uint32_t speaker_volume_count = 0;
  uint32_t speaker_volume_ids[kSpeakers] = {};
  int32_t speaker_volumes[kSpeakers] = {};
};

// The process-wide hold on the audio subsystem: one reference per open
// track plus the provider's short one. A caller-supplied subsystem is never
// started or shut down here.
struct Subsystem {
  std::mutex mutex;
  uintptr_t object = 0;
  bool own = false;
  int references = 0;
};

Subsystem &TheSubsystem() {
  static Subsystem subsystem;
  return subsystem;
}

bool Startup() {
  Subsystem &d = TheSubsystem();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (d.references == 0 && d.own && !audio::CurrentBackend().Startup()) return false;
  ++d.references;
  return true;
}

void Release() {
  Subsystem &d = TheSubsystem();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (d.references == 0) return;
  if (--d.references == 0 && d.own) audio::CurrentBackend().Shutdown();
}

void Apply(DSoundState &s) {
  s.buffer->SetFrequency(s.frequency);
  s.buffer->SetPan(DSoundPanHundredths(s.pan));
  s.buffer->SetVolume(DSoundVolumeHundredths(s.volume));
}

void FillSilence(DSoundState &s, uint32_t offset, uint32_t bytes) {
  uint8_t *parts[2];
  uint32_t sizes[2];
  if (!s.buffer->Lock(offset, bytes, &parts[0], &sizes[0], &parts[1], &sizes[1])) return;
  for (int i = 0; i < 2; ++i)
    if (sizes[i]) std::memset(parts[i], s.format.SilenceByte(), sizes[i]);
  s.buffer->Unlock(sizes[0], sizes[1]);
}

void ReadBufferCursors(void *buffer, uint32_t *play, uint32_t *write) {
  static_cast<audio::SecondaryBuffer *>(buffer)->GetCurrentPosition(play, write);
}

void Cursors(DSoundState &s, uint32_t *play, uint32_t *write) {
  ReadSteadyCursors(&ReadBufferCursors, s.buffer.get(), play, write);
}

// Accounts for what the device took since the last reading. A device
// whose write cursor went past all the written bytes (or that ran longer
// than the whole buffer lasts) is playing stale bytes.
void Took(DSoundState &s, uint32_t write_cursor, uint32_t elapsed_ms) {
  uint32_t advance = (write_cursor + s.buffer_size - s.last_write_cursor) % s.buffer_size;
  uint64_t buffer_ms = uint64_t{s.buffer_size} * 1000 / s.bytes_per_second;
  bool dry = advance >= s.unplayed || elapsed_ms >= buffer_ms;
  s.unplayed = dry ? 0 : s.unplayed - advance;
}

// Plays and waits, at most 200 ms, until the play cursor moves; a buffer
// that has not moved 50 ms after a start is started again.
void Restart(DSoundState &s) {
  s.playing = true;
  s.buffer->Play();
  s.paused = false;
  uint32_t start = KYRTimerRead();
  uint32_t last_start = start;
  uint32_t first_play, play, write;
  Cursors(s, &first_play, &write);
  play = first_play;
  for (;;) {
    uint32_t now = KYRTimerRead();
    if (play != first_play || now - start >= kPollGiveUpMs) break;
    if (now - last_start > kReplayAfterMs) {
      s.buffer->Play();
      last_start = now;
    }
    audio::Sleep(kPollSleepMs);
    Cursors(s, &play, &write);
  }
  Took(s, write, 0);  // time spent stopped does not count
  s.last_play_cursor = play;
  s.last_write_cursor = write;
  s.last_reading_time = KYRTimerRead();
}

// Bytes that may be written at the write position: up to the play cursor
// less the 1 KB held back, whole 4-byte groups.
uint32_t FreeSpace(const DSoundState &s) {
  uint32_t raw = (s.last_play_cursor + s.buffer_size - s.write_position) % s.buffer_size;
  if (raw < kHoldBack) return 0;
  return (raw - kHoldBack) & ~3u;
}

int32_t DSoundReady(VexoSoundOutput *out) {
  StateHold<DSoundState> hold(out);
  DSoundState *s = hold.get();
  if (!s) return 0;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->paused || !out->on || !s->buffer) return 0;
  if (!s->playing) return 1;  // pre-filling
  bool refill = false;
  uint32_t now = KYRTimerRead();
  if (now - s->last_reading_time > kReadingInterval) {
    uint32_t play, write;
    Cursors(*s, &play, &write);
    uint32_t size = s->buffer_size;
    uint32_t play_advance = (play + size - s->last_play_cursor) % size;
    uint32_t write_advance = (write + size - s->last_write_cursor) % size;
    uint32_t apart = play_advance > write_advance ? play_advance - write_advance
                                                  : write_advance - play_advance;
    if (apart > size / 2) return 0;  // a reading to distrust
    uint32_t previous = s->last_reading_time;
    Took(*s, write, now - previous);
    s->last_play_cursor = play;
    s->last_write_cursor = write;
    s->last_reading_time = now;
    refill = now - previous >= s->silence_gap;
  }
  // Offers the free space; -1 when the buffer is at least 90 % empty.
  auto offer = [s](bool after_refill) -> int32_t {
    uint32_t free = FreeSpace(*s);
    if (free < s->write_chunk && (s->lock_size == 0 || free == 0)) return 0;
    if (free >= s->fill_limit && !after_refill) return -1;
    s->lock_size = free;
    return 1;
  };
  if (!refill) {
    int32_t answer = offer(false);
    if (answer >= 0) return answer;
  }
  // Ran dry, or the feeding stalled: two chunks of silence, and carry on
  // just behind them. The silence goes at the device's write cursor when
  // the device already plays stale bytes, else behind the bytes it has not
  // taken yet, so that no written sound is cut.
  std::atomic_ref<int32_t>(out->underrun).store(1, std::memory_order_relaxed);
  uint32_t start = s->unplayed ? s->write_position : s->last_write_cursor;
  uint32_t silence = std::min(2 * s->write_chunk, s->buffer_size - s->unplayed);
  silence -= silence % s->format.BlockAlign();
  if (silence) FillSilence(*s, start, silence);
  s->write_position = (start + silence) % s->buffer_size;
  s->unplayed += silence;
  return offer(true);
}

int32_t DSoundLock(VexoSoundOutput *out, void **buffer, uint32_t *bytes) {
  StateHold<DSoundState> hold(out);
  DSoundState *s = hold.get();
  if (!s || !buffer || !bytes) return 0;
  std::lock_guard<std::mutex> lock(s->mutex);
  *buffer = nullptr;
  *bytes = 0;
  if (!s->buffer || s->locked || s->lock_size == 0) return 0;
  uint8_t *parts[2];
  uint32_t sizes[2];
  if (!s->buffer->Lock(s->write_position, s->lock_size, &parts[0], &sizes[0], &parts[1], &sizes[1]))
    return 0;
  s->locked = true;
  s->locked_first = sizes[0];
  *buffer = parts[0];
  *bytes = sizes[0];  // a wrapped lock hands out its first part only
  return parts[0] != nullptr && sizes[0] != 0;
}

void DSoundUnlock(VexoSoundOutput *out, uint32_t bytes) {
  StateHold<DSoundState> hold(out);
  DSoundState *s = hold.get();
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!s->locked) return;
  bytes = std::min(bytes, s->locked_first);
  bytes -= bytes % s->format.BlockAlign();  // never a split sample
  s->buffer->Unlock(bytes, 0);
  s->locked = false;
  s->write_position = (s->write_position + bytes) % s->buffer_size;
  s->unplayed = std::min(s->unplayed + bytes, s->buffer_size);
  s->lock_size -= std::min(bytes, s->lock_size);
  if (!s->playing && !s->paused &&
      s->lock_size <= s->prefill - StartThreshold(s->prefill, s->format.BlockAlign())) {
    s->lock_size = 0;
    Restart(*s);
  }
}

void DSoundSetVolume(VexoSoundOutput *out, uint32_t volume) {
  StateHold<DSoundState> hold(out);
  DSoundState *s = hold.get();
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->mutex);
  s->volume = std::min<uint32_t>(volume, 0x7fff);
  if (s->buffer) Apply(*s);
}

void DSoundSetPan(VexoSoundOutput *out, uint32_t pan) {
  StateHold<DSoundState> hold(out);
  DSoundState *s = hold.get();
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->mutex);
  s->pan = std::min<uint32_t>(pan, 0x10000);
  if (s->buffer) Apply(*s);
}

void DSoundPause(VexoSoundOutput *out, int32_t on) {
  StateHold<DSoundState> hold(out);
  DSoundState *s = hold.get();
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!s->buffer) return;
  if (on) {
    if (s->playing) s->buffer->Stop();
    s->paused = true;
    return;
  }
  if (out->on && (s->playing || s->lock_size == 0)) Restart(*s);
  s->paused = false;
}

int32_t DSoundOnOff(VexoSoundOutput *out, int32_t on) {
  StateHold<DSoundState> hold(out);
  DSoundState *s = hold.get();
  if (!s) return 0;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!s->buffer) return 0;
  if (on && !out->on) {
    s->playing = false;
    out->on = 1;
    s->write_position = 0;
    s->unplayed = 0;
    s->last_write_cursor = 0;
    s->last_play_cursor = 0;
    s->lock_size = s->prefill;  // the next Unlocks pre-fill again
  } else if (!on && out->on) {
    s->buffer->Stop();
    for (uint32_t start = KYRTimerRead();
         s->buffer->Playing() && KYRTimerRead() - start < kPollGiveUpMs;)
      audio::Sleep(kPollSleepMs);
    s->buffer->SetCurrentPosition(0);
    FillSilence(*s, 0, s->buffer_size);
    s->playing = false;
    out->on = 0;
  }
  return out->on;
}

void DestroyState(DSoundState *s) {
  s->~DSoundState();
  kyrfree(s);
}

void DSoundClose(VexoSoundOutput *out) {
  DSoundState *s = StateHold<DSoundState>::Detach(out);
  if (!s) return;
  {
    // Waits for a Ready or Unlock of the worker that is already inside.
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->buffer) {
      s->buffer->Stop();
      s->paused = true;
      s->buffer.reset();
      Release();
    }
    out->on = 0;
  }
  StateHold<DSoundState>::AwaitRelease(s);
  DestroyState(s);
}

int32_t DSoundSetSpeakers(VexoSoundOutput *out, uint32_t count, const uint32_t *ids) {
  StateHold<DSoundState> hold(out);
  DSoundState *s = hold.get();
  if (!s || (count && !ids)) return 0;
  std::lock_guard<std::mutex> lock(s->mutex);
  s->speaker_count = std::min(count, kSpeakers);
  std::copy(ids, ids + s->speaker_count, s->speakers);
  if (s->buffer) Apply(*s);  // the lists are kept, not applied
  return 1;
}

int32_t DSoundSetSpeakerVolumes(VexoSoundOutput *out, uint32_t count, const uint32_t *ids,
                                const int32_t *volumes) {
  StateHold<DSoundState> hold(out);
  DSoundState *s = hold.get();
  if (!s || (count && (!ids || !volumes))) return 0;
  std::lock_guard<std::mutex> lock(s->mutex);
  s->speaker_volume_count = std::min(count, kSpeakers);
  for (uint32_t i = 0; i < s->speaker_volume_count; ++i) {
    s->speaker_volume_ids[i] = ids[i];
    s->speaker_volumes[i] = DSoundVolumeHundredths(static_cast<uint32_t>(std::max(volumes[i], 0)));
  }
  if (s->buffer) Apply(*s);
  return 1;
}

}  // namespace

int32_t DSoundVolumeHundredths(uint32_t volume) {
  uint32_t v = std::min<uint32_t>(volume, 0x7fff);
  if (v == 0) return -10000;
  long hundredths = std::lround(3333.33 * std::log10(v / 32767.0));
  return hundredths < -10000 ? -10000 : static_cast<int32_t>(hundredths);
}

int32_t DSoundPanHundredths(uint32_t pan) {
  int64_t p = std::min<uint32_t>(pan, 0x10000);
  return static_cast<int32_t>((p - 0x8000) * 10000 / 0x8000);
}

void ReadSteadyCursors(CursorReader read, void *ctx, uint32_t *play, uint32_t *write) {
  uint32_t start = KYRTimerRead();
  for (;;) {
    uint32_t play0, write0;
    read(ctx, &play0, &write0);
    read(ctx, play, write);
    read(ctx, play, write);
    if (*play - play0 < kSteadyReading && *write - write0 < kSteadyReading) return;
    if (KYRTimerRead() - start >= kPollGiveUpMs) return;
    audio::Sleep(kPollSleepMs);
  }
}

bool ComputeDSoundSizes(uint32_t rate, uint32_t bits, uint32_t channels, const Vexo *vexo,
                        DSoundSizes *sizes) {
  audio::Format format{rate, bits, channels};
  if (!format.Valid()) return false;
  DSoundSizes z{};
  z.bytes_per_second = bits / 8 * channels * rate;
  z.buffer_size = RoundUp(z.bytes_per_second * 600 / 1000, 1024);
  z.write_chunk = RoundUp(z.bytes_per_second * 50 / 1000, 256);
  z.fill_limit = static_cast<uint32_t>(uint64_t{z.buffer_size} * 90 / 100);
  z.prefill = std::min(z.buffer_size,
                       MovieSoundBytes(vexo, z.bytes_per_second, format.BlockAlign(), z.write_chunk));
  z.chunk = bits == 8 ? z.write_chunk * 2 : z.write_chunk;
  *sizes = z;
  return true;
}

bool InspectDSound(VexoSoundOutput *out, DSoundView *view) {
  StateHold<DSoundState> hold(out);
  DSoundState *s = hold.get();
  if (!s) return false;
  std::lock_guard<std::mutex> lock(s->mutex);
  DSoundView v{};
  v.volume = s->volume;
  v.pan = s->pan;
  v.playing = s->playing;
  v.paused = s->paused;
  v.write_position = s->write_position;
  v.lock_size = s->lock_size;
  v.prefill = s->prefill;
  v.last_play_cursor = s->last_play_cursor;
  v.last_write_cursor = s->last_write_cursor;
  v.buffer_size = s->buffer_size;
  v.write_chunk = s->write_chunk;
  v.play_calls = s->buffer ? s->buffer->PlayCount() : 0;
  if (s->buffer) s->buffer->GetCurrentPosition(&v.device_play_cursor, &v.device_write_cursor);
  v.speaker_count = s->speaker_count;
  v.speaker_volume_count = s->speaker_volume_count;
  std::copy(s->speaker_volumes, s->speaker_volumes + kSpeakers, v.speaker_volumes);
  *view = v;
  return true;
}

}  // namespace kyr::sound

using namespace kyr::sound;

VexoSoundOpener VexoDSoundProvider(uintptr_t value) {
  {
    Subsystem &d = TheSubsystem();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.references == 0) {  // the object in use stays while tracks hold it
      d.object = value;
      d.own = value == 0;
    }
  }
  if (!Startup()) return nullptr;
  Release();
  return &VexoDSoundOpen;
}

int32_t VexoDSoundOpen(VexoSoundOutput *out, uint32_t rate, uint32_t bits, uint32_t channels,
                       uint32_t, Vexo *vexo) {
  if (!out) return 0;
  std::memset(static_cast<void *>(out), 0, sizeof *out);
  DSoundSizes sizes;
  if (!ComputeDSoundSizes(rate, bits, channels, vexo, &sizes)) return 0;
  if (!Startup()) return 0;
  void *memory = kyrmalloc(sizeof(DSoundState));
  if (!memory) {
    Release();
    return 0;
  }
  DSoundState *s = new (memory) DSoundState;
  s->format = kyr::audio::Format{rate, bits, channels};
  s->frequency = rate;
  s->bits = bits;
  s->channels = channels;
  s->buffer_size = sizes.buffer_size;
  s->write_chunk = sizes.write_chunk;
  s->fill_limit = sizes.fill_limit;
  s->prefill = sizes.prefill;
  s->bytes_per_second = sizes.bytes_per_second;
  s->buffer = kyr::audio::SecondaryBuffer::Create(s->format, s->buffer_size);
  if (!s->buffer) {
    DestroyState(s);
    Release();
    return 0;
  }
  Apply(*s);
  FillSilence(*s, 0, s->buffer_size);
  s->lock_size = s->prefill;
  s->last_reading_time = KYRTimerRead();
  out->rate = rate;
  out->bits = bits;
  out->channels = channels;
  out->chunk = sizes.chunk;
  out->alignment_mask = ~(s->format.BlockAlign() - 1);
  out->on = 1;
  out->Ready = &DSoundReady;
  out->Lock = &DSoundLock;
  out->Unlock = &DSoundUnlock;
  out->SetVolume = &DSoundSetVolume;
  out->SetPan = &DSoundSetPan;
  out->Pause = &DSoundPause;
  out->OnOff = &DSoundOnOff;
  out->Close = &DSoundClose;
  out->SetSpeakers = &DSoundSetSpeakers;
  out->SetSpeakerVolumes = &DSoundSetSpeakerVolumes;
  out->output_state = s;
  return 1;
}
