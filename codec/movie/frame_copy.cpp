// VexoBlitRect: copies the current frame into a caller's buffer through the
// converters, after clipping, with late copies skipped.
#include "codec/convert/copy_choice.h"
#include "codec/convert/entries.h"
#include "codec/movie/clock.h"
#include "codec/movie/movie_math.h"
#include "codec/movie/playback.h"
#include "codec/movie/sound.h"
#include "codec/reader/reader.h"
#include "vexo.h"

#include <cstdlib>

namespace kyr {
namespace {

// Bytes per destination pixel of a surface code (the luma plane for YV12).
uint32_t SurfaceBytes(uint32_t code) {
  switch (code) {
    case 1:
    case 2:
      return 3;
    case 3:
    case 4:
    case 5:
    case 6:
      return 4;
    case 15:
      return 1;
    default:
      return code >= 7 && code <= 14 ? 2 : 0;
  }
}

}  // namespace
}  // namespace kyr

using namespace kyr;

int32_t VexoBlitRect(Vexo *v, uint8_t *dst, int32_t pitch, int32_t dst_height, int32_t dst_x, int32_t dst_y,
                     int32_t src_x, int32_t src_y, int32_t src_width, int32_t src_height, uint32_t flags) {
  if (!v || !dst || v->width == 0 || v->height == 0) return 0;
  VexoPlayback &p = Playback(v);
  if (src_x < 0 || src_y < 0 || src_width <= 0 || src_height <= 0 || dst_x < 0 || dst_y < 0) return 0;
  // Display pixels to header pixels, clipped to the picture.
  uint64_t x = uint64_t(src_x) * v->header_width / v->width;
  uint64_t w = uint64_t(src_width) * v->header_width / v->width;
  uint64_t y = uint64_t(src_y) * v->header_height / v->height;
  uint64_t h = uint64_t(src_height) * v->header_height / v->height;
  if (x > v->header_width) x = v->header_width;
  if (y > v->header_height) y = v->header_height;
  if (w > v->header_width - x) w = v->header_width - x;
  if (h > v->header_height - y) h = v->header_height - y;
  flags |= v->flags & 0x70030000u;
  const uint32_t code = flags & 15;
  const uint32_t bpp = SurfaceBytes(code);
  const uint32_t mode = ScaleMode(flags);
  // And clipped to the destination, in its own units.
  if (bpp) {
    const uint64_t dst_columns = uint64_t(std::abs(int64_t(pitch))) / bpp;
    const uint64_t across = ModeDoublesWidth(mode) ? 2 : 1;
    const uint64_t down = ModeDoublesHeight(mode) ? 2 : 1;
    if (uint64_t(dst_x) >= dst_columns || dst_height <= 0 || dst_y >= dst_height) return 0;
    if (w * across > dst_columns - dst_x) w = (dst_columns - dst_x) / across;
    const uint64_t rows = uint64_t(dst_height - dst_y);
    if (h * down > rows) h = rows / down;
  }
  if (w == 0 || h == 0) return 0;

  ReaderSetDecoding(&v->reader, true);
  convert::Init(int32_t(code));
  if (pitch < 0) {
    dst -= int64_t(dst_height - dst_y - 1) * pitch;
    dst_y = 0;
  }
  int32_t answer = 0;
  if (p.opened_count && v->rate_numerator && !v->paused) {
    VexoStartClock(v);
    bool due = false;
    const uint32_t over = FrameLateness(v, KYRTimerRead(), &due);
    if (!due || over <= p.two_frame_time) {
      p.late_counter = due ? 0 : p.late_counter;
    } else if (++p.late_counter > 3) {
      p.late_counter = 0;  // the forced copy after three skips
      answer = 1;
    } else if (!((flags | v->flags) & kOpenNeverSkip)) {
      p.skipped = true;
      p.skipped_copies++;
      ReaderSetDecoding(&v->reader, false);
      return 1;
    } else {
      answer = 1;
    }
  }
  // Every copy made shows the accumulated changes: the next decode starts a
  // fresh change map.
  p.skipped = false;
  ServiceReadAhead(v, 75);
  p.last_copy_flags = flags;
  const bool alpha = (v->flags & kOpenAlpha) && v->alpha_planes[v->current_plane_set];
  convert::VexoPlanes planes;
  convert::PackedPlanes(v->plane_sets[v->current_plane_set], int32_t(v->luma_width), int32_t(v->luma_height),
                        alpha ? v->alpha_planes[v->current_plane_set] : nullptr, &planes);
  const convert::BlitRect rect{dst_x, dst_y, int32_t(x), int32_t(y), int32_t(w), int32_t(h)};
  convert::ConvertFrame(int32_t(code), dst, pitch, dst_height, planes, rect, flags, v->change_map,
                        v->blocks_across);
  ReaderSetDecoding(&v->reader, false);
  return answer;
}
