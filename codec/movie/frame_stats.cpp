// Changed rectangles of the last frame copy and the playback statistics.
#include "codec/movie/clock.h"
#include "codec/movie/movie_math.h"
#include "codec/movie/playback.h"
#include "codec/reader/reader.h"
#include "vexo.h"
#include "vexostats.h"

#include <cstring>

namespace kyr {
namespace {

constexpr uint32_t kFlagDirect = 0x4000000;  // the copy went to the screen: no rectangles
constexpr uint32_t kFlagScaled = 0x8000000;  // the window scales: one rectangle

// The map holds one byte per 16x16 block, row after row, `across` blocks to a row; nonzero means
// changed.
bool Changed(const uint8_t *map, uint32_t across, int32_t bx, int32_t by) { return map[by * across + bx] != 0; }

int64_t Area(const VexoRect &r) { return int64_t(r.width) * r.height; }

// A candidate rectangle with its best split worked out in advance, so each round of
// VexoChangedRects only has to compare savings.
struct Work {
  VexoRect rect;
  // Meaningful only while `saving` is above 0; VexoRectSplit writes neither of them otherwise.
  VexoRect first, second;
  int64_t saving;
  bool taken;
};

void BestSplit(Work &w, const uint8_t *map, uint32_t across) {
  w.saving = VexoRectSplit(&w.rect, &w.first, &w.second, map, across);
}

// Saturates, so a value too large for its 32-bit field reads as the maximum instead of wrapping to
// a small one.
uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : uint32_t(v); }

}  // namespace
}  // namespace kyr

using namespace kyr;

// Shrinks *r to the changed blocks inside it, rows first, then columns over the remaining rows.
// Coordinates must be multiples of 16, as the divisions drop any rest. With only blocks (1,2) and
// (2,2) changed, a 64x64 rectangle at 0,0 becomes x 16, y 32, width 32, height 16. Without a
// change it returns 0 and leaves *r as it was.
int32_t VexoRectTrim(const uint8_t *map, uint32_t across, VexoRect *r) {
  const int32_t x0 = r->x / 16, y0 = r->y / 16;
  const int32_t x1 = (r->x + r->width) / 16, y1 = (r->y + r->height) / 16;  // exclusive
  auto row_changed = [&](int32_t by) {
    for (int32_t bx = x0; bx < x1; ++bx)
      if (Changed(map, across, bx, by)) return true;
    return false;
  };
  int32_t top = y0;
  while (top < y1 && !row_changed(top)) ++top;
  if (top == y1) return 0;
  // A changed block is known to exist from here on, so the remaining scans stop by themselves and
  // need no bounds check.
  int32_t bottom = y1 - 1;
  while (!row_changed(bottom)) --bottom;
  auto column_changed = [&](int32_t bx) {
    for (int32_t by = top; by <= bottom; ++by)
      if (Changed(map, across, bx, by)) return true;
    return false;
  };
  int32_t left = x0;
  while (!column_changed(left)) ++left;
  int32_t right = x1 - 1;
  while (!column_changed(right)) --right;
  *r = VexoRect{left * 16, top * 16, (right - left + 1) * 16, (bottom - top + 1) * 16};
  return 1;
}

// Tries a left-right and a top-bottom cut, trims both halves and returns the pixels saved by the
// better one. A result of 0 means no cut helps, and *first and *second are then not written.
int64_t VexoRectSplit(const VexoRect *r, VexoRect *first, VexoRect *second, const uint8_t *map, uint32_t across) {
  int64_t best = 0;
  auto try_split = [&](bool across_x) {
    const int32_t size = across_x ? r->width : r->height;
    if (size < 32) return;
    // The cut is rounded up to a block edge: a size of 48 gives 32 and 16. Below 32 there are not
    // two blocks to part.
    const int32_t half = (size / 2 + 15) & ~15;
    VexoRect a = *r, b = *r;
    if (across_x) {
      a.width = half;
      b.x += half;
      b.width -= half;
    } else {
      a.height = half;
      b.y += half;
      b.height -= half;
    }
    const int64_t whole = Area(*r);
    int64_t kept = 0;
    if (VexoRectTrim(map, across, &a)) kept += Area(a);
    if (VexoRectTrim(map, across, &b)) kept += Area(b);
    const int64_t saving = whole - kept;
    if (saving > best) {  // top-bottom wins only when it saves more
      best = saving;
      *first = a;
      *second = b;
    }
  };
  try_split(true);
  try_split(false);
  return best;
}

