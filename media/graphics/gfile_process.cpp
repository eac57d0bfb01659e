// Processing of a source frame, steps 1 and 2: the pixel fetch for the
// frame's depth and the resampler into a work buffer. The later steps
// (smoothing, de-interlacing, the corrections, de-noise, halftone) join
// here.
#include "media/graphics/gfile_internal.h"
#include "media/resampler/resampler.h"

#include <cstring>

namespace kyr::media {

namespace {

void Fetch15(const void *, const uint8_t *row, uint32_t first, uint32_t count, uint32_t *out) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t p = uint32_t(row[2 * (first + i)]) | uint32_t(row[2 * (first + i) + 1]) << 8;
    out[i] = ((p >> 10) & 31) << 19 | ((p >> 5) & 31) << 11 | (p & 31) << 3;
  }
}

void Fetch24(const void *, const uint8_t *row, uint32_t first, uint32_t count, uint32_t *out) {
  const uint8_t *s = row + uint64_t{first} * 3;
  for (uint32_t i = 0; i < count; ++i, s += 3) out[i] = uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
}

void Fetch32(const void *, const uint8_t *row, uint32_t first, uint32_t count, uint32_t *out) {
  std::memcpy(out, row + uint64_t{first} * 4, uint64_t{count} * 4);
}

void Fetch8(const void *context, const uint8_t *row, uint32_t first, uint32_t count, uint32_t *out) {
  const uint8_t *palette = static_cast<const uint8_t *>(context);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *c = palette + row[first + i] * 3;
    out[i] = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
  }
}

}  // namespace

PixelFetch FetchFor(uint32_t depth) {
  switch (depth) {
    case 16:
      return Fetch15;
    case 24:
      return Fetch24;
    case 32:
      return Fetch32;
    default:
      return Fetch8;
  }
}

namespace {

// The resampler of slot i for these sizes, made anew when they changed.
Resampler *ResamplerFor(GFile *g, int i, uint32_t dw, uint32_t dh, uint32_t sw, uint32_t sh) {
  auto *r = static_cast<Resampler *>(g->resamplers[i]);
  if (r && ResamplerDstWidth(r) == dw && ResamplerDstHeight(r) == dh && ResamplerSrcWidth(r) == sw &&
      ResamplerSrcHeight(r) == sh)
    return r;
  ResamplerFree(r);
  g->resamplers[i] = r = ResamplerCreate(g->filter, dw, dh, sw, sh);
  return r;
}

uint8_t *WorkBuffer(GFile *g, int i) {
  if (!g->work_buffers[i]) {
    const uint64_t bytes = uint64_t{g->scaled_width} * g->scaled_height * 4 + 4;
    if (bytes <= 0xFFFFFFF0u) g->work_buffers[i] = static_cast<uint8_t *>(kyrmalloc(uint32_t(bytes)));
  }
  return g->work_buffers[i];
}

}  // namespace

bool ProcessFrame(GFile *g, const ProcessValues &) {
  GFilePrivate &p = Private(g);
  // The frame's own size: the source's, or for a list the entry's.
  const uint32_t sw = g->source_width, sh = g->source_height;
  if (g->kind != GFILE_LIST && (g->scaled_width != sw || g->scaled_height != sh)) {
    Resampler *r = ResamplerFor(g, 0, g->scaled_width, g->scaled_height, sw, sh);
    uint8_t *out = WorkBuffer(g, 0);
    if (!r || !out) {
      Report(g, "Out of memory", GFILE_ERROR);
      return false;
    }
    ResamplerRun(r, out, int64_t{g->scaled_width} * 4, g->source_base, p.source_pitch, FetchFor(g->current_depth),
                 p.source_palette);
    g->source_base = out;
    p.source_pitch = int64_t{g->scaled_width} * 4;
    g->current_depth = 32;
  }
  p.rows = g->source_base + int64_t(p.window.clipped_y) * p.source_pitch +
           int64_t(p.window.clipped_x) * PixelBytes(g->current_depth);
  return true;
}

}  // namespace kyr::media
