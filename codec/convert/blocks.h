// The changed-block converters: only the 16x16 luma blocks that the change
// map marks, plus the right and bottom remainders of the rectangle that the
// block grid does not cover.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/convert/convert.h"
#include "kyrcommon.h"

namespace kyr::convert {

// The change map: one byte per 16x16 luma block, row by row, `stride` bytes
// a block row, plane height / 16 rows; nonzero means changed.
struct ChangeMap {
  const uint8_t *blocks;
  int64_t stride;
};

// The part of a rectangle that the block walk covers: `across` source
// columns and `down` (virtual, in mode 6 every other) rows from its top left
// corner, whole blocks both. Zero for rectangles the walk cannot take (off
// the map's grid, narrower or lower than a block, or a map too narrow for
// the planes): they are converted whole.
struct BlockGridSize {
  int32_t across = 0;
  int64_t down = 0;
};
BlockGridSize BlockGrid(const VexoPlanes &planes, const BlitRect &rect, int mode, ChangeMap map);

// The changed blocks of that part, as the walk sees them.
int64_t CountChangedBlocks(const BlitRect &rect, int mode, ChangeMap map, const BlockGridSize &grid);

// Converts the changed blocks of the rectangle and its right and bottom
// strips. A rectangle off the map's grid (source x not a multiple of 16,
// source y not a multiple of 16, or of 32 in mode 6), or a map too narrow for
// the planes, is converted whole. Does nothing where VexoBlitFrame would.
void VexoBlitBlocks(const VexoBlitFormat &format, uint8_t *dst, ptrdiff_t pitch,
                    const VexoPlanes &planes, BlitRect rect, uint32_t flags, ChangeMap map);

}  // namespace kyr::convert

// The changed-block entries, one per descriptor; the arguments of the
// whole-rectangle entries with the change map and its stride (blocks across)
// after the pitch. YV12 has none.
KYR_BEGIN_C
#define KYR_MASK_ENTRY(name)                                                                    \
  KYR_API void name(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,                    \
                    const uint8_t *change_map, int32_t map_stride, const uint8_t *luma,        \
                    int32_t src_x, int32_t src_y, int32_t width, int32_t height,               \
                    int32_t plane_width, int32_t plane_height, uint32_t flags);
#define KYR_MASK_ALPHA_ENTRY(name)                                                              \
  KYR_API void name(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,                    \
                    const uint8_t *change_map, int32_t map_stride, const uint8_t *luma,        \
                    int32_t src_x, int32_t src_y, int32_t width, int32_t height,               \
                    int32_t plane_width, int32_t plane_height, const uint8_t *alpha,           \
                    uint32_t flags);
KYR_MASK_ENTRY(YUV_blit_24bpp_mask)
KYR_MASK_ENTRY(YUV_blit_24rbpp_mask)
KYR_MASK_ENTRY(YUV_blit_32bpp_mask)
KYR_MASK_ENTRY(YUV_blit_32rbpp_mask)
KYR_MASK_ALPHA_ENTRY(YUV_blit_32abpp_mask)
KYR_MASK_ALPHA_ENTRY(YUV_blit_32rabpp_mask)
KYR_MASK_ALPHA_ENTRY(YUV_blit_4444_mask)
KYR_MASK_ALPHA_ENTRY(YUV_blit_5551_mask)
KYR_MASK_ENTRY(YUV_blit_16bpp_mask)
KYR_MASK_ENTRY(YUV_blit_YUY2_mask)
KYR_MASK_ENTRY(YUV_blit_UYVY_mask)
#undef KYR_MASK_ENTRY
#undef KYR_MASK_ALPHA_ENTRY
KYR_END_C
