// Writes the seed files of the still-image fuzz targets with the kit's own
// writers: make_image_seeds tests/fuzz/corpus
#include "kyrimage.h"
#include "platform/imaging/imaging.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// A small picture with runs and changes: bands of colour and a diagonal.
ImageDescriptor Picture(int32_t w, int32_t h, int32_t depth, bool grey) {
  ImageDescriptor d;
  // The pixels allocated here leave with the returned descriptor, and the caller has to release
  // them with freeimage.
  allocimage(&d, w, h, depth);
  for (int32_t y = 0; y < h; ++y) {
    // Rows are filled from the end of the buffer: with h = 5, y = 0 lands at offset 4 * rowbytes
    // and y = 4 at offset 0.
    uint8_t *row = d.bits + size_t(h - 1 - y) * size_t(d.rowbytes);
    // x counts bytes, not pixels, and stops before the row padding. For y = 2, byte 6 is 1 * 40 +
    // 1 * 3 = 43, while bytes 8 to 11 are 255 because x / 4 equals y. Away from the diagonal,
    // values hold for six bytes, which gives run-length coders something to pack.
    for (int32_t x = 0; x < w * depth / 8; ++x) row[x] = uint8_t(x / 4 == y ? 255 : (y / 2) * 40 + (x / 6) * 3);
  }
  // Palette entries are four bytes apart and only the first three are set here. In colour, entry 2
  // becomes 74, 148, 222; larger products wrap, so entry 3 ends in 333 - 256 = 77.
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) d.palette[i * 4 + c] = uint8_t(grey ? i : i * (c + 1) * 37);
  d.type = grey ? KYRIMAGE_GREY : 0;
  return d;
}

// One row of the table. target is the corpus folder's name without its "fuzz_" prefix, and the
// same three size fields are passed on to Picture.
struct Seed {
  const char *target, *file;
  int32_t w, h, depth;
  bool grey;
  // std::function lets two-argument writers such as writepcx stand beside lambdas that fix a
  // writer's third argument.
  std::function<int32_t(const char *, const ImageDescriptor *)> write;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_image_seeds CORPUS_FOLDER\n");
    return 2;
  }
  // A width of 3 or 33 gives rows of 3, 9, 33 or 99 bytes, none a multiple of four, so formats
  // that align their rows must pad them. The file name should follow the lambda's last argument,
  // since nothing else ties the two together.
  const Seed seeds[] = {
      {"bmp", "8bit.bmp", 3, 5, 8, false, [](auto n, auto d) { return writebmp(n, d, 0); }},
      {"bmp", "rle8.bmp", 33, 17, 8, false, [](auto n, auto d) { return writebmp(n, d, 1); }},
      {"bmp", "24bit.bmp", 33, 17, 24, false, [](auto n, auto d) { return writebmp(n, d, 0); }},
      {"bmp", "1x1.bmp", 1, 1, 24, false, [](auto n, auto d) { return writebmp(n, d, 0); }},
      {"pcx", "8bit.pcx", 3, 5, 8, false, writepcx},
      {"pcx", "8bit_big.pcx", 33, 17, 8, false, writepcx},
      {"pcx", "24bit.pcx", 3, 5, 24, false, writepcx},
      {"tga", "mapped.tga", 3, 5, 8, false, [](auto n, auto d) { return writetga(n, d, 0); }},
      {"tga", "mapped_rle.tga", 33, 17, 8, false, [](auto n, auto d) { return writetga(n, d, 1); }},
      {"tga", "grey_rle.tga", 3, 5, 8, true, [](auto n, auto d) { return writetga(n, d, 1); }},
      {"tga", "24bit_rle.tga", 33, 17, 24, false, [](auto n, auto d) { return writetga(n, d, 1); }},
      {"tga", "1x1.tga", 1, 1, 24, false, [](auto n, auto d) { return writetga(n, d, 0); }},
      {"png", "palette.png", 3, 5, 8, false, [](auto n, auto d) { return writepng(n, d, 0); }},
      {"png", "grey_interlaced.png", 33, 17, 8, true, [](auto n, auto d) { return writepng(n, d, 1); }},
      {"png", "24bit.png", 33, 17, 24, false, [](auto n, auto d) { return writepng(n, d, 0); }},
      {"jpeg", "24bit.jpg", 33, 17, 24, false, [](auto n, auto d) { return writejpg(n, d, 95); }},
      {"jpeg", "grey.jpg", 3, 5, 8, true, [](auto n, auto d) { return writejpg(n, d, 75); }},
      {"tiff", "palette_lzw.tif", 3, 5, 8, false, [](auto n, auto d) { return writetif(n, d, 1); }},
      {"tiff", "grey.tif", 3, 5, 8, true, [](auto n, auto d) { return writetif(n, d, 0); }},
      {"tiff", "24bit_lzw.tif", 33, 17, 24, false, [](auto n, auto d) { return writetif(n, d, 1); }},
      {"tiff", "24bit.tif", 3, 5, 24, false, [](auto n, auto d) { return writetif(n, d, 0); }},
      {"gif", "small.gif", 3, 5, 8, false, writegif},
      {"gif", "big.gif", 33, 17, 8, false, writegif},
  };
  // A failed writer is reported and counted but does not stop the loop, so one run names all the
  // failures and then exits with 1.
  int failures = 0;
  for (const Seed &s : seeds) {
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / (std::string("fuzz_") + s.target);
    // Several seeds share a folder; creating one that already exists is not an error.
    std::filesystem::create_directories(folder);
    ImageDescriptor d = Picture(s.w, s.h, s.depth, s.grey);
    const std::string path = (folder / s.file).string();
    if (s.write(path.c_str(), &d) != KYRIMAGE_OK) {
      std::fprintf(stderr, "make_image_seeds: cannot write %s\n", path.c_str());
      ++failures;
    }
    // Reached after a failed write too, so each picture is released in the pass that made it.
    freeimage(&d);
  }
  return failures ? 1 : 0;
}
