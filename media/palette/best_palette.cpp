// Palettes of a graphics input: when one is due, the frames it will serve
// are read through a second input (the same one opened again, or the
// palette file), counted into a histogram and reduced to its colours.
#include "media/graphics/gfile_internal.h"
#include "media/palette/palette.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kyr::media {
namespace {

constexpr uint32_t kWholeInput = 65536;
constexpr const char kAnalysisLabel[] = "Analyzing colors in";

// The input's window into the histogram; the window pixels the frame does
// not cover count as black.
void CountFrame(GFile *in, ColourHistogram &histogram, uint32_t window_width, uint32_t window_height) {
  GFilePrivate &p = Private(in);
  if (!p.rows || p.frame_failed) return;
  const WindowPlacement &w = p.window;
  for (uint32_t y = 0; y < w.copied_height; ++y)
    histogram.AddRow(p.rows + int64_t(y) * p.source_pitch, w.copied_width, in->current_depth, p.source_palette);
  const uint64_t window = uint64_t{window_width} * window_height, copied = uint64_t{w.copied_width} * w.copied_height;
  if (window > copied) histogram.Add(0, window - copied);
}

uint32_t BestPalette(GFile *in, uint8_t *palette, const uint8_t *previous, uint32_t window_width,
                     uint32_t window_height, uint32_t pitch, const ProcessValues &values) {
  GFilePrivate &p = Private(in);
  if (!p.frame_pending) {
    StepFrames(in, values);
    p.frame_pending = true;
  }
  // An 8-bit input that keeps its own palette gives it directly.
  if (p.frames_per_palette >= 32000 && p.palette_mode == 0 && in->current_depth <= 8) {
    std::memcpy(palette + 3 * p.working_first, p.source_palette + 3 * p.working_first, 3 * p.working_count);
    if (p.system_colours == 1) WriteSystemColours(palette);
    p.frame_pending = false;
    return p.ended ? kWholeInput : 1;
  }

  ColourHistogram histogram;
  uint32_t frames = 0;
  for (;;) {
    if (p.callback) {
      char text[256];
      FrameProgressText(in, in->current_frame - (p.frame_pending ? 1 : 0), text, sizeof text);
      if (p.callback(text, frames == 0 ? GFILE_PHASE : GFILE_PROGRESS) & 0xFF) return 0;
    }
    if (p.frame_pending) {
      p.frame_pending = false;
    } else if (!StepFrames(in, values)) {
      frames = kWholeInput;  // no memory to go on: as far as it got
      break;
    }
    // Palette mode 3: a frame whose own palette changed starts the next run.
    if (p.frame_changed && p.palette_mode == 2 && frames != 0) {
      p.frame_pending = true;
      break;
    }
    CountFrame(in, histogram, window_width, window_height);
    if (p.ended) {
      frames = kWholeInput;
      break;
    }
    if (++frames >= p.frames_per_palette) break;
  }

  uint32_t reserved_low = 0, reserved_high = 0;
  if (p.system_colours != 2) {
    SystemColourEntries(p.working_first, p.working_count, &reserved_low, &reserved_high);
    WriteSystemColours(palette);
  }
  uint32_t usage[256] = {};
  if (previous)
    for (uint32_t y = 0; y < window_height; ++y)
      for (const uint8_t *row = previous + uint64_t{y} * pitch, *end = row + window_width; row < end; ++row)
        ++usage[*row];
  GFileBuildPalette(histogram.cells(), palette, p.working_first, p.working_count, reserved_low, reserved_high, usage,
                    p.callback);
  return frames;
}

// The input the palettes are analysed from.
GFile *OpenPaletteInput(GFile *g) {
  GFilePrivate &p = Private(g);
  p.palette_separate = !p.palette_file.empty();
  if (p.palette_separate)
    return GFileOpen(p.palette_file.c_str(), 1, p.arg_read_numerator, p.arg_read_denominator,
                     p.arg_output_numerator, p.arg_output_denominator, 0, 0, 0, 0, 0, 0, 0, 0, p.frames_per_palette,
                     p.first_index, p.colour_count, 0, p.system_colours, 2, nullptr, kAnalysisLabel, p.callback);
  return GFileOpen(g->name, g->normalised_flags, p.arg_read_numerator, p.arg_read_denominator,
                   p.arg_output_numerator, p.arg_output_denominator, g->width_code, g->height_code,
                   p.window.clipped_x, p.window.clipped_y, g->output_width, g->output_height, p.first_skip + 1,
                   p.first_skip + g->frames, p.frames_per_palette, p.first_index, p.colour_count, 0,
                   p.system_colours, p.halftone, nullptr, kAnalysisLabel, p.callback);
}

}  // namespace

bool BuildDuePalette(GFile *g, const ProcessValues &values) {
  GFilePrivate &p = Private(g);
  // The entries outside the palette range come from the source.
  const uint32_t end = p.first_index + p.colour_count;
  if (g->current_frame <= 1) {
    std::memcpy(g->palette, p.source_palette, 768);
  } else {
    std::memcpy(g->palette, p.source_palette, 3 * p.first_index);
    std::memcpy(g->palette + 3 * end, p.source_palette + 3 * end, 3 * (256 - end));
  }
  if (p.system_colours == 1) WriteSystemColours(g->palette);
  p.frame_changed = true;  // the remap table or the colour cache is made again

  if (!p.palette_input) p.palette_input = OpenPaletteInput(g);
  if (!p.palette_input) {
    Report(g, "Error opening palette graphics file.", GFILE_ERROR);
    return false;
  }
  GFile *in = p.palette_input;
  GFilePrivate &ip = Private(in);
  // Rotation: successive palettes alternate between the two sub-ranges.
  if (p.working_count != p.colour_count) {
    const uint32_t shift = p.rotation_toggle ? p.rotation : 0;
    p.working_first = p.first_index + shift;
    ip.working_first = ip.first_index + shift;
    ip.working_count = p.working_count;
    p.rotation_toggle = !p.rotation_toggle;
  }
  const ProcessValues neutral;
  const ProcessValues &v = p.palette_separate ? neutral : values;
  const WindowPlacement &w = p.window;
  const uint32_t covered = GFileBestPalette(in, g->palette, g->output_buffer, g->output_width, g->output_height,
                                            g->pitch, w.left_offset, w.top_offset, w.right_border, w.bottom_border,
                                            v.denoise, v.smoothing, v.contrast, v.brightness, v.gamma, v.black_clamp);
  // After a cancel (0) this keeps the palette for the rest of the input.
  p.countdown = covered - 1;
  if (p.countdown > 32767) {
    GFileClose(in);
    p.palette_input = nullptr;
  }
  return true;
}

}  // namespace kyr::media

using namespace kyr::media;

KYR_API uint32_t GFileBestPalette(GFile *palette_input, uint8_t *palette, const uint8_t *previous,
                                  uint32_t window_width, uint32_t window_height, uint32_t pitch, int32_t, int32_t,
                                  uint32_t, uint32_t, uint32_t denoise, uint32_t smoothing, uint32_t contrast,
                                  uint32_t brightness, float gamma, uint32_t black_clamp) {
  if (!palette_input || !palette) return 0;
  try {
    const ProcessValues values{denoise, smoothing, std::min<uint32_t>(contrast, 128), brightness, gamma,
                               black_clamp};
    return BestPalette(palette_input, palette, previous, window_width, window_height, pitch, values);
  } catch (...) {
    return 0;
  }
}
