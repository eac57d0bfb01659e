// Bounded bit reader for Vexo planes: little-endian 32-bit words, each read
// from its least significant bit up. Past the end of the data it answers zero
// bits and raises a flag, which the plane decoder checks once per block row;
// every loop of the decoder is bounded by counts, so zero bits always end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kyr {

class BitReader {
 public:
  BitReader() = default;
  BitReader(const uint8_t *data, size_t size) : start_(data), next_(data), end_(data + size) {}

  uint32_t Bits(unsigned n) {  // n in 0..32
    if (avail_ < n) Refill();
    const uint32_t v = static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1));
    buf_ >>= n;
    avail_ -= n;
    return v;
  }

  uint32_t Bit() {
    if (avail_ == 0) Refill();
    const uint32_t v = static_cast<uint32_t>(buf_ & 1);
    buf_ >>= 1;
    --avail_;
    return v;
  }

  // Looks at the next n bits (n <= 32) without taking them.
  uint32_t Peek(unsigned n) {
    if (avail_ < n) Refill();
    return static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1));
  }
  void Skip(unsigned n) {  // only after a Peek of at least n
    buf_ >>= n;
    avail_ -= n;
  }

  // Tops the buffer up to at least 32 bits, to 56 or more away from the end
  // of the data without testing how many it holds, so that no branch waits
  // on the count; PeekFilled then looks at up to that many bits untested.
  __attribute__((always_inline)) void Fill() {
    if (static_cast<size_t>(end_ - next_) >= 8 || avail_ < 32) Refill();
  }
  uint32_t PeekFilled(unsigned n) const {  // n no more than the bits buffered
    return static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1));
  }

  // Signed value: magnitude of n bits, then a sign bit (1 = negative) only
  // when the magnitude is nonzero.
  int32_t Signed(unsigned n) {
    const int32_t m = static_cast<int32_t>(Bits(n));
    if (m != 0 && Bit()) return -m;
    return m;
  }

  uint64_t BitsConsumed() const { return bits_loaded_ - avail_; }

  // True once a bit beyond the data was taken.
  bool Overrun() const {
    return BitsConsumed() > static_cast<uint64_t>(end_ - start_) * 8;
  }

  // The first word after the last one any bit was taken from, as a byte
  // offset from the start (may lie beyond the data after an overrun).
  uint64_t EndOffset() const { return (BitsConsumed() + 31) / 32 * 4; }

 private:
  // Inlined everywhere so that the reader's state can stay in registers.
  // Away from the end, one 8-byte load tops the buffer up to 56-63 bits; the
  // bits it holds above `avail_` are the data's next bits, which a later load
  // puts at the same places again.
  __attribute__((always_inline)) void Refill() {  // avail_ < 32 here, or 8 bytes left
    const size_t left = static_cast<size_t>(end_ - next_);
    if (left >= 8) {
      uint64_t w;
      std::memcpy(&w, next_, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      w = __builtin_bswap64(w);
#endif
      buf_ |= w << avail_;
      const unsigned bytes = (63 - avail_) >> 3;
      next_ += bytes;
      avail_ += bytes * 8;
      bits_loaded_ += bytes * 8;
      return;
    }
    uint32_t w;
    if (left >= 4) {
      std::memcpy(&w, next_, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      w = __builtin_bswap32(w);
#endif
      next_ += 4;
    } else {
      w = LastWord(next_, left);
      next_ = end_;
    }
    buf_ |= static_cast<uint64_t>(w) << avail_;
    avail_ += 32;
    bits_loaded_ += 32;
  }

  // The bytes of a partial last word; zero past the end.
  __attribute__((noinline)) static uint32_t LastWord(const uint8_t *p, size_t left) {
    uint32_t w = 0;
    for (size_t i = 0; i < left; ++i) w |= static_cast<uint32_t>(p[i]) << (8 * i);
    return w;
  }

  const uint8_t *start_ = nullptr;
  const uint8_t *next_ = nullptr;
  const uint8_t *end_ = nullptr;
  uint64_t buf_ = 0;
  unsigned avail_ = 0;
  uint64_t bits_loaded_ = 0;  // every bit put in the buffer, zeros past the end included
};

}  // namespace kyr
