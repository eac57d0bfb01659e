// The imaging kit's calls that only the suite itself makes: the PNG probe and
// loader, the loaders that also deliver alpha, and the writers.
#pragma once

#include "kyrimage.h"

KYR_BEGIN_C

int32_t pnginfo(const char *name, ImageInfo *info) noexcept;
int32_t loadpng(const char *name, ImageDescriptor *image) noexcept;
// `alpha` is an 8-bit image of at least the file's size; it gets the alpha
// bytes (255 where the file has none) and a grey palette.
int32_t loadtgaalpha(const char *name, ImageDescriptor *image, ImageDescriptor *alpha) noexcept;
int32_t loadtifalpha(const char *name, ImageDescriptor *image, ImageDescriptor *alpha) noexcept;

// Writers take 8-bit (palette, or grey with KYRIMAGE_GREY) and 24-bit images.
// run_length: 8-bit BMPs as RLE8; TGAs run-length coded. lzw: LZW-coded TIFF.
int32_t writebmp(const char *name, const ImageDescriptor *image, int32_t run_length) noexcept;
int32_t writejpg(const char *name, const ImageDescriptor *image, int32_t quality) noexcept;
int32_t writetga(const char *name, const ImageDescriptor *image, int32_t run_length) noexcept;
int32_t writetif(const char *name, const ImageDescriptor *image, int32_t lzw) noexcept;
int32_t writepcx(const char *name, const ImageDescriptor *image) noexcept;
// 8-bit only.
int32_t writegif(const char *name, const ImageDescriptor *image) noexcept;
int32_t writepng(const char *name, const ImageDescriptor *image, int32_t interlaced) noexcept;

KYR_END_C
