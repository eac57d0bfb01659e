// VexoOpen and VexoClose: from a file, a descriptor or memory to a playable
// record, and back.
#include "codec/cpu.h"
#include "codec/movie/movie_math.h"
#include "codec/movie/playback.h"
#include "codec/movie/settings.h"
#include "codec/movie/sound.h"
#include "codec/plane/bundles.h"
#include "codec/reader/reader.h"
#include "codec/rowscratch.h"
#include "codec/service/shared_workers.h"
#include "util/kyrmem.h"
#include "vexo.h"
#include "vexoaudio.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kyr {
namespace {

constexpr const char *kOpenFailed = "Error opening file.";
constexpr const char *kOutOfMemory = "Out of memory.";

struct Source {
  const void *pointer;
  uint64_t bytes;  // UINT64_MAX: unknown (trust the header)
  uint32_t flags;
};

bool FromMemory(uint32_t flags) { return flags & kOpenMemory; }

// Bytes the default reader's file really holds from the movie's start.
uint64_t ReaderAvailable(const VexoReader &r) {
  struct stat st;
  // Only a regular file has a size to rely on. For anything else the maximum is returned, so the
  // minimum taken in OpenMovie falls back on the header's size.
  if (r.file < 0 || fstat(int(r.file), &st) != 0 || !S_ISREG(st.st_mode)) return UINT64_MAX;
  return uint64_t(st.st_size) > r.base ? uint64_t(st.st_size) - r.base : 0;
}

uint32_t ReadAt(VexoReader &r, uint64_t offset, void *dest, uint32_t bytes) {
  return r.ReadAt(&r, int64_t(offset), dest, bytes);
}

// What every failure path undoes: the reader and whatever was allocated.
void FreeRecord(Vexo *v) {
  // The playback state lies in the same block as the record, so the groups it points to are freed
  // first and v last. In memory mode no reader was constructed, so none is closed.
  VexoPlayback &p = Playback(v);
  if (!p.from_memory && v->reader.Close) v->reader.Close(&v->reader);
  kyrfree(p.ring_group);
  kyrfree(p.preloaded);
  kyrfree(p.plane_group);
  std::memset(v, 0, sizeof *v);
  kyrfree(v);
}

}  // namespace

