// The frame decoders on any format and frame: a 16-bit format size, the
// format, then the frame's bytes, decoded twice (deltas paint over the
// first) with colour changes between.
#include "platform/avi/avi_frames.h"

#include <cstdint>
#include <string>

using namespace kyr::avi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const size_t format = size_t(data[0]) | size_t(data[1]) << 8;
  if (format > size - 2) return 0;
  std::string why;
  std::unique_ptr<FrameDecoder> d = FrameDecoder::Make(data + 2, format, &why);
  if (!d) return 0;
  const uint8_t *frame = data + 2 + format;
  const size_t bytes = size - 2 - format;
  d->Decode(frame, bytes);
  const RGBQUAD colours[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
  d->SetColours(bytes % 300, colours, 3);
  d->Decode(frame, bytes / 2);
  d->ResetColours();
  if (uint8_t *rows = d->DirectRows(bytes)) rows[d->Header().biSizeImage - 1] = 0;
  return 0;
}
