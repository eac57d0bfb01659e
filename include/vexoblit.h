/* The Vexo pixel converters' entry points: YUV planes (a luma plane of
   plane_width x plane_height bytes followed by two chroma planes of half width
   and half height) into a rectangle of a caller's buffer. Call YUV_init with
   the surface code (flags & 15) first, then one entry. kyrutil exports
   YUV_init, YUV_blit_32bpp and YUV_blit_32abpp. Includable from C. */
#ifndef VEXOBLIT_H
#define VEXOBLIT_H

#include "kyrcommon.h"

KYR_BEGIN_C

/* Surface codes: the low four bits of the copy flags. */
enum {
  VEXO_SURFACE_PALETTE = 0,
  VEXO_SURFACE_24BGR = 1,
  VEXO_SURFACE_24RGB = 2,
  VEXO_SURFACE_32BGR = 3,
  VEXO_SURFACE_32RGB = 4,
  VEXO_SURFACE_32BGRA = 5,
  VEXO_SURFACE_32RGBA = 6,
  VEXO_SURFACE_4444 = 7,
  VEXO_SURFACE_1555 = 8,
  VEXO_SURFACE_555 = 9,
  VEXO_SURFACE_565 = 10,
  VEXO_SURFACE_655 = 11,
  VEXO_SURFACE_664 = 12,
  VEXO_SURFACE_YUY2 = 13,
  VEXO_SURFACE_UYVY = 14,
  VEXO_SURFACE_YV12 = 15
};

/* Further copy flag bits; the scaling mode sits in bits 28-30. */
#define VEXO_BLIT_SWAP_CHROMA 0x10000u
#define VEXO_BLIT_GREY 0x20000u
#define VEXO_BLIT_NO_MMX 0x40000u
#define VEXO_BLIT_MODE(m) (((uint32_t)(m) & 7u) << 28)
#define VEXO_BLIT_WHOLE_RECT 0x80000000u

/* Builds the tables on the first call; code -1 only does that. */
KYR_API void YUV_init(int32_t code);

/* Whole-rectangle entries. The destination pitch may be negative (rows go
   up from dst). Null pointers, empty sizes and rectangles outside the planes
   write nothing. */
KYR_API void YUV_blit_24bpp(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,
                            const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,
                            int32_t height, int32_t plane_width, int32_t plane_height,
                            uint32_t flags);
KYR_API void YUV_blit_24rbpp(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,
                             const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,
                             int32_t height, int32_t plane_width, int32_t plane_height,
                             uint32_t flags);
KYR_API void YUV_blit_32bpp(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,
                            const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,
                            int32_t height, int32_t plane_width, int32_t plane_height,
                            uint32_t flags);
KYR_API void YUV_blit_32rbpp(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,
                             const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,
                             int32_t height, int32_t plane_width, int32_t plane_height,
                             uint32_t flags);
KYR_API void YUV_blit_32abpp(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,
                             const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,
                             int32_t height, int32_t plane_width, int32_t plane_height,
                             const uint8_t *alpha, uint32_t flags);
KYR_API void YUV_blit_32rabpp(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,
                              const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,
                              int32_t height, int32_t plane_width, int32_t plane_height,
                              const uint8_t *alpha, uint32_t flags);
KYR_API void YUV_blit_4444(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,
                           const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,
                           int32_t height, int32_t plane_width, int32_t plane_height,
                           const uint8_t *alpha, uint32_t flags);
KYR_API void YUV_blit_5551(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,
                           const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,
                           int32_t height, int32_t plane_width, int32_t plane_height,
                           const uint8_t *alpha, uint32_t flags);
/* Codes 9-12 (and 7, 8 without alpha): the layout of the last YUV_init. */
KYR_API void YUV_blit_16bpp(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,
                            const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,
                            int32_t height, int32_t plane_width, int32_t plane_height,
                            uint32_t flags);
KYR_API void YUV_blit_YUY2(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,
                           const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,
                           int32_t height, int32_t plane_width, int32_t plane_height,
                           uint32_t flags);
KYR_API void YUV_blit_UYVY(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,
                           const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,
                           int32_t height, int32_t plane_width, int32_t plane_height,
                           uint32_t flags);
/* Planar copy into a Y plane of pitch x dst_height bytes followed by two
   chroma planes; the pitch must be positive. */
KYR_API void YUV_blit_YV12(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,
                           int32_t dst_height, const uint8_t *luma, int32_t src_x, int32_t src_y,
                           int32_t width, int32_t height, int32_t plane_width,
                           int32_t plane_height, uint32_t flags);

KYR_END_C

#endif
