// GFileGet: the source frames of one output frame read through the reader
// of the input's kind, processed, and the window converted to 32-bit
// pixels or palette indexes.
#include "media/graphics/gfile_internal.h"
#include "media/palette/palette.h"
#include "platform/imaging/imaging.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kyr::media {

namespace {

constexpr const char kCrashText[] = "Crash while reading input file...";
constexpr const char kVexoCrash[] =
    "Crashed while reading this Vexo file (possibly corrupted)!!\n\nThe KYR Video Tools will attempt to work "
    "around the crash.";
constexpr const char kMorlaneCrash[] =
    "Crashed while reading this Morlane file (possibly corrupted)!!\n\nThe KYR Video Tools will attempt to work "
    "around the crash.";
constexpr const char kAviCrash[] =
    "Windows crashed while reading this AVI file (possibly corrupted)!!\n\nThe KYR Video Tools will attempt to "
    "work around the crash.";
constexpr const char kRlaCrash[] =
    "Crashed while reading this RLA file (possibly corrupted)!!\n\nThe KYR Video Tools will attempt to work "
    "around the crash.";
constexpr const char kQuickTimeCrash[] =
    "QuickTime crashed while reading this file (possibly corrupted)!!\n\nThe KYR Video Tools will attempt to "
    "work around the crash.";
constexpr const char kStillCrash[] =
    "Crashed while reading this file (possibly corrupted)!!\n\nThe KYR Video Tools will attempt to work around "
    "the crash.";

// The flags are global, so they are shared by all open files. Skipped frames and wanted frames
// have separate ones for Vexo and Morlane.
std::atomic<bool> g_morlane_skip_warned{false}, g_morlane_warned{false}, g_avi_warned{false};
std::atomic<bool> g_vexo_skip_warned{false}, g_vexo_warned{false}, g_rla_warned{false}, g_qt_warned{false},
    g_still_warned{false};

// Entry (a << 6) | b is (a - b)^2 for 6-bit a and b.
struct SquareTable {
  // For a = 10 and b = 7 the index is 10 * 64 + 7 = 647 and the entry 9. The largest entry, 63 *
  // 63 = 3969, fits 16 bits.
  uint16_t v[4096];
  SquareTable() {
    for (int a = 0; a < 64; ++a)
      for (int b = 0; b < 64; ++b) v[a << 6 | b] = uint16_t((a - b) * (a - b));
  }
};
const SquareTable &Squares() {
  static const SquareTable table;
  return table;
}

// The buffer is cleared only when its size changes, so the previous frame's pixels stay for
// decoders that update them in place. The result is true in each case; a failed allocation throws
// instead and ends in GFileGet's catch.
bool Alloc(std::vector<uint8_t> &buffer, uint64_t bytes) {
  if (buffer.size() != bytes) buffer.assign(bytes, 0);
  return true;
}

void Crash(GFile *g, std::atomic<bool> &flag, const char *warning) {
  WarnOnce(g, flag, warning);
  Report(g, kCrashText, GFILE_PROGRESS);
}

void SkipMessage(GFile *g, uint32_t i) {
  // The number shown counts output frames from 1. With 15 frames a second read and 30 written, i =
  // 3 gives 3 * 30 / 15 + 1 = 7.
  const uint64_t n = Scale3(i, g->read_rate_denominator, g->output_rate_numerator, 1,
                            uint64_t{g->read_rate_numerator} * g->output_rate_denominator) +
                     1;
  char text[64];
  std::snprintf(text, sizeof text, "Skipping frame %llu...", static_cast<unsigned long long>(n));
  Report(g, text, i == 0 ? GFILE_PHASE : GFILE_PROGRESS);
}

// A bitmap colour table (blue, green, red, reserved) into the source
// palette; true when any byte changed.
bool CopyColourTable(GFile *g, const uint8_t *table, uint32_t entries) {
  GFilePrivate &p = Private(g);
  bool changed = false;
  for (uint32_t i = 0; i < std::min<uint32_t>(entries, 256); ++i) {
    // The source palette is red first, so table bytes 10, 20, 30, 0 are stored as 30, 20, 10. The
    // comparison comes before the copy, as the result decides whether remap tables and caches are
    // rebuilt.
    const uint8_t rgb[3] = {table[i * 4 + 2], table[i * 4 + 1], table[i * 4]};
    if (std::memcmp(p.source_palette + i * 3, rgb, 3) != 0) changed = true;
    std::memcpy(p.source_palette + i * 3, rgb, 3);
  }
  return changed;
}

// Frames of 1, 2 or 4 bits become one index per byte, so no converter or
// fetch reads past a row.
void ExpandIndexes(GFile *g, const uint8_t *top, int64_t pitch, uint32_t depth, uint32_t width,
                   uint32_t height) {
  GFilePrivate &p = Private(g);
  Alloc(p.frame_buffer, uint64_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *s = top + int64_t(y) * pitch;
    uint8_t *d = p.frame_buffer.data() + uint64_t{y} * width;
    // The leftmost pixel sits in the highest bits. At depth 4 there are two pixels a byte and the
    // mask is 15: byte 0xA7 gives 10 with a shift of 4, then 7 with a shift of 0.
    const uint32_t per = 8 / depth, mask = (1u << depth) - 1;
    for (uint32_t x = 0; x < width; ++x) d[x] = (s[x / per] >> (8 - depth * (x % per + 1))) & mask;
  }
  // The expanded copy has its top row first, whatever the sign of the incoming pitch, so the frame
  // state gets a positive pitch equal to the width.
  g->source_base = p.frame_buffer.data();
  p.source_pitch = width;
  g->current_depth = 8;
}

// frame_failed makes GFileGet succeed without converting anything. The size reported is the file's
// average: 1000000 bytes over 200 frames gives 5000.
void UsePreviousOutput(GFile *g) {
  Private(g).frame_failed = true;
  g->frame_bytes = g->total_frames ? uint32_t(g->file_size / g->total_frames) : 0;
}

// --- One source frame by kind. False: no new frame (the previous output stays).

bool ReadVexo(GFile *g) {
  GFilePrivate &p = Private(g);
  Vexo *v = p.vexo;
  const uint32_t pitch = v->width * 4;
  Alloc(p.frame_buffer, uint64_t{pitch} * g->source_height);
  if (!p.first_read) {
    // Frames ahead of the range are decoded but not blitted. A crash in one does not end the loop,
    // and the position still advances.
    for (uint32_t i = 0; i < p.first_skip; ++i) {
      SkipMessage(g, i);
      if (!Guarded(GFILE_VEXO, false, [&] { VexoDecodeFrame(v); })) Crash(g, g_vexo_skip_warned, kVexoCrash);
      VexoAdvanceFrame(v);
    }
    p.frame_changed = true;
    p.blit_whole = true;
  }
  // Taken before VexoAdvanceFrame moves the position, since the size below belongs to the frame
  // decoded here.
  const int32_t current = v->current_frame;
  if (!Guarded(GFILE_VEXO, false, [&] {
        VexoDecodeFrame(v);
        VexoBlit(v, p.frame_buffer.data(), int32_t(pitch), int32_t(g->source_height), 0, 0,
                 VEXO_SURFACE_32BGRA | (p.blit_whole ? 0x80000000u : 0));
      }))
    Crash(g, g_vexo_warned, kVexoCrash);
  // Only the first blit asks for the whole frame; later ones draw over the pixels kept in
  // frame_buffer.
  p.blit_whole = false;
  VexoAdvanceFrame(v);
  g->source_base = p.frame_buffer.data();
  p.source_pitch = pitch;
  g->current_depth = 32;
  // The size is the distance between neighbouring index entries with their lowest bit masked off:
  // 1001 and 1501 become 1000 and 1500, so 500 bytes. Frame numbers start at 1, and one outside
  // the index gives 0.
  g->frame_bytes = current >= 1 && uint32_t(current) <= v->total_frames
                       ? (v->frame_index[current] & ~1u) - (v->frame_index[current - 1] & ~1u)
                       : 0;
  return true;
}

bool ReadMorlane(GFile *g) {
  GFilePrivate &p = Private(g);
  Morla *m = p.morla;
  // The decoder is given the buffer's address once, on the first read, and draws there from then
  // on. frame_buffer must therefore not be resized or replaced while this input is open.
  if (p.frame_buffer.empty()) {
    Alloc(p.frame_buffer, uint64_t{g->source_width} * g->source_height);
    MorlaSetBuffer(m, 0, 0, g->source_width, g->source_height, p.frame_buffer.data(), 0);
  }
  if (!p.first_read) {
    for (uint32_t i = 0; i < p.first_skip; ++i) {
      SkipMessage(g, i);
      if (!Guarded(GFILE_MORLANE, false, [&] { MorlaDecodeFrame(m); }))
        Crash(g, g_morlane_skip_warned, kMorlaneCrash);
      MorlaAdvanceFrame(m);
    }
    p.frame_changed = true;
  }
  // A crash in the frame itself is only warned about: the frame goes on as
  // far as it was decoded.
  if (!Guarded(GFILE_MORLANE, false, [&] { MorlaDecodeFrame(m); })) WarnOnce(g, g_morlane_warned, kMorlaneCrash);
  // frame_changed is already set on the first read, so a palette that arrived in a skipped frame
  // is copied even if this frame brings none. The palette and frame size are read before
  // MorlaAdvanceFrame moves on.
  if (m->palette_changed || p.frame_changed) {
    std::memcpy(p.source_palette, m->palette, 768);
    p.frame_changed = true;
  }
  g->frame_bytes = m->frame_bytes;
  MorlaAdvanceFrame(m);
  g->source_base = p.frame_buffer.data();
  p.source_pitch = g->source_width;
  g->current_depth = 8;
  return true;
}

// The packed bitmap of an AVI frame as the frame state; false when it is
// not the size and depth the open found (the frame counts as a crash).
bool TakeBitmap(GFile *g, const avi::BITMAPINFOHEADER *bitmap) {
  GFilePrivate &p = Private(g);
  const uint32_t depth = bitmap->biBitCount;
  // Negated in 64 bits, because the most negative 32-bit height has no positive 32-bit
  // counterpart.
  const uint32_t height = uint32_t(bitmap->biHeight < 0 ? -int64_t(bitmap->biHeight) : bitmap->biHeight);
  // Depths below 8 compare as 8, the depth they have once expanded. Checking the sizes first
  // matters, as everything below computes addresses from them.
  if (uint32_t(bitmap->biWidth) != g->source_width || height != g->source_height ||
      (depth < 8 ? 8u : depth) != g->unscaled_depth || bitmap->biSize < sizeof *bitmap)
    return false;
  const uint8_t *table = reinterpret_cast<const uint8_t *>(bitmap) + bitmap->biSize;
  uint32_t colours = 0;
  if (depth <= 8) {
    // Only the colours the header lists, at most 2^depth (0: all of them).
    colours = bitmap->biClrUsed ? std::min(bitmap->biClrUsed, 1u << depth) : 1u << depth;
    if (CopyColourTable(g, table, colours)) p.frame_changed = true;
  }
  // Bitmap rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 *
  // 4 gives 16 bytes.
  const uint64_t row_bytes = (uint64_t{g->source_width} * depth + 31) / 32 * 4;
  const uint8_t *bits = table + uint64_t{colours} * 4;
  const bool top_down = bitmap->biHeight < 0;
  // A bottom-up bitmap stores its top row last. Starting there with a negative pitch lets later
  // code walk downwards in both layouts.
  const uint8_t *top = top_down ? bits : bits + (height - 1) * row_bytes;
  const int64_t pitch = top_down ? int64_t(row_bytes) : -int64_t(row_bytes);
  if (depth < 8) {
    ExpandIndexes(g, top, pitch, depth, g->source_width, height);
  } else {
    // The pixels are not copied: the frame state points into the bitmap AVIStreamGetFrame
    // returned, which stays valid until the next such call or until the frame reader is closed.
    g->source_base = const_cast<uint8_t *>(top);
    p.source_pitch = pitch;
    g->current_depth = depth;
  }
  return true;
}

bool ReadAvi(GFile *g) {
  GFilePrivate &p = Private(g);
  // AVI frames are addressed by number, so no skip loop is needed: start 0, skip 10 and three
  // frames already read give frame 13.
  const int32_t frame = int32_t(std::min<uint64_t>(uint64_t{p.avi_start} + p.first_skip + g->current_frame, INT32_MAX));
  bool taken = false;
  const bool ok = Guarded(GFILE_AVI, false, [&] {
    int32_t bytes = 0;
    // With a null buffer the call only reports how many bytes the frame takes in the file.
    avi::AVIStreamRead(p.avi_stream, frame, 1, nullptr, 0, &bytes, nullptr);
    g->frame_bytes = uint32_t(std::min<uint64_t>(uint64_t(std::max(bytes, 0)) + p.avi_sound_bytes, UINT32_MAX));
    const auto *bitmap = static_cast<const avi::BITMAPINFOHEADER *>(avi::AVIStreamGetFrame(p.avi_frames, frame));
    // The bitmap is examined inside the guard as well, since its header and colour table are read
    // from memory the codec supplied.
    taken = bitmap && TakeBitmap(g, bitmap);
  });
  // A missing bitmap or one of unexpected size or depth is handled like a crash: the previous
  // output stays and the warning is raised.
  if (!ok || !taken) {
    UsePreviousOutput(g);
    Crash(g, g_avi_warned, kAviCrash);
    return false;
  }
  return true;
}

bool ReadRla(GFile *g) {
  GFilePrivate &p = Private(g);
  const uint32_t pitch = g->source_width * 4;
  Alloc(p.frame_buffer, uint64_t{pitch} * g->source_height);
  if (!Guarded(GFILE_RLA, false, [&] { RLAFileGet(p.rla, p.frame_buffer.data(), pitch); }))
    Crash(g, g_rla_warned, kRlaCrash);
  // The reader gives red, green, blue, matte; the pixels here are blue first.
  for (uint64_t i = 0; i + 4 <= p.frame_buffer.size(); i += 4) std::swap(p.frame_buffer[i], p.frame_buffer[i + 2]);
  g->source_base = p.frame_buffer.data();
  p.source_pitch = pitch;
  g->current_depth = 32;
  g->frame_bytes = uint32_t(std::min<uint64_t>(p.rla->data_size, UINT32_MAX));
  return true;
}

bool ReadSoundOnly(GFile *g) {
  GFilePrivate &p = Private(g);
  // Sixteen zero bytes in rows of four stand in for a picture, so the later steps have a frame to
  // work on.
  Alloc(p.frame_buffer, 16);
  g->source_base = p.frame_buffer.data();
  p.source_pitch = 4;
  g->current_depth = 8;
  return true;
}

bool ReadRaw(GFile *g) {
  GFilePrivate &p = Private(g);
  Alloc(p.frame_buffer, uint64_t{g->source_width} * g->source_height);
  bool changed = false;
  if (!p.first_read)
    for (uint32_t i = 0; i < p.first_skip; ++i) p.raw->ReadFrame(p.frame_buffer.data(), p.source_palette, &changed);
  // Skipped frames go through the same buffer and palette as the wanted one, so what they left
  // there is in place when it is read.
  p.raw->ReadFrame(p.frame_buffer.data(), p.source_palette, &changed);
  if (changed) p.frame_changed = true;
  g->source_base = p.frame_buffer.data();
  p.source_pitch = g->source_width;
  g->current_depth = 8;
  g->frame_bytes = p.raw->frame_bytes();
  return true;
}

bool ReadQuickTime(GFile *g) {
  GFilePrivate &p = Private(g);
  QTFile *q = p.qt;
  const bool ok = Guarded(GFILE_QUICKTIME, false, [&] {
    // Only the first read seeks; after that the file moves on through QTFileGet alone.
    if (!p.first_read) QTFileGoto(q, p.first_skip);
    QTFileGet(q);
  });
  if (!ok) {
    UsePreviousOutput(g);
    Crash(g, g_qt_warned, kQuickTimeCrash);
    return false;
  }
  g->frame_bytes = q->frame_data_bytes;
  // A depth of 8 or less carries a colour table of four-byte entries, 1 << depth of them: 16 for a
  // 4-bit frame.
  if (q->depth <= 8 && CopyColourTable(g, &q->color_table[0][0], 1u << std::min<uint32_t>(q->depth, 8)))
    p.frame_changed = true;
  if (q->depth < 8) {
    ExpandIndexes(g, q->pixels, q->row_bytes, q->depth, q->width, q->height);
  } else {
    g->source_base = q->pixels;
    p.source_pitch = q->row_bytes;
    g->current_depth = g->unscaled_depth;
  }
  return true;
}

bool ReadFlic(GFile *g) {
  GFilePrivate &p = Private(g);
  KYRFlic *f = p.flic;
  // Sized by the decoder's own pitch, not the frame width, as rows are written at that spacing.
  Alloc(p.frame_buffer, uint64_t{f->rows} * f->pitch);
  if (!p.first_read) {
    for (uint32_t i = 0; i < p.first_skip; ++i) {
      SkipMessage(g, i);
      KYRFlicGetNext(f, p.frame_buffer.data());
    }
    p.frame_changed = true;
  }
  // A result of 2 is taken as a new palette. The first read sets frame_changed beforehand, so
  // palettes from skipped frames are picked up too.
  if (KYRFlicGetNext(f, p.frame_buffer.data()) == 2) p.frame_changed = true;
  if (p.frame_changed) std::memcpy(p.source_palette, KYRFlicGetPalette(f), 768);
  g->source_base = p.frame_buffer.data();
  p.source_pitch = f->pitch;
  g->current_depth = 8;
  g->frame_bytes = f->frame_bytes;
  return true;
}

bool ReadStill(GFile *g) {
  GFilePrivate &p = Private(g);
  const bool with_alpha = g->keep_alpha && p.alpha_loader;
  // Tells running out of memory from a crash: the lambda returns normally after a failed
  // allocation, so ok alone would not show it.
  bool memory = true;
  const bool ok = Guarded(g->kind, false, [&] {
    // The images are allocated at the first read and reused for the later files of a sequence,
    // which are loaded over the old pixels.
    if (!p.image.bits) {
      memory = allocimage(&p.image, int32_t(g->source_width + 1), int32_t(g->source_height),
                          int32_t(g->unscaled_depth)) == KYRIMAGE_OK;
      if (memory && with_alpha)
        memory = allocimage(&p.alpha, int32_t(g->source_width), int32_t(g->source_height), 8) == KYRIMAGE_OK;
      if (!memory) return;
    }
    if (with_alpha) {
      p.alpha_loader(g->name, &p.image, &p.alpha);
    } else {
      p.loader(g->name, &p.image);
    }
  });
  if (!memory) {
    freeimage(&p.image);
    freeimage(&p.alpha);
    Report(g, "Out of memory", GFILE_ERROR);
    if (!p.still_loaded) UsePreviousOutput(g);
    return false;
  }
  if (!ok) {
    UsePreviousOutput(g);
    Crash(g, g_still_warned, kStillCrash);
    return false;
  }
  const ImageDescriptor &im = p.image;
  const uint32_t depth = uint32_t(im.depth);
  if (depth <= 8 && CopyColourTable(g, im.palette, 1u << depth)) p.frame_changed = true;
  // Images are stored bottom row first. With 480 rows of 1920 bytes the top row starts 479 * 1920
  // = 919680 bytes in, and the negative pitch leads down from it.
  g->source_base = im.bits + int64_t(g->source_height - 1) * im.rowbytes;
  p.source_pitch = -int64_t(im.rowbytes);
  g->current_depth = depth;
  g->frame_bytes = uint32_t(g->file_size / std::max<uint32_t>(g->total_frames, 1));
  if (with_alpha) {
    // Colour and alpha in one 32-bit frame, top row first.
    const uint32_t w = g->source_width, h = g->source_height;
    Alloc(p.merged, uint64_t{w} * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t *c = g->source_base + int64_t(y) * p.source_pitch;
      // The alpha image is bottom-up too but is indexed from its first stored row, hence h - 1 -
      // y: output row 0 takes the last stored row.
      const uint8_t *a = p.alpha.bits + int64_t(h - 1 - y) * p.alpha.rowbytes;
      uint8_t *d = p.merged.data() + uint64_t{y} * w * 4;
      for (uint32_t x = 0; x < w; ++x) {
        if (depth == 24) {
          d[4 * x] = c[3 * x], d[4 * x + 1] = c[3 * x + 1], d[4 * x + 2] = c[3 * x + 2];
        } else {
          // Palette entries are red first and the merged pixels blue first, so the three bytes are
          // taken in reverse.
          const uint8_t *e = p.source_palette + c[x] * 3;
          d[4 * x] = e[2], d[4 * x + 1] = e[1], d[4 * x + 2] = e[0];
        }
        d[4 * x + 3] = a[x];
      }
    }
    // Pitch and depth change together with the base: from here the frame is top-down with four
    // bytes a pixel, and the loader's image is no longer what gets processed.
    g->source_base = p.merged.data();
    p.source_pitch = int64_t{w} * 4;
    g->current_depth = 32;
  }
  p.still_loaded = true;
  return true;
}

void ClearOutput(GFile *g) {
  // The height is rounded up to a multiple of four exactly as in EnsureOutput, 270 rows becoming
  // 272. The pitch must already be in bytes, so EnsureOutput has to run first.
  if (g->output_buffer)
    std::memset(g->output_buffer, 0, uint64_t{g->pitch} * ((g->output_height + 3) & ~3u));
}

// The list's entry for the next frame, opened anew when the last one is
// used up; at the first read the range's first frames are skipped by
// counting entries.
bool ReadList(GFile *g, const ProcessValues &values) {
  GFilePrivate &p = Private(g);
  // An entry is marked ended when its last output frame is handed out, but it is closed only at
  // the next read. Until then the list's rows still point into its memory, and an output frame
  // without a new read converts from them again.
  if (p.entry && Private(p.entry).ended) {
    // Its frame goes with it: nothing may convert from it again.
    GFileClose(p.entry);
    p.entry = nullptr;
    p.rows = nullptr;
  }
  auto next_entry = [&]() -> bool {
    std::string name;
    int32_t first, last;
    NextListEntry(g, &name, &first, &last);
    // An empty name is followed by one more request; two in a row mean the list has nothing to
    // give.
    if (name.empty()) NextListEntry(g, &name, &first, &last);
    if (name.empty()) return false;
    p.entry_first = first, p.entry_last = last;
    p.entry = OpenEntry(g, name, first, last);
    if (p.entry) ClearOutput(g);  // borders of a smaller entry stay black
    return p.entry != nullptr;
  };
  if (!p.entry) {
    if (!next_entry()) return false;
    if (!p.first_read) {
      // Skipping 25 frames over entries of 10, 12 and 8 leaves 15, then 3. The third entry is
      // longer than that, so it is opened again starting 3 frames later.
      uint64_t left = p.first_skip;
      while (p.entry && left >= p.entry->output_frames) {
        left -= p.entry->output_frames;
        GFileClose(p.entry);
        p.entry = nullptr;
        if (!next_entry()) return false;
      }
      if (left > 0) {
        // Copied first, because closing the entry destroys the record that holds the name.
        const std::string name = p.entry->name;
        GFileClose(p.entry);
        // A first frame of 0 or less counts as 1, so with 3 left over the entry starts at frame 4.
        // The cap keeps the sum within int32_t.
        const uint64_t first = uint64_t(std::max<int32_t>(p.entry_first, 1)) + left;
        p.entry = OpenEntry(g, name, int32_t(std::min<uint64_t>(first, INT32_MAX)), p.entry_last);
        if (!p.entry) return false;
      }
    }
  }
  GFile *e = p.entry;
  GFilePrivate &ep = Private(e);
  // The entry must hand over its frame from the top left corner, as the crop is applied once, by
  // the list's own window.
  ep.window.clipped_x = ep.window.clipped_y = 0;
  // The entry runs its whole chain here, processing included. StepFrames therefore leaves out
  // ProcessFrame for the list itself.
  if (!StepFrames(e, values)) return false;
  if (ep.frame_failed) {
    p.frame_failed = true;
    return false;
  }
  // Entries may differ in size, so the window is placed anew for each frame taken from one.
  PlaceWindowOf(g, e->scaled_width, e->scaled_height);
  // Only the pointer is taken over, so the pixels stay owned by the entry and last as long as it
  // is open.
  g->source_base = e->source_base;
  p.source_pitch = ep.source_pitch;
  g->current_depth = e->current_depth;
  g->frame_bytes = e->frame_bytes;
  if (ep.frame_changed) {
    std::memcpy(p.source_palette, ep.source_palette, 768);
    p.frame_changed = true;
  }
  return true;
}

// Reads one source frame; false when no new frame was set.
bool ReadOne(GFile *g, const ProcessValues &values) {
  GFilePrivate &p = Private(g);
  bool got = false;
  switch (g->kind) {
    case GFILE_LIST:
      got = ReadList(g, values);
      break;
    case GFILE_VEXO:
      got = ReadVexo(g);
      break;
    case GFILE_RLA:
      got = ReadRla(g);
      break;
    case GFILE_SOUND_ONLY:
      got = ReadSoundOnly(g);
      break;
    case GFILE_RAW:
      got = ReadRaw(g);
      break;
    case GFILE_QUICKTIME:
      got = ReadQuickTime(g);
      break;
    case GFILE_FLIC:
      got = ReadFlic(g);
      break;
    case GFILE_MORLANE:
      got = ReadMorlane(g);
      break;
    case GFILE_AVI:
      got = ReadAvi(g);
      break;
    default:
      // Kinds below 32 without a reader of their own are still images; a higher unknown kind
      // yields no frame.
      if (g->kind < 32) got = ReadStill(g);
      break;
  }
  // Both are updated after a failed read as well: the skip at the start is not repeated, and a bad
  // frame is passed over instead of being tried again.
  p.first_read = true;
  g->current_frame++;
  return got;
}

uint8_t SearchNearest(const GFile *g, uint32_t r6, uint32_t g6, uint32_t b6) {
  const GFilePrivate &p = Private(const_cast<GFile *>(g));
  const uint16_t *sq = Squares().v;
  // With an empty working range the loop does not run and the first working index is returned.
  uint32_t best = UINT32_MAX, index = p.working_first;
  for (uint32_t e = p.working_first; e < p.working_first + p.working_count; ++e) {
    const uint8_t *c = g->palette + e * 3;
    // Palette channels are cut to 6 bits to match the request. An entry of 200, 100, 50 becomes
    // 50, 25, 12 and lies at distance 1 from 51, 25, 12. On a tie the lower index wins.
    const uint32_t d = sq[(c[0] >> 2) << 6 | r6] + sq[(c[1] >> 2) << 6 | g6] + sq[(c[2] >> 2) << 6 | b6];
    if (d < best) {
      best = d, index = e;
      if (d == 0) break;
    }
  }
  return uint8_t(index);
}

uint8_t Nearest(GFile *g, uint32_t r6, uint32_t g6, uint32_t b6) {
  // The three 6-bit channels form an 18-bit key: 51, 25, 12 gives 51 * 4096 + 25 * 64 + 12 =
  // 210508. A channel above 63 would spill into its neighbour.
  uint16_t &cell = Private(g).cache[r6 << 12 | g6 << 6 | b6];
  // Zero means not searched yet, so results are stored with 256 added and index 0 becomes 256.
  // Cells hold answers for one palette only and must be cleared when it changes.
  if (cell == 0) cell = uint16_t(256 + SearchNearest(g, r6, g6, b6));
  return uint8_t(cell - 256);
}

void BuildRemap(GFile *g) {
  GFilePrivate &p = Private(g);
  // At least one entry is considered, which keeps the modulo below from dividing by zero.
  const uint32_t lo = p.working_first, n = std::max<uint32_t>(p.working_count, 1);
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t *s = p.source_palette + i * 3;
    uint32_t best = UINT32_MAX, choice = lo;
    // The search starts at the entry with the source's own index when it lies in the working range
    // and wraps around from there. If that entry has the same colour, the score is 0 and the loop
    // ends at once.
    const uint32_t start = i >= lo && i < lo + n ? i - lo : 0;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t e = lo + (start + k) % n;
      const uint8_t *c = g->palette + e * 3;
      const int dr = c[0] - s[0], dg = c[1] - s[1], db = c[2] - s[2];
      // Colour decides first and index distance breaks ties, since it is at most 255. For index
      // 10, an equal colour at entry 12 scores 2, while entry 10 with red off by one scores 256
      // and loses.
      const uint32_t score = uint32_t(std::abs(int(i) - int(e))) + 256u * uint32_t(dr * dr + dg * dg + db * db);
      if (score < best) {
        best = score, choice = e;
        if (score == 0) break;
      }
    }
    p.remap[i] = uint8_t(choice);
  }
}

