// Buffers around one decoded plane for the plane tests.
#pragma once

#include "codec/plane/decoder.h"
#include "codec/plane/quant.h"

#include <cstdint>
#include <vector>

namespace kyrtest {

// Owns the memory behind the bundle buffers. The pointers go into the vectors, so a copied
// BundleStorage would still use the original's memory.
struct BundleStorage {
  std::vector<uint16_t> memory[kyr::kBundleCount];  // 2-byte aligned
  kyr::VexoBundleBuffers buffers{};
  explicit BundleStorage(uint32_t luma_width) {
    VexoBundleSizes(luma_width, buffers.size);
    for (int i = 0; i < kyr::kBundleCount; ++i) {
      // Sizes are in bytes and an element holds two, so half the size is enough and the extra one
      // is spare: 672 bytes take 337 elements.
      memory[i].assign(buffers.size[i] / 2 + 1, 0);
      buffers.data[i] = reinterpret_cast<uint8_t *>(memory[i].data());
    }
  }
};

struct PlaneHarness {
  uint32_t width, height, pitch;
  int kind;
  // Fields are initialised in the order they are declared, so pitch has to stand before dst, and
  // dst before prev, which takes its size from it.
  std::vector<uint8_t> dst, prev, map;
  uint32_t map_stride, map_rows;
  BundleStorage bundles;
  kyr::IdctKernels kernels{};

  // A luma plane (kind 1: rows and pitch padded to 16) or a chroma plane
  // (kind 2: no padding at all) of width x height pixels.
  PlaneHarness(uint32_t w, uint32_t h, int plane_kind = 1, uint8_t prev_fill = 0x55)
      : width(w), height(h), pitch(plane_kind == 1 ? (w + 15) / 16 * 16 : w), kind(plane_kind),
        dst(size_t(pitch) * (plane_kind == 1 ? (h + 15) / 16 * 16 : h), 0xEE),
        prev(dst.size(), prev_fill),
        map_stride(plane_kind == 1 ? pitch / 16 : w / 8),
        map_rows(plane_kind == 1 ? (h + 15) / 16 : h / 8),
        bundles(plane_kind == 1 ? pitch : pitch * 2) {
    map.assign(size_t(map_stride) * map_rows + 16, 0);
    kyr::IdctKernelsScalar(kernels);
  }

  // Reads the fields as they stand at the call, so tests may change the width, the map rows or the
  // pixels first. dst and map are not reset between calls.
  kyr::VexoPlaneResult Decode(const std::vector<uint8_t> &bits, uint32_t flags = 0,
                              bool same_buffer = false) {
    kyr::VexoPlaneJob job;
    job.data = bits.data();
    job.size = bits.size();
    job.dst = dst.data();
    job.prev = same_buffer ? dst.data() : prev.data();
    job.pitch = pitch;
    job.width = width;
    job.height = height;
    job.change_map = map.data();
    job.map_stride = map_stride;
    job.map_rows = map_rows;
    job.kind = kind;
    job.bundles = &bundles.buffers;
    job.flags = flags;
    job.kernels = &kernels;
    return VexoDecodePlane(job);
  }

  // Rows are pitch bytes apart, which can be more than width.
  uint8_t At(uint32_t x, uint32_t y) const { return dst[size_t(y) * pitch + x]; }
  std::vector<uint8_t> Block(uint32_t x, uint32_t y, uint32_t n = 8) const {
    std::vector<uint8_t> out;
    for (uint32_t r = 0; r < n; ++r)
      for (uint32_t c = 0; c < n; ++c) out.push_back(At(x + c, y + r));
    return out;
  }
};

}  // namespace kyrtest
