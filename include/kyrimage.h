/* The imaging kit: still pictures in memory, and the probes and loaders of
   the still formats (BMP, GIF, JPEG, PCX, TGA, TIFF). Includable from C. */
#ifndef KYRIMAGE_H
#define KYRIMAGE_H

#include "kyrcommon.h"

#ifdef __cplusplus
#define KYRIMAGE_NOEXCEPT noexcept
#else
#define KYRIMAGE_NOEXCEPT
#endif

KYR_BEGIN_C

/* A picture: rows bottom-up, `rowbytes` = (depth x width + 31) / 32 x 4;
   24-bit pixels are blue, green, red; 8-bit pixels index `palette`, whose
   entries are blue, green, red, 0. */
typedef struct ImageDescriptor {
  uint8_t *bits;
  int32_t width;
  int32_t height;
  int32_t depth; /* 8 or 24 */
  int32_t rowbytes;
  uint8_t palette[256 * 4];
  int32_t type; /* KYRIMAGE_GREY */
  void *dibsection; /* always null here */
} ImageDescriptor;

#define KYRIMAGE_GREY 1

/* What a probe reads from a file's header. `bits` counts the stored colour
   bits per pixel without alpha (a 32-bit TGA or an RGBA TIFF says 24);
   `compression` is the format's own code; `photometric` uses TIFF's codes
   for every format (1 grey, 2 RGB, 3 palette, 5 CMYK, 6 YCbCr). */
typedef struct ImageInfo {
  int32_t width;
  int32_t height;
  int32_t bits;
  int32_t alphabits;
  int32_t compression;
  int32_t samples;
  int32_t photometric;
} ImageInfo;

/* Every call answers 0 or one of these. */
#define KYRIMAGE_OK 0
#define KYRIMAGE_ERR_OPEN 1        /* the file cannot be opened or created */
#define KYRIMAGE_ERR_FORMAT 2      /* not this format, or a damaged header */
#define KYRIMAGE_ERR_DATA 3        /* pixel data damaged or cut short */
#define KYRIMAGE_ERR_UNSUPPORTED 4 /* a variant or call the kit does not handle */
#define KYRIMAGE_ERR_TOO_BIG 5     /* beyond the suite's picture size cap */
#define KYRIMAGE_ERR_FIT 6         /* the file does not fit the image given */
#define KYRIMAGE_ERR_MEMORY 7
#define KYRIMAGE_ERR_WRITE 8
#define KYRIMAGE_ERR_ARGUMENT 9

/* Allocates cleared bits for width x height at depth 8 or 24 and resets
   every other field (palette, type) to 0. */
KYR_API int32_t allocimage(ImageDescriptor *image, int32_t width, int32_t height,
                           int32_t depth) KYRIMAGE_NOEXCEPT;
/* Frees the bits (null is fine) and clears the pointer. */
KYR_API int32_t freeimage(ImageDescriptor *image) KYRIMAGE_NOEXCEPT;
/* There is no window here: always KYRIMAGE_ERR_UNSUPPORTED. */
KYR_API int32_t viewimage(const ImageDescriptor *image, const char *title) KYRIMAGE_NOEXCEPT;
/* Allocates `result` as a 24-bit copy of the 8-bit `image`, through its palette. */
KYR_API int32_t convertpaltorgb(const ImageDescriptor *image, ImageDescriptor *result) KYRIMAGE_NOEXCEPT;
/* Allocates `result` as an 8-bit copy of the 24-bit `image` with at most
   `colours` (1-256) palette entries: exact when the picture has no more
   distinct colours, else by median cut. */
KYR_API int32_t convertrgbtopal(const ImageDescriptor *image, ImageDescriptor *result,
                                int32_t colours) KYRIMAGE_NOEXCEPT;

/* Header probes. */
KYR_API int32_t bmpinfo(const char *name, ImageInfo *info) KYRIMAGE_NOEXCEPT;
KYR_API int32_t gifinfo(const char *name, ImageInfo *info) KYRIMAGE_NOEXCEPT;
KYR_API int32_t jpeginfo(const char *name, ImageInfo *info) KYRIMAGE_NOEXCEPT;
KYR_API int32_t pcxinfo(const char *name, ImageInfo *info) KYRIMAGE_NOEXCEPT;
KYR_API int32_t tgainfo(const char *name, ImageInfo *info) KYRIMAGE_NOEXCEPT;
KYR_API int32_t tiffinfo(const char *name, ImageInfo *info) KYRIMAGE_NOEXCEPT;

/* Loaders fill an image allocated by the caller: at least the file's width
   and height, depth 8 when the probe's bits are 8 or fewer (pixels become
   palette indexes, grey gets a grey palette and KYRIMAGE_GREY), else 24.
   The file's picture goes to the image's top left; what it does not cover
   keeps its bytes. */
KYR_API int32_t loadbmp(const char *name, ImageDescriptor *image) KYRIMAGE_NOEXCEPT;
KYR_API int32_t loadgif(const char *name, ImageDescriptor *image) KYRIMAGE_NOEXCEPT;
KYR_API int32_t loadjpg(const char *name, ImageDescriptor *image) KYRIMAGE_NOEXCEPT;
KYR_API int32_t loadpcx(const char *name, ImageDescriptor *image) KYRIMAGE_NOEXCEPT;
KYR_API int32_t loadtga(const char *name, ImageDescriptor *image) KYRIMAGE_NOEXCEPT;
KYR_API int32_t loadtif(const char *name, ImageDescriptor *image) KYRIMAGE_NOEXCEPT;

KYR_END_C

#ifdef __cplusplus
#define KYRIMAGE_LAYOUT(cond) static_assert(cond, "image record layout")
#else
#define KYRIMAGE_LAYOUT(cond) _Static_assert(cond, "image record layout")
#endif
KYRIMAGE_LAYOUT(offsetof(ImageDescriptor, bits) == 0);
KYRIMAGE_LAYOUT(offsetof(ImageDescriptor, width) == 8);
KYRIMAGE_LAYOUT(offsetof(ImageDescriptor, height) == 12);
KYRIMAGE_LAYOUT(offsetof(ImageDescriptor, depth) == 16);
KYRIMAGE_LAYOUT(offsetof(ImageDescriptor, rowbytes) == 20);
KYRIMAGE_LAYOUT(offsetof(ImageDescriptor, palette) == 24);
KYRIMAGE_LAYOUT(offsetof(ImageDescriptor, type) == 1048);
KYRIMAGE_LAYOUT(offsetof(ImageDescriptor, dibsection) == 1056);
KYRIMAGE_LAYOUT(offsetof(ImageInfo, height) == 4 && offsetof(ImageInfo, bits) == 8 &&
                offsetof(ImageInfo, alphabits) == 12 && offsetof(ImageInfo, compression) == 16 &&
                offsetof(ImageInfo, samples) == 20 && offsetof(ImageInfo, photometric) == 24 &&
                sizeof(ImageInfo) == 28);

#endif
