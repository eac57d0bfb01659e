// The converters as the frame copy calls them, on a plane descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/convert/convert.h"

namespace kyr::convert {

// YUV_init: builds the tables, probes the cycle counter once, and (unless
// code is -1) records the code, which fixes the 16-bit channel layout.
void Init(int32_t code);

// The descriptor of a surface code: the alpha layouts only when the planes
// carry alpha (codes 5-8). False for codes without one (0, YV12, above 15).
bool FormatForCode(int32_t code, bool alpha, FormatId *id);

// The packed YUV entries keep the rectangle on pixel pairs: an odd
// destination x moves right with the source x rounded up to even, else an
// odd source x moves right; either costs a pixel, and an odd width one more.
BlitRect AlignPairs(BlitRect r);

// The frame copy's choice of descriptor for a surface code: the alpha
// layouts only when the planes carry alpha (codes 5-8), YV12 as a plane copy
// into a destination of dst_height rows, nothing for code 0 and codes above
// 15. Call Init(code) first.
void ConvertRect(int32_t code, uint8_t *dst, ptrdiff_t pitch, int32_t dst_height,
                 const VexoPlanes &planes, BlitRect rect, uint32_t flags);

// The changed-block form of ConvertRect, with a change map of
// `map_stride` bytes a block row. False for codes without one (0, YV12,
// above 15): the caller converts the whole rectangle.
bool ConvertBlocks(int32_t code, uint8_t *dst, ptrdiff_t pitch, const VexoPlanes &planes, BlitRect rect,
                   uint32_t flags, const uint8_t *change_map, int64_t map_stride);

}  // namespace kyr::convert
