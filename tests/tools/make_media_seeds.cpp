// Writes the seed corpora of the FLIC, RLA and raw-frame fuzz targets:
// make_media_seeds tests/fuzz/corpus. FLICs come from our writer, RLA and
// raw frame files from the tests' builders; each file is a few KB at most.
#include "kyrflic.h"
#include "support/media_builders.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using kyrtest::MediaBytes;

void Save(const std::string &path, const MediaBytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A bar moving over stripes, with the palette changing on frame 3.
void WriteFlic(const std::string &path, uint32_t width, uint32_t height, uint32_t frames) {
  KYROFlic *o = KYROFlicCreate(path.c_str(), width, height, -6667);
  if (!o) return;
  // Both buffers are reused, and each pass overwrites them in full before handing them over.
  MediaBytes frame(size_t{width} * height), palette(768);
  for (uint32_t i = 0; i < frames; ++i) {
    // The bar is five pixels wide and moves five to the right per frame: in frame 2 it covers
    // columns 10 to 14. Behind it the value rises by one every four rows, starting again after 17
    // stripes, and is one higher right of the middle. A 2-pixel-wide clip shows the bar in frame 0
    // only.
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        frame[size_t{y} * width + x] = static_cast<uint8_t>(x / 5 == i ? 200 : (y / 4) % 17 + (x > width / 2));
    // From the third frame on, palette bytes 91 to 119 are one higher. Later frames repeat that
    // palette, so the colours change just once in a clip.
    for (uint32_t c = 0; c < 768; ++c) palette[c] = static_cast<uint8_t>(i < 2 ? c : c + (c > 90 && c < 120));
    KYROFlicPutNext(o, frame.data(), palette.data());
  }
  KYROFlicClose(o);
}

// Each plane of the line is encoded on its own. The first four are ramps that differ by row and
// plane; the further ones are 0 up to x = 3 and 0xC4 after it, so at width 4 they are all zero.
std::vector<MediaBytes> RlaLine(uint32_t width, uint32_t y, uint32_t planes) {
  std::vector<MediaBytes> line;
  for (uint32_t p = 0; p < planes; ++p) {
    MediaBytes values(width);
    for (uint32_t x = 0; x < width; ++x) values[x] = static_cast<uint8_t>(p < 4 ? x * 9 + y * 3 + p : (x > 3) * 0xC4);
    line.push_back(kyrtest::RlaPlane(values));
  }
  return line;
}

MediaBytes Rla(uint32_t width, uint32_t height, const std::string &program, uint32_t aux_planes, bool bottom_first) {
  std::vector<std::vector<MediaBytes>> lines;
  for (uint32_t y = 0; y < height; ++y) lines.push_back(RlaLine(width, y, 4 + aux_planes));
  // Edges are inclusive, hence the - 1. The choice between top and bottom decides which one gets
  // the large value: a 6 by 4 picture with bottom_first has right = 5 and top = 3, and bottom
  // keeps its default.
  kyrtest::RlaFields fields{.right = static_cast<int32_t>(width - 1), .program = program};
  (bottom_first ? fields.top : fields.bottom) = static_cast<int32_t>(height - 1);
  return kyrtest::RlaFile(fields, lines);
}

MediaBytes Raw(uint32_t frames, uint32_t width, uint32_t height, int32_t duration) {
  MediaBytes bytes = kyrtest::RawHeader(frames, width, height, duration);
  for (uint32_t i = 0; i < frames; ++i) {
    // Only even frames bring a palette, so in a three-frame clip frame 1 has pixels alone. Frame 2
    // multiplies the ramp by 3, which makes its palette differ from the first.
    if (i % 2 == 0) {
      MediaBytes palette(768);
      for (uint32_t c = 0; c < 768; ++c) palette[c] = static_cast<uint8_t>(c * (i + 1));
      kyrtest::RawPalette(bytes, palette);
    }
    MediaBytes pixels(size_t{width} * height);
    for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<uint8_t>(p * 7 + i);
    kyrtest::RawPixels(bytes, pixels);
  }
  return bytes;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_media_seeds CORPUS_FOLDER\n");
    return 2;
  }
  const std::string root = argv[1];
  // The folders must exist before the writers run, because opening an output stream does not
  // create them.
  for (const char *target : {"fuzz_flic", "fuzz_rla", "fuzz_rawframe"})
    std::filesystem::create_directories(root + "/" + target);
  WriteFlic(root + "/fuzz_flic/bars_34x10.flc", 34, 10, 5);
  WriteFlic(root + "/fuzz_flic/bars_320x200.flc", 320, 200, 3);
  WriteFlic(root + "/fuzz_flic/tiny_2x2.flc", 2, 2, 4);
  Save(root + "/fuzz_rla/plain.rla", Rla(6, 4, "", 0, true));
  // Twelve extra planes on top of the basic four make 16 per line.
  Save(root + "/fuzz_rla/depth_uv.rla", Rla(5, 3, "seed (ZU)", 12, false));
  Save(root + "/fuzz_rla/normals_skipped.rla", Rla(4, 3, "seed (EN)", 5, true));
  Save(root + "/fuzz_rawframe/clip.raw", Raw(3, 8, 6, -40));
  Save(root + "/fuzz_rawframe/one.raw", Raw(1, 3, 2, 6667));
  return 0;
}
