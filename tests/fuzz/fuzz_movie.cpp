// Movies from memory, damaged anywhere: the open refuses them or plays every
// frame without reading outside what it was given. Inputs that start with
// "VXO" are movies of their own; the others are lists of (offset, byte)
// changes to a small coded test movie with sound.
#include "support/movie_fixture.h"
#include "vexo.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const std::vector<uint8_t> &BaseMovie() {
  static const std::vector<uint8_t> movie = [] {
    kyrtest::FixtureOptions o;
    o.width = 24;
    o.height = 24;
    o.frames = 5;
    o.key_interval = 3;
    o.tracks = {{11025 | 0x80000000u | 0x40000000u, 0}};
    return kyrtest::MakeFixtureMovie(o).bytes;
  }();
  return movie;
}

void Play(const uint8_t *data, size_t size) {
  // Huge pictures are legal but only slow the run down.
  if (size >= 28) {
    const uint32_t w = uint32_t(data[20]) | uint32_t(data[21]) << 8 | uint32_t(data[22]) << 16 | uint32_t(data[23]) << 24;
    const uint32_t h = uint32_t(data[24]) | uint32_t(data[25]) << 8 | uint32_t(data[26]) << 16 | uint32_t(data[27]) << 24;
    if (uint64_t{w} * h > (1u << 20)) return;
  }
  Vexo *v = VexoOpenMemory(data, size, VEXO_OPEN_ALPHA);
  if (!v) return;
  for (uint32_t f = 0; f < v->frames && f < 64; ++f) {
    if (VexoDecodeFrame(v)) break;
    VexoAdvanceFrame(v);
  }
  VexoClose(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= 3 && std::memcmp(data, "VXO", 3) == 0) {
    std::vector<uint8_t> own(data, data + size);  // exactly as long as given
    Play(own.data(), own.size());
    return 0;
  }
  std::vector<uint8_t> movie = BaseMovie();
  for (size_t i = 0; i + 3 <= size; i += 3) {
    const size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % movie.size();
    movie[at] = data[i + 2];
  }
  if (size % 3 == 1) movie.resize(movie.size() * data[size - 1] / 256);  // and cut short
  Play(movie.data(), movie.size());
  return 0;
}
