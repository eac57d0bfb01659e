// AVI files of any bytes: every stream's info and format, frames read in
// order and back, and sound at a few positions, stay inside the file and
// the buffers. Exceptions are what the callers' guards catch, so they count
// as handled.
#include "fuzz/scratch.h"
#include "platform/avi/avi.h"

#include <cstdint>
#include <cstdio>
#include <exception>

using namespace kyr::avi;

namespace {

void ReadAll(const char *path) {
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, path, OF_READ, nullptr) != AVIERR_OK) return;
  AVIFILEINFOA fi;
  AVIFileInfoA(file, &fi, sizeof fi);
  for (int32_t n = 0; n < 4; ++n) {
    PAVISTREAM s = nullptr;
    if (AVIFileGetStream(file, &s, 0, n) != AVIERR_OK) break;
    AVISTREAMINFOA info;
    AVIStreamInfoA(s, &info, sizeof info);
    uint8_t format[64];
    int32_t size = sizeof format;
    AVIStreamReadFormat(s, 0, format, &size);
    static uint8_t buffer[1 << 16];
    int32_t bytes = 0, samples = 0;
    // Positions past 2^31 are not ones a caller can ask for.
    const int32_t start = info.dwStart > 0x70000000 ? 0 : int32_t(info.dwStart);
    for (int32_t at : {0, 1, 7, 100}) {
      AVIStreamRead(s, start + at, 50, nullptr, 0, &bytes, &samples);
      AVIStreamRead(s, start + at, 50, buffer, sizeof buffer, &bytes, &samples);
    }
    if (PGETFRAME frames = AVIStreamGetFrameOpen(s, nullptr)) {
      const int32_t count = info.dwLength < 30 ? int32_t(info.dwLength) : 30;
      for (int32_t f = 0; f < count; ++f) AVIStreamGetFrame(frames, start + f);
      AVIStreamGetFrame(frames, start + count / 2);
      AVIStreamGetFrame(frames, start);
      AVIStreamGetFrameClose(frames);
    }
    AVIStreamRelease(s);
  }
  AVIFileRelease(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = kyrfuzz::ScratchPath("movie.avi");
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  try {
    ReadAll(path.c_str());
  } catch (const std::exception &) {
  }
  std::remove(path.c_str());
  return 0;
}