// Builds the record in stages: header, record block, tables and index, planes, data source, first
// frame, sound, then background reading. Until the reader is copied into the record, failures
// leave through fail_reader; after that they must go through FreeRecord, which also frees what the
// stages have allocated so far.
Vexo *OpenMovie(const Source &src) {
  OpenSettings &settings = PendingOpenSettings();
  uint32_t flags = src.flags;
  // Without the flag, a list set earlier is discarded and the default of id 0 applies.
  if (!(flags & kOpenTrackList)) ResetTrackList();
  const uint32_t start_time = KYRTimerRead();
  // Cleared first, so that an empty text after a failed reader constructor means it left no
  // message of its own.
  SetLastError("");

  // Header, through the reader unless the movie is in memory.
  Vexo local{};
  uint8_t head[kVexoHeaderBytes] = {};
  uint64_t available = src.bytes;
  const bool memory = FromMemory(flags);
  if (memory) {
    if (!src.pointer || src.bytes < kVexoHeaderBytes) {
      SetLastError(src.pointer ? kNotVexo.data() : kOpenFailed);
      return nullptr;
    }
    std::memcpy(head, src.pointer, sizeof head);
  } else {
    VexoReaderConstructor make = VexoReaderOpen;
    if ((flags & kOpenCustomReader) && settings.reader) make = settings.reader;
    // The constructor serves one open only, and is forgotten even when the flag did not ask for
    // it.
    settings.reader = nullptr;
    if (!make(&local.reader, src.pointer, flags)) {
      if (!VexoLastError()[0]) SetLastError(kOpenFailed);
      return nullptr;
    }
    // Only the default reader's file handle can be measured; with a custom reader the size stays
    // unknown.
    if (make == VexoReaderOpen) available = ReaderAvailable(local.reader);
    // After a short read the header is parsed as all zeros, not as a mix of real and missing
    // fields.
    if (ReadAt(local.reader, 0, head, sizeof head) != sizeof head) std::memset(head, 0, sizeof head);
  }
  auto fail_reader = [&](const char *text) -> Vexo * {
    SetLastError(text);
    if (!memory && local.reader.Close) local.reader.Close(&local.reader);
    return nullptr;
  };
  const VexoHeader h = ParseVexoHeader(head);
  // The header's size leaves out 8 bytes, and the 64-bit sum cannot wrap. A size of 1000 means
  // 1008 bytes; if the file holds only 900, movie_bytes is 900.
  const uint64_t movie_bytes = std::min<uint64_t>(uint64_t{h.size} + 8, available);
  if (const char *e = CheckVexoHeader(h, movie_bytes)) return fail_reader(e);

  const VexoGeometry g = ComputeVexoGeometry(h, flags);
  uint32_t rate_n = h.rate_numerator, rate_d = h.rate_denominator;
  if ((flags & kOpenRateOverride) && settings.rate_numerator != -1) {
    rate_n = uint32_t(settings.rate_numerator);
    rate_d = uint32_t(settings.rate_denominator);
    settings.rate_numerator = -1;
  }
  // Taken from the header's own rate, not from an override, which affects only the playback rate.
  const uint32_t fps = RoundedFramesPerSecond(h.rate_numerator, h.rate_denominator);
  // The per-second rings never need more entries than there are frames.
  const uint32_t ring_entries = std::max<uint32_t>(std::min<uint64_t>(fps, uint64_t{h.frames} + 1), 2);
  // At least one, so that the arrays sized by it are never empty.
  const uint32_t listed = std::max<uint32_t>(settings.track_count, 1);

  // First group: record, playback state, change map, rings, outputs, track
  // list, bundles and, unless in memory, the index and track tables.
  GroupAlloc group;
  VexoPlayback *playback = nullptr;
  uint8_t *change_map = nullptr;
  uint32_t *rings[kStatsRings] = {};
  VexoSoundOutput *outputs = nullptr;
  uint32_t *opened = nullptr;
  uint8_t **scratch = nullptr;
  VexoBundleBuffers bundles{};
  uint32_t *index = nullptr, *tables = nullptr;
  // Add only registers a pointer and a size; the pointers become usable after Commit. All these
  // pieces share the record's block, so they are never freed one by one.
  group.Add(&playback, sizeof(VexoPlayback));
  // The spare bytes leave room for the zero entry written behind the last block further down.
  group.Add(&change_map, g.block_count + 16);
  for (auto &r : rings) group.Add(&r, ring_entries * 4);
  group.Add(&outputs, uint32_t(listed * sizeof(VexoSoundOutput)));
  group.Add(&opened, listed * 4);
  group.Add(&scratch, uint32_t(listed * sizeof(uint8_t *)));
  VexoBundleSizes(g.luma_width, bundles.size);
  for (uint32_t b = 0; b < kBundleCount; ++b) group.Add(&bundles.data[b], bundles.size[b]);
  // One entry more than there are frames, computed in 64 bits: 3 frames take 16 bytes. The track
  // tables hold three 4-byte words per track.
  const uint64_t index_bytes = 4 * (uint64_t{h.total_frames} + 1);
  const uint64_t table_bytes = 12ull * h.tracks;
  // Copied from memory sources too: the caller's bytes need not be aligned.
  group.Add(&index, uint32_t(index_bytes));
  if (h.tracks) group.Add(&tables, uint32_t(table_bytes));
  const uint32_t first_total = group.Total();
  auto *v = static_cast<Vexo *>(group.Commit(sizeof(Vexo)));
  if (!v) return fail_reader(kOutOfMemory);
  std::memset(v, 0, sizeof *v);
  std::memset(playback, 0, sizeof *playback);
  std::memset(change_map, 0, g.block_count + 16);
  std::memset(outputs, 0, listed * sizeof(VexoSoundOutput));

  // The local record becomes the real one.
  v->reader = local.reader;
  v->reader.owner = v;
  v->playback = playback;
  playback->owner = v;
  VexoPlayback &p = *playback;
  p.header = h;
  p.revision = VexoRevision(h);
  p.movie_bytes = movie_bytes;
  // This is the ring length, which can be below the real rate: 30 frames per second with only 10
  // frames gives 11.
  p.fps = ring_entries;
  p.from_memory = memory;
  p.outputs = outputs;
  p.track_scratch = scratch;
  p.memory_total = first_total + uint32_t(sizeof(Vexo));
  for (int r = 0; r < kStatsRings; ++r) {
    p.rings[r] = rings[r];
    std::memset(rings[r], 0, ring_entries * 4);
  }
  p.bundles = bundles;
  v->width = g.display_width;
  v->height = g.display_height;
  v->frames = h.frames;
  v->rate_numerator = rate_n;
  v->rate_denominator = rate_d;
  v->flags = g.effective_flags;
  v->header_flags = h.flags;
  v->size = h.size;
  v->rectangle_count = -1;
  v->luma_width = g.luma_width;
  v->luma_height = g.luma_height;
  v->chroma_width = g.chroma_width;
  v->chroma_height = g.chroma_height;
  v->change_map = change_map;
  v->blocks_across = g.blocks_across;
  v->block_count = g.block_count;
  v->largest_frame = h.largest_frame;
  v->total_frames = h.total_frames;
  v->tracks = h.tracks;
  v->header_width = h.width;
  v->header_height = h.height;
  v->opened_tracks = opened;

  // Tables and index.
  const uint8_t *movie = static_cast<const uint8_t *>(src.pointer);
  // The header check put tables and index inside the movie.
  if (memory) {
    if (h.tracks) std::memcpy(tables, movie + kVexoHeaderBytes, table_bytes);
    std::memcpy(index, movie + VexoIndexOffset(h.tracks), index_bytes);
  } else if ((h.tracks && ReadAt(v->reader, kVexoHeaderBytes, tables, uint32_t(table_bytes)) != table_bytes) ||
             ReadAt(v->reader, VexoIndexOffset(h.tracks), index, uint32_t(index_bytes)) != index_bytes) {
    FreeRecord(v);
    SetLastError(kDamaged.data());
    return nullptr;
  }
  // Little-endian words in memory, as on disk, on this platform.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  // One block holds three arrays in a row. With 2 tracks, words 0-1 are sizes, 2-3 formats and 4-5
  // ids; without tracks all three pointers are null.
  v->track_sizes = tables;
  v->track_formats = tables ? tables + h.tracks : nullptr;
  v->track_ids = tables ? tables + 2 * h.tracks : nullptr;
  v->frame_index = index;
  uint32_t playable = 0;
  if (const char *e = CheckVexoIndex(h, v->frame_index, movie_bytes, &playable)) {
    FreeRecord(v);
    SetLastError(e);
    return nullptr;
  }
  v->frames = playable;  // a movie cut short plays up to the damage
  // Runs after frames was cut to the playable count, so index entries behind the damage do not
  // count towards the peak.
  const PeakRate peak = ScanPeakRate(v->frame_index, v->frames, fps);
  v->peak_rate = peak.rate;
  v->peak_frame = peak.frame;

  // Second group: the plane sets (one when every frame is a key frame).
  const uint32_t luma_bytes = g.luma_width * g.luma_height;
  // One luma plane and two chroma planes: 640x480 with 320x240 chroma takes 307200 + 2 * 76800 =
  // 460800 bytes.
  const uint32_t set_bytes = luma_bytes + 2 * g.chroma_width * g.chroma_height;
  const bool alpha = v->flags & kOpenAlpha;
  const bool one_set = peak.all_key;
  uint8_t *sets[2] = {}, *alphas[2] = {};
  GroupAlloc planes;
  planes.Add(&sets[0], set_bytes);
  if (alpha) planes.Add(&alphas[0], luma_bytes);
  if (!one_set) {
    planes.Add(&sets[1], set_bytes);
    if (alpha) planes.Add(&alphas[1], luma_bytes);
  }
  const uint32_t plane_total = planes.Total();
  p.plane_group = planes.Commit(32);
  if (!p.plane_group) {
    FreeRecord(v);
    SetLastError(kOutOfMemory);
    return nullptr;
  }
  // Zeroed, so a first frame that is not a key frame reads defined memory.
  std::memset(p.plane_group, 0, plane_total + 32);
  p.memory_total += plane_total + 32;
  // Both slots then point to the same planes, so code that switches between sets needs no special
  // case. The memory is still freed only once, through plane_group.
  if (one_set) sets[1] = sets[0], alphas[1] = alphas[0];
  v->plane_sets[0] = sets[0];
  v->plane_sets[1] = sets[1];
  v->alpha_planes[0] = alphas[0];
  v->alpha_planes[1] = alphas[1];

  // Read-ahead and the data source.
  uint32_t read_size = v->peak_rate;
  if ((flags & kOpenReadSize) && settings.read_size != -1) read_size = uint32_t(settings.read_size);
  // Reset whether or not it was used, so that it cannot reach a later open.
  settings.read_size = -1;
  uint32_t speed = 0;
  if ((flags & kOpenReadSpeed) && settings.read_speed != -1) speed = uint32_t(settings.read_speed);
  settings.read_speed = -1;
  // The lowest bit of an index entry is not part of the offset: an entry of 1057 means byte 1056.
  const uint32_t frame0 = v->frame_index[0] & ~1u;
  if (memory) {
    // Points into the caller's memory, which must therefore stay valid until the movie is closed;
    // FreeRecord does not free it.
    v->image = movie + frame0;
  } else {
    const uint32_t ring_bytes = v->reader.BufferSize(&v->reader, read_size);
    // When the ring would hold at least nine tenths of the movie, the whole movie is loaded
    // instead. A size of 1000000 switches at a ring of 900000; the products are 64-bit to avoid
    // overflow.
    if (uint64_t{ring_bytes} * 10 >= uint64_t{h.size} * 9) {
      flags |= kOpenPreload;
      v->flags |= kOpenPreload;
    }
    if (flags & kOpenPreload) {
      const uint64_t image_bytes = movie_bytes - frame0;
      // The allocation and the read below take 32-bit counts, so a larger image is reported as out
      // of memory.
      p.preloaded = image_bytes <= UINT32_MAX - 64 ? static_cast<uint8_t *>(kyrmalloc(uint32_t(image_bytes))) : nullptr;
      if (!p.preloaded) {
        FreeRecord(v);
        SetLastError(kOutOfMemory);
        return nullptr;
      }
      p.memory_total += uint32_t(image_bytes);
      v->reader.SetBuffer(&v->reader, nullptr, 0, movie_bytes, speed);
      const uint32_t got = v->reader.ReadFrame(&v->reader, 0, frame0, p.preloaded, uint32_t(image_bytes));
      // A short read does not fail the open; the missing tail becomes zeros.
      if (got < image_bytes) std::memset(p.preloaded + got, 0, size_t(image_bytes - got));
      // Frames now come from the image, so the reader has no more work, and the background task at
      // the end is not started either.
      v->reader.Close(&v->reader);
      v->image = p.preloaded;
    } else {
      uint8_t *ring = nullptr, *frame = nullptr;
      GroupAlloc ring_group;
      ring_group.Add(&ring, ring_bytes);
      ring_group.Add(&frame, std::max<uint32_t>(h.largest_frame, 4));
      const uint32_t ring_total = ring_group.Total();
      p.ring_group = ring_group.Commit(32);
      uint32_t ring_size = ring_bytes;
      if (!p.ring_group) {
        // No ring: frames come straight from the file into the frame buffer.
        GroupAlloc frame_only;
        frame_only.Add(&frame, std::max<uint32_t>(h.largest_frame, 4));
        p.ring_group = frame_only.Commit(32);
        ring = nullptr;
        ring_size = 0;
        if (!p.ring_group) {
          FreeRecord(v);
          SetLastError(kOutOfMemory);
          return nullptr;
        }
      }
      p.memory_total += ring_total + 32;
      p.frame_buffer = frame;
      v->ring = ring;
      v->ring_size = ring_size;
      v->reader.SetBuffer(&v->reader, ring, ring_size, movie_bytes, speed);
    }
  }

  v->change_map[v->block_count] = 0;
  v->current_frame = -1;
  // Uses the playback rate, so an override changes this time as well.
  p.two_frame_time = TwoFrameTime(rate_n, rate_d);
  p.video_on = true;
  // opened_count is still 0 at this point, so DecodeFrameSound has no track to decode for while
  // the first frame loads.
  VexoLoadFrame(v, 1);
  p.open_time = KYRTimerRead() - start_time;

  // Tracks, in the order of the list (which may be empty); then the workers.
  for (uint32_t i = 0; i < settings.track_count; ++i) {
    for (uint32_t t = 0; t < h.tracks; ++t) {
      if (v->track_ids[t] == settings.track_ids[i]) {
        opened[p.opened_count++] = t;
        break;
      }
    }
  }
  ResetTrackList();
  OpenSoundTracks(v);
  // OpenSoundTracks has reduced the count to the tracks that really opened. The task joins only
  // now because the worker may run it at once and needs finished outputs and rings.
  if (p.opened_count) {
    p.sound_on = true;
    p.sound_task_joined = SharedWorkerJoin(SharedWorkerKind::kSound, &p.sound_task, SoundTaskPriority,
                                           SoundTaskRun) != nullptr;
  }
  // Only a movie without an image still reads from its source while playing.
  if (!v->image) {
    p.read_task_joined = ReaderStartBackground(&v->reader, !(v->flags & kOpenNoBackground));
    if (!(flags & kOpenNoFill)) {
      // Fills the read-ahead before returning, by calling Idle until it reports nothing more read.
      while (v->reader.Idle(&v->reader) > 0) {
      }
    }
  }
  return v;
}

