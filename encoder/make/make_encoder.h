// The encoder record: VexoMakeHandle's visible head, then the private state.
// One kyrmalloc block holds the record and every plane and table it uses.
#pragma once

#include "encoder/frame.h"
#include "encoder/make/make_internal.h"
#include "encoder/rate/rate.h"
#include "encoder/search/workers.h"

#include <mutex>

namespace kyr {

constexpr uint32_t kMaxBuffered = 64;

struct MakeSlot {
  uint32_t target, maximum;
  bool key;
  uint32_t complexity;  // worked out once, when the frame is queued
  uint8_t *plane[4];
};

struct MakeEncoder {
  VexoMakeHandle pub;  // must stay first: callers read it through the handle

  std::string target, temporary;
  PlaneGeometry geometry;
  uint32_t plane_bytes[4];  // padded Y, Cr, Cb, alpha (0 for a plane the movie lacks)
  uint32_t rate_numerator, rate_denominator;
  bool grey, alpha;
  uint32_t scale_mode;
  int32_t pitch;
  uint32_t buffer_frames;
  VexoMakeTrackState *tracks;
  uint32_t track_count;
  uint32_t key_interval;
  int64_t key_countdown;
  KYRFile *file;

  MakeSlot slots[kMaxBuffered];
  uint32_t buffered;
  int64_t surplus;
  uint8_t *previous[4];
  uint32_t *index;   // total frames + 1 words
  uint32_t *errors;  // reconstruction error per written frame
  uint32_t largest_frame;
  uint32_t *published_largest;  // per track, as the file's table should say
  bool write_failed;
  std::atomic<uint32_t> cancel;
  VexoMakeStatusCallback status;
  uint64_t next_checkpoint_size;
  uint32_t next_checkpoint_time;

  // Every access to the file, the index and the counters a flush reads.
  std::mutex output_lock;
  ByteSink record;  // the frame record being put together

  // The frame compressor's view: planes, reconstructions, output buffers
  // and the four rate models (Y, Cr, Cb, alpha).
  VexoEncFrameState frame;
  VexoEncWorkers workers;
};

static_assert(offsetof(MakeEncoder, pub) == 0);

inline MakeEncoder *FromHandle(VexoMakeHandle *h) { return reinterpret_cast<MakeEncoder *>(h); }

// Calls the status callback with type 1; a non-zero answer sets the cancel
// word. report_frame is set to `frame` (-1 inside a frame).
void VexoMakeReportStatus(MakeEncoder &e, int32_t frame, const char *text);

// Codes buffer slot `slot` within `budget` bytes into the output buffers,
// reconstructs into the spare reconstruction planes and makes them current.
// Answers false when the frame failed.
bool MakeCompressFrame(MakeEncoder &e, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                       uint32_t errors[4]);

// The audio coder as the encoder sees it.
VexoAudioEncoder *MakeAudioOpen(uint32_t rate, uint32_t channels, bool dct);
void MakeAudioInput(VexoAudioEncoder *enc, void **area, uint32_t *bytes);
void MakeAudioFrame(VexoAudioEncoder *enc, uint32_t bytes, uint32_t level, const void **coded,
                    uint32_t *coded_bytes, uint32_t *decoded_bytes);
void MakeAudioFree(VexoAudioEncoder *enc);

// The output mutex, for tests that hold it to show the flush giving up.
std::mutex &MakeOutputLock(VexoMakeHandle *h);

// Tests: called after every coded frame with the encoder's reconstruction
// (Y, Cr, Cb, alpha; null for planes the movie lacks).
using MakeFrameObserver = void (*)(void *user, uint32_t frame, const uint8_t *const planes[4]);
void SetMakeFrameObserver(MakeFrameObserver observer, void *user);

}  // namespace kyr
