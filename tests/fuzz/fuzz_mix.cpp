// The sound-track mixer on damaged input files: it refuses them or writes a
// movie, and never touches the input. Inputs that start with "VXO" are
// movies of their own; the others are lists of (offset, byte) changes to a
// small test movie with two tracks.
#include "fuzz/scratch.h"
#include "support/movie_fixture.h"
#include "vexomake.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::vector<uint8_t> &BaseMovie() {
  static const std::vector<uint8_t> movie = [] {
    kyrtest::FixtureOptions o;
    o.width = 24;
    o.height = 16;
    o.frames = 4;
    o.tracks = {{11025 | 0x80000000u | 0x40000000u, 7}, {11025 | 0x10000000u | 0x40000000u, 9}};
    return kyrtest::MakeFixtureMovie(o).bytes;
  }();
  return movie;
}

std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string dir = kyrfuzz::ScratchPath("mix");
  const std::string in = dir + "/in.vxo", out = dir + "/out.vxo";
  // Made at the first input, gone when the run ends.
  static struct Folder {
    Folder(const std::string &d, const std::string &f) : dir(d), file(f) { mkdir(dir.c_str(), 0700); }
    ~Folder() {
      unlink(file.c_str());
      rmdir(dir.c_str());
    }
    std::string dir, file;
  } folder(dir, in);
  std::vector<uint8_t> movie;
  if (size >= 3 && std::memcmp(data, "VXO", 3) == 0) {
    movie.assign(data, data + size);
  } else {
    movie = BaseMovie();
    for (size_t i = 0; i + 3 <= size; i += 3) {
      const size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % movie.size();
      movie[at] = data[i + 2];
    }
    if (size % 3 == 1) movie.resize(movie.size() * data[size - 1] / 256);
  }
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(movie.data()), std::streamsize(movie.size()));
  }
  // Drop track 9, keep the rest: the mixer copies every frame.
  VexoMakeTrack drop{};
  drop.id = 9;
  VexoMix(in.c_str(), out.c_str(), 0, 0, 0, 0, 1, &drop, nullptr);
  if (ReadAll(in) != movie) std::abort();  // the input is never changed
  unlink(out.c_str());
  return 0;
}
