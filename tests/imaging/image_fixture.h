// Pictures, files and the kit's formats for the imaging tests.
#pragma once

#include "kyrimage.h"
#include "platform/imaging/imaging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kyrtest {

// A picture that frees itself.
struct Image {
  ImageDescriptor d{};
  Image() = default;
  Image(int32_t w, int32_t h, int32_t depth) { EXPECT_EQ(allocimage(&d, w, h, depth), KYRIMAGE_OK); }
  ~Image() { freeimage(&d); }
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;
  uint8_t *Row(int32_t y) const { return d.bits + size_t(d.height - 1 - y) * size_t(d.rowbytes); }
};

// Random pixels; an 8-bit picture gets a random palette (or a grey ramp).
inline void Fill(Image &img, uint32_t seed, bool grey = false) {
  std::mt19937 rng(seed);
  const int32_t bytes = img.d.depth / 8;
  for (int32_t y = 0; y < img.d.height; ++y)
    for (int32_t x = 0; x < img.d.width * bytes; ++x) img.Row(y)[x] = uint8_t(rng());
  if (img.d.depth != 8) return;
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) img.d.palette[i * 4 + c] = grey ? uint8_t(i) : uint8_t(rng());
  img.d.type = grey ? KYRIMAGE_GREY : 0;
}

// A smooth scene with a little noise, for the lossy format.
inline void FillSmooth(Image &img, uint32_t seed) {
  std::mt19937 rng(seed);
  const int32_t bytes = img.d.depth / 8;
  for (int32_t y = 0; y < img.d.height; ++y)
    for (int32_t x = 0; x < img.d.width; ++x)
      for (int32_t c = 0; c < bytes; ++c)
        img.Row(y)[x * bytes + c] =
            uint8_t(std::clamp(96 + 60 * std::sin(0.21 * x + 1.3 * c) + 50 * std::cos(0.17 * y) + int(rng() % 5), 0.0, 255.0));
  if (img.d.depth == 8) {
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) img.d.palette[i * 4 + c] = uint8_t(i);
    img.d.type = KYRIMAGE_GREY;
  }
}

// A scratch folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kyrimage.XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The still formats: probe and loader.
struct Format {
  const char *name;
  int32_t (*probe)(const char *, ImageInfo *) noexcept;
  int32_t (*load)(const char *, ImageDescriptor *) noexcept;
};

inline const Format kBmp{"bmp", bmpinfo, loadbmp};
inline const Format kPcx{"pcx", pcxinfo, loadpcx};
inline const Format kTga{"tga", tgainfo, loadtga};
inline const Format kPng{"png", pnginfo, loadpng};
inline const Format kTif{"tif", tiffinfo, loadtif};
inline const Format kJpg{"jpg", jpeginfo, loadjpg};
inline const Format kGif{"gif", gifinfo, loadgif};
inline const Format kFormats[] = {kBmp, kPcx, kTga, kPng, kTif, kJpg, kGif};

// The writers, each with the format that reads its files.
struct Writer {
  const char *name;
  const Format &format;
  int32_t (*write)(const char *, const ImageDescriptor *);
};

inline const Writer kWriters[] = {
    {"bmp", kBmp, [](const char *n, const ImageDescriptor *d) { return writebmp(n, d, 0); }},
    {"bmp_rle8", kBmp, [](const char *n, const ImageDescriptor *d) { return writebmp(n, d, 1); }},
    {"tga", kTga, [](const char *n, const ImageDescriptor *d) { return writetga(n, d, 0); }},
    {"tga_rle", kTga, [](const char *n, const ImageDescriptor *d) { return writetga(n, d, 1); }},
    {"tif", kTif, [](const char *n, const ImageDescriptor *d) { return writetif(n, d, 0); }},
    {"tif_lzw", kTif, [](const char *n, const ImageDescriptor *d) { return writetif(n, d, 1); }},
    {"pcx", kPcx, [](const char *n, const ImageDescriptor *d) { return writepcx(n, d); }},
    {"gif", kGif, [](const char *n, const ImageDescriptor *d) { return writegif(n, d); }},
    {"png", kPng, [](const char *n, const ImageDescriptor *d) { return writepng(n, d, 0); }},
    {"png_interlaced", kPng, [](const char *n, const ImageDescriptor *d) { return writepng(n, d, 1); }},
};

// Probes a file and loads it the way the graphics input does: one column
// more than the file has, at the depth the probe asks for.
struct Loaded {
  int32_t probe = -1, load = -1;
  ImageInfo info{};
  Image image;
};

inline void ProbeAndLoad(const Format &f, const std::string &path, Loaded &out) {
  out.probe = f.probe(path.c_str(), &out.info);
  if (out.probe != KYRIMAGE_OK) return;
  ASSERT_EQ(allocimage(&out.image.d, out.info.width + 1, out.info.height, out.info.bits <= 8 ? 8 : 24), KYRIMAGE_OK);
  out.load = f.load(path.c_str(), &out.image.d);
}

// The picture of `got` (at least as wide) equals `want` pixel for pixel; the
// extra column is 0; 8-bit pictures have the same palette.
inline void ExpectSamePicture(const Image &want, const Image &got) {
  ASSERT_EQ(got.d.depth, want.d.depth);
  ASSERT_GE(got.d.width, want.d.width);
  ASSERT_EQ(got.d.height, want.d.height);
  const size_t bytes = size_t(want.d.depth / 8), row = size_t(want.d.width) * bytes;
  for (int32_t y = 0; y < want.d.height; ++y) {
    ASSERT_EQ(std::memcmp(want.Row(y), got.Row(y), row), 0) << "row " << y;
    for (size_t i = row; i < size_t(got.d.width) * bytes; ++i) ASSERT_EQ(got.Row(y)[i], 0) << "row " << y;
  }
  if (want.d.depth == 8)
    for (int i = 0; i < 256; ++i) ASSERT_EQ(std::memcmp(want.d.palette + i * 4, got.d.palette + i * 4, 3), 0) << "entry " << i;
}

// Luma of a 24-bit pixel (blue, green, red).
inline double Luma(const uint8_t *bgr) { return 0.299 * bgr[2] + 0.587 * bgr[1] + 0.114 * bgr[0]; }

}  // namespace kyrtest
