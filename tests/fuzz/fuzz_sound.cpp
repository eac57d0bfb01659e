// Sound inputs of any bytes through SFileOpen and SFileGet: the first byte
// chooses a WAV file, a raw file (its format from the next bytes) or a list
// file whose lines may name the WAV beside it; every form is read to its
// end at another rate, rewound and read again.
#include "fuzz/scratch.h"
#include "kyrsound.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

void Write(const std::string &path, const uint8_t *data, size_t size) {
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

void ReadAll(SFile *s) {
  uint8_t buffer[4096];
  for (int i = 0; i < 256 && SFileGet(s, buffer, sizeof buffer); ++i) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  static const std::string wav = kyrfuzz::ScratchPath("sound.wav"), list = kyrfuzz::ScratchPath("sound.lst");
  const uint8_t mode = data[0] % 3;
  const uint32_t rate = uint32_t(data[1]) * 200, bits = data[2] & 1 ? 16 : 8, channels = data[2] & 2 ? 2 : 1;
  const int32_t start = int8_t(data[3]) * 10;
  data += 4, size -= 4;
  uint32_t raw = 0;
  if (mode == 2) {
    // The list's lines name the WAV written beside it, any number of times.
    std::string text(reinterpret_cast<const char *>(data), size);
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, wav);
    Write(list, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    static const uint8_t header[] = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                     16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1f, 0, 0, 0x80, 0x3e, 0, 0,
                                     2, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    Write(wav, header, sizeof header);
  } else {
    if (mode == 1 && size >= 2) raw = uint32_t(data[0] | data[1] << 8) | 1u << 16;
    Write(wav, data, size);
  }
  if (SFile *s = SFileOpen((mode == 2 ? list : wav).c_str(), rate, bits, channels, start, 0, 0, raw,
                           raw ? 3 : 0, 0, nullptr)) {
    ReadAll(s);
    SFileReset(s);
    ReadAll(s);
    SFileClose(s);
  }
  std::remove(wav.c_str());
  std::remove(list.c_str());
  return 0;
}
