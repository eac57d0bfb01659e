// The nine value bundles of a Vexo plane and their refill procedures.
#pragma once

#include "codec/plane/bitreader.h"
#include "codec/plane/codes.h"

#include <cstdint>

namespace kyr {

enum BundleId {
  kBundleBlockTypes,
  kBundleSubTypes,
  kBundleColors,
  kBundlePatterns,
  kBundleMotionX,
  kBundleMotionY,
  kBundleIntraDC,
  kBundleInterDC,
  kBundleRuns,
  kBundleCount
};

// The buffers, allocated once per open (the DC ones hold 16-bit values and
// must be 2-byte aligned).
struct VexoBundleBuffers {
  uint8_t *data[kBundleCount];
  uint32_t size[kBundleCount];  // bytes
};

// A bundle being read: values [pos, end) of the last refill are left. A
// count 0 finishes it for the rest of the plane. Taking a value from an
// empty or finished bundle answers 0 and never reads outside what was filled.
template <typename T>
struct Bundle {
  T *buf = nullptr;
  uint32_t capacity = 0;  // values
  uint32_t pos = 0, end = 0;
  uint8_t header_bits = 0;
  bool finished = false;

  T Next() { return pos < end ? buf[pos++] : T(0); }
  uint32_t Left() const { return end - pos; }
  bool NeedsRefill() const { return !finished && pos >= end; }

  // Reads the length header; answers the count to read (0 when finished).
  // Counts beyond the buffer are clamped to it.
  uint32_t Begin(BitReader &br) {
    uint32_t c = br.Bits(header_bits);
    if (c == 0) {
      finished = true;
      pos = end = 0;
      return 0;
    }
    if (c > capacity) c = capacity;
    pos = 0;
    end = c;
    return c;
  }
};

// Number of significant bits: BitLength(511) = 9, BitLength(512) = 10.
inline uint8_t BitLength(uint32_t x) {
  return x == 0 ? 0 : static_cast<uint8_t>(32 - __builtin_clz(x));
}

}  // namespace kyr

// Byte sizes of the nine bundle buffers for a movie of this luma width.
void VexoBundleSizes(uint32_t luma_width, uint32_t sizes[kyr::kBundleCount]);

// Refill procedures: each reads the bundle's length header and its values.
void VexoReadBlockTypes(kyr::BitReader &br, const kyr::VexoCode &code, kyr::Bundle<uint8_t> &b);
void VexoReadRuns(kyr::BitReader &br, const kyr::VexoCode &code, kyr::Bundle<uint8_t> &b);
void VexoReadPatterns(kyr::BitReader &br, const kyr::VexoCode &code, kyr::Bundle<uint8_t> &b);
void VexoReadMotion(kyr::BitReader &br, const kyr::VexoCode &code, kyr::Bundle<int8_t> &b);
void VexoReadDC(kyr::BitReader &br, kyr::Bundle<int16_t> &b, bool intra);
// `previous_high` carries over between refills of one plane.
void VexoReadColors(kyr::BitReader &br, const kyr::VexoCode high[16], const kyr::VexoCode &low,
                    kyr::Bundle<uint8_t> &b, uint32_t &previous_high);
void VexoReadColorsOld(kyr::BitReader &br, const kyr::VexoCode high[16],
                       const kyr::VexoCode &low, kyr::Bundle<uint8_t> &b,
                       uint32_t &previous_high);
