// GFileOpen: recognises the input through the reader chain, measures it,
// and fixes the output geometry, range and rates; GFileReset and GFileClose.
#include "kyrstatus.h"
#include "kyrstring.h"
#include "media/graphics/gfile_internal.h"
#include "media/resampler/resampler.h"
#include "platform/exeslot/exeslot.h"
#include "platform/imaging/imaging.h"
#include "util/imagesize.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace kyr::media {

namespace {

// Depth is the number of lists around an input, so one inside 8 lists still opens and one inside 9
// is refused.
constexpr int kMaxListDepth = 8;
constexpr uint32_t kVexoNameFlags = 0x8104000;
constexpr uint32_t kVexoHandleFlags = 0x8B04000;
// In bytes, and exclusive: a file of exactly this size is not probed as a JPEG.
constexpr uint64_t kJpegLimit = 1500000;
// The longest side taken from a BMP, PCX, TGA or PNG. TIFF, JPEG and GIF are held to kMaxImageSide
// instead.
constexpr uint32_t kStillSide = 4096;
constexpr const char kAviTooLarge[] =
    "This AVI file is larger than 2 GB.\n\nWindows will not read AVI files larger than 2 GB, and will crash when "
    "the\nKYR Video Tools asks it to decompress the first frame past the 2 GB limit.\n\nYou should re-create "
    "this file in a format that supports greater than 2 GB files\n(like QuickTime) or use a series of still "
    "images.\n\nThe KYR Video Tools will try to use the file anyway unless you cancel the operation...";

std::atomic<ReaderFaultHook> g_fault_hook{nullptr};

// Cuts the text to 127 characters and a terminator. The array reference keeps the field's real
// size, so a field of another length does not compile.
void SetText(char (&field)[128], const std::string &text) {
  std::snprintf(field, sizeof field, "%s", text.c_str());
}

// The name with the reader's extension when it has none; empty when the
// result would pass 127 characters (that reader is skipped).
std::string WithExtension(const std::string &name, const char *extension) {
  // "clip" with ".wav" becomes "clip.wav", while "clip.mov" stays as it is, so a full name reaches
  // each reader unchanged. The empty result needs no test of its own, because RegularFile refuses
  // an empty name.
  std::string out = name;
  if (!HasExtension(name.c_str())) out += extension;
  return out.size() <= KYRFILE_MAX_NAME ? out : std::string();
}

bool ExtensionIs(const std::string &name, const char *extension) {
  const char *dot = HasExtension(name.c_str());
  return dot && strcasecmp(dot, extension) == 0;
}

// stat follows links, so a link to a plain file counts, while a directory, a device or a missing
// name does not.
bool RegularFile(const std::string &name) {
  struct stat st;
  return !name.empty() && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every reader's size passes the one size check, with a frame at least.
bool SizeFits(uint64_t width, uint64_t height, uint64_t frames) {
  return ImageSizeOk(width, height) && frames >= 1;
}

// Sets only what is listed here. Name, rate, sound and alpha are left to the caller, and the size
// must already have passed its check.
void SetSource(GFile *g, uint32_t kind, const char *text, uint32_t width, uint32_t height, uint32_t frames,
               uint32_t depth) {
  g->kind = kind;
  SetText(g->kind_text, text);
  g->source_width = width;
  g->source_height = height;
  g->frames = frames;
  g->source_depth = depth;
}

void SetRate(GFile *g, uint32_t n, uint32_t d) {
  g->source_rate_numerator = n;
  g->source_rate_denominator = d;
}

// --- Readers, in the order of the chain. Each answers true when it took the input.

bool TakeSound(GFile *g, const std::string &name) {
  SFile *s = SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  if (!s) return false;
  // A sound gets a picture track of 15 frames a second. With 44100 x 4 = 176400 per second and a
  // total of 1764000, that is 150 frames, plus 1 so that even an empty sound has a frame. The
  // 128-bit product cannot wrap, and a zero rate or frame size skips the division.
  const uint64_t per = uint64_t{s->source_rate} * s->source_frame_bytes;
  const uint64_t frames = (per ? uint64_t(__int128(s->total) * 15 / per) : 0) + 1;
  SetSource(g, GFILE_SOUND_ONLY, "Sound-only", 4, 4, uint32_t(std::min<uint64_t>(frames, UINT32_MAX)), 8);
  // The name belongs to s, so it has to be copied before SFileClose.
  SetText(g->name, s->name);
  SetRate(g, 15, 1);
  g->has_sound = 1;
  SFileClose(s);
  return true;
}

// A refusal is kept apart from "not a WAV" because Detect then goes straight to the raw reader and
// skips the rest of the chain.
enum class Wav { kNotWav, kTaken, kRefused };

Wav TryWav(GFile *g, const std::string &given) {
  const std::string name = WithExtension(given, ".wav");
  if (!RegularFile(name)) return Wav::kNotWav;
  KYRFile *f = KYRFileOpen(1024, name.c_str(), KYRFILE_READ);
  if (!f) return Wav::kNotWav;
  uint8_t head[12] = {};
  const uint32_t got = KYRFileGetNB(f, head, 12);
  KYRFileClose(f);
  // RIFF alone is not enough: an AVI starts with it too and differs only in the form type at byte
  // 8. A file shorter than 12 bytes is no WAV either.
  if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return Wav::kNotWav;
  return TakeSound(g, given) ? Wav::kTaken : Wav::kRefused;
}

// Unlike most readers, this one gets the name without an added extension or a file test, and
// records the name that the Flic library reports.
bool TryFlic(GFile *g, const std::string &given) {
  GFilePrivate &p = Private(g);
  KYRFlic *f = nullptr;
  if (!Guarded(GFILE_FLIC, true, [&] { f = KYRFlicOpen(given.c_str()); }) || !f) return false;
  if (!SizeFits(f->width, f->height, f->frames)) {
    KYRFlicClose(f);
    return false;
  }
  // From here the record owns the handle and CloseReaders closes it. Until the size check passed,
  // this function had to close it itself.
  p.flic = f;
  SetSource(g, GFILE_FLIC, "Flic", f->width, f->height, f->frames, 8);
  char name[128] = {};
  KYRFlicGetName(f, name);
  // Ends the text whatever KYRFlicGetName wrote, since SetText reads up to a terminator.
  name[127] = 0;
  SetText(g->name, name);
  uint32_t n, d;
  // A positive duration is in milliseconds: 70 gives 1000 / 70, about 14.3 frames a second. A
  // negative one is in 1/100000 s: -4000 gives 25.
  DurationRate(f->frame_duration, &n, &d);
  SetRate(g, n, d);
  return true;
}

// Takes over m in either case: it is stored in the record or, when the size is refused, closed
// here. Callers must not touch m after a false answer.
bool TakeMorlane(GFile *g, Morla *m) {
  const MorlaHeader &h = m->header;
  if (!SizeFits(h.width, h.height, h.frames)) {
    MorlaClose(m);
    return false;
  }
  Private(g).morla = m;
  SetSource(g, GFILE_MORLANE, "Morlane", h.width, h.height, h.frames, 8);
  uint32_t n, d;
  DurationRate(h.frame_rate, &n, &d);
  SetRate(g, n, d);
  for (uint32_t f : h.track_formats)
    if (f) g->has_sound = 1;
  return true;
}

bool TryMorlane(GFile *g, const std::string &given) {
  const std::string name = WithExtension(given, ".mrl");
  if (!RegularFile(name)) return false;
  Morla *m = nullptr;
  if (!Guarded(GFILE_MORLANE, true, [&] { m = MorlaOpen(name.c_str(), 0, 0); }) || !m) return false;
  if (!TakeMorlane(g, m)) return false;
  SetText(g->name, name);
  return true;
}

// The descriptor travels as a pointer value, which the flag tells MorlaOpen to expect. No name is
// set, so the record keeps the executable's name from OpenInput.
bool TryMorlaneHandle(GFile *g, int fd) {
  Morla *m = nullptr;
  if (!Guarded(GFILE_MORLANE, true,
               [&] { m = MorlaOpen(reinterpret_cast<const void *>(intptr_t(fd)), MORLA_OPEN_DESCRIPTOR, 0); }) ||
      !m)
    return false;
  return TakeMorlane(g, m);
}

// Takes over v as TakeMorlane does m. The luma width is a separate field that may differ from the
// visible width, so it passes the size check as well.
bool TakeVexo(GFile *g, Vexo *v) {
  if (!SizeFits(v->width, v->height, v->frames) || !ImageSizeOk(v->luma_width, v->height)) {
    VexoClose(v);
    return false;
  }
  GFilePrivate &p = Private(g);
  p.vexo = v;
  SetSource(g, GFILE_VEXO, "Vexo", v->width, v->height, v->frames, 32);
  SetRate(g, v->rate_numerator, v->rate_denominator);
  g->has_alpha = (v->flags & VEXO_OPEN_ALPHA) ? 1 : 0;
  g->has_sound = v->tracks > 0 ? 1 : 0;
  return true;
}

bool TryVexo(GFile *g, const std::string &given) {
  const std::string name = WithExtension(given, ".vxo");
  if (!RegularFile(name)) return false;
  Vexo *v = nullptr;
  if (!Guarded(GFILE_VEXO, true, [&] {
        VexoSelectTracks(0, nullptr);
        v = VexoOpen(name.c_str(), kVexoNameFlags);
      }) || !v)
    return false;
  if (!TakeVexo(g, v)) return false;
  SetText(g->name, name);
  return true;
}

// Looks for a movie stored inside a program file: the slot's text yields the offset, and both
// movie readers are tried from there through one descriptor.
bool TryExecutable(GFile *g, const std::string &name) {
  GFilePrivate &p = Private(g);
  if (!RegularFile(name) || !exeslot::IsExecutable(name)) return false;
  const auto slot = exeslot::FindSlot(name);
  if (!slot) return false;
  const auto offset = exeslot::MovieOffset(slot->text);
  if (!offset) return false;
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Both readers start at the descriptor's current position, so it must stand on the movie before
  // each attempt.
  if (lseek(fd, off_t(*offset), SEEK_SET) == off_t(*offset) && TryMorlaneHandle(g, fd)) {
    p.executable = fd;
    return true;
  }
  Vexo *v = nullptr;
  // Seeks again because the Morlane attempt may have moved the position.
  if (lseek(fd, off_t(*offset), SEEK_SET) == off_t(*offset) &&
      Guarded(GFILE_VEXO, true, [&] {
        VexoSelectTracks(0, nullptr);
        v = VexoOpen(reinterpret_cast<const void *>(intptr_t(fd)), kVexoHandleFlags);
      }) &&
      v && TakeVexo(g, v)) {
    // The movie is read through this descriptor for as long as it is open, so the record keeps it.
    // CloseReaders closes it after the reader.
    p.executable = fd;
    return true;
  }
  close(fd);
  return false;
}

bool TryRla(GFile *g, const std::string &given) {
  const std::string name = WithExtension(given, ".rla");
  if (!RegularFile(name)) return false;
  RLAFile *r = nullptr;
  if (!Guarded(GFILE_RLA, true, [&] { r = RLAFileOpen(name.c_str()); }) || !r) return false;
  if (!SizeFits(r->output_width, r->height, 1)) {
    RLAFileClose(&r);
    return false;
  }
  // Stored only after the size check, and from then on closed by CloseReaders. An RLA counts as
  // one 32-bit frame with alpha at a nominal 15 frames a second.
  Private(g).rla = r;
  SetSource(g, GFILE_RLA, "RLA still image", r->output_width, r->height, 1, 32);
  SetRate(g, 15, 1);
  g->has_alpha = 1;
  SetText(g->name, name);
  return true;
}

bool TryQuickTime(GFile *g, const std::string &given, uint32_t rate_n, uint32_t rate_d) {
  const std::string name = WithExtension(given, ".mov");
  if (!RegularFile(name)) return false;
  QTFile *q = nullptr;
  if (!Guarded(GFILE_QUICKTIME, true, [&] { q = QTFileOpen(name.c_str(), rate_n, rate_d); }) || !q) return false;
  // Rounds the depth up to one the frame code handles: 4 becomes 8, 12 becomes 16, and anything
  // above 24 becomes 32.
  const uint32_t depth = q->depth <= 8 ? 8 : q->depth <= 16 ? 16 : q->depth <= 24 ? 24 : 32;
  // A row must hold its pixels at the rounded depth, or reading would run past its end. A width of
  // 101 at 24 bits needs (2424 + 7) / 8 = 303 bytes.
  if (!SizeFits(q->width, q->height, q->frames) ||
      uint64_t{q->row_bytes} < (uint64_t{q->width} * depth + 7) / 8) {
    QTFileClose(q);
    return false;
  }
  Private(g).qt = q;
  SetSource(g, GFILE_QUICKTIME, "QuickTime", q->width, q->height, q->frames, depth);
  SetRate(g, q->rate_numerator, q->rate_denominator);
  g->has_sound = q->has_sound ? 1 : 0;
  g->has_alpha = q->has_alpha ? 1 : 0;
  SetText(g->name, name);
  return true;
}

// The two failures steer TryStills: without a video stream TIFF and JPEG are still tried, without
// usable frames the chain jumps to QuickTime.
enum class Avi { kTaken, kNoStream, kNoFrames };

// The frame getter works on the stream, so it is closed first. Clearing both pointers makes a
// second call harmless, which happens when TryAvi fails and the record is closed later.
void CloseAvi(GFilePrivate &p) {
  if (p.avi_frames) avi::AVIStreamGetFrameClose(p.avi_frames);
  if (p.avi_stream) avi::AVIStreamRelease(p.avi_stream);
  p.avi_frames = nullptr;
  p.avi_stream = nullptr;
}

// Size and depth come from the first decompressed frame, not from the stream's header, so a file
// whose codec cannot be used is refused here and not at the first read.
Avi TryAvi(GFile *g, const std::string &name) {
  using namespace avi;
  GFilePrivate &p = Private(g);
  if (!RegularFile(name)) return Avi::kNoStream;
  Avi answer = Avi::kNoStream;
  uint32_t width = 0, height = 0, depth = 0, frames = 0, start = 0;
  AVISTREAMINFOA info{};
  const bool ok = Guarded(GFILE_AVI, true, [&] {
    KYRAVIInit();
    if (AVIStreamOpenFromFileA(&p.avi_stream, name.c_str(), streamtypeVIDEO, 0, OF_READ, nullptr) != AVIERR_OK ||
        !p.avi_stream) {
      p.avi_stream = nullptr;
      return;
    }
    // The stream exists now, so an early return below means "no frames" until the first frame has
    // been measured.
    answer = Avi::kNoFrames;
    p.avi_frames = AVIStreamGetFrameOpen(p.avi_stream, nullptr);
    if (!p.avi_frames) return;
    if (AVIStreamInfoA(p.avi_stream, &info, sizeof info) != AVIERR_OK) return;
    start = info.dwStart, frames = info.dwLength;
    PAVISTREAM sound = nullptr;
    if (AVIStreamOpenFromFileA(&sound, name.c_str(), streamtypeAUDIO, 0, OF_READ, nullptr) == AVIERR_OK && sound) {
      g->has_sound = 1;
      AVISTREAMINFOA sound_info{};
      WAVEFORMAT format{};
      int32_t size = sizeof format;
      // Sound bytes per video frame: 441000 samples of 16 bits in 2 channels over 150 frames give
      // 1764000 / 150 = 11760. Widening the first factor keeps the product in 64 bits, and frames
      // > 0 guards the division.
      if (AVIStreamInfoA(sound, &sound_info, sizeof sound_info) == AVIERR_OK &&
          AVIStreamReadFormat(sound, int32_t(sound_info.dwStart), &format, &size) == AVIERR_OK && size == 16 &&
          frames > 0)
        p.avi_sound_bytes = uint64_t{sound_info.dwLength} * format.wBitsPerSample * format.nChannels / 8 / frames;
      AVIStreamRelease(sound);
    }
    const auto *bitmap = static_cast<const BITMAPINFOHEADER *>(AVIStreamGetFrame(p.avi_frames, int32_t(start)));
    if (!bitmap) return;
    width = uint32_t(bitmap->biWidth);
    // A negative height marks a top-down bitmap. It is widened before the sign change because the
    // lowest 32-bit value has no positive counterpart.
    height = uint32_t(bitmap->biHeight < 0 ? -int64_t(bitmap->biHeight) : bitmap->biHeight);
    depth = bitmap->biBitCount;
    answer = Avi::kTaken;
  });
  // Also refuses 0, the value left when no frame was measured.
  const bool depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 24 ||
                        depth == 32;
  // The stream's own rectangle must agree with the decoded frame, or the file is refused.
  if (!ok || answer != Avi::kTaken || !depth_ok || !SizeFits(width, height, frames) ||
      uint32_t(info.rcFrame.right) != width || uint32_t(info.rcFrame.bottom) != height) {
    // Undoes what the attempt left in the record. A still image taken later does not set
    // has_sound, so a leftover 1 would stick to it.
    CloseAvi(p);
    p.avi_sound_bytes = 0;
    g->has_sound = 0;
    // A reader that threw counts as "no frames" even if it failed before finding a stream.
    return ok && answer == Avi::kNoStream ? Avi::kNoStream : Avi::kNoFrames;
  }
  p.avi_start = start;
  // Depths 1, 2 and 4 are recorded as 8.
  SetSource(g, GFILE_AVI, "AVI", width, height, frames, depth < 8 ? 8 : depth);
  SetRate(g, info.dwRate, info.dwScale);
  SetText(g->name, name);
  return Avi::kTaken;
}

using Probe = int32_t (*)(const char *, ImageInfo *) noexcept;

bool ProbeStill(const std::string &name, Probe probe, uint32_t kind, ImageInfo *info) {
  if (!RegularFile(name)) return false;
  // The caller reuses one ImageInfo for the whole chain, so it is cleared before each probe and
  // holds nothing from an earlier format.
  int32_t result = -1;
  *info = ImageInfo{};
  return Guarded(kind, true, [&] { result = probe(name.c_str(), info); }) && result == KYRIMAGE_OK;
}

void TakeStill(GFile *g, uint32_t kind, const char *text, const std::string &name, const ImageInfo &info,
               StillLoader loader) {
  // Stills end up as 8 or 24 bits: 1 and 4 become 8, while 16 and 32 become 24. Alpha is not
  // counted here, as it has a loader of its own.
  const uint32_t depth = info.bits < 8 ? 8 : info.bits > 8 ? 24 : uint32_t(info.bits);
  SetSource(g, kind, text, uint32_t(info.width), uint32_t(info.height), 1, depth);
  SetRate(g, 15, 1);
  // Only the loader is remembered. The open needs just the header, and the pixels are not read
  // yet.
  Private(g).loader = loader;
  SetText(g->name, name);
}

// The sign tests come first because a negative side would turn into a huge unsigned number in the
// comparisons after them.
bool StillSizeOk(const ImageInfo &info, uint32_t limit) {
  return info.width > 0 && info.height > 0 && uint32_t(info.width) <= limit && uint32_t(info.height) <= limit &&
         ImageSizeOk(uint32_t(info.width), uint32_t(info.height));
}

// The order matters, since the first probe that accepts the file wins: BMP, PCX, TGA, PNG, AVI,
// TIFF, JPEG, QuickTime, GIF. Each format adds its own extension to a bare name, so "pic" is
// looked for as pic.bmp, then pic.pcx and so on.
bool TryStills(GFile *g, const std::string &given, uint32_t rate_n, uint32_t rate_d) {
  GFilePrivate &p = Private(g);
  ImageInfo info;
  std::string name = WithExtension(given, ".bmp");
  if (ProbeStill(name, bmpinfo, GFILE_BMP, &info) && StillSizeOk(info, kStillSide)) {
    TakeStill(g, GFILE_BMP, "BMP still image", name, info, loadbmp);
    return true;
  }
  name = WithExtension(given, ".pcx");
  if (ProbeStill(name, pcxinfo, GFILE_PCX, &info) && StillSizeOk(info, kStillSide)) {
    TakeStill(g, GFILE_PCX, "PCX still image", name, info, loadpcx);
    return true;
  }
  name = WithExtension(given, ".tga");
  if (ProbeStill(name, tgainfo, GFILE_TGA, &info)) {
    // A TGA that is recognised but too large falls through to PNG. The early QuickTime attempt is
    // only for files that are no TGA at all, and only when alpha is wanted.
    if (StillSizeOk(info, kStillSide)) {
      TakeStill(g, GFILE_TGA, "TGA still image", name, info, loadtga);
      if (info.bits == 24 && info.alphabits == 8) {
        p.alpha_loader = loadtgaalpha;
        g->has_alpha = 1;
      }
      return true;
    }
  } else if (g->keep_alpha && TryQuickTime(g, given, rate_n, rate_d)) {
    return true;
  }
  name = WithExtension(given, ".png");
  if (ProbeStill(name, pnginfo, GFILE_PNG, &info) && StillSizeOk(info, kStillSide)) {
    TakeStill(g, GFILE_PNG, "PNG still image", name, info, loadpng);
    return true;
  }
  // Without an extension only an existing name.avi is tried, else the
  // chain goes on at QuickTime; an AVI without frames goes there too.
  bool skip_tiff_and_jpeg = true;
  name = WithExtension(given, ".avi");
  // "a.gif" goes through TryAvi, is found to have no stream and so reaches TIFF and JPEG. A bare
  // "a" without an a.avi beside it leaves the flag set and skips both.
  if (HasExtension(given.c_str()) || RegularFile(name)) {
    switch (TryAvi(g, name)) {
      case Avi::kTaken:
        return true;
      case Avi::kNoStream:
        skip_tiff_and_jpeg = false;
        break;
      case Avi::kNoFrames:
        break;
    }
  }
  if (!skip_tiff_and_jpeg) {
    name = WithExtension(given, ".tif");
    if (ProbeStill(name, tiffinfo, GFILE_TIFF, &info) && info.compression != 5 &&
        StillSizeOk(info, kMaxImageSide)) {
      TakeStill(g, GFILE_TIFF, "TIF still image", name, info, loadtif);
      // In TIFF terms this is RGB with one extra sample, or grey with one extra sample. Other
      // layouts load without alpha.
      if (info.bits == 24 && ((info.samples == 4 && info.photometric == 2) ||
                              (info.samples == 2 && (info.photometric == 0 || info.photometric == 1)))) {
        p.alpha_loader = loadtifalpha;
        g->has_alpha = 1;
      }
      return true;
    }
    name = WithExtension(given, ".jpg");
    // Names ending in .mov or .qt are kept from the JPEG probe and left to the QuickTime reader
    // below.
    if (!ExtensionIs(given, ".mov") && !ExtensionIs(given, ".qt") && kyrfilesize(name.c_str()) < kJpegLimit &&
        ProbeStill(name, jpeginfo, GFILE_JPEG, &info) && StillSizeOk(info, kMaxImageSide)) {
      TakeStill(g, GFILE_JPEG, "JPEG still image", name, info, loadjpg);
      return true;
    }
  }
  if (TryQuickTime(g, given, rate_n, rate_d)) return true;
  name = WithExtension(given, ".gif");
  if (ProbeStill(name, gifinfo, GFILE_GIF, &info) && StillSizeOk(info, kMaxImageSide)) {
    TakeStill(g, GFILE_GIF, "GIF still image", name, info, loadgif);
    return true;
  }
  return false;
}

bool TryRaw(GFile *g, const std::string &given) {
  const std::string name = WithExtension(given, ".raw");
  if (!RegularFile(name)) return false;
  std::unique_ptr<RawFrameFile> raw;
  if (!Guarded(GFILE_RAW, true, [&] { raw = RawFrameFile::Open(name.c_str()); }) || !raw) return false;
  if (!SizeFits(raw->width(), raw->height(), raw->frames())) return false;
  SetSource(g, GFILE_RAW, "", raw->width(), raw->height(), raw->frames(), 8);
  SetRate(g, raw->rate_numerator(), raw->rate_denominator());
  SetText(g->name, name);
  // Moved last because the calls above still read from raw. On the refusals before this, the
  // pointer closes the file by itself.
  Private(g).raw = std::move(raw);
  return true;
}

// Steps 5.1 to 5.10; false when nothing took the input.
bool Detect(GFile *g, const std::string &name, uint32_t rate_n, uint32_t rate_d) {
  // The WAV header is checked first, and its answer decides whether the picture readers are tried
  // at all.
  switch (TryWav(g, name)) {
    case Wav::kTaken:
      return true;
    case Wav::kRefused:
      return TryRaw(g, name);
    case Wav::kNotWav:
      break;
  }
  if (TryFlic(g, name) || TryMorlane(g, name) || TryVexo(g, name)) return true;
  // Either the extension or the content is enough to look for an embedded movie. Without one the
  // chain simply goes on.
  if (ExtensionIs(name, ".exe") || exeslot::IsExecutable(name)) {
    if (TryExecutable(g, name)) return true;
  }
  if (TryRla(g, name) || TryStills(g, name, rate_n, rate_d)) return true;
  // Sound comes after the picture readers, so a file that has both is opened for its pictures.
  if (RegularFile(name) && TakeSound(g, name)) return true;
  return TryRaw(g, name);
}

GFile *NewRecord() {
  void *block = kyrmalloc(sizeof(GFileRecord));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(GFileRecord));
  auto *r = static_cast<GFileRecord *>(block);
  // The private part holds strings, vectors and a unique_ptr, so it needs a real constructor, and
  // this must follow the memset, which would otherwise wipe it. The public part stays all zero,
  // which lets GFileClose work on a half-built record.
  new (&r->priv) GFilePrivate;
  return &r->pub;
}

void FreeRecord(GFile *g) {
  auto *r = reinterpret_cast<GFileRecord *>(g);
  // The destructor must run before the memset, which would otherwise overwrite the pointers to the
  // memory it frees.
  r->priv.~GFilePrivate();
  std::memset(static_cast<void *>(r), 0, sizeof *r);
  kyrfree(r);
}

void CloseReaders(GFile *g) {
  GFilePrivate &p = Private(g);
  // Runs under the guard so that a reader that throws while closing cannot break GFileClose, which
  // needs to go on and free the record.
  Guarded(g->kind, false, [&] {
    if (p.flic) KYRFlicClose(p.flic);
    if (p.morla) MorlaClose(p.morla);
    CloseAvi(p);
    if (p.vexo) VexoClose(p.vexo);
    if (p.rla) RLAFileClose(&p.rla);
    if (p.qt) QTFileClose(p.qt);
    p.raw.reset();
    freeimage(&p.image);
    freeimage(&p.alpha);
  });
  p.flic = nullptr;
  p.morla = nullptr;
  p.vexo = nullptr;
  p.qt = nullptr;
  // Closed after the movie reader that uses it. 0 is a valid descriptor, so -1 stands for none.
  if (p.executable >= 0) close(p.executable);
  p.executable = -1;
}

// Takes the callback and not a GFile because a bad name is reported before a record exists. The
// text needs at most 15 + 127 + 1 = 143 bytes.
void ErrorOpening(MessageCallback callback, const char *name) {
  if (!callback) return;
  char text[200];
  std::snprintf(text, sizeof text, "Error opening: %.127s", name);
  callback(text, GFILE_ERROR);
}

// Resolves links and relative parts so that one file reached under two names compares equal in the
// nesting check. A name that cannot be resolved is compared as written.
std::string RealPath(const std::string &name) {
  char buffer[PATH_MAX];
  return realpath(name.c_str(), buffer) ? std::string(buffer) : name;
}


// Step 14: every entry opened, merged and closed again. False when the
// list cannot be taken (reported).
bool MergeList(GFile *g, MessageCallback callback) {
  GFilePrivate &p = Private(g);
  SetText(g->kind_text, "List");
  bool first_entry = true;
  uint64_t frames = 0, size = 0;
  for (;;) {
    std::string entry;
    int32_t first, last;
    NextListEntry(g, &entry, &first, &last);
    if (entry.empty()) break;
    if (callback) {
      char text[200];
      std::snprintf(text, sizeof text, "Opening %.127s...", entry.c_str());
      callback(text, GFILE_PROGRESS);
    }
    // The entry is opened in full only to be measured, and is closed again at the end of the pass,
    // so just one is open at a time here.
    GFile *e = OpenEntry(g, entry, first, last);
    if (!e) return false;
    g->source_depth = std::max(g->source_depth, e->source_depth);
    // The list's frame covers its largest entry on each axis separately: 320 x 240 and 160 x 480
    // give 320 x 480. The scaled sizes count, since the entries were opened with the list's size
    // codes.
    g->source_width = std::max(g->source_width, e->scaled_width);
    g->source_height = std::max(g->source_height, e->scaled_height);
    // The first entry sets the rate for the whole list.
    if (first_entry) SetRate(g, e->output_rate_numerator, e->output_rate_denominator);
    first_entry = false;
    g->has_sound |= e->has_sound;
    g->has_alpha |= e->has_alpha;
    frames += e->output_frames;
    size += e->file_size;
    GFileClose(e);
  }
  // An opened entry has at least 1 output frame, so a sum of 0 means there was no entry.
  if (frames == 0) {
    if (callback) callback("No files in the list file.", GFILE_ERROR);
    return false;
  }
  g->kind = GFILE_LIST;
  g->frames = uint32_t(std::min<uint64_t>(frames, UINT32_MAX));
  g->file_size = size;
  // The entries have already applied the size codes and the deinterlacing. Clearing them keeps the
  // later steps from doing both again on the merged frame.
  g->width_code = g->height_code = 0;
  p.deinterlace = 0;
  // The pass above used the list up, so it goes back to the first entry for reading.
  RewindList(p.list);
  return true;
}

}  // namespace

