// RLA files of any bytes: the header and table checks hold, and decoding
// stays inside the data read and the output rows.
#include "media/rla/rla.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *tmp = std::getenv("TMPDIR");
  static const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kyrfuzz-rla-" + std::to_string(getpid());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  kyr::RLAFile *rla = kyr::RLAFileOpen(path.c_str());
  unlink(path.c_str());
  if (!rla) return 0;
  if (rla->width > kyr::kRLAMaxSide || rla->height > kyr::kRLAMaxSide || rla->output_width % rla->width ||
      rla->output_width / rla->width > 4)
    std::abort();
  // Up to 256 MB is a picture the reader accepts; a fuzzer run keeps to small ones.
  const uint64_t row = uint64_t{rla->output_width} * 4;
  if (row * rla->height <= (1u << 22)) {
    std::vector<uint8_t> buffer(row * rla->height);
    kyr::RLAFileGet(rla, buffer.data(), static_cast<uint32_t>(row));
  }
  kyr::RLAFileClose(&rla);
  if (rla) std::abort();
  return 0;
}
