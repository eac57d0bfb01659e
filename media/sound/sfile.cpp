// Sound input: opens the first source that takes the name, trims it, and
// converts its sample frames to the caller's rate, sample size and channels.
#include "kyrqt.h"
#include "kyrsound.h"
#include "kyrstatus.h"
#include "kyrstring.h"
#include "media/list/list_reader.h"
#include "platform/avi/avi.h"
#include "morlane.h"
#include "platform/exeslot/exeslot.h"
#include "vexo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>

namespace kyr::media {
namespace {

// Gives the sound of many kinds of file as one stream of sample frames. OpenSound fills a record
// with the source's handle, format and byte total; each read then pulls source bytes through
// Refill into the record's buffer, from which Convert makes output frames. A list is a source
// whose items are sounds of their own, opened one at a time with OpenSound and read with GetSound.
// Position, left-over bytes and conversion counts live in the record, so reads of one sound must
// follow each other and not overlap.
constexpr uint32_t kFileBuffer = 16384;
// A sound opened by a caller has depth 0 and an item one more than its list; OpenSound refuses
// depth 9.
constexpr int kMaxListDepth = 8;
constexpr uint32_t kVexoOpenFlags = VEXO_OPEN_NO_BACKGROUND | VEXO_OPEN_TRACK_LIST;
constexpr uint32_t kVexoHandleFlags =
    VEXO_OPEN_NO_BACKGROUND | VEXO_OPEN_FILE_HANDLE | VEXO_OPEN_NO_FILL | VEXO_OPEN_TRACK_LIST;

// Made with new and deleted separately by CloseSource, because its members need constructing and
// destroying, which the raw memory of the record does not get.
struct SoundPrivate {
  ListState list;
  int depth = 0;
  uint32_t vexo_track = 0;    // index, to open the track again on a rewind
  uint64_t frame_duration = 0;  // of the source's video in 1/100000 s; 0: none
  uint64_t consumed = 0, produced = 0;  // the rate conversion's counts, in 64 bits
  bool primed = false;        // the first source frame of an upward conversion is in
  int32_t item_first = 0, item_last = 0;
};

// The record callers see, and behind it what they do not.
struct SFileHolder {
  SFile pub;
  SoundPrivate *priv;
};

// Works because pub is the holder's first member, so both have the same address. An SFile that did
// not come from NewRecord has no private part behind it.
SFileHolder &Holder(SFile *s) { return *reinterpret_cast<SFileHolder *>(s); }
SoundPrivate &Private(SFile *s) { return *Holder(s).priv; }

// Errors go out with code 2, while GetSound's progress texts use 0 or 1. List items are opened
// without a callback and so report nothing.
void Report(SFile *s, const char *text) {
  if (s->callback) s->callback(text, 2);
}

void SetText(char (&field)[128], const std::string &text) {
  std::snprintf(field, sizeof field, "%s", text.c_str());
}

// The name with the reader's extension when it has none; empty when the
// result does not fit the record.
std::string WithExtension(const std::string &name, const char *extension) {
  // With ".wav" as the extension, "song" becomes "song.wav", while "song.avi" stays as it is.
  std::string out = name;
  if (!HasExtension(name.c_str())) out += extension;
  return out.size() < 128 ? out : std::string();
}

bool ExtensionIs(const std::string &name, const char *extension) {
  const char *dot = HasExtension(name.c_str());
  return dot && strcasecmp(dot, extension) == 0;
}

// Only regular files are read: a FIFO or device would hold the open up.
bool RegularFile(const std::string &name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The conversion templates are built for just these layouts, 8 or 16 bits and one or two channels.
// A rate of 0 is refused because times and lengths are worked out from it.
bool FormatConvertible(uint32_t rate, uint32_t bits, uint32_t channels) {
  return rate > 0 && (bits == 8 || bits == 16) && (channels == 1 || channels == 2);
}

void SetSource(SFile *s, uint32_t rate, uint32_t bits, uint32_t channels) {
  s->source_rate = rate;
  s->source_bits = bits;
  s->source_channels = channels;
  s->source_frame_bytes = bits * channels / 8;
}

// Output bytes of a source's whole trimmed sound at the given output format.
uint64_t OutputBytes(const SFile *item, uint32_t rate, uint32_t bits, uint32_t channels) {
  // One second of 44100 Hz 16-bit stereo is 176400 bytes; at 22050 Hz, 8-bit mono that gives
  // 176400 x 22050 / 176400 = 22050. The product is taken in 128 bits because large totals could
  // overflow 64.
  const uint64_t per = uint64_t{item->source_frame_bytes} * item->source_rate;
  if (per == 0) return 0;
  return uint64_t(__int128(item->total) * rate * bits * channels / 8 / per);
}

// Time arguments to milliseconds: -n is frame n of the source's video, or n
// ms for sources without frames.
uint64_t StartMs(int32_t t, uint64_t d) {
  if (t >= 0) return uint64_t(t);
  // Widened before the sign change, since the lowest 32-bit value has no positive counterpart.
  const uint64_t n = uint64_t(-int64_t(t));
  // A start is the beginning of its frame. With d = 4000 (25 frames a second), frame 1 starts at 0
  // ms and frame 26 at 25 x 4000 / 100 = 1000 ms.
  return d ? (n - 1) * d / 100 : n;
}
uint64_t EndMs(int32_t t, uint64_t d) {
  if (t >= 0) return uint64_t(t);
  const uint64_t n = uint64_t(-int64_t(t));
  // An end is the end of its frame: with d = 4000, frame 25 ends at 1000 ms, so -1 to -25 covers
  // one second.
  return d ? n * d / 100 : n;
}

void CloseSource(SFile *s);
SFile *OpenSound(const char *name, uint32_t rate, uint32_t bits, uint32_t channels, int32_t start, int32_t end,
                 uint32_t track, uint32_t raw_format, uint64_t raw_offset, MessageCallback callback, int depth);
uint32_t GetSound(SFile *s, uint8_t *out, uint32_t bytes);

// Cuts the sound by moving the source's first position and shortening total. Each kind keeps its
// new start in a field that ResetSound goes back to, and OpenSound must call this before it sets
// remaining.
void Trim(SFile *s, int32_t start, int32_t end) {
  if (start == 0 && end == 0) return;
  const uint64_t d = Private(s).frame_duration;
  const uint64_t y = s->source_frame_bytes, b = y * s->source_rate;
  if (y == 0) return;
  const uint64_t from = StartMs(start, d), to = EndMs(end, d);
  // Rounded down to whole sample frames, or every later frame would be read out of step. At 176400
  // bytes a second and 4 bytes a frame, 15 ms is 2646 bytes, cut to 2644.
  const uint64_t skip = uint64_t(__int128(b) * from / 1000) / y * y;
  if (skip >= s->total) return;  // a start past the end leaves the whole sound
  switch (s->kind) {
    case SFILE_WAVE:
      s->data_start += skip;
      KYRFileSetPos(s->file, s->data_start);
      break;
    case SFILE_AVI:
      // AVI positions count sample frames, not bytes, hence the division by y.
      s->avi_position = s->avi_start_position = int32_t(std::min<uint64_t>(skip / y, INT32_MAX));
      break;
    case SFILE_QUICKTIME:
      s->quicktime_start = uint32_t(std::min<uint64_t>(from, UINT32_MAX));
      QTSFileGoto(static_cast<QTSFile *>(s->quicktime), s->quicktime_start);
      break;
    default:  // compressed sources and lists drop the bytes as they come
      s->skip_amount += skip;
      // skip is used up while reading; skip_amount keeps the full figure for a reset.
      s->skip += skip;
      break;
  }
  // skip is below total here, so this cannot wrap. An end before the start is ignored, and the
  // sound then runs to its own end.
  s->total -= skip;
  // An end of 0 is the end of the sound, whatever the start's form.
  if (end != 0 && to >= from) s->total = std::min(s->total, uint64_t(__int128(b) * (to - from) / 1000) / y * y);
}

// --- The sources, in the order they are tried ---------------------------------

bool OpenList(SFile *s, const std::string &name, bool sequence, uint32_t rate, uint32_t bits, uint32_t channels) {
  SoundPrivate &p = Private(s);
  // A sequence name is itself the list: it goes to the list reader in own_name and no list file is
  // opened.
  if (!sequence) {
    if (!ExtensionIs(name, ".lst") || !RegularFile(name)) return false;
    p.list.list = KYRFileOpen(4096, name.c_str(), KYRFILE_READ);
    if (!p.list.list) return false;
  } else {
    p.list.own_name = name;
  }
  s->kind = SFILE_LIST;
  SetText(s->kind_text, "List");
  SetText(s->name, name);
  // This pass opens each item just to add up the lengths. RewindList then puts the list back to
  // its beginning for the reading pass in GetList.
  uint64_t sum = 0;
  std::string item;
  int32_t first, last;
  // A list that names itself ends at the depth limit: its items there fail.
  for (int guard = 0; guard < 1000000; ++guard) {
    ReadListLine(p.list, ListSyntax::Sound, &item, &first, &last);
    if (item.empty()) break;
    // Negated because StartMs and EndMs read a negative value as a frame number; 0 stays 0, which
    // makes no cut.
    SFile *opened = OpenSound(item.c_str(), rate, bits, channels, -first, -last, 0, 0, 0, nullptr, p.depth + 1);
    if (!opened) {
      DropEntry(p.list);
      continue;
    }
    // What the caller left open is taken from the first item that opens, and the later items are
    // then opened in that format.
    if (rate == 0) rate = opened->rate;
    if (bits == 0 || (bits != 8 && bits != 16)) bits = opened->bits;
    if (channels == 0 || (channels != 1 && channels != 2)) channels = opened->channels;
    // Repetitions give the same length again: counted here, not opened.
    const uint64_t repeats = p.list.repeat > 0 ? uint64_t(p.list.repeat) : 0;
    if (p.list.repeat > 0) p.list.repeat = -1;
    // An item with 2 repeats adds three times its length.
    sum += OutputBytes(opened, rate, bits, channels) * (1 + repeats);
    CloseSource(opened);
  }
  RewindList(p.list);
  // A list is refused when none of its items opens or all of them are empty.
  if (sum == 0) return false;
  // The source format of a list is its output format, because its items deliver converted bytes.
  // Its total, skip and remaining therefore count output bytes.
  SetSource(s, rate, bits, channels);
  s->total = sum;
  return true;
}

bool OpenWaveOrRaw(SFile *s, const std::string &given, uint32_t raw_format, uint64_t raw_offset) {
  // Runs before the movie readers, so a nonzero raw_format makes raw sound of a regular file
  // whatever it contains, unless its name was taken as a list.
  const std::string name = WithExtension(given, ".wav");
  if (name.empty() || !RegularFile(name)) return false;
  KYRFile *f = KYRFileOpen(int32_t(kFileBuffer), name.c_str(), KYRFILE_READ);
  if (!f) return false;
  const uint64_t size = KYRFileSize(f);
  uint32_t rate = 0, bits = 0, channels = 0;
  uint64_t start = 0, total = 0;
  bool ok = false;
  if (raw_format) {
    // The rate sits from bit 3 up, bit 1 selects 16 bits and bit 0 stereo: 88203 = 11025 x 8 + 3
    // is 11025 Hz, 16-bit stereo.
    rate = raw_format >> 3;
    channels = raw_format & 1 ? 2 : 1;
    bits = raw_format & 2 ? 16 : 8;
    // An offset at or past the end reads the last byte; an empty file has none.
    start = size == 0 ? 0 : std::min(raw_offset, size - 1);
    total = size - start;
    ok = true;
  } else {
    char id[4];
    if (KYRFileGet(f, id, 4) == 4 && std::memcmp(id, "RIFF", 4) == 0 && (KYRFileGet32(f), KYRFileGet(f, id, 4) == 4) &&
        std::memcmp(id, "WAVE", 4) == 0) {
      // Chunks until "fmt ", then from its end until "data".
      bool have_format = false;
      for (;;) {
        if (KYRFileGet(f, id, 4) != 4) break;
        const uint64_t at = KYRFileGetPos(f);
        if (size - at < 4) break;
        const uint64_t length = KYRFileGet32(f);
        const uint64_t body = at + 4;
        if (!have_format && std::memcmp(id, "fmt ", 4) == 0) {
          // Tag 1 is plain PCM, the one coding accepted here, and a chunk under 16 bytes cannot
          // hold the fields read below.
          if (length < 16 || KYRFileGet16(f) != 1) break;
          channels = KYRFileGet16(f);
          rate = KYRFileGet32(f);
          // The byte rate and block size are read past; SetSource works out the frame size from
          // bits and channels instead.
          KYRFileGet32(f);
          KYRFileGet16(f);
          bits = KYRFileGet16(f);
          have_format = true;
        } else if (have_format && std::memcmp(id, "data", 4) == 0) {
          start = body;
          total = std::min(length, size - body);  // a size past the end is cut to the file
          ok = true;
          break;
        }
        // Chunks are padded to an even length, so one of 5 bytes is followed by a filler byte. A
        // next chunk at or past the file's end stops the search. A data chunk ahead of the format
        // is stepped over like an unknown one.
        const uint64_t next = body + length + (length & 1);
        if (next >= size) break;
        KYRFileSetPos(f, next);
      }
    }
  }
  if (!ok || !FormatConvertible(rate, bits, channels)) {
    KYRFileClose(f);
    return false;
  }
  // Refill reads straight on from the current position, so the file must stand at the first sound
  // byte.
  KYRFileSetPos(f, start);
  s->file = f;
  s->kind = SFILE_WAVE;
  s->data_start = start;
  s->total = total;
  s->buffer_size = kFileBuffer;
  SetSource(s, rate, bits, channels);
  SetText(s->kind_text, "Wave");
  SetText(s->name, name);
  return true;
}

// The Vexo track of an open movie; false after reporting when it has none.
bool TakeVexoTrack(SFile *s, Vexo *v, uint32_t track) {
  SoundPrivate &p = Private(s);
  VexoVideoEnable(v, 0);
  VexoTrack *t = VexoTrackOpen(v, track);
  // On failure the track and the movie are closed here and have not been put in the record, so the
  // CloseSource that follows does not close them again.
  if (!t || t->rate == 0) {
    VexoTrackClose(t);
    VexoClose(v);
    Report(s, "No sound found in the Vexo file.");
    return false;
  }
  s->vexo = v;
  s->vexo_track = t;
  s->kind = SFILE_VEXO;
  p.vexo_track = track;
  // 30000/1001 frames a second gives 100000 x 1001 / 30000 = 3336. A rate of 0 gives 0, and
  // negative times then count in milliseconds.
  p.frame_duration = v->rate_numerator ? uint64_t{100000} * v->rate_denominator / v->rate_numerator : 0;
  SetSource(s, t->rate, t->bits, t->channels);
  s->buffer_size = t->buffer_bytes;
  // Bytes a second x frames x frame time, cut to a multiple of 4 so that frames of 1, 2 or 4 bytes
  // stay whole: 10 frames of 4000 at 176400 bytes a second are 70560 bytes.
  s->total = uint64_t(__int128(t->bits) * t->channels * t->rate / 8 * v->frames * p.frame_duration / 100000) & ~uint64_t{3};
  SetText(s->kind_text, "Vexo");
  return true;
}

// kNo lets the next reader try the name. kFailed ends the search: the file was recognised, and its
// reader has already reported what is missing.
enum class Tried { kNo, kOpened, kFailed };

// The sound track of an open Morlane file (track 1-7, larger as 7, 0 the
// first with sound); reports and closes when it has none.
Tried TakeMorlaneTrack(SFile *s, Morla *m, uint32_t track) {
  int index = -1;
  if (track > 0) {
    index = int(std::min<uint32_t>(track, 7)) - 1;
    if ((m->header.track_formats[index] & 0xFFFFFF) == 0) {
      MorlaClose(m);
      Report(s, "No sound found in the specified Morlane track.");
      return Tried::kFailed;
    }
  } else {
    for (int i = 0; i < 7 && index < 0; ++i)
      if (m->header.track_formats[i] & 0xFFFFFF) index = i;
    if (index < 0) {
      MorlaClose(m);
      Report(s, "No sound found in the Morlane file.");
      return Tried::kFailed;
    }
  }
  // The low 24 bits of a track word are the rate, with flags for 16 bits and stereo above them.
  // Low bits of 0 mean no sound, which is what the tests above look for.
  const uint32_t word = m->header.track_formats[index];
  const uint32_t rate = word & 0xFFFFFF, bits = word & 0x20000000 ? 16 : 8, channels = word & 0x10000000 ? 2 : 1;
  s->morla = m;
  s->kind = SFILE_MORLANE;
  s->morlane_track_bit = MORLA_TRACK_BIT(index);
  SetSource(s, rate, bits, channels);
  // Two seconds of sound, but at most 16 MB; EnsureRoom can still enlarge the buffer when a single
  // movie frame carries more.
  s->buffer_size = uint32_t(std::min<uint64_t>(uint64_t{rate} * bits * channels / 8 * 2, 16u << 20));
  const int64_t code = m->header.frame_rate;
  // A negative code is the frame time in 1/100000 s, a positive one is in milliseconds: -3336
  // gives 3336 and 40 gives 4000.
  const uint64_t d = code < 0 ? uint64_t(-code) : uint64_t(code) * 100;
  Private(s).frame_duration = d;
  s->total = uint64_t(__int128(rate) * bits * channels / 8 * m->header.frames * d / 100000) & ~uint64_t{3};
  SetText(s->kind_text, "Morlane");
  return Tried::kOpened;
}

Tried OpenMorlane(SFile *s, const std::string &given, uint32_t track) {
  const std::string name = WithExtension(given, ".mrl");
  if (name.empty()) return Tried::kNo;
  Morla *m = MorlaOpen(name.c_str(), 0, 0);
  if (!m) return Tried::kNo;
  SetText(s->name, name);
  return TakeMorlaneTrack(s, m, track);
}

Tried OpenVexo(SFile *s, const std::string &given, uint32_t track) {
  const std::string name = WithExtension(given, ".vxo");
  if (name.empty()) return Tried::kNo;
  VexoSelectTracks(0, nullptr);
  Vexo *v = VexoOpen(name.c_str(), kVexoOpenFlags);
  if (!v) return Tried::kNo;
  SetText(s->name, name);
  return TakeVexoTrack(s, v, track) ? Tried::kOpened : Tried::kFailed;
}

Tried OpenExecutable(SFile *s, const std::string &name, uint32_t track) {
  if (!exeslot::IsExecutable(name)) return Tried::kNo;
  const auto slot = exeslot::FindSlot(name);
  if (!slot) return Tried::kNo;
  const auto offset = exeslot::MovieOffset(slot->text);
  if (!offset) return Tried::kNo;
  // O_NONBLOCK keeps the open itself from waiting should the name lead to a FIFO.
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Tried::kNo;
  const void *handle = reinterpret_cast<const void *>(intptr_t(fd));
  // The seek is made again for each reader, because the first attempt may have moved the
  // descriptor's position.
  auto at_movie = [&] { return lseek(fd, off_t(*offset), SEEK_SET) == off_t(*offset); };
  // A Morlane movie first, then a Vexo one, each from the movie's start.
  if (Morla *m = at_movie() ? MorlaOpen(handle, MORLA_OPEN_DESCRIPTOR, 0) : nullptr) {
    // The record takes the descriptor before the track is looked at, so that CloseSource closes it
    // when no sound is found.
    s->executable = fd;
    SetText(s->name, name);
    return TakeMorlaneTrack(s, m, track);
  }
  VexoSelectTracks(0, nullptr);
  Vexo *v = at_movie() ? VexoOpen(handle, kVexoHandleFlags) : nullptr;
  if (!v) {
    close(fd);
    return Tried::kNo;
  }
  s->executable = fd;
  SetText(s->name, name);
  return TakeVexoTrack(s, v, track) ? Tried::kOpened : Tried::kFailed;
}

// An AVI file's audio stream number `track`, when it is PCM we can convert
// and belongs to a movie (the file has pictures, or its own rate is the
// sound's). Damage may throw: the caller's guard abandons the attempt.
bool OpenAvi(SFile *s, const std::string &given, uint32_t track) {
  using namespace kyr::avi;
  const std::string name = WithExtension(given, ".avi");
  if (name.empty() || !RegularFile(name)) return false;
  KYRAVIInit();
  PAVISTREAM stream = nullptr;
  if (AVIStreamOpenFromFileA(&stream, name.c_str(), streamtypeAUDIO, int32_t(track), OF_READ, nullptr) != 0)
    return false;
  // Released on every refusal (and on a throw) unless the record takes it.
  std::unique_ptr<AviStream, uint32_t (*)(PAVISTREAM)> held(stream, AVIStreamRelease);
  AVISTREAMINFOA info{};
  if (AVIStreamInfoA(stream, &info, sizeof info) != 0) return false;
  WAVEFORMATEX format{};
  // At least 16 bytes must come back: the short PCM form of this structure lacks the last field,
  // which is not used here.
  int32_t size = sizeof format;
  if (AVIStreamReadFormat(stream, int32_t(info.dwStart), &format, &size) != 0 || size < 16 ||
      format.wFormatTag != WAVE_FORMAT_PCM)
    return false;
  uint64_t video_duration = 0;
  PAVIFILE file = nullptr;
  // When this second open fails, the sound is accepted without a frame time, as the test for a
  // movie needs the file.
  if (AVIFileOpenA(&file, name.c_str(), OF_READ, nullptr) == 0) {
    AVIFILEINFOA fi{};
    const bool pictures = AVIFileInfoA(file, &fi, sizeof fi) == 0 && (fi.dwWidth || fi.dwHeight);
    // The file's rate is its first stream's.
    bool same_rate = false;
    PAVISTREAM first = nullptr;
    if (AVIFileGetStream(file, &first, 0, 0) == 0) {
      AVISTREAMINFOA fsi{};
      // The zero test guards the division. A dwRate of 44100 over a dwScale of 1 matches sound of
      // 44100 samples a second.
      same_rate = AVIStreamInfoA(first, &fsi, sizeof fsi) == 0 && fsi.dwScale &&
                  fsi.dwRate / fsi.dwScale == format.nSamplesPerSec;
      AVIStreamRelease(first);
    }
    PAVISTREAM video = nullptr;
    if (AVIFileGetStream(file, &video, streamtypeVIDEO, 0) == 0) {
      AVISTREAMINFOA vi{};
      if (AVIStreamInfoA(video, &vi, sizeof vi) == 0 && vi.dwRate)
        video_duration = uint64_t{100000} * vi.dwScale / vi.dwRate;
      AVIStreamRelease(video);
    }
    AVIFileRelease(file);
    if (!pictures && !same_rate) return false;
  }
  if (!FormatConvertible(format.nSamplesPerSec, format.wBitsPerSample, format.nChannels)) return false;
  // Taken from the guard after the last refusal, so the stream has one owner at any moment.
  s->avi_stream = held.release();
  s->kind = SFILE_AVI;
  SetSource(s, format.nSamplesPerSec, format.wBitsPerSample, format.nChannels);
  // avi_position counts from 0, and ReadAviSound adds this start to it.
  s->avi_stream_start = int32_t(info.dwStart);
  s->total = uint64_t{info.dwLength} * s->source_frame_bytes;
  s->buffer_size = kFileBuffer;
  Private(s).frame_duration = video_duration;
  SetText(s->kind_text, "AVI");
  SetText(s->name, name);
  return true;
}

bool OpenQuickTime(SFile *s, const std::string &given, uint32_t track) {
  const std::string name = WithExtension(given, ".mov");
  if (name.empty()) return false;
  QTSFile *q = QTSFileOpen(name.c_str(), track);
  if (!q) return false;
  if (!FormatConvertible(q->rate, q->bits, q->channels)) {
    QTSFileClose(q);
    return false;
  }
  s->quicktime = q;
  s->kind = SFILE_QUICKTIME;
  SetSource(s, q->rate, q->bits, q->channels);
  s->total = q->total_bytes;
  s->buffer_size = kFileBuffer;
  if (q->video_frames_x_scale)
    Private(s).frame_duration = uint64_t{100000} * q->video_duration / q->video_frames_x_scale;
  SetText(s->kind_text, "QuickTime");
  SetText(s->name, name);
  return true;
}

// A reader that throws on damage has refused the input.
template <typename F>
bool Guarded(F attempt) noexcept {
  try {
    return attempt();
  } catch (...) {
    return false;
  }
}

SFile *NewRecord(MessageCallback callback, int depth) {
  auto *h = static_cast<SFileHolder *>(kyrmalloc(sizeof(SFileHolder)));
  if (!h) return nullptr;
  // Zero is the empty state that CloseSource tests for, so a record can be closed at any stage of
  // opening.
  std::memset(h, 0, sizeof *h);
  h->priv = new (std::nothrow) SoundPrivate;
  if (!h->priv) {
    kyrfree(h);
    return nullptr;
  }
  h->priv->depth = depth;
  h->pub.callback = callback;
  // 0 is a valid descriptor, so -1 has to mean none.
  h->pub.executable = -1;
  return &h->pub;
}

SFile *OpenSound(const char *name_in, uint32_t rate, uint32_t bits, uint32_t channels, int32_t start, int32_t end,
                 uint32_t track, uint32_t raw_format, uint64_t raw_offset, MessageCallback callback, int depth) {
  if (depth > kMaxListDepth) return nullptr;
  SFile *s = NewRecord(callback, depth);
  if (!s) return nullptr;
  const std::string name = name_in ? name_in : "";
  bool opened = false;
  // A name of 128 characters or more would not fit the record's field together with its closing
  // zero.
  if (name.empty() || name.size() >= 128) {
    // falls through to the failure below
  } else if (name.find('?') != std::string::npos || ExtensionIs(name, ".lst")) {
    opened = OpenList(s, name, name.find('?') != std::string::npos, rate, bits, channels);
    if (!opened) {
      if (!Private(s).list.list && !(name.find('?') != std::string::npos)) {
        CloseSource(s);
        return nullptr;  // a list file that does not open: no message
      }
      Report(s, "No files in the list file.");
      CloseSource(s);
      return nullptr;
    }
  } else if (OpenWaveOrRaw(s, name, raw_format, raw_offset)) {
    opened = true;
  } else {
    Tried t = OpenMorlane(s, name, track);
    if (t == Tried::kNo) t = OpenVexo(s, name, track);
    if (t == Tried::kNo) t = OpenExecutable(s, name, track);
    if (t == Tried::kFailed) {
      CloseSource(s);
      return nullptr;
    }
    opened = t == Tried::kOpened || Guarded([&] { return OpenAvi(s, name, track); }) ||
             Guarded([&] { return OpenQuickTime(s, name, track); });
  }
  if (!opened) {
    Report(s, "Error opening the audio input file.");
    CloseSource(s);
    return nullptr;
  }
  s->rate = rate ? rate : s->source_rate;
  // Values other than 8 and 16 fall back to the source's own: asking for 12 bits of a 16-bit
  // source gives 16.
  s->bits = bits == 8 || bits == 16 ? bits : s->source_bits;
  s->channels = channels == 1 || channels == 2 ? channels : s->source_channels;
  s->frame_bytes = s->bits * s->channels / 8;
  // Must come before the next two lines, which take remaining and done from the shortened total. A
  // sound of no bytes starts out done.
  Trim(s, start, end);
  s->remaining = s->total;
  s->done = s->total == 0;
  return s;
}

// Releases whatever the record holds, however far the opening got. A track is closed before its
// movie, and a movie before the descriptor it was opened on. A list's open item goes through the
// same call, so nested lists close from here too.
void CloseSource(SFile *s) {
  if (!s) return;
  SoundPrivate &p = Private(s);
  if (s->file) KYRFileClose(s->file);
  if (s->quicktime) QTSFileClose(static_cast<QTSFile *>(s->quicktime));
  if (s->morla) MorlaClose(static_cast<Morla *>(s->morla));
  if (s->avi_stream) kyr::avi::AVIStreamRelease(static_cast<kyr::avi::PAVISTREAM>(s->avi_stream));
  if (s->vexo_track) VexoTrackClose(static_cast<VexoTrack *>(s->vexo_track));
  if (s->vexo) VexoClose(static_cast<Vexo *>(s->vexo));
  if (s->executable >= 0) close(int(s->executable));
  kyrfree(s->buffer);
  if (p.list.list) KYRFileClose(p.list.list);
  CloseSource(s->item);
  delete &p;
  // The size covers the private pointer as well, since s is also the start of the holder; the
  // private part has been deleted just before.
  std::memset(s, 0, sizeof(SFileHolder));
  kyrfree(&Holder(s));
}

// --- Reading ----------------------------------------------------------------

// Room for `need` more bytes behind the conversion buffer's contents (which
// start at its beginning), growing it up to 16 MB; false when it cannot.
bool EnsureRoom(SFile *s, uint64_t need) {
  const uint64_t used = uint64_t(s->buffer_end - s->buffer);
  // The block is kept at buffer_size plus one source frame. With 2 bytes used, 40000 needed and
  // 4-byte frames, 40002 bytes are allocated and buffer_size becomes 39998, so the sum holds
  // again.
  const uint64_t capacity = uint64_t{s->buffer_size} + s->source_frame_bytes;
  if (used + need <= capacity) return true;
  constexpr uint64_t kMaxBuffer = 16u << 20;
  if (used + need > kMaxBuffer) return false;
  auto *grown = static_cast<uint8_t *>(kyrmalloc(uint32_t(used + need)));
  if (!grown) return false;
  std::memcpy(grown, s->buffer, used);
  kyrfree(s->buffer);
  s->buffer = grown;
  // The old block is gone, so the record's pointers move to the new one. A copy of buffer_end that
  // a caller took earlier is stale from here on.
  s->read_position = grown;
  s->buffer_end = grown + used;
  s->buffer_size = uint32_t(used + need - s->source_frame_bytes);
  return true;
}

// The current frame's sound of a Vexo or Morlane source behind the buffer's
// contents; the source then moves to the next frame unless this was the
// last (*last).
uint32_t ReadFrameSound(SFile *s, bool *last) {
  // A Vexo frame is not measured first, because buffer_size was set from the track's own buffer
  // size.
  if (s->kind == SFILE_VEXO) {
    auto *v = static_cast<Vexo *>(s->vexo);
    const uint32_t got = VexoTrackRead(static_cast<VexoTrack *>(s->vexo_track), s->buffer_end);
    *last = uint32_t(v->current_frame) >= v->frames;
    if (!*last) VexoAdvanceFrame(v);
    return got;
  }
  auto *m = static_cast<Morla *>(s->morla);
  // A frame's sound may exceed the buffer: ask its size first.
  const uint32_t need = MorlaGetTrackAudio(m, nullptr, s->morlane_track_bit, UINT32_MAX);
  uint32_t got = 0;
  if (EnsureRoom(s, need)) {
    const uint32_t room = uint32_t(s->buffer + s->buffer_size + s->source_frame_bytes - s->buffer_end);
    got = MorlaGetTrackAudio(m, s->buffer_end, s->morlane_track_bit, room);
  } else {
    s->remaining = 0;  // the sound ends where it no longer fits
  }
  *last = m->current_frame + 1 >= m->header.frames;
  if (!*last) MorlaAdvanceFrame(m);
  return got;
}

// Sample frames of the AVI stream from its position; damage ends the sound.
uint32_t ReadAviSound(SFile *s, uint8_t *at, uint32_t bytes) {
  const int32_t samples = int32_t(bytes / s->source_frame_bytes);
  if (samples == 0) return 0;
  int32_t got_bytes = 0, got_samples = 0;
  const bool read = Guarded([&] {
    return kyr::avi::AVIStreamRead(static_cast<kyr::avi::PAVISTREAM>(s->avi_stream),
                                   s->avi_stream_start + s->avi_position, samples, at, int32_t(bytes),
                                   &got_bytes, &got_samples) == 0;
  });
  if (!read || got_samples <= 0 || got_bytes <= 0) return 0;  // no sample: the end
  // Moves by the samples read, not those asked for, so a short read goes on at the right place.
  s->avi_position += got_samples;
  return uint32_t(std::min<int32_t>(got_bytes, int32_t(bytes)));
}

// Fills the conversion buffer behind its unread bytes from the source.
// Whole-frame sources (Vexo) need room for a frame's sound.
void Refill(SFile *s) {
  // Less than one sample frame is left at this point, since Take refills when it cannot get a
  // whole one. The rest moves to the front so that the new bytes complete it.
  const uint32_t unread = uint32_t(s->buffer_end - s->read_position);
  std::memmove(s->buffer, s->read_position, unread);
  s->read_position = s->buffer;
  s->buffer_end = s->buffer + unread;
  // The extra source frame is the room for that rest, in front of a full buffer_size of new bytes.
  const uint32_t capacity = s->buffer_size + s->source_frame_bytes;
  // A read may bring less than one sample frame, so the loop goes on until a whole one is there or
  // nothing remains.
  while (uint32_t(s->buffer_end - s->read_position) < s->source_frame_bytes && s->remaining > 0) {
    uint8_t *at = s->buffer_end;
    const uint32_t room = uint32_t(s->buffer + capacity - at);
    uint64_t got = 0;
    switch (s->kind) {
      case SFILE_WAVE:
        got = KYRFileGet(s->file, at, uint32_t(std::min<uint64_t>(room, s->remaining)));
        break;
      case SFILE_QUICKTIME:
        got = QTSFileGet(static_cast<QTSFile *>(s->quicktime), at, uint32_t(std::min<uint64_t>(room, s->remaining)));
        break;
      case SFILE_AVI:
        got = ReadAviSound(s, at, uint32_t(std::min<uint64_t>(room, s->remaining)));
        break;
      case SFILE_VEXO:
      case SFILE_MORLANE: {
        // Whole frames of sound; those before the start are read and dropped.
        bool last = false;
        uint32_t step = 0;
        for (;;) {
          got = ReadFrameSound(s, &last);
          at = s->buffer_end;  // the buffer may have grown
          // Passes over movie frames that lie wholly before the start. A frame without sound meets
          // the test too, as skip is at least 0, so a silent frame in the middle is not taken for
          // the end by the got == 0 test below.
          if (!last && s->skip >= got) {
            s->skip -= got;
            continue;
          }
          // With 1000 bytes left to skip and 1764 in the frame, 1000 are cut from its front and
          // 764 are kept.
          step = uint32_t(std::min<uint64_t>(s->skip, got));
          s->skip -= step;
          break;
        }
        std::memmove(at, at + step, got - step);
        got -= step;
        if (last) s->remaining = std::min(s->remaining, got);  // the sound ends with this frame
        break;
      }
      default:
        break;
    }
    // A trimmed end may lie inside what was read; the surplus stays beyond buffer_end and is not
    // used.
    got = std::min(got, s->remaining);
    s->remaining -= got;
    s->buffer_end += got;
    if (got == 0) s->remaining = 0;  // a truncated source ends the sound
  }
}

// Source frames of one layout as 16-bit values (8-bit as (v - 128) x 256,
// mono as the same value twice), taken from the conversion buffer and
// refilled from the source as it empties.
template <int kBits, int kChannels>
class FrameReader {
 public:
  static constexpr uint32_t kBytes = kBits * kChannels / 8;
  // Works on copies of the buffer pointers, so the record's read_position is out of date until a
  // refill or the destructor writes it back.
  FrameReader(SFile *s, uint64_t *consumed) : s_(s), consumed_(consumed) { Load(); }
  ~FrameReader() { s_->read_position = const_cast<uint8_t *>(p_); }

  // False when none is left (and done is set).
  bool Take(int32_t *l, int32_t *r) {
    if (uint32_t(end_ - p_) < kBytes) {
      s_->read_position = const_cast<uint8_t *>(p_);
      Refill(s_);
      Load();
      if (uint32_t(end_ - p_) < kBytes) {
        s_->done = 1;
        return false;
      }
    }
    *l = Sample(0);
    *r = kChannels == 2 ? Sample(1) : *l;
    p_ += kBytes;
    ++*consumed_;
    // done is set along with the last frame, not by a later empty read, so GetList can close a
    // finished item before asking it for more. Left-over bytes short of a frame do not count as
    // sound.
    if (uint32_t(end_ - p_) < kBytes && s_->remaining < kBytes) s_->done = 1;
    return true;
  }

 private:
  void Load() {
    p_ = s_->read_position;
    end_ = s_->buffer_end;
  }
  int32_t Sample(int i) const {
    if constexpr (kBits == 16) return int32_t(int16_t(p_[2 * i] | p_[2 * i + 1] << 8));
    return (int32_t(p_[i]) - 128) * 256;
  }
  SFile *s_;
  uint64_t *consumed_;
  const uint8_t *p_, *end_;
};

template <int kBits, int kChannels>
void PutFrame(int32_t l, int32_t r, uint8_t *out) {
  // Mono output is the mean of both channels: 1000 and 500 give 750.
  if (kChannels == 1 && l != r) l = r = (l + r) / 2;
  const int32_t values[2] = {l, r};
  for (int c = 0; c < kChannels; ++c) {
    if constexpr (kBits == 16) {
      const int16_t v = int16_t(values[c]);
      std::memcpy(out + 2 * c, &v, 2);
    } else {
      // -32768 gives 0, 0 gives 128 and 32767 gives 127 + 128 = 255; an 8-bit source value comes
      // back unchanged.
      out[c] = uint8_t(values[c] / 256 + 128);
    }
  }
}

// Whether floor(rate x consumed / source rate) >= n, without a division.
inline bool ReachedFrame(uint64_t rate, uint64_t consumed, uint64_t source_rate, uint64_t n) {
  // Both sides are multiplied out in 128 bits, so the counts of a long sound do not overflow.
  return (unsigned __int128)rate * consumed >= (unsigned __int128)n * source_rate;
}

template <int kInBits, int kInChannels, int kOutBits, int kOutChannels>
uint32_t Convert(SFile *s, uint8_t *out, uint32_t want) {
  constexpr uint32_t kOut = kOutBits * kOutChannels / 8;
  SoundPrivate &p = Private(s);
  // Counts each source frame it takes into p.consumed, and puts the read position back in the
  // record when this call ends.
  FrameReader<kInBits, kInChannels> in(s, &p.consumed);
  const uint64_t rate = s->rate, source_rate = s->source_rate;
  uint64_t n = p.produced;
  uint32_t made = 0;
  if (rate == source_rate) {
    while (!s->done && made + kOut <= want) {
      int32_t l, r;
      if (!in.Take(&l, &r)) break;
      ++n;
      PutFrame<kOutBits, kOutChannels>(l, r, out + made);
      made += kOut;
    }
  } else if (rate < source_rate) {
    while (!s->done && made + kOut <= want) {
      ++n;
      // An output frame is the mean of the source frames that fall to it. From 48000 to 32000,
      // frame 1 is complete when 32000 x consumed reaches 48000, after 2 source frames, and frame
      // 2 at 96000, after 1 more, so groups of 2 and 1 alternate.
      int64_t sum_l = 0, sum_r = 0, count = 0;
      do {
        int32_t a, b;
        if (!in.Take(&a, &b)) break;
        sum_l += a, sum_r += b, ++count;
      } while (!s->done && !ReachedFrame(rate, p.consumed, source_rate, n));
      if (count == 0) break;  // nothing read: no frame from nothing
      PutFrame<kOutBits, kOutChannels>(int32_t(sum_l / count), int32_t(sum_r / count), out + made);
      made += kOut;
    }
  } else {
    if (!p.primed) {
      p.primed = true;
      // The first source frame is read ahead as the starting point and not counted, which makes
      // consumed the number of steps made from it. done is cleared afterwards because this frame
      // has still to come out.
      if (in.Take(&s->current[0], &s->current[1])) p.consumed--;
      s->done = 0;
    }
    while (!s->done && made + kOut <= want) {
      ++n;
      int32_t l, r;
      if (ReachedFrame(rate, p.consumed, source_rate, n + 1)) {  // k > n
        // Between two source frames the output moves by one step. The accumulators hold 1024 times
        // the sample value, so that fractions of a step are not lost.
        s->accumulators[0] += s->steps[0], s->accumulators[1] += s->steps[1];
        l = s->accumulators[0] / 1024, r = s->accumulators[1] / 1024;
      } else {
        // The frame read ahead comes out unchanged, which also drops any rounding the steps built
        // up, and the next source frame becomes the new target.
        l = s->current[0], r = s->current[1];
        s->accumulators[0] = l * 1024, s->accumulators[1] = r * 1024;
        if (in.Take(&s->current[0], &s->current[1])) {
          // d is the number of output frames from here to the new target. Going from 100 to 300
          // with d = 2, the step is 200 x 1024 / 2 = 102400, and the next output is (102400 +
          // 102400) / 1024 = 200. A d of 0 would divide by zero, so the old steps then stay.
          const int64_t d = int64_t(uint64_t((unsigned __int128)rate * p.consumed / source_rate) - n);
          if (d != 0) {
            s->steps[0] = int32_t(int64_t(s->current[0] - l) * 1024 / d);
            s->steps[1] = int32_t(int64_t(s->current[1] - r) * 1024 / d);
          }
          s->done = 0;  // the frame just read is still to come out
        }
      }
      PutFrame<kOutBits, kOutChannels>(l, r, out + made);
      made += kOut;
    }
  }
  // Kept for the next call, as steps, accumulators and current are, so a sound read in pieces goes
  // on without a break.
  p.produced = n;
  // The record's copies are cut to 32 bits; the conversion itself counts with the private ones.
  s->frames_produced = uint32_t(n);
  s->frames_consumed = uint32_t(p.consumed);
  return made;
}

template <int kInBits, int kInChannels>
uint32_t ConvertTo(SFile *s, uint8_t *out, uint32_t want) {
  // The layout known at run time selects one template instance, so the sample loops need no test
  // of it for each frame.
  if (s->bits == 16) return s->channels == 2 ? Convert<kInBits, kInChannels, 16, 2>(s, out, want)
                                             : Convert<kInBits, kInChannels, 16, 1>(s, out, want);
  return s->channels == 2 ? Convert<kInBits, kInChannels, 8, 2>(s, out, want)
                          : Convert<kInBits, kInChannels, 8, 1>(s, out, want);
}

uint32_t GetConverted(SFile *s, uint8_t *out, uint32_t want) {
  // Allocated at the first read, so the items OpenList opens for their length alone need no
  // buffer.
  if (!s->buffer) {
    s->buffer = static_cast<uint8_t *>(kyrmalloc(s->buffer_size + s->source_frame_bytes));
    if (!s->buffer) {
      s->done = 1;  // a failed allocation ends the sound
      return 0;
    }
    s->read_position = s->buffer_end = s->buffer;
  }
  if (s->source_bits == 16) return s->source_channels == 2 ? ConvertTo<16, 2>(s, out, want) : ConvertTo<16, 1>(s, out, want);
  return s->source_channels == 2 ? ConvertTo<8, 2>(s, out, want) : ConvertTo<8, 1>(s, out, want);
}

// Output bytes of an item read and dropped (a list's start inside it).
void DropBytes(SFile *item, uint64_t bytes) {
  // 4096 is a multiple of 1, 2 and 4, so each full request is for whole frames. An item that ends
  // early ends the dropping as well.
  uint8_t scratch[4096];
  while (bytes > 0) {
    const uint32_t want = uint32_t(std::min<uint64_t>(bytes, sizeof scratch));
    const uint32_t got = GetSound(item, scratch, want);
    if (got == 0) return;
    bytes -= got;
  }
}

// Passes on the current item's bytes unconverted, since items are opened in the list's own format.
// One call returns sound of one item, which may be less than was asked for, so a short result is
// not the end; 0 is.
uint32_t GetList(SFile *s, uint8_t *out, uint32_t want) {
  SoundPrivate &p = Private(s);
  // Keeps the last item from running past a trimmed end.
  want = uint32_t(std::min<uint64_t>(want, s->remaining));
  if (want == 0) return 0;
  for (int guard = 0; guard < 1000000; ++guard) {
    if (s->item && s->item->done) {
      CloseSource(s->item);
      s->item = nullptr;
    }
    if (!s->item) {
      std::string name;
      ReadListLine(p.list, ListSyntax::Sound, &name, &p.item_first, &p.item_last);
      if (name.empty()) {
        s->done = 1;
        return 0;
      }
      s->item = OpenSound(name.c_str(), s->rate, s->bits, s->channels, -p.item_first, -p.item_last, 0, 0, 0,
                          nullptr, p.depth + 1);
      if (!s->item) {
        // An entry that does not open is dropped and the next one tried; OpenList leaves such
        // entries out of the total in the same way.
        DropEntry(p.list);
        continue;
      }
      while (s->skip > 0 && s->item) {
        const uint64_t length = OutputBytes(s->item, s->rate, s->bits, s->channels);
        // An item wholly before the start is passed by its computed length without being read.
        // With 5000 bytes to skip, an item of 3000 goes whole and 2000 are dropped from a longer
        // one after it.
        if (length <= s->skip) {
          s->skip -= length;
          CloseSource(s->item);
          s->item = nullptr;
        } else {
          // The item opens at its own start; the rest of the skip is dropped.
          DropBytes(s->item, s->skip);
          s->skip = 0;
        }
      }
      if (!s->item) continue;
    }
    const uint32_t got = GetSound(s->item, out, want);
    if (got == 0) {
      // An empty item ends only itself.
      CloseSource(s->item);
      s->item = nullptr;
      continue;
    }
    s->remaining -= std::min<uint64_t>(got, s->remaining);
    if (s->remaining == 0) s->done = 1;
    return got;
  }
  // Reached after a million rounds that gave no sound, so that even such a list comes to an end.
  s->done = 1;
  return 0;
}

uint32_t GetSound(SFile *s, uint8_t *out, uint32_t bytes) {
  if (s->callback) {
    // The figure is taken before this call's own share is read, so the first call reports 0%. An
    // empty sound counts as 100, which avoids dividing by 0.
    const uint64_t percent = s->total ? (s->total - s->remaining) * 100 / s->total : 100;
    char text[64];
    std::snprintf(text, sizeof text, "Processing sound data (%i%%)...", int(percent));
    s->callback(text, s->kind == SFILE_LIST || !s->buffer ? 1 : 0);
  }
  if (s->frame_bytes == 0) return 0;
  // A request for 10 bytes with 4-byte frames gives 8. One for less than a frame returns 0 without
  // marking the end.
  const uint32_t want = bytes / s->frame_bytes * s->frame_bytes;
  if (want == 0 || s->done) return 0;
  return s->kind == SFILE_LIST ? GetList(s, out, want) : GetConverted(s, out, want);
}

void ResetSound(SFile *s) {
  SoundPrivate &p = Private(s);
  // Unread bytes belong to the old position and are dropped.
  s->read_position = s->buffer_end = s->buffer;
  switch (s->kind) {
    case SFILE_WAVE:
      KYRFileSetPos(s->file, s->data_start);
      break;
    case SFILE_VEXO: {
      auto *v = static_cast<Vexo *>(s->vexo);
      VexoGotoFrame(v, 0, VEXO_GOTO_LOAD_ONLY);
      // A fresh decoder: the old one's saved tail belongs to another place.
      VexoTrackClose(static_cast<VexoTrack *>(s->vexo_track));
      s->vexo_track = VexoTrackOpen(v, p.vexo_track);
      // Without a decoder the sound becomes an empty one, and the last line then marks it done.
      if (!s->vexo_track) s->total = 0;
      break;
    }
    case SFILE_MORLANE:
      MorlaGotoFrame(static_cast<Morla *>(s->morla), 0);
      break;
    case SFILE_AVI:
      s->avi_position = s->avi_start_position;
      break;
    case SFILE_LIST:
      RewindList(p.list);
      // The open item belongs to the old place in the list; the next read opens one from the
      // beginning again.
      CloseSource(s->item);
      s->item = nullptr;
      break;
    case SFILE_QUICKTIME:
      QTSFileGoto(static_cast<QTSFile *>(s->quicktime), s->quicktime_start);
      break;
    default:
      break;
  }
  s->remaining = s->total;
  // Reading has used the skip up, and without restoring it the trimmed front would be heard after
  // a reset.
  s->skip = s->skip_amount;
  s->done = s->total == 0;
}

}  // namespace
}  // namespace kyr::media

using namespace kyr::media;

KYR_API SFile *SFileOpen(const char *name, uint32_t rate, uint32_t bits, uint32_t channels, int32_t start,
                         int32_t end, uint32_t track, uint32_t raw_format, uint32_t raw_offset_low,
                         uint32_t raw_offset_high, MessageCallback callback) {
  try {
    // The two halves join into one 64-bit offset: a high half of 1 and a low half of 0 is
    // 4294967296.
    return OpenSound(name, rate, bits, channels, start, end, track, raw_format,
                     uint64_t{raw_offset_high} << 32 | raw_offset_low, callback, 0);
  } catch (...) {
    return nullptr;
  }
}

KYR_API uint32_t SFileGet(SFile *s, void *buffer, uint32_t bytes) {
  if (!s || !buffer) return 0;
  try {
    return GetSound(s, static_cast<uint8_t *>(buffer), bytes);
  } catch (...) {
    // Later reads then return 0 at once, unless a reset clears the mark.
    s->done = 1;
    return 0;
  }
}

KYR_API void SFileReset(SFile *s) {
  if (!s) return;
  try {
    ResetSound(s);
  } catch (...) {
    s->done = 1;
  }
}

KYR_API void SFileClose(SFile *s) { CloseSource(s); }

KYR_API void SFileCommandLine(char *line, uint32_t *rate, uint32_t *bits, uint32_t *channels, int32_t *start,
                              int32_t *end, uint32_t *track, uint32_t *raw_format, uint32_t *raw_offset) {
  if (!line) return;
  // To SFileOpen a 0 means the source's own format and an uncut sound and, for a Morlane file, the
  // first track with sound.
  const int32_t r = GetSwitchNum(line, 'R', 0), c = GetSwitchNum(line, 'C', 0), b = GetSwitchNum(line, 'B', 0);
  const int32_t s = GetSwitchNum(line, 'S', 0), e = GetSwitchNum(line, 'E', 0), t = GetSwitchNum(line, 'T', 0);
  if (rate) *rate = uint32_t(r);
  if (channels) *channels = uint32_t(c);
  if (bits) *bits = uint32_t(b);
  if (start) *start = s;
  if (end) *end = e;
  if (track) *track = uint32_t(t);
  if (!raw_format) return;
  const int32_t y = GetSwitchNum(line, 'Y', 0);
  // Builds the word that OpenWaveOrRaw takes apart: 4 with a rate of 22050 gives 3 + 8 x 22050 =
  // 176403, read there as 16-bit stereo.
  if (y >= 1 && y <= 5) {
    const int32_t d = GetSwitchNum(line, 'D', 11025);
    *raw_format = uint32_t(y - 1) + 8 * uint32_t(d);
    const int32_t k = GetSwitchNum(line, 'K', 0);
    if (raw_offset) *raw_offset = uint32_t(k);
  } else {
    *raw_format = uint32_t(y);
    if (raw_offset) *raw_offset = 0;
  }
}

// Callers see this record directly, so the offsets are part of the interface, and a field that
// moves stops the build here.
static_assert(offsetof(SFile, kind_text) == 128 && offsetof(SFile, done) == 256);
static_assert(offsetof(SFile, rate) == 260 && offsetof(SFile, bits) == 264 && offsetof(SFile, channels) == 268);
static_assert(offsetof(SFile, frame_bytes) == 272 && offsetof(SFile, buffer) == 304);