// This function hides the one of the same name in kyr, so the call has to be qualified.
void WriteSystemColours(GFile *g) { kyr::WriteSystemColours(g->palette); }

// k32 writes 32-bit pixels; the others write palette indexes. kStraight copies them, kRemap
// translates them through a 256-byte table, and kNearest searches the palette for frames deeper
// than 8 bits.
enum class Convert { k32, kStraight, kRemap, kNearest };

// As a row of pixels this holds each index once, so a single fetch over it turns a whole palette
// into pixels.
constexpr struct Identity {
  uint8_t v[256];
  constexpr Identity() : v() {
    for (int i = 0; i < 256; ++i) v[i] = uint8_t(i);
  }
} kIdentityTable;
constexpr const uint8_t *kIdentity = kIdentityTable.v;

// The rows of the window into the output buffer.
void ConvertRows(GFile *g, Convert how) {
  GFilePrivate &p = Private(g);
  const WindowPlacement &w = p.window;
  // Null rows mean that processing failed or that the entry they pointed into was closed; the
  // output is then left alone.
  if (w.copied_width == 0 || w.copied_height == 0 || !p.rows) return;
  const uint32_t out_bytes = g->true_colour ? 4 : 1;
  // The offsets are zero or negative here, the distance from the output's edge to the picture.
  // With left -20, top -10, pitch 2560 and four bytes a pixel, writing starts 80 + 25600 = 25680
  // bytes in.
  uint8_t *dst = g->output_buffer + int64_t(-w.left_offset) * out_bytes + int64_t(-w.top_offset) * g->pitch;
  const uint8_t *src = p.rows;
  const uint32_t depth = g->current_depth, n = w.copied_width;
  const PixelFetch fetch = FetchFor(depth);
  // Indexes to pixels through a table made once per frame.
  uint32_t lut[256];
  // Filled on each call because the source palette can change between frames.
  if (how == Convert::k32 && depth <= 8) fetch(p.source_palette, kIdentity, 0, 256, lut);
  for (uint32_t y = 0; y < w.copied_height; ++y, src += p.source_pitch, dst += g->pitch) {
    if (how == Convert::k32) {
      uint32_t *out = reinterpret_cast<uint32_t *>(dst);
      if (depth <= 8) {
        for (uint32_t x = 0; x < n; ++x) out[x] = lut[src[x]];
        continue;
      }
      fetch(p.source_palette, src, 0, n, out);
      // The top byte is cleared unless alpha is kept, so 0xFF102030 becomes 0x00102030.
      if (depth == 32 && !g->keep_alpha)
        for (uint32_t x = 0; x < n; ++x) out[x] &= 0x00FFFFFF;
    } else if (how == Convert::kStraight) {
      std::memcpy(dst, src, n);
    } else if (how == Convert::kRemap) {
      for (uint32_t x = 0; x < n; ++x) dst[x] = p.remap[src[x]];
    } else {
      for (uint32_t x = 0; x < n; ++x) {
        uint32_t r, gr, b;
        if (depth == 16) {
          const uint32_t q = uint32_t(src[2 * x]) | uint32_t(src[2 * x + 1]) << 8;
          // Five-bit channels are doubled to reach the 6-bit scale of the search, 31 becoming 62.
          // Red is in bits 10 to 14, so 0x7C00 gives 62, 0, 0.
          r = ((q >> 10) & 31) * 2, gr = ((q >> 5) & 31) * 2, b = (q & 31) * 2;
        } else {
          const uint8_t *s = src + x * (depth / 8);
          r = s[2] >> 2, gr = s[1] >> 2, b = s[0] >> 2;
        }
        dst[x] = Nearest(g, r, gr, b);
      }
    }
  }
}

