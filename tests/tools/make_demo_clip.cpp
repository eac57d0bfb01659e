// Writes a short clip for the demo and the player benchmark: moving blocks
// of colour and a sound track, made with the tests' movie writers.
//   make_demo_clip OUT.vxo [WIDTH HEIGHT SECONDS FPS]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/movie_fixture.h"
#include "vexoaudio.h"

int main(int argc, char **argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: make_demo_clip OUT.vxo [WIDTH HEIGHT SECONDS FPS]\n");
    return 2;
  }
  kyrtest::FixtureOptions o;
  o.width = 320;
  o.height = 240;
  uint32_t seconds = 4;
  o.rate_numerator = 30;
  if (argc == 6) {
    o.width = uint32_t(std::strtoul(argv[2], nullptr, 10));
    o.height = uint32_t(std::strtoul(argv[3], nullptr, 10));
    seconds = uint32_t(std::strtoul(argv[4], nullptr, 10));
    o.rate_numerator = uint32_t(std::strtoul(argv[5], nullptr, 10));
  }
  if (o.width < 8 || o.width > 4096 || o.height < 8 || o.height > 4096 || seconds < 1 || seconds > 600 ||
      o.rate_numerator < 1 || o.rate_numerator > 240) {
    std::fprintf(stderr, "make_demo_clip: size 8-4096, 1-600 seconds, 1-240 frames a second\n");
    return 2;
  }
  o.rate_denominator = 1;
  o.frames = seconds * o.rate_numerator;
  o.key_interval = 30;
  o.tracks = {{22050 | VEXO_AUDIO_FORMAT_STEREO | VEXO_AUDIO_FORMAT_16BIT | VEXO_AUDIO_FORMAT_FFT, 0}};
  kyrtest::FixtureMovie movie = kyrtest::MakeFixtureMovie(o);
  // The player sizes each track's sound ring from the track's largest
  // packet; packets of one frame would make it smaller than the outputs'
  // write chunk. Claim a second's worth.
  const uint32_t ring = 22050 * 4;
  for (int k = 0; k < 4; ++k) movie.bytes[44 + k] = uint8_t(ring >> (8 * k));
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(movie.bytes.data()), std::streamsize(movie.bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make_demo_clip: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %ux%u, %u frames at %u/s, %zu bytes\n", argv[1], o.width, o.height, o.frames,
              o.rate_numerator, movie.bytes.size());
  return 0;
}
