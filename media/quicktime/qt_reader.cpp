/*
 * Serves QuickTime movies as a sequence of 32-bit pictures and as a stream of PCM sound, each
 * behind its own handle with its own open file. Opening reads the movie's structure, picks one
 * track and fills a public struct embedded in a larger state; the struct's movie field points back
 * to that state, which is how the exported calls find it again. A picture call turns the frame
 * number into movie time, finds the sample there, decodes it and scales it into a fixed buffer. A
 * sound call drains converted bytes left from before, then reads on in pieces of movie time.
 * Positions are kept in 64 bits internally and saturated when copied to the public fields.
 */
#include "media/quicktime/qt_reader.h"

#include "util/imagesize.h"
#include "util/strings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

namespace kyr::media {
namespace {

using qt::FourCC;

// The reader's state with its file open and its movie read, or null.
template <typename State>
std::unique_ptr<State> OpenMovieFile(const char *name) {
  if (!name || !*name) return nullptr;
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; O_CLOEXEC keeps the
  // descriptor out of programs the process starts.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto q = std::make_unique<State>();
  // From here the state owns the descriptor, so the early return below closes it through the
  // destructor.
  q->fd = fd;
  std::string error;
  auto movie = qt::ReadMovie(fd, &error);
  if (!movie) return nullptr;
  q->movie = std::move(*movie);
  return q;
}

uint32_t Saturate32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : uint32_t(v); }

// numerator / denominator as given when both fit 32 bits; else reduced,
// then scaled down if still too large.
void FitRate(uint64_t n, uint64_t d, uint32_t *num, uint32_t *den) {
  // With 6000000000 / 200000000 the numerator does not fit; the divisor 200000000 brings it to 30
  // / 1. Where reducing is not enough, both sides are halved together, which keeps the ratio only
  // roughly and may take the denominator to 0, hence the final minimum of 1.
  if (n > UINT32_MAX || d > UINT32_MAX) {
    const uint64_t g = std::gcd(n, d);
    if (g) n /= g, d /= g;
  }
  while (n > UINT32_MAX || d > UINT32_MAX) n >>= 1, d >>= 1;
  *num = uint32_t(n);
  *den = uint32_t(std::max<uint64_t>(d, 1));
}

bool ReadAt(int fd, uint64_t file_size, uint64_t offset, uint64_t size, std::vector<uint8_t> &out) {
  // The size is compared with what is left after the offset, because offset + size could wrap.
  // This comes before the resize, so a damaged size cannot ask for more memory than the file is
  // long.
  if (offset > file_size || size > file_size - offset) return false;
  out.resize(size);
  uint64_t done = 0;
  // pread may return fewer bytes than asked, so it is repeated; an end of file or an error in
  // between fails the whole read.
  while (done < size) {
    const ssize_t got = pread(fd, out.data() + done, size - done, off_t(offset + done));
    if (got <= 0) return false;
    done += uint64_t(got);
  }
  return true;
}

// The first sample starting at or after a media time.
uint64_t FirstSampleFrom(const qt::Track &t, int64_t media_time) {
  if (media_time <= 0) return 0;
  // Binary search over 0 .. samples, which needs sample times that never decrease. With samples
  // starting at 0, 100 and 200, time 100 gives 1, time 101 gives 2 and time 201 gives 3, the
  // sample count, meaning none.
  uint64_t lo = 0, hi = t.samples;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (int64_t(qt::SampleMediaTime(t, mid)) >= media_time) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Bytes of the samples of every track that start in [from, to) movie time.
uint64_t DataBytesBetween(const qt::Movie &m, uint64_t from, uint64_t to) {
  uint64_t bytes = 0;
  for (const qt::Track &t : m.tracks) {
    const uint64_t a = FirstSampleFrom(t, qt::MovieToMedia(m, t, from));
    const uint64_t b = FirstSampleFrom(t, qt::MovieToMedia(m, t, to));
    // Tracks with one size for all samples have it multiplied out; the others are summed from
    // their size table.
    if (t.constant_size) {
      bytes += (b - a) * t.constant_size;
    } else {
      for (uint64_t k = a; k < b; ++k) bytes += t.sizes[k];
    }
  }
  return bytes;
}

}  // namespace

// Also runs when an open fails half way and the unique_ptr drops the state. pub.pixels points to
// the same memory as pub.buffer and is not freed separately.
QtPictures::~QtPictures() {
  if (fd >= 0) close(fd);
  kyrfree(pub.buffer);
}

QtSound::~QtSound() {
  if (fd >= 0) close(fd);
}

QtPictures *OpenQtPictures(const char *name, uint32_t rate_numerator, uint32_t rate_denominator) {
  (void)rate_numerator, (void)rate_denominator;  // every visual track here is a video track with times
  auto q = OpenMovieFile<QtPictures>(name);
  if (!q) return nullptr;
  const qt::Movie &m = q->movie;
  // The first video track with a coding the decoder supports wins; later ones are ignored.
  for (size_t i = 0; i < m.tracks.size() && q->visual < 0; ++i)
    if (m.tracks[i].handler == FourCC("vide") && qt::CodingSupported(m.tracks[i].description.format))
      q->visual = int(i);
  if (q->visual < 0) return nullptr;
  const qt::Track &t = m.tracks[size_t(q->visual)];
  q->duration = m.duration;
  q->frames = t.samples;
  // RenderNextQtFrame divides by frames and FitRate is given duration as its denominator, so
  // neither may be 0; the frame count must also fit the 32-bit public field.
  if (q->duration == 0 || q->frames == 0 || m.time_scale == 0 || q->frames > UINT32_MAX) return nullptr;
  // The track header's size is the one shown and takes precedence over the coded size;
  // RenderNextQtFrame scales between the two.
  uint32_t width = t.header_width ? t.header_width : t.description.width;
  uint32_t height = t.header_height ? t.header_height : t.description.height;
  // Must come before the row and buffer sizes, which are computed from these values in 32 bits.
  if (!ImageSizeOk(width, height)) return nullptr;
  QTFile &p = q->pub;
  p.width = width;
  p.height = height;
  p.row_bytes = (32 * width / 8 + 3) & ~3u;
  p.depth = 32;
  p.frames = uint32_t(q->frames);
  // The average rate: 300 frames in 6000 units at 600 units a second give 180000 / 6000, which is
  // 30 a second.
  FitRate(uint64_t{m.time_scale} * q->frames, q->duration, &p.rate_numerator, &p.rate_denominator);
  p.has_alpha = t.description.depth == 32;
  // Uses the same test as OpenQtSound, so the flag is not set for sound that could not be opened.
  for (const qt::Track &s : m.tracks)
    if (s.handler == FourCC("soun") && QtSoundCodingSupported(s.description)) p.has_sound = 1;
  if (t.description.has_color_table) std::memcpy(p.color_table, t.description.color_table, sizeof p.color_table);
  p.buffer = static_cast<uint8_t *>(kyrmalloc(p.row_bytes * height));
  if (!p.buffer) return nullptr;
  // A sample that fails to decode leaves the buffer as it is, so it must hold defined pixels
  // before the first frame.
  std::memset(p.buffer, 0, uint64_t{p.row_bytes} * height);
  p.pixels = p.buffer;
  p.movie = q.get();
  // Points into the state's own track list, which therefore must not be changed or reallocated
  // while the handle is open.
  p.visual_track = const_cast<qt::Track *>(&t);
  p.duration = Saturate32(q->duration);
  return q.release();
}

void RenderNextQtFrame(QtPictures &q) {
  const qt::Movie &m = q.movie;
  const qt::Track &t = m.tracks[size_t(q.visual)];
  QTFile &p = q.pub;
  // Frame 7 of 300 in a movie of 6000 units is due at 7 * 6000 / 300 = 140. The product is taken
  // in 128 bits so that it cannot overflow.
  const uint64_t target = uint64_t(__int128(p.next_frame) * q.duration / q.frames);
  // Walk forward to the last sample that starts at or before the target;
  // the walk ends where there is no next sample.
  for (int64_t s = qt::NextSampleTime(m, t, q.current); s >= 0 && uint64_t(s) <= target;
       s = qt::NextSampleTime(m, t, q.current))
    q.current = uint64_t(s);
  const int64_t media = std::max<int64_t>(qt::MovieToMedia(m, t, q.current), 0);
  const uint64_t sample = qt::SampleAtMediaTime(t, uint64_t(media));
  // When the sample cannot be located, read or decoded, the buffer keeps the previous picture, and
  // the frame counter below still advances, so one damaged sample does not hold up playback.
  if (auto offset = qt::SampleOffset(t, sample);
      offset && ReadAt(q.fd, m.file_size, *offset, qt::SampleSize(t, sample), q.sample) &&
      qt::DecodeSample(t.description, q.sample.data(), q.sample.size(), &q.image)) {
    qt::ScaleNearest(q.image, p.buffer, p.width, p.height, p.row_bytes);
  }
  // Counts the samples of all tracks, sound included, that start within one average frame length
  // from the current time.
  p.frame_data_bytes = Saturate32(DataBytesBetween(m, q.current, q.current + q.duration / q.frames));
  p.current_time = Saturate32(q.current);
  p.next_frame++;
}

bool QtSoundCodingSupported(const qt::SampleDescription &d) {
  // ReadSoundFrames converts just these uncompressed codings, at these sizes and channel counts; a
  // coding added here needs its conversion there.
  const bool coding = d.format == FourCC("twos") || d.format == FourCC("sowt") || d.format == FourCC("raw ") ||
                      d.format == FourCC("NONE");
  return coding && (d.sample_bits == 8 || d.sample_bits == 16) && (d.channels == 1 || d.channels == 2) &&
         d.rate > 0;
}

QtSound *OpenQtSound(const char *name, uint32_t track) {
  auto q = OpenMovieFile<QtSound>(name);
  if (!q) return nullptr;
  const qt::Movie &m = q->movie;
  if (m.time_scale == 0 || m.duration == 0) return nullptr;
  // The n-th sound track whose coding we read (others count as absent).
  const uint32_t wanted = std::max<uint32_t>(track, 1);
  for (size_t i = 0, seen = 0; i < m.tracks.size(); ++i) {
    const qt::Track &t = m.tracks[i];
    // seen is raised only after both tests pass, so the order of the conditions matters. With an
    // unsupported sound track followed by two readable ones, track 2 means the last; 0 counts as
    // 1.
    if (t.handler == FourCC("soun") && QtSoundCodingSupported(t.description) && ++seen == wanted) {
      q->track = int(i);
      break;
    }
  }
  if (q->track < 0) return nullptr;
  const qt::Track &t = m.tracks[size_t(q->track)];
  QTSFile &p = q->pub;
  p.rate = t.description.rate;
  p.bits = t.description.sample_bits;
  p.channels = t.description.channels;
  p.frame_bytes = p.channels * p.bits / 8;
  p.total_bytes = Saturate32(t.samples * p.frame_bytes);
  const int video = qt::FindTrack(m, FourCC("vide"), 1, true);
  // Frame count times time scale, the same numerator OpenQtPictures uses for its rate;
  // video_duration is the matching denominator.
  if (video >= 0) p.video_frames_x_scale = Saturate32(m.tracks[size_t(video)].samples * m.time_scale);
  p.video_duration = Saturate32(m.duration);
  p.time_scale = m.time_scale;
  p.duration = Saturate32(m.duration);
  q->remaining = m.duration;
  p.remaining = p.duration;
  p.movie = q.get();
  p.sound_track = const_cast<qt::Track *>(&t);
  return q.release();
}

namespace {

// Sample frames [from, to) of the track, converted to the PCM we deliver:
// 16-bit little-endian signed or 8-bit unsigned. False when a chunk lies
// outside the file.
bool ReadSoundFrames(QtSound &q, uint64_t from, uint64_t to) {
  const qt::Track &t = q.movie.tracks[size_t(q.track)];
  const uint32_t frame = q.pub.frame_bytes, format = t.description.format;
  std::vector<uint8_t> raw;
  while (from < to) {
    // Finds the last chunk starting at or before from, which needs chunks sorted by first sample.
    // With chunks starting at 0, 100 and 250, from 120 finds 250 and steps back to 100. Reading
    // 120 .. 300 then takes 130 frames from 20 frames into that chunk, and the next round starts
    // at 250.
    auto c = std::upper_bound(t.chunks.begin(), t.chunks.end(), from,
                              [](uint64_t s, const qt::ChunkRun &r) { return s < r.first_sample; });
    if (c == t.chunks.begin()) return false;
    --c;
    const uint64_t in_chunk = c->first_sample + c->samples - from;
    const uint64_t n = std::min(in_chunk, to - from);
    if (!ReadAt(q.fd, q.movie.file_size, c->offset + (from - c->first_sample) * frame, n * frame, raw))
      return false;
    const size_t at = q.pending.size();
    q.pending.resize(at + raw.size());
    uint8_t *o = q.pending.data() + at;
    if (q.pub.bits == 8) {
      const bool is_signed = format != FourCC("raw ");
      // Adding 128 modulo 256 turns signed into unsigned: 0x80, the lowest signed value, becomes 0
      // and silence becomes 128.
      for (size_t k = 0; k < raw.size(); ++k) o[k] = uint8_t(raw[k] + (is_signed ? 128 : 0));
    } else {
      const bool little = format == FourCC("sowt");
      // Flipping the top bit turns offset binary into signed: the midpoint 0x8000 becomes 0.
      const uint16_t flip = format == FourCC("raw ") ? 0x8000 : 0;  // offset binary
      for (size_t k = 0; k + 1 < raw.size(); k += 2) {
        const uint16_t v = uint16_t((little ? raw[k] | raw[k + 1] << 8 : raw[k] << 8 | raw[k + 1]) ^ flip);
        // Stored low byte first by hand, so the output order does not depend on the machine.
        o[k] = uint8_t(v), o[k + 1] = uint8_t(v >> 8);
      }
    }
    from += n;
  }
  return true;
}

}  // namespace

// Fills buffer with up to bytes bytes and returns how many were written. Each round first hands
// out what is pending; another piece is read only once that is used up, and what does not fit
// waits for the next call.
uint32_t ReadQtSound(QtSound &q, uint8_t *buffer, uint32_t bytes) {
  const qt::Movie &m = q.movie;
  const qt::Track &t = m.tracks[size_t(q.track)];
  QTSFile &p = q.pub;
  uint32_t delivered = 0;
  bool failed = false;
  for (;;) {
    const size_t ready = q.pending.size() - q.pending_at;
    const uint32_t take = uint32_t(std::min<uint64_t>(ready, bytes - delivered));
    if (take) std::memcpy(buffer + delivered, q.pending.data() + q.pending_at, take);
    delivered += take;
    q.pending_at += take;
    if (q.pending_at == q.pending.size()) q.pending.clear(), q.pending_at = 0;
    if (delivered == bytes || q.remaining == 0) break;
    // The next piece: at most a second of movie time.
    const uint64_t length = std::min<uint64_t>(q.remaining, m.time_scale);
    // Both ends are found the same way and the next piece begins where this one stops, so
    // consecutive pieces neither skip nor repeat a sample.
    const uint64_t from = FirstSampleFrom(t, qt::MovieToMedia(m, t, q.position));
    const uint64_t to = FirstSampleFrom(t, qt::MovieToMedia(m, t, q.position + length));
    // Moved on before the read, so a piece that fails is passed over by the next call instead of
    // being tried again.
    q.position += length;
    q.remaining -= length;
    if (from >= to) break;  // a piece that gives nothing ends the call
    if (!ReadSoundFrames(q, from, to)) {
      failed = true;
      break;
    }
  }
  p.position = Saturate32(q.position);
  p.remaining = Saturate32(q.remaining);
  // Points into the vector, so it holds only until the next read or seek on this handle.
  p.pending = q.pending.empty() ? nullptr : q.pending.data() + q.pending_at;
  p.pending_bytes = uint32_t(q.pending.size() - q.pending_at);
  if (delivered == 0 && failed) {
    // Sound that cannot be read is silence, so the caller goes on.
    delivered = std::min<uint32_t>(bytes, 16);
    // Silence is the midpoint 128 in unsigned 8-bit sound and 0 in signed 16-bit sound.
    std::memset(buffer, p.bits == 8 ? 128 : 0, delivered);
  }
  return delivered;
}

void SeekQtSound(QtSound &q, uint32_t milliseconds) {
  // 1500 ms at 600 units a second is position 900. A position past the end leaves remaining at 0,
  // so reading then gives 0 bytes.
  q.position = uint64_t{milliseconds} * q.movie.time_scale / 1000;
  q.remaining = q.movie.duration > q.position ? q.movie.duration - q.position : 0;
  // Pending bytes belong to the old position and would otherwise be played first.
  q.pending.clear();
  q.pending_at = 0;
  q.pub.position = Saturate32(q.position);
  q.pub.remaining = Saturate32(q.remaining);
  q.pub.pending = nullptr;
  q.pub.pending_bytes = 0;
}

}  // namespace kyr::media

