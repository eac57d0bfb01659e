// Opening the tracks on the installed sound output, decoding each frame's
// sound into the per-track rings and feeding the outputs from them.
#include "codec/movie/sound.h"

#include "codec/audio/audio_format.h"
#include "codec/container/vexo_container.h"
#include "codec/movie/movie_math.h"
#include "codec/movie/playback.h"
#include "codec/service/worker.h"
#include "vexoaudio.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kyr {
namespace {

VexoSoundProvider g_provider = nullptr;
VexoSoundOpener g_opener = nullptr;
// Counts tracks opened over the whole process and does not go down when they close;
// VexoSetSoundOutput reads it to decide whether the provider may still change.
std::atomic<uint32_t> g_tracks_ever_opened{0};

bool HasTracks(Vexo *v) { return Playback(v).opened_count > 0; }

// Ring bytes can be dropped from the front (oldest) and added at the back.
void RingDrop(VexoSoundOutput *o, uint32_t bytes) {
  // The caller keeps bytes no larger than fill, or fill would wrap below zero. With a 1024-byte
  // ring and a read offset of 1000, dropping 100 moves the offset to 76.
  const uint32_t offset = uint32_t(o->read_position - o->ring);
  o->read_position = o->ring + (offset + bytes) % o->ring_size;
  o->fill -= bytes;
}

void RingPush(VexoSoundOutput *o, const uint8_t *bytes, uint32_t n) {
  if (n > o->ring_size) {  // keep the newest
    bytes += n - o->ring_size;
    n = o->ring_size;
  }
  const uint32_t room = o->ring_size - o->fill;
  // Overflow costs the oldest sound, not the new. With ring_size 1024, fill 900 and n 256, room is
  // 124, so 132 bytes are dropped and the ring ends up exactly full.
  if (room < n) RingDrop(o, n - room);
  uint32_t at = uint32_t(o->write_position - o->ring);
  // The copy is split at the ring's end; when nothing wraps, the second memcpy has length 0.
  const uint32_t first = std::min(n, o->ring_size - at);
  std::memcpy(o->ring + at, bytes, first);
  std::memcpy(o->ring, bytes + first, n - first);
  o->write_position = o->ring + (at + n) % o->ring_size;
  o->fill += n;
}

// Equal read and write positions occur both in an empty and in a full ring, so fill alone tells
// them apart.
void RingEmpty(VexoSoundOutput *o) {
  o->write_position = o->read_position = o->ring;
  o->fill = 0;
}

// Freeing the ring also releases the track's scratch space, which lies behind it in the same
// block. The final memset clears the callbacks and pointers, so the slot can be used for another
// track.
void CloseOutput(VexoSoundOutput *o) {
  if (o->Close) o->Close(o);
  VexoAudioFree(o->decoder);
  kyrfree(o->ring);
  std::memset(o, 0, sizeof *o);
}

}  // namespace

void ResetSoundProvider() {
  g_provider = nullptr;
  g_opener = nullptr;
  g_tracks_ever_opened = 0;
}

