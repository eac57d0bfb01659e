// The one check for picture sizes read from files and command lines: every
// reader sizes its buffers through it, so a damaged header can never ask for
// more than the suite is willing to hold.
#pragma once

#include <cstdint>
#include <optional>

namespace kyr {

constexpr uint32_t kMaxImageSide = 16384;
constexpr uint64_t kMaxImagePixels = uint64_t{1} << 28;

// True when width x height is a picture the suite accepts: both sides
// 1..16384 and at most 2^28 pixels.
constexpr bool ImageSizeOk(uint64_t width, uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

// Bytes of one row of `width` pixels of `bits_per_pixel` bits, rounded up to
// whole bytes and then to a multiple of `align` (1, 2, 4, ...).
constexpr uint64_t ImageRowBytes(uint64_t width, uint64_t bits_per_pixel, uint64_t align = 1) {
  const uint64_t bytes = (width * bits_per_pixel + 7) / 8;
  return align > 1 ? (bytes + align - 1) / align * align : bytes;
}

// Bytes of a whole picture, or nothing when its size is refused (sides,
// pixel count, or a depth outside 1..128 bits).
constexpr std::optional<uint64_t> CheckedImageBytes(uint64_t width, uint64_t height,
                                                    uint64_t bits_per_pixel, uint64_t align = 1) {
  if (!ImageSizeOk(width, height) || bits_per_pixel == 0 || bits_per_pixel > 128) return std::nullopt;
  return ImageRowBytes(width, bits_per_pixel, align) * height;
}

}  // namespace kyr
