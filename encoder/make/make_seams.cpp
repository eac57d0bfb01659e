// Where the encoder meets the frame compressor and the audio coder. The
// video side is a stand-in with the compressor's contract until it is wired
// in: it stores each plane's leading bytes within the budget and
// reconstructs the source exactly.
#include "encoder/make/make_encoder.h"
#include "include/vexoaudioenc.h"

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