// Compacts outputs and opened_tracks while it goes: a track that fails leaves kept unchanged, and
// the next one takes its slot. Since kept never passes i, writing opened_tracks[kept] cannot
// overwrite an entry still to be read.
void OpenSoundTracks(Vexo *v) {
  VexoPlayback &p = Playback(v);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < p.opened_count; ++i) {
    const uint32_t t = v->opened_tracks[i];
    const uint32_t format = v->track_formats[t];
    VexoSoundOutput *o = &p.outputs[kept];
    std::memset(o, 0, sizeof *o);
    if (VexoAudioFormatFlags(format) < 0 || !g_opener) continue;
    const uint32_t rate = ScaledTrackRate(format & kVexoFormatRateMask, p.header.rate_numerator,
                                          p.header.rate_denominator, v->rate_numerator, v->rate_denominator);
    // Rounded up to a multiple of 256, so 1000 becomes 1024. The sum is done in 64 bits so that a
    // huge size cannot wrap to a small one.
    const uint64_t packet_size = (uint64_t{v->track_sizes[t]} + 255) & ~uint64_t{255};
    // Tracks that could never sound are dropped like failed ones.
    if (rate == 0 || (format & kVexoFormatRateMask) == 0 || packet_size == 0 || packet_size > (1u << 30)) continue;
    const uint32_t channels = (format & kVexoFormatStereo) ? 2 : 1;
    if (!g_opener(o, rate, (format & kVexoFormat16Bit) ? 16 : 8, channels, v->flags, v)) {
      std::memset(o, 0, sizeof *o);
      continue;
    }
    // A zero mask would cut each transfer to nothing outside the end region.
    if (o->alignment_mask == 0) o->alignment_mask = 0xFFFFFFFFu;
    // Feeding waits for more than a chunk in the ring: a ring no larger than
    // the output's chunk would never be fed until the movie's last frames.
    uint64_t ring_size = packet_size;
    // For example, a packet size of 1024 with a chunk of 2048 gives a ring of 3072 bytes.
    if (ring_size <= o->chunk) ring_size = (packet_size + o->chunk + 255) & ~uint64_t{255};
    o->ring_size = uint32_t(ring_size);
    // The ring, then room for one packet's decoded sound.
    o->ring = static_cast<uint8_t *>(kyrmalloc(uint32_t(ring_size + packet_size)));
    o->decoder = o->ring ? VexoAudioOpenFormat(format) : nullptr;
    if (!o->ring || !o->decoder) {
      CloseOutput(o);
      continue;
    }
    p.memory_total += uint32_t(ring_size + packet_size);
    p.track_scratch[kept] = o->ring + ring_size;
    g_tracks_ever_opened++;
    // Describes the output only. The ring holds 16-bit samples either way, which is why the
    // prefill below counts two bytes per sample.
    o->eight_bit = (format & kVexoFormat16Bit) ? 0 : 1;
    o->ring_end = o->ring + ring_size;
    RingEmpty(o);
    o->prefill = PrefillBytes(rate * channels * 2, o->latency, o->ring_size);
    o->end_region_frame = EndRegionFrame(v->frames, p.header.rate_numerator, p.header.rate_denominator);
    if (o->clock_scale == 0) o->clock_scale = 0x10000;
    v->opened_tracks[kept++] = t;
  }
  p.opened_count = kept;
}

void CloseSoundTracks(Vexo *v) {
  VexoPlayback &p = Playback(v);
  for (uint32_t i = 0; i < p.opened_count; ++i) CloseOutput(&p.outputs[i]);
  p.opened_count = 0;
}

// Walks the packets of all tracks in the file's order, because NextVexoPacket has to step over the
// unopened ones to find the next. The lock is taken only once a packet for an opened track turns
// up.
void DecodeFrameSound(Vexo *v) {
  VexoPlayback &p = Playback(v);
  if (!HasTracks(v) || !v->frame_data) return;
  bool locked = false;
  uint64_t at = 0;
  for (uint32_t t = 0; t < v->tracks; ++t) {
    VexoPacketView packet;
    if (!NextVexoPacket(v->frame_data, p.frame_bytes, &at, v->track_sizes[t], &packet)) break;
    if (packet.length == 0) continue;
    for (uint32_t i = 0; i < p.opened_count; ++i) {
      // The search goes on after a match: a track listed twice has two outputs, each with its own
      // decoder and ring.
      if (v->opened_tracks[i] != t) continue;
      if (!locked) {
        VexoTaskLock(&p.sound_task);
        locked = true;
      }
      VexoSoundOutput *o = &p.outputs[i];
      const uint32_t got = VexoAudioDecodePacket(o->decoder, v->frame_data + packet.offset, packet.length,
                                                 packet.decoded, p.track_scratch[i],
                                                 (uint64_t{v->track_sizes[t]} + 255) & ~uint64_t{255});
      RingPush(o, p.track_scratch[i], got);
    }
  }
  if (locked) VexoTaskUnlock(&p.sound_task);
}

