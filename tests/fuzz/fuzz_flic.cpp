// FLIC files of any bytes: opening, reading round the ring and going to
// frames stay inside the file's data and the caller's buffer. The same bytes
// also drive the chunk encoders, whose output must decode back exactly.
#include "kyrflic.h"
#include "media/flic/flic.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string ScratchPath() {
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/kyrfuzz-flic-" + std::to_string(getpid()) + ".flc";
}

void ReadFile(const uint8_t *data, size_t size) {
  static const std::string path = ScratchPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  KYRFlic *f = KYRFlicOpen(path.c_str());
  unlink(path.c_str());
  if (!f) return;
  // Pictures the suite accepts can be 256 MB; a fuzzer run keeps to small ones.
  if (uint64_t{f->pitch} * f->rows <= (1u << 22)) {
    std::vector<uint8_t> buffer(size_t{f->pitch} * f->rows);
    const uint32_t reads = f->frames + 2 < 40 ? f->frames + 2 : 40;
    for (uint32_t i = 0; i < reads; ++i) {
      const int32_t got = KYRFlicGetNext(f, buffer.data());
      if (got != 1 && got != 2) std::abort();
    }
    if (f->frames < 40) {
      KYRFlicGoto(f, size % (f->frames + 1), buffer.data());
      KYRFlicGoto(f, 1, buffer.data());
    }
  }
  KYRFlicClose(f);
}

// Two frames made of the input: every encoder's output decodes to the
// second frame (or the encoder gives up within its limit).
void EncodeDecode(const uint8_t *data, size_t size) {
  if (size < 4) return;
  const uint32_t width = 2 * (1 + data[0] % 40), height = 1 + data[1] % 6, bytes = width * height;
  std::vector<uint8_t> previous(bytes), frame(bytes), out(bytes), decoded;
  for (uint32_t i = 0; i < bytes; ++i) {
    previous[i] = data[2 + i % (size - 2)] & 3;
    frame[i] = data[2 + (i + bytes) % (size - 2)] & (data[1] & 0x80 ? 0xFF : 3);
  }
  using namespace kyr::flic;
  auto check = [&](uint32_t n, bool delta, auto decode) {
    if (n == 0) return;
    if (n >= bytes) std::abort();
    decoded = delta ? previous : std::vector<uint8_t>(bytes, 0xEE);
    decode(out.data(), n, decoded.data(), width, width, height);
    if (decoded != frame) std::abort();
  };
  check(OFlicEncodeSS2(previous.data(), frame.data(), width, height, out.data(), bytes), true, FlicDeltaSS2);
  check(OFlicEncodeLC(previous.data(), frame.data(), width, height, out.data(), bytes), true, FlicDeltaLC);
  check(OFlicEncodeRun(frame.data(), width, height, out.data(), bytes), false, FlicByteRun);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ReadFile(data, size);
  EncodeDecode(data, size);
  return 0;
}
