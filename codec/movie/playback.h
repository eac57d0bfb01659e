// The core's private state of one open movie, behind Vexo::playback.
#pragma once

#include "codec/container/vexo_container.h"
#include "codec/plane/bundles.h"
#include "vexo.h"
#include "vexoreader.h"
#include "vexotask.h"

#include <cstddef>
#include <cstdint>

namespace kyr {

// The seven per-second rings, each rounded-frames-per-second entries long.
enum StatsRing {
  kRingDecodeStart,
  kRingVideo,
  kRingAudio,
  kRingCopy,
  kRingDeviceRead,
  kRingIdleRead,
  kRingBackgroundRead,
  kStatsRings
};

constexpr uint32_t kMaxListedTracks = 8;

}  // namespace kyr

struct VexoPlayback {
  Vexo *owner;
  kyr::VexoHeader header;
  char revision;
  uint64_t movie_bytes;  // what is really there, from the header on
  uint32_t fps;          // rounded frames per second, at least 2 for the rings

  // Frame clock (times are KYRTimerRead milliseconds).
  bool clock_running;
  uint32_t clock_start;
  int32_t clock_start_frame;
  uint32_t lag, lag_step;
  uint32_t two_frame_time;
  uint32_t frames_decoded;
  int32_t decoded_frame;  // the frame whose planes are current, 0 for none
  bool sound_on, video_on;
  bool resync_running, resync_due;
  uint32_t resync_start;
  bool decode_start_set, decode_end_set;
  uint32_t decode_start, decode_end;
  uint32_t video_total, audio_total, copy_total;
  uint32_t *rings[kyr::kStatsRings];
  bool decoded_once;
  uint32_t first_decode_time;
  uint32_t open_time;
  uint32_t memory_total;

  // Sound.
  uint32_t opened_count;
  VexoSoundOutput *outputs;  // one per listed id
  uint8_t **track_scratch;   // per opened track: a packet's decoded sound
  VexoTask sound_task;
  bool sound_task_joined;
  bool read_task_joined;
  uint32_t sound_skips;

  // Frame copy and statistics.
  uint32_t last_copy_flags;
  uint32_t late_counter;
  bool skipped;
  uint32_t skipped_copies;
  uint32_t slowest_time, second_time;
  int32_t slowest_frame, second_frame;

  // Buffers.
  kyr::VexoBundleBuffers bundles;
  uint8_t *frame_buffer;
  uint32_t frame_bytes;  // length of the current frame's record
  void *ring_group;   // ring + frame buffer
  void *plane_group;  // plane sets and alpha planes
  uint8_t *preloaded; // the whole movie read at open (not the caller's memory)
  bool from_memory;
};

namespace kyr {

inline VexoPlayback &Playback(Vexo *v) { return *v->playback; }

inline Vexo *SoundTaskOwner(VexoTask *task) {
  auto *p = reinterpret_cast<VexoPlayback *>(reinterpret_cast<char *>(task) - offsetof(VexoPlayback, sound_task));
  return p->owner;
}

}  // namespace kyr

// The fields callers read keep their documented order; pointers are
// pointer-sized.
static_assert(offsetof(Vexo, width) == 0 && offsetof(Vexo, height) == 4 && offsetof(Vexo, frames) == 8);
static_assert(offsetof(Vexo, current_frame) == 12 && offsetof(Vexo, rate_numerator) == 20);
static_assert(offsetof(Vexo, flags) == 32 && offsetof(Vexo, rectangles) == 48);
static_assert(offsetof(Vexo, rectangle_count) == 176 && offsetof(Vexo, plane_sets) == 184);
static_assert(offsetof(Vexo, luma_width) == 216 && offsetof(Vexo, change_map) == 232);
static_assert(offsetof(VexoSoundOutput, Ready) == 0 && offsetof(VexoSoundOutput, Close) == 7 * sizeof(void *));
static_assert(offsetof(VexoSoundOutput, ring_size) == 10 * sizeof(void *));
