// Raw frame files of any bytes: records are read only as far as the file
// holds them, and a frame that ends early leaves the pixels as they were.
#include "media/rawframe/rawframe.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *tmp = std::getenv("TMPDIR");
  static const std::string path =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/kyrfuzz-raw-" + std::to_string(getpid()) + ".raw";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  auto raw = kyr::RawFrameFile::Open(path.c_str());
  unlink(path.c_str());
  if (!raw || raw->frame_bytes() > (1u << 22)) return 0;
  if (raw->rate_numerator() == 0 || raw->rate_denominator() == 0) std::abort();
  std::vector<uint8_t> pixels(raw->frame_bytes(), 0xEE), palette(768);
  for (int round = 0; round < 2; ++round) {
    bool changed = false;
    for (int i = 0; i < 16; ++i) {
      const std::vector<uint8_t> before = pixels;
      if (!raw->ReadFrame(pixels.data(), palette.data(), &changed)) {
        if (pixels != before) std::abort();
        break;
      }
    }
    raw->Rewind();
  }
  return 0;
}