// Accepts null. The order matters: the tasks leave the shared workers before the outputs are
// closed and the record is freed, since both tasks are embedded in that memory and the sound task
// uses the outputs.
void CloseMovie(Vexo *v) {
  if (!v) return;
  VexoPlayback &p = Playback(v);
  VexoPause(v, 1);
  SharedWorkersLeave(p.read_task_joined ? &v->reader.read_task : nullptr,
                     p.sound_task_joined ? &p.sound_task : nullptr);
  CloseSoundTracks(v);
  RowScratchFree();
  FreeRecord(v);
}

}  // namespace kyr

Vexo *VexoOpen(const void *source, uint32_t flags) {
  // Turns a failed C++ allocation into the usual null result with an error text, so this exception
  // does not reach the caller.
  try {
    return kyr::OpenMovie({source, UINT64_MAX, flags});
  } catch (const std::bad_alloc &) {
    kyr::SetLastError("Out of memory.");
    return nullptr;
  }
}

Vexo *VexoOpenMemory(const void *movie, uint64_t bytes, uint32_t flags) {
  try {
    // Adds the memory flag itself, so callers need not pass it, and supplies the real length to
    // bound the header's size.
    return kyr::OpenMovie({movie, bytes, flags | kyr::kOpenMemory});
  } catch (const std::bad_alloc &) {
    kyr::SetLastError("Out of memory.");
    return nullptr;
  }
}

void VexoClose(Vexo *vexo) { kyr::CloseMovie(vexo); }
