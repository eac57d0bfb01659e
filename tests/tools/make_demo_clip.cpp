// Writes a short clip with the project's encoder for the demo and the
// player benchmark: a drifting gradient, a square crossing it and a 440 Hz
// tone.
//   make_demo_clip OUT.vxo [WIDTH HEIGHT SECONDS FPS [BYTES_PER_FRAME]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/player/player_clip.h"

int main(int argc, char **argv) {
  if (argc != 2 && argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: make_demo_clip OUT.vxo [WIDTH HEIGHT SECONDS FPS [BYTES_PER_FRAME]]\n");
    return 2;
  }
  playertest::ClipOptions o;
  o.width = 320;
  o.height = 240;
  uint32_t seconds = 4;
  if (argc >= 6) {
    o.width = uint32_t(std::strtoul(argv[2], nullptr, 10));
    o.height = uint32_t(std::strtoul(argv[3], nullptr, 10));
    seconds = uint32_t(std::strtoul(argv[4], nullptr, 10));
    o.rate = uint32_t(std::strtoul(argv[5], nullptr, 10));
  }
  if (o.width < 8 || o.width > 4096 || o.height < 8 || o.height > 4096 || seconds < 1 || seconds > 600 ||
      o.rate < 1 || o.rate > 240) {
    std::fprintf(stderr, "make_demo_clip: size 8-4096, 1-600 seconds, 1-240 frames a second\n");
    return 2;
  }
  o.frames = seconds * o.rate;
  // About 1 MB/s at 640x480 and 30 frames a second, in proportion elsewhere.
  o.frame_bytes = uint32_t(uint64_t{o.width} * o.height * 33000 / (640 * 480));
  if (argc == 7) o.frame_bytes = uint32_t(std::strtoul(argv[6], nullptr, 10));
  if (o.frame_bytes < 200) o.frame_bytes = 200;
  if (!playertest::MakeClip(argv[1], o)) {
    std::fprintf(stderr, "make_demo_clip: the encoder could not write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %ux%u, %u frames at %u/s with a tone\n", argv[1], o.width, o.height, o.frames, o.rate);
  return 0;
}
