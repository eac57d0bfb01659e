// The encoder record behind VexoMakeHandle, the track state shared with the
// mixer, and the pieces both use to build frame records.
#pragma once

#include "include/kyrfile.h"
#include "include/vexomake.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

struct VexoAudioEncoder;

namespace kyr {
class VexoEncWorkers;
}

// One sound track being coded (or, in the mixer, kept or dropped).
struct VexoMakeTrackState {
  uint32_t id;
  uint32_t rate;
  uint32_t bits;
  uint32_t channels;
  uint64_t received;  // PCM bytes in (starts at 45)
  uint64_t coded;     // coded bytes out (starts at 10)
  uint32_t format;
  uint32_t largest_decoded;
  uint32_t lead_in;
  uint32_t bytes_per_second;
  uint64_t still_to_produce;
  uint64_t produced;
  uint32_t quality;
  VexoAudioEncoder *encoder;
  uint64_t lead_in_silence;  // mixer only
  uintptr_t user;
  uintptr_t caller_user;  // mixer only
  VexoMakeAudioCallback callback;
  VexoMakeAudioCallback caller_callback;  // mixer only
};

namespace kyr {

// A growing byte buffer from kyrmalloc; once an allocation fails it stays
// failed and takes nothing more.
class ByteSink {
 public:
  ByteSink() = default;
  ~ByteSink();
  ByteSink(const ByteSink &) = delete;
  ByteSink &operator=(const ByteSink &) = delete;
  bool Append(const void *bytes, size_t count);
  bool AppendZeros(size_t count);
  bool Append32(uint32_t value);
  void Patch32(size_t at, uint32_t value);
  void Clear() { size_ = 0; }
  const uint8_t *Data() const { return data_; }
  size_t Size() const { return size_; }
  bool Failed() const { return failed_; }

 private:
  bool Reserve(size_t more);
  uint8_t *data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
  bool failed_ = false;
};

// Sets a track up for `frames` frames at the given rate. Answers false when
// the audio encoder could not be made.
bool VexoMakeOpenTrack(VexoMakeTrackState &t, const VexoMakeTrack &desc, uint32_t frames,
                       uint32_t rate_numerator, uint32_t rate_denominator);
void VexoMakeCloseTrack(VexoMakeTrackState &t);

// Appends track t's packet for frame n: the sound due up to 0.75 s past the
// frame's end. Answers false when the sink failed.
bool VexoMakeWriteAudio(VexoMakeTrackState &t, void *handle, uint32_t frame, uint32_t rate_numerator,
                        uint32_t rate_denominator, ByteSink &out);

// Frame conversion from B, G, R, A pixels into padded Y, Cr, Cb and alpha
// planes (alpha may be null), in bands on the workers when given.
struct PlaneGeometry {
  uint32_t width, height;            // picture
  uint32_t luma_width, luma_height;  // padded to 8
  uint32_t chroma_width, chroma_height;
};
PlaneGeometry MakePlaneGeometry(uint32_t width, uint32_t height);
void VexoMakeConvertFrame(const PlaneGeometry &g, const uint8_t *pixels, int64_t pitch, uint8_t *y,
                          uint8_t *cr, uint8_t *cb, uint8_t *alpha, VexoEncWorkers *workers = nullptr);

// The checks VexoMake makes of its arguments; null when they are fine, else
// the type-2 text.
const char *CheckMakeArguments(uint32_t width, uint32_t height, uint32_t total_frames,
                               uint32_t options, uint32_t rate_numerator, uint32_t rate_denominator,
                               uint32_t track_count, const VexoMakeTrack *tracks);
// The rate of a coded track must fit the format word's 16 bits.
inline bool TrackRateFits(uint32_t rate) { return rate >= 1 && rate <= 65535; }
// One frame's sound (a frame's worth and the lead-in) must fit its packet's
// 32-bit decoded-size word; a lower frame rate is refused, so that no frame
// asks for endless sound.
bool FrameSoundFits(const VexoMakeTrack &track, uint32_t rate_numerator, uint32_t rate_denominator);
inline constexpr const char kFrameRateTooLow[] =
    "The frame rate is too low for the sound tracks: one frame's sound would not fit a Vexo frame.";

// The file a movie asked for under `name` is written to: a symlink's
// destination, so that the link stays a link. Empty for an empty name or a
// loop of links.
std::string ResolveMovieTarget(const std::string &name);
// Creates the temporary that replaces `target` on close (share_read: others
// may read it while it grows): never through a symlink, only over a regular
// file, held against a second writer, and with the target's permission bits
// (those of a new file when there is no target yet). Null when refused.
KYRFile *CreateMovieTemporary(const std::string &target, const std::string &temporary, int32_t buffer_size,
                              bool share_read);

// Atomic replace of `target` by `temporary`: sync the data (done by the
// caller), rename(2) over the target, sync the folder. Answers 0 on
// success, else errno.
int ReplaceFile(const std::string &temporary, const std::string &target);
// Syncs the folder that holds `path`.
void SyncFolderOf(const std::string &path);

// Worker count of the analysis passes, set from the processor count on
// first use.
uint32_t MakeWorkerCount();

// The messages.
inline constexpr const char kOutOfMemory[] = "Out of memory!";
inline constexpr const char kWriteError[] = "Error writing the Vexo file.";
inline constexpr const char kReached4GB[] = "The Vexo file has reached 4 GB; compression stopped early.";
// "Vexo couldn't overwrite, '<target>', so the new Vexo file is called: '<temporary>'."
std::string FormatOverwrite(const std::string &target, const std::string &temporary);

// Largest offset a frame may end at: index entries and the size word are
// 32-bit, and bit 0 carries the key flag. Tests lower it.
void SetMakeSizeLimit(uint64_t bytes);
uint64_t MakeSizeLimit();

}  // namespace kyr
