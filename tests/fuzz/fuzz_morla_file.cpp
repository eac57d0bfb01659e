// Whole Morlane files of any content through the file layer. Input: a
// control byte (bit 0: open a scratch file by name instead of a memfd
// descriptor; bits 1-2: the read buffer asked for; bits 3-7: seeks), then
// the file's bytes. Every frame is decoded into 8-bit and 16-bit buffers,
// every track's sound is read, then a few seeks follow.
#include "fuzz/scratch.h"
#include "morlane.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

bool WriteAll(int fd, const uint8_t *data, size_t size) {
  while (size) {
    const ssize_t k = write(fd, data, size);
    if (k <= 0) return false;
    data += k, size -= static_cast<size_t>(k);
  }
  return true;
}

// Decodes and sounds the current frame; the buffer is the exact image.
void Frame(Morla *m, std::vector<uint8_t> &sound) {
  MorlaDecodeFrame(m);
  for (int k = 0; k < 7; ++k) {
    const uint32_t n = MorlaGetTrackAudio(m, sound.data(), MORLA_TRACK_BIT(k), static_cast<uint32_t>(sound.size()));
    if (n > sound.size()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  ++data, --size;
  const uint32_t read_buffer[4] = {0, 4096, 20000, 1u << 20};
  Morla *m = nullptr;
  int fd = -1;
  std::string path;
  if (control & 1) {
    path = kyrfuzz::ScratchPath("morla.mrl");
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    m = MorlaOpen(path.c_str(), 0, read_buffer[control >> 1 & 3]);
  } else {
    fd = memfd_create("morla", MFD_CLOEXEC);
    if (fd < 0) return 0;
    // The movie starts 3 bytes into the descriptor.
    const uint8_t lead[3] = {1, 2, 3};
    if (WriteAll(fd, lead, 3) && WriteAll(fd, data, size) && lseek(fd, 3, SEEK_SET) == 3)
      m = MorlaOpen(reinterpret_cast<void *>(static_cast<intptr_t>(fd)), MORLA_OPEN_DESCRIPTOR,
                    read_buffer[control >> 1 & 3]);
  }
  if (m) {
    const uint32_t w = m->header.width, h = m->header.height;
    // Large pictures are checked at the open; decoding them is only slow.
    if (uint64_t{w} * h <= (1u << 18)) {
      std::vector<uint8_t> image(size_t{w} * h * 2 + 64, 0);
      std::vector<uint8_t> sound(1 << 16);
      const uint32_t frames = m->header.frames < 40 ? m->header.frames + 2 : 40;
      for (uint32_t i = 0; i < frames; ++i, MorlaAdvanceFrame(m)) {
        MorlaSetBuffer(m, 0, 0, w, h, image.data(), 0);
        Frame(m, sound);
        MorlaSetBuffer(m, 0, 0, 2 * w, h, image.data(), i % 2 ? MORLA_BUFFER_555 : MORLA_BUFFER_565 | MORLA_BUFFER_BOTTOM_UP);
        MorlaDecodeFrame(m);
      }
      const uint32_t seeks[4] = {1, m->header.frames, static_cast<uint32_t>(control >> 3), m->header.frames + 5};
      for (uint32_t s : seeks) {
        MorlaGotoFrame(m, s);
        Frame(m, sound);
        MorlaAdvanceFrame(m);
        Frame(m, sound);
      }
    }
    MorlaClose(m);
  }
  if (fd >= 0) close(fd);
  if (!path.empty()) std::remove(path.c_str());
  return 0;
}
