// One still-image file of any bytes: the probe refuses it or reports a size
// within the cap, and the loader fills an image of that size (and any
// fixed-size image) or answers an error code, never reading outside the
// file or writing outside the image.
#pragma once

#include "kyrimage.h"
#include "platform/imaging/imaging.h"
#include "util/imagesize.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kyrfuzz {

using Probe = int32_t (*)(const char *, ImageInfo *) noexcept;
using Load = int32_t (*)(const char *, ImageDescriptor *) noexcept;
using AlphaLoad = int32_t (*)(const char *, ImageDescriptor *, ImageDescriptor *) noexcept;

inline int FuzzStill(const uint8_t *data, size_t size, const char *tag, Probe probe, Load load, AlphaLoad alpha_load = nullptr) {
  const char *tmp = std::getenv("TMPDIR");
  static const std::string path =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/kyrfuzz-" + tag + "-" + std::to_string(getpid());
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  ImageInfo info;
  if (probe(path.c_str(), &info) == KYRIMAGE_OK) {
    if (!kyr::ImageSizeOk(uint64_t(info.width), uint64_t(info.height)) || info.bits < 1 || info.bits > 96) std::abort();
    // Big pictures are legal but only slow the run down.
    if (uint64_t(info.width) * uint64_t(info.height) <= (1u << 20)) {
      ImageDescriptor image, alpha;
      if (allocimage(&image, info.width + 1, info.height, info.bits <= 8 ? 8 : 24) == KYRIMAGE_OK) {
        load(path.c_str(), &image);
        if (alpha_load && allocimage(&alpha, info.width, info.height, 8) == KYRIMAGE_OK) {
          alpha_load(path.c_str(), &image, &alpha);
          freeimage(&alpha);
        }
        freeimage(&image);
      }
    }
  }
  // Loaders check the file against the image given, whatever the probe said.
  for (int32_t depth : {8, 24}) {
    ImageDescriptor image;
    if (allocimage(&image, 40, 30, depth) != KYRIMAGE_OK) continue;
    load(path.c_str(), &image);
    freeimage(&image);
  }
  std::remove(path.c_str());
  return 0;
}

}  // namespace kyrfuzz