// Step 4: which conversion, with its tables brought up to date.
// False when it failed (reported).
bool ChooseConversion(GFile *g, const ProcessValues &values, Convert *how) {
  GFilePrivate &p = Private(g);
  if (g->true_colour) {
    *how = Convert::k32;
    return true;
  }
  // The source's own palette is used only if no palette file or mode is set, the frame is indexed
  // and the palette interval is 32000 or more.
  const bool own = p.palette_file.empty() && p.palette_mode == 0 && g->current_depth <= 8 &&
                   p.frames_per_palette >= 32000;
  bool remap;
  if (own) {
    std::memcpy(g->palette, p.source_palette, 768);
    // Indexes can be copied unchanged only when all 256 are available and no system colours are
    // placed among them. Otherwise the colours must move to other entries.
    remap = p.system_colours == 1 || p.first_index != 0 || p.colour_count != 256;
    if (!remap) {
      *how = Convert::kStraight;
      return true;
    }
  } else {
    // The countdown is compared before it is lowered: at 0 the palette is built for this frame, at
    // 2 for the third call from now.
    if (p.countdown-- == 0 && !BuildDuePalette(g, values)) return false;
    remap = g->current_depth <= 8;
  }
  if (remap) {
    if (p.frame_changed || !p.remap) {
      if (!p.remap) p.remap = static_cast<uint8_t *>(kyrmalloc(256));
      if (!p.remap) {
        Report(g, "Out of memory", GFILE_ERROR);
        return false;
      }
      // The system colours must be in the output palette before BuildRemap runs, since it matches
      // against that palette.
      if (p.system_colours == 1) WriteSystemColours(g);
      // Only one of remap and cache is kept. Dropping the other makes its null pointer force a
      // rebuild when the frame depth switches back.
      kyrfree(p.cache);
      p.cache = nullptr;
      BuildRemap(g);
    }
    *how = Convert::kRemap;
    return true;
  }
  kyrfree(p.remap);
  p.remap = nullptr;
  if (!p.cache) {
    // 2 << 18 is 524288 bytes: 262144 cells of two bytes, one for each 18-bit key of Nearest.
    p.cache = static_cast<uint16_t *>(kyrmalloc(2u << 18));
    if (!p.cache) {
      Report(g, "Out of memory", GFILE_ERROR);
      return false;
    }
    std::memset(p.cache, 0, 2u << 18);
  } else if (p.frame_changed) {
    // An existing cache is reused from frame to frame and emptied only after a change, as its
    // answers may no longer fit.
    std::memset(p.cache, 0, 2u << 18);
  }
  *how = Convert::kNearest;
  return true;
}

