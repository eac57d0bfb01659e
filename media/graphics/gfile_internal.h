// The state behind a GFile, shared by its open, read and close steps.
#pragma once

#include "kyrflic.h"
#include "kyrgfile.h"
#include "kyrimage.h"
#include "kyrqt.h"
#include "media/graphics/geometry.h"
#include "media/list/list_reader.h"
#include "media/processing/processing.h"
#include "media/resampler/resampler.h"
#include "media/rawframe/rawframe.h"
#include "media/rla/rla.h"
#include "morlane.h"
#include "platform/avi/avi.h"
#include "vexo.h"
#include "vexoblit.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kyr::media {

using StillLoader = int32_t (*)(const char *, ImageDescriptor *) noexcept;
using AlphaLoader = int32_t (*)(const char *, ImageDescriptor *, ImageDescriptor *) noexcept;

// The six processing values of GFileGet.
struct ProcessValues {
  uint32_t denoise = 0, smoothing = 0, contrast = 0, brightness = 100;
  float gamma = 1.0f;
  uint32_t black_clamp = 0;
};

struct WindowPlacement {
  int32_t clipped_x = 0, clipped_y = 0, given_x = 0, given_y = 0;
  uint32_t copied_width = 0, copied_height = 0, right_border = 0, bottom_border = 0;
  int32_t left_offset = 0, top_offset = 0;
};

struct GFilePrivate {
  WindowPlacement window;
  uint32_t window_width = 0, window_height = 0;  // as given (0: the scaled size)
  bool frame_changed = false;
  uint8_t source_palette[768] = {};
  uint8_t *remap = nullptr;     // 256 bytes
  uint16_t *cache = nullptr;    // 2^18 cells: 0 unknown, else 256 + index
  // The frame being processed.
  const uint8_t *rows = nullptr;  // the crop origin
  int64_t source_pitch = 0;
  // Readers.
  KYRFlic *flic = nullptr;
  Vexo *vexo = nullptr;
  int executable = -1;  // the descriptor an embedded movie is read through
  RLAFile *rla = nullptr;
  std::unique_ptr<RawFrameFile> raw;
  QTFile *qt = nullptr;
  Morla *morla = nullptr;
  avi::PAVISTREAM avi_stream = nullptr;
  avi::PGETFRAME avi_frames = nullptr;
  uint32_t avi_start = 0;
  std::vector<uint8_t> frame_buffer;
  uint32_t frame_pitch = 0;
  ImageDescriptor image{}, alpha{};
  std::vector<uint8_t> merged;  // colour and alpha in one 32-bit frame
  StillLoader loader = nullptr;
  AlphaLoader alpha_loader = nullptr;
  bool still_loaded = false;  // a frame has been set
  // Palette settings.
  uint32_t palette_mode = 0;  // the flag word's mode - 1
  uint32_t frames_per_palette = 65536, system_colours = 0, halftone = 0;
  uint32_t first_index = 0, working_first = 0, colour_count = 256, working_count = 256, rotation = 0;
  uint32_t deinterlace = 0;
  uint32_t countdown = 0;  // frames until the next palette
  bool rotation_toggle = false;
  std::string palette_file, label;
  // Lists and sequences.
  ListState list;
  int depth = 0;  // list nesting
  GFile *entry = nullptr;
  int32_t entry_first = 0, entry_last = 0;
  std::vector<std::string> ancestors;  // the lists this one is nested in
  // Arguments 3 to 6 of the open.
  uint32_t arg_read_numerator = 0, arg_read_denominator = 0, arg_output_numerator = 0,
           arg_output_denominator = 0;
  uint32_t first_skip = 0;  // first - 1 of the range
  MessageCallback callback = nullptr;
  bool ended = false, first_read = false, frame_pending = false;
  bool blit_whole = false;
  bool frame_failed = false;  // no new frame: the previous output stays as it is
  bool pitch_in_bytes = false;
  uint64_t avi_sound_bytes = 0;
  // Palette building: the input its palettes are analysed from (this input
  // opened again, or the palette file).
  GFile *palette_input = nullptr;
  bool palette_separate = false;
  GammaCache gamma;
};

struct GFileRecord {
  GFile pub;
  GFilePrivate priv;
};

inline GFilePrivate &Private(GFile *g) { return reinterpret_cast<GFileRecord *>(g)->priv; }

// Opens with the nesting of a list (depth 0 for a caller's input).
GFile *OpenInput(const char *name, uint32_t flags, uint32_t read_n, uint32_t read_d, uint32_t out_n,
                 uint32_t out_d, int32_t width_code, int32_t height_code, int32_t x, int32_t y, uint32_t w,
                 uint32_t h, uint32_t first, uint32_t last, uint32_t frames_per_palette, uint32_t first_index,
                 uint32_t count, uint32_t rotation, uint32_t system_colours, uint32_t halftone,
                 const char *palette_file, const char *label, MessageCallback callback,
                 const std::vector<std::string> &ancestors);
// The next entry of a list or sequence (empty at the end); a sequence's
// first missing member ends the sequence.
void NextListEntry(GFile *g, std::string *name, int32_t *first, int32_t *last);
// Opens a list's entry as the list's readers do.
GFile *OpenEntry(GFile *list, const std::string &entry, int32_t first, int32_t last);

// Reads the source frames of one output frame and processes the last one.
// False when processing could not run (no memory).
bool StepFrames(GFile *g, const ProcessValues &values);
// Every processing step the values and the input ask for; false when out
// of memory (reported), and then there is no frame to convert.
bool ProcessFrame(GFile *g, const ProcessValues &values);
// The palette that is due for 8-bit output, and the countdown to the next;
// false when the palette input cannot be opened (reported).
bool BuildDuePalette(GFile *g, const ProcessValues &values);
// "%s frame %llu of %llu..." with the label and source frames read so far,
// in output frames.
void FrameProgressText(GFile *g, uint32_t frames_read, char *text, size_t size);

// Source pixels of a frame depth as 0xAARRGGBB (8 and below: through the
// source palette given as the context).
PixelFetch FetchFor(uint32_t depth);

// Window placement against a scaled size.
void PlaceWindowOf(GFile *g, uint32_t scaled_width, uint32_t scaled_height);

void Report(GFile *g, const char *text, uint32_t code);
// The warning once per process through the flag given.
void WarnOnce(GFile *g, std::atomic<bool> &flag, const char *text);

// Test seam: called inside every guarded reader call (open: at_open true);
// a test makes it throw to stand for a reader that crashes.
using ReaderFaultHook = void (*)(uint32_t kind, bool at_open);
void SetReaderFaultHook(ReaderFaultHook hook);
void ReaderFault(uint32_t kind, bool at_open);

// Runs f under the crash guard: false when it threw (anything, bad_alloc too).
template <typename F>
bool Guarded(uint32_t kind, bool at_open, F &&f) noexcept {
  try {
    ReaderFault(kind, at_open);
    f();
    return true;
  } catch (...) {
    return false;
  }
}

// Bytes per pixel of a frame depth (0 for depths below 8).
inline uint32_t PixelBytes(uint32_t depth) { return depth >= 8 ? depth / 8 : 0; }

}  // namespace kyr::media