// Only names with an extension are checked for existence. A bare name is passed on, because the
// readers add their own extensions to it.
void NextListEntry(GFile *g, std::string *name, int32_t *first, int32_t *last) {
  ListState &list = Private(g).list;
  // A sequence ends at its first missing member, whatever range it claims.
  while (ReadListLine(list, ListSyntax::Graphics, name, first, last) && HasExtension(name->c_str()) &&
         !RegularFile(*name))
    DropEntry(list);
}

void SetReaderFaultHook(ReaderFaultHook hook) { g_fault_hook.store(hook); }
void ReaderFault(uint32_t kind, bool at_open) {
  // Loaded once, so the hook that is tested is the one that is called even if it is replaced
  // meanwhile.
  if (ReaderFaultHook hook = g_fault_hook.load()) hook(kind, at_open);
}

void Report(GFile *g, const char *text, uint32_t code) {
  if (MessageCallback cb = Private(g).callback) cb(text, code);
}

void WarnOnce(GFile *g, std::atomic<bool> &flag, const char *text) {
  // exchange sets the flag and returns its old value in one step, so of several threads only one
  // reports. The flag is used up even when there is no callback.
  if (!flag.exchange(true)) Report(g, text, GFILE_WARNING);
}

// Needs output_width and output_height to be set. The given position is kept apart from the
// clipped one, so a later call with another scaled size starts from the caller's values.
void PlaceWindowOf(GFile *g, uint32_t scaled_width, uint32_t scaled_height) {
  WindowPlacement &w = Private(g).window;
  const Placement x = PlaceWindow(w.given_x, g->output_width, scaled_width);
  const Placement y = PlaceWindow(w.given_y, g->output_height, scaled_height);
  w.clipped_x = x.clipped, w.left_offset = x.offset, w.right_border = x.border, w.copied_width = x.copied;
  w.clipped_y = y.clipped, w.top_offset = y.offset, w.bottom_border = y.border, w.copied_height = y.copied;
}