// Works out the rectangles once per change map and keeps them in the movie. The list starts as one
// trimmed rectangle, is split where that saves most, and is then sorted, scaled and clipped to the
// display.
int32_t VexoChangedRects(Vexo *v, uint32_t caller_flags) {
  if (!v) return 0;
  VexoPlayback &p = Playback(v);
  const bool never_skip = (caller_flags | v->flags) & kOpenNeverSkip;
  // Tested ahead of the stored count and without altering it, so a later call can still get the
  // real rectangles.
  if ((caller_flags & kFlagDirect) || (p.skipped && !never_skip)) return 0;
  // -1 marks rectangles not yet worked out; any other count, 0 included, is final for this map.
  if (v->rectangle_count != -1) return v->rectangle_count;
  VexoRect whole{0, 0, int32_t(v->luma_width), int32_t(v->luma_height)};
  VexoRect trimmed = whole;
  if (!VexoRectTrim(v->change_map, v->blocks_across, &trimmed)) {
    v->rectangle_count = 0;
    return 0;
  }
  Work work[8];
  int count = 1;
  work[0] = Work{(caller_flags & kFlagScaled) ? whole : trimmed, {}, {}, 0, false};
  if (!(caller_flags & kFlagScaled)) {
    BestSplit(work[0], v->change_map, v->blocks_across);
    // Greedy: each round splits the rectangle with the largest saving, until none saves anything
    // or eight exist. Since the rectangles are trimmed, both halves of a cut hold a changed block.
    while (count < 8) {
      int best = -1;
      for (int i = 0; i < count; ++i)
        if (work[i].saving > 0 && (best < 0 || work[i].saving > work[best].saving)) best = i;
      if (best < 0) break;
      const VexoRect second = work[best].second;
      // `second` was copied out first because this assignment wipes the entry it came from.
      work[best] = Work{work[best].first, {}, {}, 0, false};
      work[count] = Work{second, {}, {}, 0, false};
      BestSplit(work[best], v->change_map, v->blocks_across);
      BestSplit(work[count], v->change_map, v->blocks_across);
      ++count;
    }
  }
  // The map counts unscaled pixels, so the rectangles must be doubled the same way the last copy
  // doubled the picture.
  const uint32_t mode = ScaleMode(p.last_copy_flags);
  int kept = 0;
  for (int n = 0; n < count; ++n) {
    int pick = -1;
    for (int i = 0; i < count; ++i) {
      if (work[i].taken) continue;
      // Sorts by y, then x, while x stays below 65536: (640, 0) has key 640 and comes before (0,
      // 16) with 1048576.
      const int64_t key = int64_t(work[i].rect.y) * 65536 + work[i].rect.x;
      if (pick < 0 || key < int64_t(work[pick].rect.y) * 65536 + work[pick].rect.x) pick = i;
    }
    work[pick].taken = true;
    VexoRect r = work[pick].rect;
    if (ModeDoublesWidth(mode)) r.x *= 2, r.width *= 2;
    if (ModeDoublesHeight(mode)) r.y *= 2, r.height *= 2;
    // The planes are padded to whole blocks, so a rectangle can reach past the visible picture: a
    // height of 120 is stored as 128 and cut back here.
    if (r.width > int32_t(v->width) - r.x) r.width = int32_t(v->width) - r.x;
    if (r.height > int32_t(v->height) - r.y) r.height = int32_t(v->height) - r.y;
    // Scaled past a display that the copy did not double: nothing to show.
    if (r.width <= 0 || r.height <= 0) continue;
    v->rectangles[kept++] = r;
  }
  v->rectangle_count = kept;
  return kept;
}

void VexoNoteFrameTime(Vexo *v, uint32_t now) {
  if (v) NoteFrameTime(v, now);
}

