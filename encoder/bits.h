// Bit writer of Vexo planes: 32-bit little-endian words filled from the
// least significant bit up. Writes past the capacity are dropped and raise
// a flag, so a writer never runs outside its buffer.
#pragma once

#include "codec/plane/bitreader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kyr {

class BitWriter {
 public:
  BitWriter() = default;
  BitWriter(uint8_t *data, size_t capacity) : data_(data), capacity_(capacity & ~size_t{3}) {}

  // Appends the n low bits of v (n <= 32), bit 0 first.
  void Put(uint32_t v, unsigned n) {
    if (n == 0) return;
    acc_ |= static_cast<uint64_t>(n == 32 ? v : v & ((1u << n) - 1)) << fill_;
    fill_ += n;
    bits_ += n;
    if (fill_ >= 32) {
      Store(static_cast<uint32_t>(acc_));
      acc_ >>= 32;
      fill_ -= 32;
    }
  }
  void Bit(uint32_t b) { Put(b & 1, 1); }

  // Magnitude in n bits, then a sign bit (1 negative) when it is nonzero.
  void Signed(int32_t v, unsigned n) {
    const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
    Put(m, n);
    if (m != 0) Bit(v < 0);
  }

  uint64_t BitCount() const { return bits_; }
  bool Overflow() const { return overflow_; }

  // Stores the last partial word (its unused high bits 0); answers the byte
  // size, a whole number of words. Writing may go on afterwards only at a
  // word boundary.
  size_t Finish() {
    if (fill_ > 0) {
      Store(static_cast<uint32_t>(acc_));
      acc_ = 0;
      bits_ = (bits_ + 31) / 32 * 32;
      fill_ = 0;
    }
    return static_cast<size_t>(bits_ / 32 * 4);
  }

  const uint8_t *Data() const { return data_; }

 private:
  void Store(uint32_t w) {
    if (stored_ + 4 > capacity_) {
      overflow_ = true;
      return;
    }
    uint8_t b[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                    static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 24)};
    std::memcpy(data_ + stored_, b, 4);
    stored_ += 4;
  }

  uint8_t *data_ = nullptr;
  size_t capacity_ = 0;
  size_t stored_ = 0;
  uint64_t acc_ = 0;
  unsigned fill_ = 0;
  uint64_t bits_ = 0;
  bool overflow_ = false;
};

}  // namespace kyr

// Copies the reader's next n bits to the writer, whole bytes first.
void VexoEncCopyBits(kyr::BitWriter &out, kyr::BitReader &in, uint64_t n);