GFile *OpenEntry(GFile *list, const std::string &entry, int32_t first, int32_t last) {
  GFilePrivate &p = Private(list);
  std::vector<std::string> ancestors = p.ancestors;
  // Adding the list itself both counts one more level and lets the entry detect that it names a
  // list it is nested in.
  ancestors.push_back(RealPath(list->name));
  // Entries get no window and the default palette arguments, since both belong to the list's
  // merged frame. Flags, rates and size codes are handed down.
  return OpenInput(entry.c_str(), list->normalised_flags, p.arg_read_numerator, p.arg_read_denominator,
                   p.arg_output_numerator, p.arg_output_denominator, list->width_code, list->height_code, 0, 0, 0,
                   0, uint32_t(first), uint32_t(last), 65536, 0, 256, 0, 0, 2, nullptr, "", p.callback,
                   ancestors);
}

GFile *OpenInput(const char *name, uint32_t flags, uint32_t read_n, uint32_t read_d, uint32_t out_n,
                 uint32_t out_d, int32_t width_code, int32_t height_code, int32_t x, int32_t y, uint32_t w,
                 uint32_t h, uint32_t first, uint32_t last, uint32_t frames_per_palette, uint32_t first_index,
                 uint32_t count, uint32_t rotation, uint32_t system_colours, uint32_t halftone,
                 const char *palette_file, const char *label, MessageCallback callback,
                 const std::vector<std::string> &ancestors) {
  if (!name) name = "";
  const std::string given = name;
  // Step 1.
  if (given.empty() || given.size() > KYRFILE_MAX_NAME) {
    ErrorOpening(callback, name);
    return nullptr;
  }
  GFile *g = NewRecord();
  if (!g) return nullptr;
  GFilePrivate &p = Private(g);
  // The one way out once the record exists: GFileClose releases whatever has been taken so far.
  // Pass false when the message has already been given.
  auto fail = [&](bool report) -> GFile * {
    if (report) ErrorOpening(callback, name);
    GFileClose(g);
    return nullptr;
  };
  // The low three bits are the palette mode, and 0 asks for true colour. A value of 3 is stored as
  // palette_mode 2.
  g->true_colour = (flags & 7) == 0;
  g->keep_alpha = (flags & GFILE_KEEP_ALPHA) ? 1 : 0;
  // Triangle wins when both filter bits are set, and Mitchell is used when neither is.
  g->filter = (flags & GFILE_TRIANGLE) ? kFilterTriangle : (flags & GFILE_BOX) ? kFilterBox : kFilterMitchell;
  p.palette_mode = g->true_colour ? 0 : (flags & 7) - 1;
  // Odd lines win over even. Blending adds 8 to the choice, so odd with blending is 10 and
  // blending alone is 8.
  p.deinterlace = (flags & GFILE_ODD_LINES) ? 2 : (flags & GFILE_EVEN_LINES) ? 1 : 0;
  if (flags & GFILE_BLEND_FIELDS) p.deinterlace += 8;
  g->normalised_flags = (flags & (GFILE_KEEP_ALPHA | GFILE_TRIANGLE | GFILE_BOX | GFILE_EVEN_LINES |
                                  GFILE_ODD_LINES | GFILE_BLEND_FIELDS)) |
                        (g->true_colour ? 0 : flags & 7);
  p.halftone = halftone;
  p.frames_per_palette = frames_per_palette == 0 ? 65536 : frames_per_palette;
  p.system_colours = system_colours;
  // The count and index rules of the command line hold for the arguments too.
  if (count == 0 || count > 256) count = 256;
  // count is already within 1 to 256 here, so the subtraction cannot wrap. With 200 colours, a
  // first index of 100 is pulled back to 56.
  if (first_index > 256 - count) first_index = 256 - count;
  p.first_index = p.working_first = first_index;
  p.colour_count = count;
  // At least one working entry stays.
  p.rotation = std::min(rotation, std::min((count + 1) / 2, count - 1));
  // With count 10 and rotation 8, the rotation is cut to 5 and 5 entries remain. With count 1 it
  // is cut to 0 and that one entry remains.
  p.working_count = count - p.rotation;
  p.arg_read_numerator = read_n, p.arg_read_denominator = read_d;
  p.arg_output_numerator = out_n, p.arg_output_denominator = out_d;
  g->width_code = width_code, g->height_code = height_code;
  // Reads at most 127 characters of the caller's string, even if it has no terminator by then.
  if (palette_file && *palette_file) p.palette_file.assign(palette_file, strnlen(palette_file, 127));
  SetText(g->name, given);
  p.callback = callback;
  p.ancestors = ancestors;
  p.depth = int(ancestors.size());

  // A list nested in itself or too deep fails at that entry.
  if (p.depth > kMaxListDepth ||
      std::find(ancestors.begin(), ancestors.end(), RealPath(given)) != ancestors.end())
    return fail(true);

  // Steps 2 and 3: sequences and list files.
  p.list.own_name = given;
  std::string first_name;
  int32_t f0, l0;
  bool is_list = ReadListLine(p.list, ListSyntax::Graphics, &first_name, &f0, &l0);
  // The read above only tests whether the name is a sequence. Without the rewind MergeList would
  // miss its first member.
  RewindList(p.list);
  if (!is_list && ExtensionIs(given, ".lst")) {
    // The handle is kept in the record, and GFileClose closes it on failure and success alike.
    p.list.list = RegularFile(given) ? KYRFileOpen(4096, given.c_str(), KYRFILE_READ) : nullptr;
    if (!p.list.list) return fail(true);
    is_list = true;
  }
  if (is_list) {
    if (!MergeList(g, callback)) return fail(false);
  } else {
    // Step 4.
    if (HasExtension(given.c_str()) && !RegularFile(given)) return fail(true);
    if (!Detect(g, given, read_n, read_d)) return fail(true);
    // Step 6.
    g->file_size = kyrfilesize(g->name);
    // Reported from 2147483648 bytes on. It is only a warning, and the open continues.
    if (g->kind == GFILE_AVI && callback && g->file_size >= (uint64_t{1} << 31))
      callback(kAviTooLarge, GFILE_WARNING);
  }
  // Step 7.
  g->total_frames = g->frames;
  // total_frames above keeps the full count. With 100 frames, first 11 and last 20 give skip 10
  // and frames 10.
  const FrameRange range = ApplyRange(first, last, g->frames);
  p.first_skip = range.skip;
  g->frames = range.frames;
  // Step 8.
  if (!ScaledSize(g->width_code, g->height_code, g->source_width, g->source_height, flags, &g->scaled_width,
                  &g->scaled_height) ||
      (w && h && !ImageSizeOk(w, h)) || (w && !ImageSizeOk(w, 1)) || (h && !ImageSizeOk(1, h))) {
    if (callback) callback("The output frame size is too large.", GFILE_ERROR);
    return fail(false);
  }
  g->output_width = w ? w : g->scaled_width;
  g->output_height = h ? h : g->scaled_height;
  // Checked again because one side may be the caller's and the other the scaled one, a pair that
  // the test above has not seen together.
  if (!ImageSizeOk(g->output_width, g->output_height)) {
    if (callback) callback("The output frame size is too large.", GFILE_ERROR);
    return fail(false);
  }
  // Rounds up to a multiple of 4: 321 becomes 324, 320 stays.
  g->pitch = (g->output_width + 3) & ~3u;
  // Step 9.
  p.window.given_x = x, p.window.given_y = y;
  PlaceWindowOf(g, g->scaled_width, g->scaled_height);
  // Step 10.
  g->unscaled_depth = g->source_depth;
  // Scaling yields 32-bit pixels whatever the source had, while unscaled_depth keeps the reader's
  // value. MergeList sees this 32, so one scaled entry makes the whole list 32-bit.
  if (g->scaled_width != g->source_width || g->scaled_height != g->source_height) g->source_depth = 32;
  // Step 11.
  NormaliseRate(g->source_rate_numerator, g->source_rate_denominator, &g->source_rate_numerator,
                &g->source_rate_denominator);
  if (read_n && read_d) {
    NormaliseRate(read_n, read_d, &g->read_rate_numerator, &g->read_rate_denominator);
  } else {
    g->read_rate_numerator = g->source_rate_numerator, g->read_rate_denominator = g->source_rate_denominator;
  }
  const uint32_t rn = g->read_rate_numerator, rd = g->read_rate_denominator;
  // An output rate that would leave no frame is ignored. 10 frames read at 30/1 and asked for at
  // 1/1 give 10 / 30 = 0, so the read rate stays. 60 frames would give 2 and the rate is used.
  if (out_n && out_d && Scale3(g->frames, out_n, rd, out_d, rn) != 0) {
    g->output_rate_numerator = out_n, g->output_rate_denominator = out_d;
  } else {
    g->output_rate_numerator = rn, g->output_rate_denominator = rd;
  }
  const uint32_t on = g->output_rate_numerator, od = g->output_rate_denominator;
  // Negative codes count 1/100000 s, so 30/1 gives -3333. The limit keeps very slow rates within
  // 32 bits.
  g->frame_duration_code = -int32_t(std::min<uint64_t>(uint64_t{100000} * od / on, INT32_MAX));
  // 60 frames read at 30/1 and written at 15/1 give 60 x 15 / 30 = 30. At least one frame is
  // promised even when the quotient is 0.
  g->output_frames = uint32_t(std::clamp<uint64_t>(Scale3(g->frames, on, rd, od, rn), 1, UINT32_MAX));
  // Step 12.
  p.label = label ? label : "Processing";
  return g;
}

}  // namespace kyr::media

