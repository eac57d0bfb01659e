// The frame clock: loading, decoding and advancing frames, the due test,
// pausing and switching sound, with the per-second statistics rings.
#include "codec/movie/clock.h"

#include "codec/container/vexo_container.h"
#include "codec/movie/movie_math.h"
#include "codec/movie/playback.h"
#include "codec/movie/sound.h"
#include "codec/reader/reader.h"
#include "codec/plane/decoder.h"
#include "codec/service/worker.h"

#include <cstring>

namespace kyr {
namespace {

bool HasTracks(Vexo *v) { return Playback(v).opened_count > 0; }

// Bit 0 of an index entry is the key-frame mark that VexoDecodeFrame reads, so it is masked off to
// leave the byte offset.
uint32_t Entry(Vexo *v, uint32_t k) { return v->frame_index[k] & ~1u; }

// Counting from one frame back makes the next frame due one frame time after now: started with
// frames_decoded at 1, clock_start_frame is 0 and Lateness asks for the due time of 1 frame.
void StartClockAt(VexoPlayback &p, uint32_t now) {
  p.clock_running = true;
  p.clock_start = now;
  p.clock_start_frame = int32_t(p.frames_decoded) - 1;
}

void StopClock(VexoPlayback &p) {
  p.clock_running = false;
  p.lag = 0;
}

void PushRing(uint32_t *ring, uint32_t entries, uint32_t value) {
  std::memmove(ring + 1, ring, (entries - 1) * sizeof *ring);
  ring[0] = value;
}

// Adds the time since the last decode ended to the copy total.
void AddCopyTime(VexoPlayback &p, uint32_t now) {
  if (!p.decode_end_set) return;
  p.copy_total += now - p.decode_end;
  p.decode_end_set = false;
}

// The due test shared by VexoShouldWait and the frame copy's late rule:
// answers how late the next frame is (negative: not due yet).
int64_t Lateness(Vexo *v, uint32_t now) {
  VexoPlayback &p = Playback(v);
  const uint32_t scale = HasTracks(v) ? p.outputs[0].clock_scale : 0x10000;
  const uint32_t due = DueTime(uint32_t(int64_t(p.frames_decoded) - p.clock_start_frame), v->rate_numerator,
                               v->rate_denominator, scale);
  const uint32_t late = now - p.lag - p.clock_start;
  // The unsigned differences survive a wrap of the timer and the cast restores the sign: 30
  // elapsed against 33 due gives -3, not due yet.
  return int64_t(int32_t(late - due));
}

}  // namespace

void ServiceReadAhead(Vexo *v, uint32_t threshold_percent) {
  VexoReader *r = &v->reader;
  if (v->image || ReaderRingReading(r)) return;
  const uint64_t fill = ReaderFill(r), readable = ReaderReadable(r);
  // Adding 1 to both avoids a division by zero and makes 0 of 0 count as 100 percent. For a
  // threshold of 75, fill 73 of readable 99 gives 74 and goes on to read, while fill 74 gives 75
  // and returns.
  if ((fill + 1) * 100 / (readable + 1) >= threshold_percent) return;
  if (r->try_lock && r->try_lock(r)) {
    r->Idle(r);
    r->release_lock(r);
  } else if (!(v->flags & kOpenNoBackground) && r->yield) {
    r->yield(r);
  }
}

void SettleFrameTimes(Vexo *v, uint32_t now) {
  AddCopyTime(Playback(v), now);
  NoteFrameTime(v, now);
}

uint32_t FrameLateness(Vexo *v, uint32_t now, bool *late) {
  const int64_t over = Lateness(v, now);
  *late = over >= 0;
  return over >= 0 ? uint32_t(over) : 0;
}

void NoteFrameTime(Vexo *v, uint32_t now) {
  VexoPlayback &p = Playback(v);
  if (!p.decode_start_set) return;
  const uint32_t t = now - p.decode_start;
  p.decode_start_set = false;
  // Keeps the two slowest times. With 40 and 30 held, 50 leaves 50 and 40, while 35 or a tie at 40
  // replaces only the 30.
  if (t > p.slowest_time) {
    p.second_time = p.slowest_time;
    p.second_frame = p.slowest_frame;
    p.slowest_time = t;
    p.slowest_frame = v->current_frame;
  } else if (t > p.second_time) {
    p.second_time = t;
    p.second_frame = v->current_frame;
  }
}

}  // namespace kyr