// The exported calls let nothing out: damage or a failed allocation gives
// null, 0 or nothing.
using namespace kyr::media;

namespace {
template <typename F, typename R>
R Guarded(F f, R failed) noexcept {
  // The callers use a C interface, which an exception must not cross; the failed value also fixes
  // the return type.
  try {
    return f();
  } catch (...) {
    return failed;
  }
}
// A null handle gives a null state, which the exported calls pass over and delete accepts.
QtPictures *Pictures(QTFile *q) { return q ? static_cast<QtPictures *>(q->movie) : nullptr; }
QtSound *Sound(QTSFile *q) { return q ? static_cast<QtSound *>(q->movie) : nullptr; }
}  // namespace

KYR_API QTFile *QTFileOpen(const char *name, uint32_t rate_numerator, uint32_t rate_denominator) {
  return Guarded([&]() -> QTFile * {
    QtPictures *q = OpenQtPictures(name, rate_numerator, rate_denominator);
    // The caller gets the address of a member, not of an allocation, so the handle must be
    // released by QTFileClose and not by a plain free.
    return q ? &q->pub : nullptr;
  }, static_cast<QTFile *>(nullptr));
}

KYR_API int32_t QTFileGet(QTFile *qt) {
  return Guarded([&] {
    // The result is 0 whether or not a picture was decoded.
    if (QtPictures *q = Pictures(qt)) RenderNextQtFrame(*q);
    return int32_t{0};
  }, int32_t{0});
}

