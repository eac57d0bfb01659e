/*
 * Supplies the parts an encode is built from: a growing buffer for frame records, sound packets
 * made to a schedule, conversion of four-byte pixels to padded planes, argument checks, and the
 * creation and swapping of the movie file. An encode checks its arguments, resolves the target and
 * creates the temporary, then opens its tracks. Each frame is converted when it arrives, and each
 * track adds one packet when the frame is coded. Track state carries over between packets, so they
 * must be made in frame order. The size limit and worker count are process-wide atomics shared by
 * all encoders.
 */
#include "encoder/make/make_encoder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "codec/audio/audio_format.h"
#include "codec/container/vexo_container.h"
#include "util/kyrfile_internal.h"

namespace kyr {

// --- ByteSink ---

ByteSink::~ByteSink() { kyrfree(data_); }

// Makes room for `more` bytes by doubling from at least 4096. With 4000 bytes held in 4096, asking
// for 5000 goes past 8192, which leaves only 4192, to 16384. A failure is sticky, so callers can
// append freely and ask Failed() once at the end.
bool ByteSink::Reserve(size_t more) {
  if (failed_) return false;
  if (more <= capacity_ - size_) return true;
  size_t want = std::max<size_t>(capacity_ * 2, 4096);
  while (want - size_ < more) want *= 2;
  // The allocation takes a 32-bit size, so anything larger has to fail here instead of being cut
  // short by the cast.
  if (want > 0xFFFFFFF0u) {
    failed_ = true;
    return false;
  }
  auto *grown = static_cast<uint8_t *>(kyrmalloc(uint32_t(want)));
  if (!grown) {
    failed_ = true;
    return false;
  }
  if (size_) std::memcpy(grown, data_, size_);
  kyrfree(data_);
  data_ = grown;
  capacity_ = want;
  return true;
}

bool ByteSink::Append(const void *bytes, size_t count) {
  if (!count) return !failed_;
  if (!Reserve(count)) return false;
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
  return true;
}

bool ByteSink::AppendZeros(size_t count) {
  if (!count) return !failed_;
  if (!Reserve(count)) return false;
  std::memset(data_ + size_, 0, count);
  size_ += count;
  return true;
}

bool ByteSink::Append32(uint32_t value) {
  uint8_t b[4];
  StoreLE32(b, value);
  return Append(b, 4);
}

// Takes an offset, not a pointer, because growing moves the data. It fills in words put down
// earlier as placeholders, and does nothing beyond the bytes already appended.
void ByteSink::Patch32(size_t at, uint32_t value) {
  if (!failed_ && at + 4 <= size_) StoreLE32(data_ + at, value);
}

// --- Sound tracks ---

namespace {
// Counts two bytes a sample whatever the track's bits, and one channel for any count but 2. 44100
// in stereo gives 176400.
uint32_t BytesPerSecond(const VexoMakeTrack &desc) { return desc.rate * (desc.channels == 2 ? 2 : 1) * 2; }
}  // namespace

bool FrameSoundFits(const VexoMakeTrack &track, uint32_t rate_numerator, uint32_t rate_denominator) {
  // A packet may run past its due point by up to one coder block (at most
  // 8 KB); the margin covers it.
  constexpr uint64_t kBlockMargin = 1 << 16;
  const uint64_t bps = BytesPerSecond(track);
  // Rounds up to whole bytes. The numerator must not be zero, which CheckMakeArguments tests
  // before it calls this. The larger of this and the three-quarter-second lead-in has to fit the
  // packet's 32-bit sizes.
  const uint64_t per_frame = (bps * rate_denominator + rate_numerator - 1) / rate_numerator;
  return std::max<uint64_t>(per_frame, bps * 3 / 4) + kBlockMargin <= UINT32_MAX;
}

bool VexoMakeOpenTrack(VexoMakeTrackState &t, const VexoMakeTrack &desc, uint32_t frames,
                       uint32_t rate_numerator, uint32_t rate_denominator) {
  t.id = desc.id;
  t.rate = desc.rate;
  t.bits = desc.bits;
  t.channels = desc.channels;
  t.user = desc.user;
  t.callback = desc.callback;
  // The level holds two things: below 100 selects DCT and anything else FFT, and the last two
  // digits are the quality. So 107 is FFT at quality 7.
  const bool dct = desc.level < 100;
  const uint32_t channels = desc.channels == 2 ? 2 : 1;
  t.format = (desc.rate & 0xFFFF) | (desc.bits == 16 ? kVexoFormat16Bit : 0) |
             (desc.channels == 2 ? kVexoFormatStereo : 0) | (dct ? kVexoFormatDCT : kVexoFormatFFT);
  t.bytes_per_second = BytesPerSecond(desc);
  t.lead_in = t.bytes_per_second * 3 / 4;
  // 128 bits are needed because the product of a byte rate and two 32-bit counts can pass 64.
  // Clamping to half the range leaves room for the rounding to four bytes below.
  const unsigned __int128 budget =
      rate_numerator ? (unsigned __int128)t.bytes_per_second * frames * rate_denominator / rate_numerator : 0;
  const uint64_t clamped = budget > (UINT64_MAX >> 1) ? (UINT64_MAX >> 1) : uint64_t(budget);
  t.still_to_produce = (clamped + 3) & ~uint64_t{3};
  t.produced = 0;
  t.quality = desc.level % 100;
  // These totals go to SoundEstimate, so they start from a small nonzero pair that real sound soon
  // outweighs.
  t.received = 45;
  t.coded = 10;
  t.largest_decoded = 0;
  t.encoder = MakeAudioOpen(desc.rate, channels, dct);
  return t.encoder != nullptr;
}

void VexoMakeCloseTrack(VexoMakeTrackState &t) {
  if (t.encoder) MakeAudioFree(t.encoder);
  t.encoder = nullptr;
}

// Adds one packet, bringing the track up to the sound due at this frame. That is the elapsed time
// plus the lead-in: at 176400 bytes a second and 30 frames a second, frame 30 is due 176400 +
// 132300 = 308700 decoded bytes.
bool VexoMakeWriteAudio(VexoMakeTrackState &t, void *handle, uint32_t frame, uint32_t rate_numerator,
                        uint32_t rate_denominator, ByteSink &out) {
  const size_t start = out.Size();
  out.Append32(0);
  const unsigned __int128 due128 =
      (unsigned __int128)t.bytes_per_second * frame * rate_denominator / rate_numerator + t.lead_in;
  const uint64_t due = due128 > UINT64_MAX ? UINT64_MAX : uint64_t(due128);
  // With nothing due, the packet is just the zero length word already appended, so the record
  // still has an entry for each track.
  if (due <= t.produced || t.still_to_produce == 0 || !t.encoder) return !out.Failed();

  out.Append32(0);
  uint64_t packet_decoded = 0;
  bool ended = false;
  int idle = 0;  // blocks that gave no sound: a coder that stalls must not hang us
  while (!out.Failed()) {
    void *area = nullptr;
    uint32_t asked = 0;
    MakeAudioInput(t.encoder, &area, &asked);
    if (!area || asked == 0) {
      ended = true;
      break;
    }
    int32_t answer = t.callback ? t.callback(handle, t.user, area, asked) : 0;
    // A negative answer counts as no sound, and one above the request is cut to it.
    uint32_t have = answer < 0 ? 0 : std::min<uint32_t>(uint32_t(answer), asked);
    // A short answer is filled with zeros as long as the track still owes sound. Asked for 8192
    // and given 2000 with 5000 owed, it is filled to 5000 and ends. With 100000 owed it is filled
    // to 8192 and the loop goes on.
    if (have < asked && t.still_to_produce > have) {
      const uint32_t fill = uint32_t(std::min<uint64_t>(asked, t.still_to_produce));
      if (fill > have) {
        std::memset(static_cast<uint8_t *>(area) + have, 0, fill - have);
        have = fill;
      }
    }
    if (have < asked) ended = true;
    t.received += t.bits == 8 ? have / 2 : have;

    const void *coded = nullptr;
    uint32_t coded_bytes = 0, decoded = 0;
    MakeAudioFrame(t.encoder, have, t.quality, &coded, &coded_bytes, &decoded);
    if (coded_bytes) out.Append(coded, coded_bytes);
    t.coded += coded_bytes;
    // The coder may decode past the track's length; the excess isn't counted.
    const uint64_t took = std::min<uint64_t>(decoded, t.still_to_produce);
    t.produced += took;
    t.still_to_produce -= took;
    packet_decoded += took;
    idle = took ? 0 : idle + 1;
    if (ended || idle >= 8 || due <= t.produced || t.still_to_produce == 0) break;
  }
  // Clearing the remainder retires the track, so later frames get only an empty packet.
  if (ended || idle >= 8) t.still_to_produce = 0;
  const uint32_t decoded32 = uint32_t(std::min<uint64_t>(packet_decoded, UINT32_MAX));
  // The length leaves out its own word but covers the decoded-size word after it.
  out.Patch32(start, uint32_t(out.Size() - start - 4));
  out.Patch32(start + 4, decoded32);
  t.largest_decoded = std::max(t.largest_decoded, decoded32);
  return !out.Failed();
}

// --- Frame conversion ---

PlaneGeometry MakePlaneGeometry(uint32_t width, uint32_t height) {
  // Rounds up to a multiple of 8, as the frame compressor requires. A 101 x 50 picture gets 104 x
  // 56 luma, and its 51 x 25 chroma becomes 56 x 32.
  auto up8 = [](uint32_t v) { return (v + 7) & ~7u; };
  return PlaneGeometry{width, height, up8(width), up8(height), up8((width + 1) / 2), up8((height + 1) / 2)};
}

namespace {

// Picture rows [first, end) (first even) and the chroma rows they make.
void ConvertRows(const PlaneGeometry &g, const uint8_t *pixels, int64_t pitch, uint8_t *y, uint8_t *cr,
                 uint8_t *cb, uint8_t *alpha, uint32_t first, uint32_t end) {
  auto row = [&](uint32_t r) { return pixels + int64_t(r) * pitch; };
  for (uint32_t r = first; r < end; ++r) {
    const uint8_t *p = row(r);
    uint8_t *yr = y + size_t(r) * g.luma_width;
    uint8_t *ar = alpha ? alpha + size_t(r) * g.luma_width : nullptr;
    for (uint32_t x = 0; x < g.width; ++x, p += 4) {
      // Bytes 0 to 2 are blue, green and red. The weights add up to 879, so black gives 16 and
      // white 234, and no clamping is needed.
      yr[x] = uint8_t((100 * p[0] + 516 * p[1] + 263 * p[2]) / 1024 + 16);
      if (ar) ar[x] = p[3];
    }
    // Repeats the last pixel into the padding, which relies on a width of at least 1.
    std::memset(yr + g.width, yr[g.width - 1], g.luma_width - g.width);
    if (ar) std::memset(ar + g.width, ar[g.width - 1], g.luma_width - g.width);
  }
  if (!cr) return;
  const uint32_t cw = (g.width + 1) / 2;
  for (uint32_t r = first / 2; r < (end + 1) / 2; ++r) {
    // With an odd height the last chroma row has just one picture row, which is used twice. Odd
    // widths do the same with the last column.
    const uint8_t *r0 = row(2 * r), *r1 = row(std::min(2 * r + 1, g.height - 1));
    uint8_t *crr = cr + size_t(r) * g.chroma_width, *cbr = cb + size_t(r) * g.chroma_width;
    for (uint32_t x = 0; x < cw; ++x) {
      const uint32_t x0 = 2 * x, x1 = std::min(2 * x + 1, g.width - 1);
      const uint8_t *q[4] = {r0 + 4 * x0, r0 + 4 * x1, r1 + 4 * x0, r1 + 4 * x1};
      int bs = 0, gs = 0, rs = 0;
      for (const uint8_t *p : q) bs += p[0], gs += p[1], rs += p[2];
      // The sums cover four pixels, hence 4096 where luma divides by 1024. Each set of weights
      // adds up to zero, so greys land on 128; pure red gives 450 * 1020 / 4096 + 128 = 240. The
      // arithmetic must stay signed.
      crr[x] = uint8_t((450 * rs - 377 * gs - 73 * bs) / 4096 + 128);
      cbr[x] = uint8_t((450 * bs - 298 * gs - 152 * rs) / 4096 + 128);
    }
    std::memset(crr + cw, crr[cw - 1], g.chroma_width - cw);
    std::memset(cbr + cw, cbr[cw - 1], g.chroma_width - cw);
  }
}

}  // namespace

void VexoMakeConvertFrame(const PlaneGeometry &g, const uint8_t *pixels, int64_t pitch, uint8_t *y,
                          uint8_t *cr, uint8_t *cb, uint8_t *alpha, VexoEncWorkers *workers) {
  constexpr uint32_t kBand = 16;  // even, so a band makes whole chroma rows
  // Bands write separate rows, so they can run in any order. The rows below the picture are filled
  // after them because they copy the last converted row.
  const uint32_t bands = (g.height + kBand - 1) / kBand;
  VexoEncWorkers single(1);
  (workers ? *workers : single).ForEach(bands, [&](uint32_t b) {
    ConvertRows(g, pixels, pitch, y, cr, cb, alpha, b * kBand, std::min(g.height, (b + 1) * kBand));
  });
  // The padding repeats the last row.
  for (uint32_t r = g.height; r < g.luma_height; ++r) {
    std::memcpy(y + size_t(r) * g.luma_width, y + size_t(g.height - 1) * g.luma_width, g.luma_width);
    if (alpha)
      std::memcpy(alpha + size_t(r) * g.luma_width, alpha + size_t(g.height - 1) * g.luma_width, g.luma_width);
  }
  if (!cr) return;
  const uint32_t ch = (g.height + 1) / 2;
  for (uint32_t r = ch; r < g.chroma_height; ++r) {
    std::memcpy(cr + size_t(r) * g.chroma_width, cr + size_t(ch - 1) * g.chroma_width, g.chroma_width);
    std::memcpy(cb + size_t(r) * g.chroma_width, cb + size_t(ch - 1) * g.chroma_width, g.chroma_width);
  }
}

// --- Arguments ---

const char *CheckMakeArguments(uint32_t width, uint32_t height, uint32_t total_frames,
                               uint32_t options, uint32_t rate_numerator, uint32_t rate_denominator,
                               uint32_t track_count, const VexoMakeTrack *tracks) {
  // A null answer means the arguments are accepted. The order matters: the rates are tested before
  // FrameSoundFits divides by one, and the track pointer before the tracks are read.
  if (options % 100 > 6) return "The Vexo options are not valid.";
  if (width < 1 || width > kVexoMaxSide || height < 1 || height > kVexoMaxSide)
    return "The picture must be 1 to 16384 pixels wide and high.";
  if (rate_numerator == 0 || rate_denominator == 0 || rate_numerator > INT32_MAX)
    return "The frame rate must have a non-zero numerator and denominator.";
  if (track_count && !tracks) return "The sound tracks are missing.";
  if (track_count > 4096 || total_frames == UINT32_MAX ||
      VexoFirstFrameOffset(track_count, total_frames) > 0xFFFFFF00u)
    return "Too many frames or sound tracks for one Vexo file.";
  for (uint32_t i = 0; i < track_count; ++i)
    if (!TrackRateFits(tracks[i].rate)) return "A sound track's rate must be 1 to 65535 samples per second.";
  for (uint32_t i = 0; i < track_count; ++i)
    if (!FrameSoundFits(tracks[i], rate_numerator, rate_denominator)) return kFrameRateTooLow;
  return nullptr;
}

// --- Files ---

void SyncFolderOf(const std::string &path) {
  // "a.vxo" gives ".", "/a.vxo" gives "/" and "/m/a.vxo" gives "/m". Syncing the folder makes the
  // rename itself durable; failures are ignored because the rename has already happened.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Follows symbolic links by hand so that the final rename replaces the file linked to and not the
// link. A name that doesn't exist yet is returned as it is. An empty answer means an unreadable
// link or 40 hops without an end, which VexoMake treats as a failed creation.
std::string ResolveMovieTarget(const std::string &name) {
  std::string path = name;
  for (int hops = 0; hops < 40 && !path.empty(); ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char link[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), link, sizeof link);
    // A result that fills the buffer may have been cut off, so it is refused.
    if (n <= 0 || size_t(n) >= sizeof link) return {};
    std::string next(link, size_t(n));
    const size_t slash = path.rfind('/');
    // A relative link counts from the link's own folder: "/a/b" pointing to "../c/m" becomes
    // "/a/../c/m".
    if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    path = next;
  }
  return {};
}

namespace {

// 0666 less the umask, read without changing it where the system allows.
uint32_t NewFileMode() {
  uint32_t mask = 0;
  bool known = false;
  if (FILE *status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (!known && std::fgets(line, sizeof line, status)) known = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
  }
  if (!known) {
    // The umask can only be read this way by setting it, which briefly changes it for the whole
    // process; hence this is the fallback.
    const mode_t old = umask(022);
    umask(old);
    mask = old;
  }
  return 0666 & ~mask;
}

}  // namespace

KYRFile *CreateMovieTemporary(const std::string &target, const std::string &temporary, int32_t buffer_size,
                              bool share_read) {
  struct stat st;
  // The rename puts a new file in the target's place, so an existing movie's permissions are
  // copied to the temporary beforehand.
  const uint32_t mode = stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_mode & 0777 : NewFileMode();
  return CreateReplacement(buffer_size, temporary.c_str(), share_read, mode);
}

int ReplaceFile(const std::string &temporary, const std::string &target) {
  // Answers 0 for success, so a failure without an errno is given EIO.
  if (std::rename(temporary.c_str(), target.c_str()) != 0) return errno ? errno : EIO;
  SyncFolderOf(target);
  return 0;
}

std::string FormatOverwrite(const std::string &target, const std::string &temporary) {
  std::string text = "Vexo couldn't overwrite, '";
  text += target;
  text += "', so the new Vexo file is called: '";
  text += temporary;
  text += "'.";
  return text;
}

namespace {
std::atomic<uint64_t> g_size_limit{0xFFFFFFFCu};
// Zero means not chosen yet; MakeWorkerCount settles it on first use.
std::atomic<uint32_t> g_workers{0};
}  // namespace

void SetMakeSizeLimit(uint64_t bytes) { g_size_limit.store(std::min<uint64_t>(bytes, 0xFFFFFFFCu)); }
uint64_t MakeSizeLimit() { return g_size_limit.load(); }

uint32_t MakeWorkerCount() {
  uint32_t n = g_workers.load();
  if (n) return n;
  uint32_t cpus = std::thread::hardware_concurrency();
  cpus = cpus == 0 ? 1 : std::min<uint32_t>(cpus, 32);
  uint32_t expected = 0;
  // Stored only if the value is still zero, so a count set by another thread in the meantime wins;
  // the reload then returns whichever stands.
  g_workers.compare_exchange_strong(expected, cpus);
  return g_workers.load();
}

}  // namespace kyr

// Answers the previous count. A value outside 1 to 32 changes nothing, so 0 can be used to ask for
// the current count.
KYR_API int32_t VexoMakeSetMaxCPUs(int32_t count) {
  const uint32_t previous = kyr::MakeWorkerCount();
  if (count >= 1 && count <= 32) kyr::g_workers.store(uint32_t(count));
  return int32_t(previous);
}