using namespace kyr;

void VexoStartClock(Vexo *v) {
  if (v && !Playback(v).clock_running) StartClockAt(Playback(v), KYRTimerRead());
}

void VexoLoadFrame(Vexo *v, int32_t n) {
  if (!v) return;
  VexoPlayback &p = Playback(v);
  if (HasTracks(v)) FeedSound(v);
  if (n < 1) n = 1;
  if (uint32_t(n) > v->frames) n = int32_t(v->frames);
  v->previous_frame = v->current_frame;
  // Frame 1 is where a looping movie starts over, so a resync is asked for only there: the first
  // pass starts the timer, and a pass more than 300000 timer units later sets resync_due, which
  // VexoDecodeFrame carries out.
  if (n == 1) {
    const uint32_t now = KYRTimerRead();
    if (!p.resync_running) {
      p.resync_running = true;
      p.resync_start = now;
    } else if (now - p.resync_start > 300000) {
      p.resync_start = now;
      p.resync_due = true;
    }
  }
  // Frame n lies between entries n - 1 and n, so the index needs one entry more than there are
  // frames.
  const uint32_t start = Entry(v, uint32_t(n - 1)), end = Entry(v, uint32_t(n));
  p.frame_bytes = end - start;  // the index check keeps this within the frame buffer
  if (v->image) {
    v->frame_data = v->image + (start - Entry(v, 0));
  } else {
    const uint32_t got = v->reader.ReadFrame(&v->reader, n, start, p.frame_buffer, p.frame_bytes);
    // A short read is filled up with zeros so that the decoder does not meet the tail of an
    // earlier frame.
    if (got < p.frame_bytes) std::memset(p.frame_buffer + got, 0, p.frame_bytes - got);
    v->frame_data = p.frame_buffer;
  }
  if (HasTracks(v)) FeedSound(v);
  __atomic_store_n(&v->current_frame, n, __ATOMIC_RELAXED);  // the sound worker reads it
}

// Answers 1 only for a read error; a frame that is already decoded is left alone and answers 0.
int32_t VexoDecodeFrame(Vexo *v) {
  if (!v) return 0;
  VexoPlayback &p = Playback(v);
  if (p.decoded_frame == v->current_frame && p.decoded_frame != 0) return 0;
  if (p.resync_due) {
    p.resync_due = false;
    if (p.sound_on) {
      VexoSoundEnable(v, 0);
      VexoSoundEnable(v, 1);
    }
    StopClock(p);
  }
  ReaderSetDecoding(&v->reader, true);
  const uint32_t start = KYRTimerRead();
  p.decode_start = start;
  p.decode_start_set = true;
  // values[r] goes to rings[r], so this order must match the ring constants. The totals are taken
  // before this frame adds to them.
  const uint32_t values[kStatsRings] = {start, p.video_total, p.audio_total, p.copy_total,
                                        v->reader.device_time, v->reader.idle_read_time,
                                        v->reader.background_read_time};
  for (int r = 0; r < kStatsRings; ++r) PushRing(p.rings[r], p.fps, values[r]);
  if (!p.decoded_once) {
    p.decoded_once = true;
    // There is no earlier decode yet, so one is made up a frame time back: start 1000 and a
    // duration of 40 give 960.
    p.rings[kRingDecodeStart][1] = start - FrameDuration(p.header.rate_numerator, p.header.rate_denominator);
    p.first_decode_time = start;
    v->reader.idle_read_time = 0;
    v->reader.background_read_time = 0;
  } else if (HasTracks(v)) {
    FeedSound(v);
  }
  if (ReaderFailed(&v->reader)) v->read_error = 1;
  if (v->read_error) {
    ReaderSetDecoding(&v->reader, false);
    return 1;
  }
  DecodeFrameSound(v);
  const uint32_t after_sound = KYRTimerRead();
  if (p.video_on) {
    if (!p.skipped) std::memset(v->change_map, 0, v->block_count);
    ServiceReadAhead(v, 75);
    const uint32_t target = v->current_plane_set ^ 1;
    const bool key = v->frame_index[v->current_frame - 1] & 1;
    DecodeFramePlanes(v, target, key);
    v->current_plane_set = target;
  }
  if (HasTracks(v)) FeedSound(v);
  v->rectangle_count = -1;
  p.frames_decoded++;
  const uint32_t now = KYRTimerRead();
  if (!p.clock_running) StartClockAt(p, now);
  p.decode_end = now;
  p.decode_end_set = true;
  p.audio_total += after_sound - start;
  p.video_total += now - after_sound;
  p.decoded_frame = v->previous_frame = v->current_frame;
  ReaderSetDecoding(&v->reader, false);
  return 0;
}

