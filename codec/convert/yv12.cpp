// The planar YV12 copy: luma as it is, both chroma planes after it.
#include <cstring>

#include "codec/convert/convert.h"

namespace kyr::convert {
namespace {

// Goes row by row because the two pitches may differ; destination bytes between the copied width
// and the pitch stay untouched.
void CopyRows(uint8_t *dst, ptrdiff_t dst_pitch, const uint8_t *src, ptrdiff_t src_pitch,
              int64_t rows, int64_t bytes) {
  for (int64_t r = 0; r < rows; ++r)
    std::memcpy(dst + r * dst_pitch, src + r * src_pitch, static_cast<size_t>(bytes));
}

// 128 is the zero point of 8-bit chroma, so planes filled with it show as grey.
void FillRows(uint8_t *dst, ptrdiff_t dst_pitch, int64_t rows, int64_t bytes) {
  for (int64_t r = 0; r < rows; ++r) std::memset(dst + r * dst_pitch, 128, static_cast<size_t>(bytes));
}

}  // namespace

void VexoCopyYV12(uint8_t *dst, int32_t dst_x, int32_t dst_y, ptrdiff_t pitch, int32_t dst_height,
                  const VexoPlanes &planes, int32_t src_x, int32_t src_y, int32_t width,
                  int32_t height, uint32_t flags) {
  // A bottom-up YV12 surface has no meaning: its chroma planes would lie
  // before the buffer.
  if (!dst || pitch <= 0 || dst_height <= 0 || dst_x < 0 || dst_y < 0) return;
  // Chroma has one sample per 2x2 luma pixels, so odd origins round up to even and the size gives
  // up one pixel for them before it rounds down to even. With src_x 3, dst_x 0 and width 10, sx is
  // 4, dx is 0 and w is 8.
  const int64_t odd_x = (dst_x | src_x) & 1, odd_y = (dst_y | src_y) & 1;
  const int64_t sx = src_x + (src_x & 1), sy = src_y + (src_y & 1);
  const int64_t dx = dst_x + (dst_x & 1), dy = dst_y + (dst_y & 1);
  const int64_t w = (int64_t{width} - odd_x) & ~int64_t{1};
  const int64_t h = (int64_t{height} - odd_y) & ~int64_t{1};
  if (w <= 0 || h <= 0) return;
  const BlitRect inside{0, 0, static_cast<int32_t>(sx), static_cast<int32_t>(sy),
                        static_cast<int32_t>(w), static_cast<int32_t>(h)};
  if (!RectInsidePlanes(planes, inside, 0, false)) return;
  // The right edge is held against the pitch, as no destination width is passed; a rectangle that
  // does not fit is dropped whole, not clipped.
  if (dx + w > pitch || dy + h > dst_height) return;

  CopyRows(dst + dy * pitch + dx, pitch, planes.luma + sy * planes.luma_pitch + sx,
           planes.luma_pitch, h, w);

  const ptrdiff_t cpitch = pitch / 2;
  // The layout follows from pitch and dst_height alone: for pitch 640 and height 480 the first
  // chroma plane starts at 307200 and the second 76800 bytes later, at 384000.
  uint8_t *const first = dst + pitch * ptrdiff_t{dst_height};
  uint8_t *const second = first + (ptrdiff_t{dst_height} * cpitch) / 2;
  const ptrdiff_t dst_off = (dy / 2) * cpitch + dx / 2;
  const ptrdiff_t src_off = (sy / 2) * planes.chroma_pitch + sx / 2;
  const bool swap = (flags & kFlagSwapChroma) != 0;
  const uint8_t *const from_first = swap ? planes.chroma2 : planes.chroma1;
  const uint8_t *const from_second = swap ? planes.chroma1 : planes.chroma2;
  if (flags & kFlagGrey) {
    FillRows(first + dst_off, cpitch, h / 2, w / 2);
    FillRows(second + dst_off, cpitch, h / 2, w / 2);
    return;
  }
  CopyRows(first + dst_off, cpitch, from_first + src_off, planes.chroma_pitch, h / 2, w / 2);
  CopyRows(second + dst_off, cpitch, from_second + src_off, planes.chroma_pitch, h / 2, w / 2);
}

}  // namespace kyr::convert
