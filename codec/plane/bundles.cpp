/*
 * Turns a plane's bits into values, one bundle at a time: types, colours, patterns, motion, DC and
 * run lengths. Each reader lets Bundle::Begin take and clamp the count, then writes that many
 * values from buf[0], so it replaces what the bundle held before. A count of 0 ends the reader
 * before it takes further bits. The colour readers also hand the previous high nibble on from one
 * refill to the next.
 */
#include "codec/plane/bundles.h"

#include <cstring>

using kyr::BitReader;
using kyr::Bundle;
using kyr::VexoCode;

void VexoBundleSizes(uint32_t luma_width, uint32_t sizes[kyr::kBundleCount]) {
  const uint64_t b = luma_width / 8;
  // Adding 515 and rounding down to a multiple of 4 leaves at least 512 above the row's own count:
  // for width 640, b is 80 and 595 becomes 592 bytes.
  auto bytes = [](uint64_t n) { return static_cast<uint32_t>(n & ~uint64_t{3}); };
  sizes[kyr::kBundleBlockTypes] = bytes(b + 515);
  sizes[kyr::kBundleSubTypes] = bytes(luma_width / 16 + 515);
  sizes[kyr::kBundleColors] = bytes(64 * b + 515);
  sizes[kyr::kBundlePatterns] = bytes(8 * b + 515);
  sizes[kyr::kBundleMotionX] = bytes(b + 515);
  sizes[kyr::kBundleMotionY] = bytes(b + 515);
  sizes[kyr::kBundleIntraDC] = bytes(2 * b + 1027);
  sizes[kyr::kBundleInterDC] = bytes(2 * b + 1027);
  sizes[kyr::kBundleRuns] = bytes(48 * b + 515);
}

void VexoReadBlockTypes(BitReader &br, const VexoCode &code, Bundle<uint8_t> &b) {
  const uint32_t c = b.Begin(br);
  if (c == 0) return;
  if (br.Bit()) {
    std::memset(b.buf, static_cast<int>(br.Bits(4)), c);
    return;
  }
  // Symbols 12 to 15 repeat the last type, or 0 if none came yet, clipped to the room left: with 5
  // values to go, symbol 13 writes 5 instead of 8.
  static const uint8_t kRepeats[4] = {4, 8, 12, 32};
  uint8_t last = 0;
  for (uint32_t i = 0; i < c;) {
    const uint32_t s = code.Decode(br);
    if (s < 12) {
      last = static_cast<uint8_t>(s);
      b.buf[i++] = last;
    } else {
      uint32_t n = kRepeats[s - 12];
      if (n > c - i) n = c - i;
      std::memset(b.buf + i, last, n);
      i += n;
    }
  }
}

void VexoReadRuns(BitReader &br, const VexoCode &code, Bundle<uint8_t> &b) {
  const uint32_t c = b.Begin(br);
  if (c == 0) return;
  if (br.Bit()) {
    std::memset(b.buf, static_cast<int>(br.Bits(4)), c);
    return;
  }
  for (uint32_t i = 0; i < c; ++i) b.buf[i] = static_cast<uint8_t>(code.Decode(br));
}

void VexoReadPatterns(BitReader &br, const VexoCode &code, Bundle<uint8_t> &b) {
  const uint32_t c = b.Begin(br);
  for (uint32_t i = 0; i < c; ++i) {
    // The low nibble needs its own statement, since C++ leaves the order of the operands of |
    // open. Symbols 3 then 10 give 0xA3.
    const uint32_t low = code.Decode(br);
    b.buf[i] = static_cast<uint8_t>(low | code.Decode(br) << 4);
  }
}

void VexoReadMotion(BitReader &br, const VexoCode &code, Bundle<int8_t> &b) {
  const uint32_t c = b.Begin(br);
  if (c == 0) return;
  // A sign bit follows a nonzero magnitude only; taking one after a 0 would misplace all later
  // reads.
  auto sign = [&](uint32_t m) {
    const int v = static_cast<int>(m);
    return static_cast<int8_t>(m != 0 && br.Bit() ? -v : v);
  };
  if (br.Bit()) {
    const int8_t v = sign(br.Bits(4));
    for (uint32_t i = 0; i < c; ++i) b.buf[i] = v;
    return;
  }
  for (uint32_t i = 0; i < c; ++i) b.buf[i] = sign(code.Decode(br));
}

void VexoReadDC(BitReader &br, Bundle<int16_t> &b, bool intra) {
  const uint32_t c = b.Begin(br);
  if (c == 0) return;
  // 16-bit arithmetic: sums wrap.
  uint16_t v = intra ? static_cast<uint16_t>(br.Bits(11)) : static_cast<uint16_t>(br.Signed(10));
  b.buf[0] = static_cast<int16_t>(v);
  // The first value stands outside the groups of 8 differences. A group's 4-bit width of 0 repeats
  // v without further bits; a count of 10 makes groups of 8 and 1.
  for (uint32_t i = 1; i < c;) {
    const uint32_t n = c - i < 8 ? c - i : 8;
    const unsigned w = br.Bits(4);
    for (uint32_t j = 0; j < n; ++j, ++i) {
      if (w != 0) v = static_cast<uint16_t>(v + static_cast<uint16_t>(br.Signed(w)));
      b.buf[i] = static_cast<int16_t>(v);
    }
  }
}

namespace {

template <bool kOld>
void ReadColors(BitReader &br, const VexoCode high[16], const VexoCode &low, Bundle<uint8_t> &b,
                uint32_t &previous_high) {
  const uint32_t c = b.Begin(br);
  if (c == 0) return;
  auto colour = [&]() {
    const uint32_t h = high[previous_high & 15].Decode(br);
    const uint32_t l = low.Decode(br);
    // Updated after the high code was chosen by the old nibble. The next colour depends on it,
    // even across refills.
    previous_high = h;
    const uint32_t v = h * 16 + l;
    // For 0x85 the new form keeps 133, while the old one gives 128 - 5 = 123.
    if (!kOld) return static_cast<uint8_t>(v);
    // Sign and magnitude around 128: both 0x00 and 0x80 give 128.
    return static_cast<uint8_t>(v & 0x80 ? 128 - (v & 0x7F) : 128 + v);
  };
  if (br.Bit()) {
    std::memset(b.buf, colour(), c);
    return;
  }
  for (uint32_t i = 0; i < c; ++i) b.buf[i] = colour();
}

}  // namespace

void VexoReadColors(BitReader &br, const VexoCode high[16], const VexoCode &low,
                    Bundle<uint8_t> &b, uint32_t &previous_high) {
  ReadColors<false>(br, high, low, b, previous_high);
}

void VexoReadColorsOld(BitReader &br, const VexoCode high[16], const VexoCode &low,
                       Bundle<uint8_t> &b, uint32_t &previous_high) {
  ReadColors<true>(br, high, low, b, previous_high);
}
