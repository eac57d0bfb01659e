// The calls only the media layer makes: choosing the tracks of the next
// open, copying whole frames into 32-bit buffers, key frames, going to any
// frame and reading one track's sound frame by frame.
#include "codec/container/vexo_container.h"
#include "codec/movie/playback.h"
#include "codec/movie/settings.h"
#include "codec/reader/reader.h"
#include "vexo.h"
#include "vexoaudio.h"

#include <algorithm>
#include <cstring>

namespace kyr {
namespace {

constexpr uint32_t kSurface32 = 3, kSurface32Alpha = 5;
constexpr uint32_t kCopyWholeRect = 0x80000000u;
constexpr uint32_t kAllocatorSlack = 64;

bool IsKeyFrame(const Vexo *v, int32_t frame) { return frame == 1 || (v->frame_index[frame - 1] & 1); }

// A track's decoded sound per frame, as the container's largest-size table
// gives it, rounded up to whole words.
uint32_t TrackDecodedBytes(const Vexo *v, uint32_t i) { return (v->track_sizes[i] + 3) & ~3u; }

}  // namespace
}  // namespace kyr

using namespace kyr;

static_assert(offsetof(VexoTrack, rate) == 0 && offsetof(VexoTrack, bits) == 4);
static_assert(offsetof(VexoTrack, channels) == 8 && offsetof(VexoTrack, buffer_bytes) == 12);
static_assert(offsetof(VexoTrack, vexo) == 16 && offsetof(VexoTrack, decoder) == 24 &&
              offsetof(VexoTrack, index) == 32);

uint32_t VexoSelectTracks(uint32_t count, const uint32_t *ids) {
  OpenSettings &s = PendingOpenSettings();
  count = ids ? std::min<uint32_t>(count, kMaxListedTracks) : 0;
  if (count) std::memcpy(s.track_ids, ids, count * sizeof *ids);
  s.track_count = count;
  return count;
}

int32_t VexoBlit(Vexo *v, uint8_t *dst, int32_t pitch, int32_t dst_height, int32_t dst_x, int32_t dst_y,
                 uint32_t flags) {
  if (!v) return 0;
  const uint32_t code = flags & 15;
  if (code != kSurface32 && code != kSurface32Alpha) return 0;
  // Without an alpha plane there is nothing for the alpha byte: plain 32-bit.
  if (code == kSurface32Alpha && !(v->alpha_planes[v->current_plane_set] && (v->flags & VEXO_OPEN_ALPHA)))
    flags = (flags & ~15u) | kSurface32;
  return VexoBlitRect(v, dst, pitch, dst_height, dst_x, dst_y, 0, 0, int32_t(v->width), int32_t(v->height),
                      flags | kCopyWholeRect);
}

int32_t VexoFindKeyFrame(Vexo *v, int32_t a, uint32_t mode) {
  if (!v || a < 1 || uint32_t(a) > v->frames) return 0;
  if (!(mode & VEXO_KEY_NOT_SELF) && IsKeyFrame(v, a)) return a;
  const int32_t last = int32_t(v->frames);
  switch (mode & 0x7f) {
    case 0:
      for (int32_t k = a - 1; k >= 1; --k)
        if (IsKeyFrame(v, k)) return k;
      return 0;
    case 1:
      for (int32_t k = a + 1; k <= last; ++k)
        if (IsKeyFrame(v, k)) return k;
      return 0;
    case 2:
      // Back first, so that a tie goes to the earlier frame.
      for (int32_t d = 1; a - d >= 1 || a + d <= last; ++d) {
        if (a - d >= 1 && IsKeyFrame(v, a - d)) return a - d;
        if (a + d <= last && IsKeyFrame(v, a + d)) return a + d;
      }
      return 0;
    default:
      return 0;
  }
}

