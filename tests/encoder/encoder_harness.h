// Planes, records and a decoder around the encoder's plane writer.
#pragma once

#include "codec/plane/decoder.h"
#include "encoder/record.h"
#include "encoder/writer/writer.h"

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace enctest {

// Decodes a plane (rows `width` apart) onto a copy of `previous`.
struct Decoded {
  std::vector<uint8_t> plane;
  kyr::VexoPlaneResult result;
};

// previous must hold width * height bytes even when the plane does not refer to it, because it
// sets the size of the output. The job only borrows pointers, so all the buffers here live until
// the decode returns.
inline Decoded DecodePlane(const std::vector<uint8_t> &bits, const std::vector<uint8_t> &previous,
                           uint32_t width, uint32_t height, int kind = 1) {
  uint32_t sizes[kyr::kBundleCount];
  // Bundle sizes are derived from the luma width. Any kind other than 1 is taken as a half-width
  // plane, so a width of 48 is doubled to 96.
  const uint32_t luma_width = kind == 1 ? width : 2 * width;
  VexoBundleSizes(luma_width, sizes);
  std::vector<std::vector<uint16_t>> memory(kyr::kBundleCount);
  kyr::VexoBundleBuffers buffers{};
  for (int i = 0; i < kyr::kBundleCount; ++i) {
    // Backing the bytes with uint16_t gives two-byte alignment. The extra element covers odd sizes
    // (5 bytes need 3 elements) and keeps data() usable for a size of zero.
    memory[i].assign(sizes[i] / 2 + 1, 0);
    buffers.data[i] = reinterpret_cast<uint8_t *>(memory[i].data());
    buffers.size[i] = sizes[i];
  }
  std::vector<uint8_t> map(size_t(width / 8 + 2) * (height / 8 + 2), 0);
  kyr::IdctKernels kernels;
  kyr::IdctKernelsScalar(kernels);
  Decoded d;
  // Filled with a marker value so that a block the decoder fails to write stands out instead of
  // passing as a copy of previous.
  d.plane.assign(previous.size(), 0xEE);
  kyr::VexoPlaneJob job;
  job.data = bits.data();
  job.size = bits.size();
  job.dst = d.plane.data();
  job.prev = previous.data();
  job.pitch = width;
  job.width = width;
  job.height = height;
  job.change_map = map.data();
  job.map_stride = width / 8 + 2;
  job.map_rows = height / 8 + 2;
  job.kind = kind;
  job.bundles = &buffers;
  job.kernels = &kernels;
  d.result = VexoDecodePlane(job);
  return d;
}

struct Written {
  std::vector<uint8_t> bits;  // exactly the returned size
  std::vector<uint8_t> reconstruction;
  uint64_t bit_count = 0;
  uint64_t error = 0;  // the writer's sum of absolute differences to the source
};

inline Written WritePlane(const std::vector<kyr::VexoEncBlockRecord> &records,
                          const std::vector<uint8_t> &source, const std::vector<uint8_t> &reference,
                          uint32_t width, uint32_t height, bool key,
                          kyr::VexoMakeRateModel *model = nullptr, uint32_t flags = 0,
                          size_t capacity = 0) {
  kyr::EncKernels kernels;
  kyr::EncKernelsInit(kernels, flags);
  // A capacity of 0 selects the writer's own bound; a caller can pass a smaller one to see how the
  // writer acts when space runs out.
  std::vector<uint8_t> out(capacity ? capacity : kyr::VexoEncPlaneBound(width, height));
  // Allocated as 64-bit words for alignment and rounded up by one word, then handed over as bytes.
  std::vector<uint64_t> scratch(kyr::VexoEncWriterScratchBytes(width, height) / 8 + 1);
  Written w;
  w.reconstruction.assign(source.size(), 0);
  kyr::VexoEncPlaneJob job;
  job.reference = reference.data();
  job.reconstruction = w.reconstruction.data();
  job.output = out.data();
  job.output_capacity = out.size();
  job.scratch = reinterpret_cast<uint8_t *>(scratch.data());
  job.records = records.data();
  job.source = source.data();
  job.width = width;
  job.height = height;
  job.key = key;
  job.model = model;
  job.kernels = &kernels;
  job.bits = &w.bit_count;
  job.error = &w.error;
  const size_t size = VexoEncEncodePlane(job);
  // Keeps just the returned size, so a decoder that reads past the end of the stream cannot find
  // leftover output there.
  w.bits.assign(out.begin(), out.begin() + static_cast<ptrdiff_t>(size));
  return w;
}

inline std::vector<uint8_t> NoisePlane(uint32_t width, uint32_t height, std::mt19937 &rng,
                                       int smooth) {
  std::vector<uint8_t> p(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const int base = 128 + static_cast<int>(60 * std::sin(x * 0.07 + y * 0.05));
      // A positive smooth gives noise from -smooth to smooth: 6 yields rng() % 13 - 6. Zero
      // selects the full -128 to 127.
      const int noise = smooth ? static_cast<int>(rng() % (2 * smooth + 1)) - smooth
                               : static_cast<int>(rng() % 256) - 128;
      // The base wave stays within 68 to 188, so full noise can reach about -60 or 315 and must be
      // clamped before the cast, which would otherwise wrap.
      p[size_t(y) * width + x] = static_cast<uint8_t>(std::clamp(base + noise, 0, 255));
    }
  return p;
}

}  // namespace enctest