void FeedSound(Vexo *v) {
  VexoPlayback &p = Playback(v);
  if (!HasTracks(v) || !p.outputs[p.opened_count - 1].Ready) return;
  // If the lock is taken, this call gives up instead of waiting; the sound stays in the ring for a
  // later one.
  if (!VexoTaskTryLock(&p.sound_task)) return;
  for (uint32_t i = 0; i < p.opened_count; ++i) {
    VexoSoundOutput *o = &p.outputs[i];
    // The caller's thread moves the current frame while the worker feeds.
    const bool end_region = __atomic_load_n(&v->current_frame, __ATOMIC_RELAXED) > o->end_region_frame;
    while (o->Ready(o)) {
      // Before the end region more than a chunk must be waiting; inside it whatever is left goes
      // out.
      if (o->fill <= o->chunk && (!end_region || o->fill == 0)) break;
      void *buffer = nullptr;
      uint32_t bytes = 0;
      if (!o->Lock(o, &buffer, &bytes)) break;
      // From here on amounts are in ring bytes. An 8-bit output offering 1000 bytes can take 2000
      // from the ring, and Unlock is told 1000 again.
      uint64_t transfer = o->eight_bit ? uint64_t{bytes} * 2 : bytes;
      transfer = std::min<uint64_t>(transfer, o->fill);
      // The mask counts output bytes, so it is doubled for 8-bit outputs. In the end region it is
      // skipped, or a last unaligned remainder would stay behind.
      if (!end_region) transfer &= o->eight_bit ? uint64_t{o->alignment_mask} << 1 : o->alignment_mask;
      uint32_t n = uint32_t(transfer);
      if (o->eight_bit) n &= ~1u;  // whole 16-bit samples
      if (n == 0) {
        // The Lock succeeded, so the buffer has to be handed back even with nothing in it.
        o->Unlock(o, 0);
        break;
      }
      o->fill -= n;
      auto *dest = static_cast<uint8_t *>(buffer);
      uint32_t at = uint32_t(o->read_position - o->ring);
      for (uint32_t left = n; left;) {
        const uint32_t piece = std::min(left, o->ring_size - at);
        if (o->eight_bit) {
          // Takes the high byte of each little-endian sample and shifts it from signed to
          // unsigned: sample 0 becomes 128, and -256 (0xFF00) becomes 127.
          for (uint32_t k = 0; k + 1 < piece; k += 2) *dest++ = uint8_t(o->ring[at + k + 1] + 128);
        } else {
          std::memcpy(dest, o->ring + at, piece);
          dest += piece;
        }
        at = (at + piece) % o->ring_size;
        left -= piece;
      }
      o->read_position = o->ring + at;
      o->Unlock(o, o->eight_bit ? n / 2 : n);
    }
  }
  VexoTaskUnlock(&p.sound_task);
}

// Returns 0 once the task has run in this pass; otherwise the longer ago its last pass, the larger
// the value.
uint32_t SoundTaskPriority(VexoTask *task, uint32_t pass) {
  if (task->last_pass == pass) return 0;
  return uint32_t(-1) - task->last_pass;
}

int32_t SoundTaskRun(VexoTask *task, uint32_t pass) {
  Vexo *v = SoundTaskOwner(task);
  FeedSound(v);
  task->last_pass = pass;
  return 1;
}

}  // namespace kyr

int32_t VexoSetSoundOutput(VexoSoundProvider provider, uintptr_t value) {
  using namespace kyr;
  if (!provider) return 0;
  // Once a track has been opened, a different provider is refused, while the same one may be
  // installed again with a new value.
  if (g_provider && g_provider != provider && g_tracks_ever_opened.load() > 0) return 0;
  g_provider = provider;
  if (VexoSoundOpener opener = provider(value)) g_opener = opener;
  return g_opener ? 1 : 0;
}

void VexoPadSilence(VexoSoundOutput *o) {
  if (!o || o->fill >= o->prefill) return;
  // Moves the read position backwards and leaves the write position alone. With ring_size 1024,
  // prefill 512, fill 200 and a read offset of 100, n is 312 and reading restarts at 812; zeros go
  // to 812-1023 and then 0-99.
  uint32_t n = o->prefill - o->fill;
  uint32_t at = uint32_t(o->read_position - o->ring);
  at = (at + o->ring_size - n % o->ring_size) % o->ring_size;
  o->read_position = o->ring + at;
  for (uint32_t left = n; left;) {
    const uint32_t piece = std::min(left, o->ring_size - at);
    std::memset(o->ring + at, 0, piece);
    at = (at + piece) % o->ring_size;
    left -= piece;
  }
  o->fill = o->prefill;
}

void VexoFeedSound(Vexo *vexo) {
  if (vexo) kyr::FeedSound(vexo);
}