void VexoGotoFrame(Vexo *v, int32_t a, uint32_t flags) {
  if (!v || v->frames == 0) return;
  VexoPlayback &p = Playback(v);
  a = std::clamp<int32_t>(a, 1, int32_t(v->frames));
  ReaderSetDecoding(&v->reader, true);
  if (a != v->current_frame) {
    if (flags & VEXO_GOTO_LOAD_ONLY) {
      VexoLoadFrame(v, a);
    } else {
      const int32_t key = VexoFindKeyFrame(v, a, 0);
      if (!(key <= v->current_frame && v->current_frame <= a)) VexoLoadFrame(v, key);
      // The frames passed over are decoded and their changes kept, so the
      // next copy shows everything that changed since the last one.
      if (v->current_frame != a && p.decoded_frame != v->current_frame) {
        VexoDecodeFrame(v);
        p.skipped = true;
      }
      while (v->current_frame != a) {
        VexoAdvanceFrame(v);
        if (v->current_frame == a) break;
        VexoDecodeFrame(v);
        p.skipped = true;
      }
      p.clock_running = false;
      p.lag = 0;
    }
  }
  ReaderSetDecoding(&v->reader, false);
}

uint32_t VexoTrackFormat(Vexo *v, uint32_t i) { return v && i < v->tracks ? v->track_formats[i] : 0; }
uint32_t VexoTrackId(Vexo *v, uint32_t i) { return v && i < v->tracks ? v->track_ids[i] : 0; }

VexoTrack *VexoTrackOpen(Vexo *v, uint32_t i) {
  if (!v || i >= v->tracks) return nullptr;
  const uint32_t format = v->track_formats[i];
  const int coder = VexoAudioFormatFlags(format);
  if (coder < 0) return nullptr;
  const uint32_t channels = (format & VEXO_AUDIO_FORMAT_STEREO) ? 2 : 1;
  VexoAudioDecoder *decoder = VexoAudioOpen(format & 0xffff, channels, uint32_t(coder));
  if (!decoder) return nullptr;
  // The record, then room for one frame's decoded 16-bit sound.
  const uint32_t decoded = TrackDecodedBytes(v, i);
  const uint64_t bytes = sizeof(VexoTrack) + uint64_t{decoded};
  auto *t = bytes <= UINT32_MAX ? static_cast<VexoTrack *>(kyrmalloc(uint32_t(bytes))) : nullptr;
  if (!t) {
    VexoAudioFree(decoder);
    return nullptr;
  }
  t->rate = format & 0xffff;
  t->bits = (format & VEXO_AUDIO_FORMAT_16BIT) ? 16 : 8;
  t->channels = channels;
  t->buffer_bytes = t->bits == 16 ? decoded : decoded / 2;
  t->vexo = v;
  t->decoder = decoder;
  t->index = i;
  Playback(v).memory_total += uint32_t(bytes) + kAllocatorSlack;
  return t;
}

void VexoTrackClose(VexoTrack *t) {
  if (!t) return;
  VexoAudioFree(t->decoder);
  kyrfree(t);
}

uint32_t VexoTrackRead(VexoTrack *t, void *dst) {
  if (!t || !dst) return 0;
  Vexo *v = t->vexo;
  if (!v->frame_data) return 0;
  const uint32_t record = Playback(v).frame_bytes;
  uint64_t at = 0;
  VexoPacketView packet{};
  // Packets come in track order; the walk stays inside the frame's record.
  for (uint32_t k = 0; k <= t->index; ++k)
    if (!NextVexoPacket(v->frame_data, record, &at, v->track_sizes[k], &packet)) return 0;
  if (packet.length == 0 || packet.decoded == 0) return 0;
  // Whole sample frames only, never more than the track's largest.
  const uint32_t frame_bytes = 2 * t->channels;
  const uint32_t wanted = std::min(packet.decoded, v->track_sizes[t->index]) / frame_bytes * frame_bytes;
  auto *pcm = reinterpret_cast<uint8_t *>(t + 1);
  const uint32_t got = VexoAudioDecodePacket(t->decoder, v->frame_data + packet.offset, packet.length, wanted,
                                             pcm, TrackDecodedBytes(v, t->index)) /
                       frame_bytes * frame_bytes;
  auto *out = static_cast<uint8_t *>(dst);
  if (t->bits == 16) {
    std::memcpy(out, pcm, got);
    return got;
  }
  // 8-bit tracks: the high byte of each sample, made unsigned.
  for (uint32_t k = 0; k < got / 2; ++k) out[k] = uint8_t(pcm[2 * k + 1] + 128);
  return got / 2;
}

int32_t VexoVideoEnable(Vexo *v, int32_t on) {
  if (!v) return 0;
  Playback(v).video_on = on != 0;
  return on;
}