// Reports on the last n frames by subtracting running totals. Times must be settled before the
// rings are read, or the newest entries would lack the current copy time.
void VexoFillRecentStats(Vexo *v, uint32_t n, VexoRecentStats *s) {
  if (!v || !s) return;
  VexoPlayback &p = Playback(v);
  const uint32_t now = KYRTimerRead();
  SettleFrameTimes(v, now);
  const uint32_t fps = RoundedFramesPerSecond(p.header.rate_numerator, p.header.rate_denominator);
  // 0 or too large a count means about one second: at 30 frames per second, n becomes 29.
  if (n == 0 || n >= fps) n = fps - 1;
  if (n >= p.fps) n = p.fps - 1;  // the rings hold no more
  // Early in the movie the span is cut to the frames already passed: at frame 10, 29 becomes 9.
  if (v->current_frame > 0 && n > uint32_t(v->current_frame)) n = uint32_t(v->current_frame) - 1;
  if (n == 0) n = 1;
  // Entry 0 is the newest total and entry n the one n frames earlier.
  auto span = [&](int ring) { return p.rings[ring][0] - p.rings[ring][n]; };
  std::memset(s, 0, sizeof *s);
  s->frame = uint32_t(v->previous_frame);
  s->rate_numerator = v->rate_numerator;
  s->rate_denominator = v->rate_denominator;
  s->frames_covered = n;
  s->elapsed_ms = span(kRingDecodeStart) ? span(kRingDecodeStart) : 1;
  s->video_decode_ms = span(kRingVideo);
  s->audio_decode_ms = span(kRingAudio);
  s->copy_ms = span(kRingCopy);
  s->frame_read_ms = span(kRingDeviceRead);
  s->idle_read_ms = span(kRingIdleRead);
  s->background_read_ms = span(kRingBackgroundRead);
  s->readable_bytes = ReaderReadable(&v->reader);
  s->filled_bytes = ReaderFill(&v->reader);
  const int32_t current = v->current_frame;
  if (current >= int32_t(n)) {
    // Bit 0 of an index entry is the key-frame mark, not part of the offset. 2,900,000 bytes over
    // 29 frames at 30/1 give 3,000,000 bytes per second.
    const uint64_t bytes = uint64_t(v->frame_index[current] & ~1u) - (v->frame_index[current - int32_t(n)] & ~1u);
    const uint64_t den = uint64_t{n} * p.header.rate_denominator;
    s->data_rate = den ? Clamp32(bytes * p.header.rate_numerator / den) : 0;
  }
}

void VexoFillSummary(Vexo *v, VexoSummary *s) {
  if (!v || !s) return;
  VexoPlayback &p = Playback(v);
  const uint32_t now = KYRTimerRead();
  SettleFrameTimes(v, now);
  std::memset(s, 0, sizeof *s);
  const VexoReader &r = v->reader;
  s->display_width = v->width;
  s->display_height = v->height;
  s->playback_ms = p.decoded_once ? now - p.first_decode_time : 0;
  s->header_rate_numerator = p.header.rate_numerator;
  s->header_rate_denominator = p.header.rate_denominator;
  s->rate_numerator = v->rate_numerator;
  s->rate_denominator = v->rate_denominator;
  s->open_ms = p.open_time;
  s->frames = v->frames;
  s->frames_decoded = p.frames_decoded;
  s->skipped_copies = p.skipped_copies;
  s->sound_skips = p.sound_skips;
  s->copy_ms = p.copy_total;
  s->frame_read_ms = r.frame_read_time;
  s->video_decode_ms = p.video_total;
  s->audio_decode_ms = p.audio_total;
  s->idle_read_ms = r.idle_read_time;
  s->background_read_ms = r.background_read_time;
  // The added millisecond avoids a division by zero before anything was read.
  s->device_speed = Clamp32(r.bytes_read * 1000 / (uint64_t{r.device_time} + 1));
  s->slowest_ms = p.slowest_time;
  s->second_slowest_ms = p.second_time;
  s->slowest_frame = uint32_t(p.slowest_frame);
  s->second_slowest_frame = uint32_t(p.second_frame);
  // Frame data starts at the first index entry; the comparison keeps a smaller file size from
  // wrapping the subtraction.
  const uint64_t data = uint64_t{v->size} > (v->frame_index[0] & ~1u) ? uint64_t{v->size} - (v->frame_index[0] & ~1u) : 0;
  const uint64_t den = uint64_t{v->frames} * p.header.rate_denominator;
  s->average_data_rate = den ? Clamp32(data * p.header.rate_numerator / den) : 0;
  s->average_frame_size = v->frames ? Clamp32(data / v->frames) : 0;
  s->total_memory = p.memory_total;
  s->input_memory = r.ring_capacity;
  s->highest_input_memory = r.highest_fill;
  s->peak_rate = v->peak_rate;
  s->peak_frame = v->peak_frame + 1;
}
