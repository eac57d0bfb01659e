// Where the encoder meets the frame compressor and the audio coder. Until
// those land these are stand-ins with the same contracts: the video stand-in
// stores each plane's leading bytes within the budget and reconstructs the
// source exactly; the audio stand-in stores PCM blocks as they come.
#include "encoder/make/make_encoder.h"

#include <algorithm>
#include <cstring>

namespace kyr {

bool MakeCompressFrame(MakeEncoder &e, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                       uint32_t errors[4]) {
  const uint32_t spare = e.current_recon ^ 1;
  uint64_t all = 0;
  for (int p = 0; p < 4; ++p) all += e.plane_bytes[p];
  for (int p = 0; p < 4; ++p) {
    sizes[p] = errors[p] = 0;
    if (!e.plane_bytes[p]) continue;
    VexoMakeReportStatus(e, -1, "Compressing");
    if (e.cancel.load() == 2) return false;
    const uint64_t share = all ? uint64_t(budget) * e.plane_bytes[p] / all : 0;
    const uint32_t bytes = uint32_t(std::min<uint64_t>({share, e.plane_bytes[p], e.output_capacity[p]}));
    std::memcpy(e.output[p], e.slots[slot].plane[p], bytes);
    std::memcpy(e.recon[p][spare], e.slots[slot].plane[p], e.plane_bytes[p]);
    sizes[p] = bytes;
  }
  e.current_recon = spare;
  return true;
}

namespace {
struct StandInAudio {
  uint8_t input[4096];
  uint8_t coded[4096];
};
}  // namespace

VexoAudioEncoder *MakeAudioOpen(uint32_t, uint32_t, bool) {
  void *p = kyrmalloc(sizeof(StandInAudio));
  return static_cast<VexoAudioEncoder *>(p);
}

void MakeAudioInput(VexoAudioEncoder *enc, void **area, uint32_t *bytes) {
  *area = reinterpret_cast<StandInAudio *>(enc)->input;
  *bytes = sizeof(StandInAudio::input);
}

void MakeAudioFrame(VexoAudioEncoder *enc, uint32_t bytes, uint32_t, const void **coded,
                    uint32_t *coded_bytes, uint32_t *decoded_bytes) {
  auto *a = reinterpret_cast<StandInAudio *>(enc);
  bytes = std::min<uint32_t>(bytes, sizeof a->input);
  const uint32_t padded = (bytes + 3) & ~3u;
  std::memcpy(a->coded, a->input, bytes);
  std::memset(a->coded + bytes, 0, padded - bytes);
  if (coded) *coded = a->coded;
  if (coded_bytes) *coded_bytes = padded;
  if (decoded_bytes) *decoded_bytes = bytes;
}

void MakeAudioFree(VexoAudioEncoder *enc) { kyrfree(enc); }

}  // namespace kyr
