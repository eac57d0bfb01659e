// The converters as the frame copy calls them, on a plane descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/convert/convert.h"

namespace kyr::convert {

// YUV_init: builds the tables, probes the cycle counter once, and (unless
// code is -1) records the code, which fixes the 16-bit channel layout.
void Init(int32_t code);

// The frame copy's choice of descriptor for a surface code: the alpha
// layouts only when the planes carry alpha (codes 5-8), YV12 as a plane copy
// into a destination of dst_height rows, nothing for code 0 and codes above
// 15. Call Init(code) first.
void ConvertRect(int32_t code, uint8_t *dst, ptrdiff_t pitch, int32_t dst_height,
                 const VexoPlanes &planes, BlitRect rect, uint32_t flags);

}  // namespace kyr::convert