bool EnsureOutput(GFile *g) {
  GFilePrivate &p = Private(g);
  // The pitch starts out in pixels and is turned into bytes once, 640 becoming 2560. The flag
  // keeps later calls from multiplying it again.
  if (g->true_colour && !p.pitch_in_bytes) {
    g->pitch *= 4;
    p.pitch_in_bytes = true;
  }
  if (g->output_buffer) return true;
  const uint64_t bytes = uint64_t{g->pitch} * ((g->output_height + 3) & ~3u);
  if (bytes > 0xFFFFFFF0u) return false;
  g->output_buffer = static_cast<uint8_t *>(kyrmalloc(uint32_t(bytes)));
  if (!g->output_buffer) return false;
  // Cleared because ConvertRows writes only the window; whatever lies outside it keeps these
  // zeros.
  std::memset(g->output_buffer, 0, bytes);
  return true;
}

}  // namespace

bool StepFrames(GFile *g, const ProcessValues &values) {
  GFilePrivate &p = Private(g);
  p.frame_changed = false;
  p.frame_failed = false;
  bool read_any = false, got = false;
  // The first source frame is read whatever the rates are, as there is no earlier output to
  // repeat.
  if (g->current_frame == 0) {
    got = ReadOne(g, values);
    read_any = true;
  } else if (g->output_frames_delivered < g->output_frames) {
    for (;;) {
      if (g->current_frame >= g->frames) break;
      // t is the source frame due at this output frame. Reading 30 frames a second and writing 15,
      // output frame 1 gives t = 2, so source frames 1 and 2 are both read and the second is
      // shown.
      const uint64_t t = Scale3(g->output_frames_delivered, g->read_rate_numerator, g->output_rate_denominator,
                                g->read_rate_denominator, g->output_rate_numerator);
      // The source is already far enough ahead: nothing is read, and the current frame serves
      // again.
      if (g->current_frame > t) break;
      // Kept across the read so that a palette change in a frame that is passed over still reaches
      // the conversion.
      bool changed = p.frame_changed;
      got = ReadOne(g, values);
      p.frame_changed |= changed;
      read_any = true;
    }
  }
  // Counted whether or not anything was read or the read succeeded, so the output keeps its timing
  // after a bad frame.
  g->output_frames_delivered++;
  if (g->output_frames_delivered >= g->output_frames) p.ended = true;
  // Processing runs once, on the last frame read; frames passed over to keep the rate cost only
  // their decoding.
  if (read_any && got && g->kind != GFILE_LIST) return ProcessFrame(g, values);
  if (read_any && got) {
    // A list's frame has been through its entry's steps, so only the start of the crop window
    // remains to be found.
    p.rows = g->source_base + int64_t(p.window.clipped_y) * p.source_pitch +
             int64_t(p.window.clipped_x) * PixelBytes(g->current_depth);
  }
  // No new frame: the previous output stays as it is.
  if (read_any && !got) p.frame_failed = true;
  return true;
}

