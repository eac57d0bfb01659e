// The player's two sound outputs for the core's sound protocol: the wave
// output (a queue of sixteen short buffers) and the secondary-buffer output
// (one looping ring per track), both over the SDL audio layer.
#pragma once

#include "vexo.h"

#include <cstdint>

KYR_BEGIN_C

VexoSoundOpener VexoWaveProvider(uintptr_t value);  // the value is ignored
int32_t VexoWaveOpen(VexoSoundOutput *out, uint32_t rate, uint32_t bits, uint32_t channels,
                     uint32_t flags, Vexo *vexo);

// value: an audio subsystem the caller already holds, or 0 for one of our
// own. Null when sound cannot be used.
VexoSoundOpener VexoDSoundProvider(uintptr_t value);
int32_t VexoDSoundOpen(VexoSoundOutput *out, uint32_t rate, uint32_t bits, uint32_t channels,
                       uint32_t flags, Vexo *vexo);

KYR_END_C

namespace kyr::sound {

constexpr uint32_t kWaveHeaders = 16;

// Bytes of sound the whole movie holds, whole sample frames: bytes per
// second x frames x rate denominator / rate numerator, or one second when
// the movie has no rate (or there is no movie).
uint32_t MovieSoundBytes(const Vexo *vexo, uint32_t bytes_per_second, uint32_t block_align,
                         uint32_t no_rate_bytes);
// What gathering must reach before playback starts: the amount less 1/16 of
// it, so that sound that ends a little short of the computed length starts.
uint32_t StartThreshold(uint32_t amount, uint32_t block_align);

struct WaveSizes {
  uint32_t bytes_per_second;
  uint32_t buffer_bytes;
  uint32_t start_amount;
  uint32_t sound_limit;
  uint32_t chunk;  // in ring bytes (16-bit samples)
};
// False for a format the output refuses.
bool ComputeWaveSizes(uint32_t rate, uint32_t bits, uint32_t channels, const Vexo *vexo,
                      WaveSizes *sizes);

struct DSoundSizes {
  uint32_t bytes_per_second;
  uint32_t buffer_size;
  uint32_t write_chunk;
  uint32_t fill_limit;
  uint32_t prefill;
  uint32_t chunk;  // in ring bytes
};
bool ComputeDSoundSizes(uint32_t rate, uint32_t bits, uint32_t channels, const Vexo *vexo,
                        DSoundSizes *sizes);

// The conversions of the secondary-buffer output to hundredths of a decibel.
int32_t DSoundVolumeHundredths(uint32_t volume);  // 0..0x7fff
int32_t DSoundPanHundredths(uint32_t pan);        // 0..0x10000

// Copies of an open output's own state, for tests.
struct WaveView {
  uint32_t volume, pan;
  bool playing, paused;
  int32_t chosen, last;
  uint32_t queued, start_amount, buffer_bytes;
  uint32_t device_volume;  // left | right << 16
};
bool InspectWave(VexoSoundOutput *out, WaveView *view);

struct DSoundView {
  uint32_t volume, pan;
  bool playing, paused;
  uint32_t write_position, lock_size, prefill;
  uint32_t last_play_cursor, last_write_cursor;
  uint32_t buffer_size, write_chunk;
  uint32_t play_calls;  // of the device's Play
  uint32_t device_play_cursor, device_write_cursor;  // as the device has them now
  uint32_t speaker_count, speaker_volume_count;
  int32_t speaker_volumes[8];
};
bool InspectDSound(VexoSoundOutput *out, DSoundView *view);

// Reads a cursor pair three times and accepts the last reading once both
// cursors moved less than 1 KB since the first; a device that keeps jumping
// gets its last reading after 200 ms (sleeping 1 ms between tries).
using CursorReader = void (*)(void *ctx, uint32_t *play, uint32_t *write);
void ReadSteadyCursors(CursorReader read, void *ctx, uint32_t *play, uint32_t *write);

// The bound and pacing of every poll of a device.
constexpr uint32_t kPollGiveUpMs = 200;
constexpr uint32_t kReplayAfterMs = 50;
constexpr uint32_t kPollSleepMs = 1;

}  // namespace kyr::sound