void VexoAdvanceFrame(Vexo *v) {
  if (!v) return;
  VexoPlayback &p = Playback(v);
  if (HasTracks(v)) {
    bool underrun = false;
    for (uint32_t i = 0; i < p.opened_count; ++i) {
      VexoSoundOutput *o = &p.outputs[i];
      // The exchange stands first in the condition so that the mark is taken and cleared even when
      // the frame tests then ignore it.
      if (__atomic_exchange_n(&o->underrun, 0, __ATOMIC_ACQ_REL) && v->current_frame > 1 &&
          o->end_region_frame >= v->current_frame)
        underrun = true;
    }
    if (underrun) {
      p.sound_skips++;
      VexoReader *r = &v->reader;
      // With a reader task, both locks are held through the refill. VexoSoundEnable locks
      // sound_task again below, so the lock must let the same thread take it twice.
      const bool reader_task = r->wait_lock != nullptr;
      if (reader_task) {
        VexoLockPair(&r->read_task, &p.sound_task);
      } else {
        VexoTaskLock(&p.sound_task);
      }
      VexoSoundEnable(v, 0);
      // Refills to 90 percent, or until Idle has nothing more to give, before sound is switched on
      // again.
      while (!v->image && (uint64_t{ReaderFill(r)} + 1) * 100 / (uint64_t{ReaderReadable(r)} + 1) < 90 &&
             r->Idle(r) > 0) {
      }
      StopClock(p);
      VexoSoundEnable(v, 1);
      VexoTaskUnlock(&p.sound_task);
      if (reader_task) VexoTaskUnlock(&r->read_task);
    }
  }
  ReaderSetDecoding(&v->reader, true);
  if (HasTracks(v)) FeedSound(v);
  // Settled before the load so that reading time is not counted as copy time.
  AddCopyTime(p, KYRTimerRead());
  VexoLoadFrame(v, uint32_t(v->current_frame) >= v->frames ? 1 : v->current_frame + 1);
  ReaderSetDecoding(&v->reader, false);
}

// Answers 1 to wait and 0 to go on. Past the first test a paused movie waits, and so does one
// whose opened tracks have sound switched off, as both skip the due test.
int32_t VexoShouldWait(Vexo *v) {
  if (!v) return 0;
  VexoPlayback &p = Playback(v);
  if ((p.frames_decoded == 0 && !v->paused) || v->read_error) return 0;
  const uint32_t now = KYRTimerRead();
  if (!p.clock_running) StartClockAt(p, now);
  if (HasTracks(v)) FeedSound(v);
  SettleFrameTimes(v, now);
  if (!v->paused && (!HasTracks(v) || p.sound_on)) {
    if (v->rate_numerator == 0) return 0;
    const int64_t over = Lateness(v, now);
    if (over >= 0) {
      // With sound, the lateness becomes lag, which Lateness subtracts, and is paid back a step
      // per frame: 300 late at a rate of 30/1 gives a lag_step of 10, so lag is 290 after this
      // frame and 0 after 30 if no new delay comes. Without sound the clock simply restarts.
      if (uint64_t(over) > p.two_frame_time) {
        if (HasTracks(v)) {
          p.lag = uint32_t(over);
          p.lag_step = uint32_t(uint64_t(over) * v->rate_denominator / v->rate_numerator);
        } else {
          StartClockAt(p, now);
        }
      }
      p.lag = p.lag < p.lag_step ? 0 : p.lag - p.lag_step;
      return 0;
    }
  }
  if (!v->image && v->reader.try_lock && v->reader.try_lock(&v->reader)) {
    v->reader.Idle(&v->reader);
    v->reader.release_lock(&v->reader);
  }
  return 1;
}