void FrameProgressText(GFile *g, uint32_t frames_read, char *text, size_t size) {
  const GFilePrivate &p = Private(g);
  const uint64_t a = g->output_rate_numerator, b = g->read_rate_denominator;
  const uint64_t c = uint64_t{g->output_rate_denominator} * g->read_rate_numerator;
  // Both numbers count output frames and include the skipped ones. With 15 read and 30 written a
  // second, 10 skipped, 50 in the range and none read yet, the text says frame 21 of 120.
  const uint64_t total = Scale3(uint64_t{p.first_skip} + g->frames, a, b, c, 1);
  const uint64_t current = Scale3(uint64_t{p.first_skip} + frames_read, a, b, c, 1);
  std::snprintf(text, size, "%s frame %llu of %llu...", p.label.c_str(), static_cast<unsigned long long>(current + 1),
                static_cast<unsigned long long>(total));
}

}  // namespace kyr::media

using namespace kyr::media;

// Returns 1 when the output buffer holds a frame to use, which after an unreadable source frame is
// the previous one. It returns 0 for a null file, a cancel from the callback, a failed allocation
// or an exception.
KYR_API uint8_t GFileGet(GFile *g, uint32_t denoise, uint32_t smoothing, uint32_t contrast, uint32_t brightness,
                         float gamma, uint32_t black_clamp) {
  if (!g) return 0;
  try {
    GFilePrivate &p = Private(g);
    ProcessValues values{denoise, smoothing, std::min<uint32_t>(contrast, 128), brightness, gamma, black_clamp};
    Squares();
    if (p.callback) {
      char text[256];
      FrameProgressText(g, g->current_frame, text, sizeof text);
      // A cancel comes before anything is read or counted, so the next call asks for the same
      // frame.
      if (p.callback(text, GFILE_PROGRESS) & 0xFF) return 0;
    }
    // Must come before StepFrames: reading a list may clear the output buffer, which needs the
    // pitch in bytes.
    if (!EnsureOutput(g)) {
      Report(g, "Out of memory", GFILE_ERROR);
      return 0;
    }
    if (!StepFrames(g, values)) return 0;
    // A frame that could not be read leaves the previous output as it stands.
    if (p.frame_failed) return 1;
    Convert how;
    // Chosen only after the frame is processed, since the choice depends on the depth the steps
    // left and on whether the palette changed.
    if (!ChooseConversion(g, values, &how)) return 0;
    ConvertRows(g, how);
    return 1;
  } catch (...) {
    // No exception leaves the exported function; a std::bad_alloc from a frame buffer, for one,
    // becomes a plain 0.
    return 0;
  }
}
