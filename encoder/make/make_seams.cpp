// Where the encoder meets the frame compressor and the audio coder.
#include <atomic>

#include "encoder/make/make_encoder.h"
#include "include/vexoaudioenc.h"

namespace kyr {
namespace {
// SetMakeFrameObserver fills this pair and MakeCompressFrame reads it after a good frame; a null
// observer means no call.
std::atomic<MakeFrameObserver> g_observer{nullptr};
std::atomic<void *> g_observer_user{nullptr};

// Without a status callback the answer is 0, so the compressor runs on.
int ReportFromCompressor(void *user, const char *text) {
  MakeEncoder &e = *static_cast<MakeEncoder *>(user);
  e.pub.report_frame = -1;
  return e.status ? e.status(1, &e.pub, text) : 0;
}
}  // namespace

void SetMakeFrameObserver(MakeFrameObserver observer, void *user) {
  // The user pointer goes in first, so a thread that already loads the new observer also finds its
  // user pointer.
  g_observer_user.store(user);
  g_observer.store(observer);
}

bool MakeCompressFrame(MakeEncoder &e, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                       uint32_t errors[4]) {
  VexoEncFrameState &f = e.frame;
  // A plane the movie lacks has 0 plane_bytes and reaches the compressor as null, whatever the
  // slot's pointer holds.
  for (int p = 0; p < kPlaneKinds; ++p) f.source[p] = e.plane_bytes[p] ? e.slots[slot].plane[p] : nullptr;
  f.key = e.slots[slot].key;
  f.report = ReportFromCompressor;
  f.report_user = &e;
  f.cancel.store(int(e.cancel.load()));
  e.workers.SetCount(int(MakeWorkerCount()));
  f.workers = &e.workers;
  const bool ok = VexoEncCompressFrame(f, budget, sizes, errors) == 1;
  // The cancel word was copied in before the call and comes back here, so a cancel raised while
  // compressing stays set in the encoder.
  e.cancel.store(uint32_t(f.cancel.load()));
  if (ok) {
    if (MakeFrameObserver observer = g_observer.load()) {
      const uint8_t *planes[4];
      // f.current is read after the call because a good frame makes its own reconstruction the
      // current one.
      for (int p = 0; p < kPlaneKinds; ++p) planes[p] = e.plane_bytes[p] ? f.reconstruction[p][f.current] : nullptr;
      observer(g_observer_user.load(), e.pub.frames_written, planes);
    }
  }
  return ok;
}

VexoAudioEncoder *MakeAudioOpen(uint32_t rate, uint32_t channels, bool dct) {
  return VexoAudioEncOpen(rate, channels, dct ? VEXO_AUDIO_ENC_DCT : 0);
}

void MakeAudioInput(VexoAudioEncoder *enc, void **area, uint32_t *bytes) { VexoAudioEncGetInput(enc, area, bytes); }

void MakeAudioFrame(VexoAudioEncoder *enc, uint32_t bytes, uint32_t level, const void **coded,
                    uint32_t *coded_bytes, uint32_t *decoded_bytes) {
  VexoAudioEncFrame(enc, bytes, level, coded, coded_bytes, decoded_bytes);
}

void MakeAudioFree(VexoAudioEncoder *enc) { kyrfree(enc); }

}  // namespace kyr