int32_t VexoPause(Vexo *v, int32_t on) {
  if (!v) return 0;
  VexoPlayback &p = Playback(v);
  SettleFrameTimes(v, KYRTimerRead());
  // Tested before paused is overwritten: resuming stops the clock so that the time spent paused
  // does not count as lateness.
  if (v->paused && !on) StopClock(p);
  v->paused = on ? 1 : 0;
  if (HasTracks(v)) {
    VexoTaskLock(&p.sound_task);
    for (uint32_t i = 0; i < p.opened_count; ++i)
      if (p.outputs[i].Pause) p.outputs[i].Pause(&p.outputs[i], v->paused);
    VexoTaskUnlock(&p.sound_task);
    if (p.decoded_once) FeedSound(v);
  }
  return int32_t(v->paused);
}

int32_t VexoSoundEnable(Vexo *v, int32_t on) {
  if (!v || !HasTracks(v)) return 0;
  VexoPlayback &p = Playback(v);
  bool any = false;
  VexoTaskLock(&p.sound_task);
  const bool was_on = p.sound_on;  // decided once, so every track is reset
  bool now_on = was_on;
  for (uint32_t i = 0; i < p.opened_count; ++i) {
    VexoSoundOutput *o = &p.outputs[i];
    if (!o->OnOff) continue;
    // What OnOff returns decides, not what was asked: if sound was on, a track that answers zero
    // is reset even when the call was to switch it on.
    if (o->OnOff(o, on != 0)) {
      any = true;
      if (!was_on) {
        now_on = true;
        StopClock(p);
      }
    } else if (was_on) {
      o->write_position = o->read_position = o->ring;
      o->fill = 0;
      if (!(v->current_frame == 1 && p.decoded_frame != 1)) VexoPadSilence(o);
      now_on = false;
    }
  }
  p.sound_on = now_on;
  VexoTaskUnlock(&p.sound_task);
  return any ? 1 : 0;
}

namespace kyr {

void DecodeFramePlanes(Vexo *v, uint32_t target, bool key) {
  VexoPlayback &p = Playback(v);
  // The planes follow the sound packets.
  uint64_t at = 0;
  // Runs over v->tracks, not opened_count, as packets of unopened tracks must be stepped over too.
  // If a packet cannot be taken, at moves to the end and the video job gets 0 bytes.
  for (uint32_t t = 0; t < v->tracks; ++t) {
    VexoPacketView packet;
    if (!NextVexoPacket(v->frame_data, p.frame_bytes, &at, UINT32_MAX, &packet)) {
      at = p.frame_bytes;
      break;
    }
  }
  // Luma and both chroma planes share one block: with 640x480 luma and 320x240 chroma they start
  // at 0, 307200 and 384000. Alpha has its own pointer.
  auto set = [&](uint32_t s) {
    uint8_t *luma = v->plane_sets[s];
    const uint32_t chroma = v->chroma_width * v->chroma_height;
    return VexoPlaneSet{luma, luma + v->luma_width * v->luma_height,
                        luma + v->luma_width * v->luma_height + chroma, v->alpha_planes[s]};
  };
  VexoVideoJob job;
  job.data = v->frame_data + at;
  job.size = p.frame_bytes - at;
  job.header_width = v->header_width;
  job.header_height = v->header_height;
  job.luma_width = v->luma_width;
  job.luma_height = v->luma_height;
  job.current = set(target);
  job.previous = set(target ^ 1);
  job.change_map = v->change_map;
  job.key = key;
  job.bundles = &p.bundles;
  job.flags = v->flags;
  job.header_flags = v->header_flags;
  VexoDecodeVideo(job);
}

}  // namespace kyr