using namespace kyr::media;

KYR_API GFile *GFileOpen(const char *name, uint32_t flags, uint32_t read_rate_numerator,
                         uint32_t read_rate_denominator, uint32_t output_rate_numerator,
                         uint32_t output_rate_denominator, int32_t width_code, int32_t height_code,
                         int32_t window_x, int32_t window_y, uint32_t window_width, uint32_t window_height,
                         uint32_t first_frame, uint32_t last_frame, uint32_t frames_per_palette,
                         uint32_t first_palette_index, uint32_t palette_colours, uint32_t palette_rotation,
                         uint32_t system_colours, uint32_t halftone, const char *palette_file,
                         const char *label, MessageCallback callback) {
  // No exception may leave through the exported function, so running out of memory also ends as a
  // null result. The empty ancestor list marks the caller's own input as depth 0.
  try {
    return OpenInput(name, flags, read_rate_numerator, read_rate_denominator, output_rate_numerator,
                     output_rate_denominator, width_code, height_code, window_x, window_y, window_width,
                     window_height, first_frame, last_frame, frames_per_palette, first_palette_index,
                     palette_colours, palette_rotation, system_colours, halftone, palette_file, label, callback,
                     {});
  } catch (...) {
    return nullptr;
  }
}

// Puts the input back before its first frame without opening it again. Geometry, range and rates
// from the open stay.
KYR_API void GFileReset(GFile *g) {
  if (!g) return;
  GFilePrivate &p = Private(g);
  g->current_frame = 0;
  g->output_frames_delivered = 0;
  p.ended = p.first_read = p.frame_pending = false;
  p.countdown = 0;
  std::memset(g->palette, 0, sizeof g->palette);
  std::memset(p.source_palette, 0, sizeof p.source_palette);
  // The buffer may not exist yet. The rows are rounded up to a multiple of 4 as well, so 239 rows
  // clear 240, and the product is formed in 64 bits.
  if (g->output_buffer)
    std::memset(g->output_buffer, 0, uint64_t{g->pitch} * ((g->output_height + 3) & ~3u));
  Guarded(g->kind, false, [&] {
    if (p.raw) p.raw->Rewind();
    // Vexo and Morlane count frames from 1, Flic from 0. Flic also draws into the frame buffer, so
    // it is moved only when there is one.
    if (p.vexo) VexoGotoFrame(p.vexo, 1, 0);
    if (p.morla) MorlaGotoFrame(p.morla, 1);
    if (p.flic && !p.frame_buffer.empty()) KYRFlicGoto(p.flic, 0, p.frame_buffer.data());
  });
  if (g->kind == GFILE_LIST) {
    RewindList(p.list);
    // The open entry is dropped, not rewound, because reading starts over at the list's first
    // entry. rows is cleared too, so no pointer to an earlier frame is kept.
    if (p.entry) GFileClose(p.entry);
    p.entry = nullptr;
    p.rows = nullptr;
  }
  p.rotation_toggle = false;
  p.working_first = p.first_index;
  GFileClose(p.palette_input);
  p.palette_input = nullptr;
}

// Also used on records whose open failed part way, so each member may still be null. It calls
// itself for the open list entry and the palette input, which are inputs of their own.
KYR_API void GFileClose(GFile *g) {
  if (!g) return;
  GFilePrivate &p = Private(g);
  CloseReaders(g);
  kyrfree(g->output_buffer);
  kyrfree(p.remap);
  kyrfree(p.cache);
  if (p.list.list) KYRFileClose(p.list.list);
  p.list.list = nullptr;
  if (p.entry) GFileClose(p.entry);
  GFileClose(p.palette_input);
  for (auto &b : g->work_buffers) kyrfree(b);
  for (auto &r : g->resamplers) ResamplerFree(static_cast<Resampler *>(r));
  // Must come last, because p lies inside the block that is freed here.
  FreeRecord(g);
}