KYR_API void QTFileGoto(QTFile *qt, uint32_t frame) {
  if (QtPictures *q = Pictures(qt)) {
    q->pub.next_frame = frame;
    // RenderNextQtFrame only walks forward, so every jump restarts the walk at time 0; nothing is
    // rendered until the next QTFileGet.
    q->current = 0;
    q->pub.current_time = 0;
  }
}

KYR_API void QTFileClose(QTFile *qt) { delete Pictures(qt); }

KYR_API QTSFile *QTSFileOpen(const char *name, uint32_t track) {
  return Guarded([&]() -> QTSFile * {
    QtSound *q = OpenQtSound(name, track);
    return q ? &q->pub : nullptr;
  }, static_cast<QTSFile *>(nullptr));
}

KYR_API uint32_t QTSFileGet(QTSFile *qts, void *buffer, uint32_t bytes) {
  return Guarded([&] {
    QtSound *q = Sound(qts);
    return q && buffer ? ReadQtSound(*q, static_cast<uint8_t *>(buffer), bytes) : 0u;
  }, 0u);
}

KYR_API void QTSFileGoto(QTSFile *qts, uint32_t milliseconds) {
  if (QtSound *q = Sound(qts)) SeekQtSound(*q, milliseconds);
}

KYR_API void QTSFileClose(QTSFile *qts) { delete Sound(qts); }

KYR_API int32_t KYRQTShutdown(void) { return 0; }

// The field offsets are part of the binary interface; moving a field stops the build here instead
// of breaking programs already compiled against the header.
static_assert(offsetof(QTFile, width) == 0 && offsetof(QTFile, frames) == 16);
static_assert(offsetof(QTFile, has_sound) == 36 && offsetof(QTFile, has_alpha) == 40);
static_assert(offsetof(QTFile, color_table) == 44 && offsetof(QTFile, pixels) == 1072);
static_assert(offsetof(QTFile, duration) == 1120 && offsetof(QTFile, buffer) == 1136);
static_assert(offsetof(QTSFile, frame_bytes) == 24 && offsetof(QTSFile, movie) == 32);
static_assert(offsetof(QTSFile, position) == 40 && offsetof(QTSFile, remaining) == 92);
