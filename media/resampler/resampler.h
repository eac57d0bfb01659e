// Separable two-pass image resampler: horizontal filtering of the source
// into a column buffer, then vertical filtering into the destination, with
// the contributor lists of every output column and row computed once per
// pair of sizes.
#pragma once

#include <cstdint>

namespace kyr::media {

// Filter indexes of a GFile.
enum ResamplerFilter : uint32_t { kFilterMitchell = 0, kFilterTriangle = 1, kFilterBox = 2 };

double FilterMitchell(double x);
double FilterTriangle(double x);
double FilterBox(double x);
// The half-width beyond which the kernel of a filter index is 0.
double FilterSupport(uint32_t filter);
using FilterKernel = double (*)(double);
FilterKernel FilterFunction(uint32_t filter);

// One source pixel's share of an output pixel (12 bytes, as stored).
struct __attribute__((packed)) ResamplerEntry {
  double weight;
  int32_t index;
};
static_assert(sizeof(ResamplerEntry) == 12);

// The contributors of every output pixel of one direction: those of pixel i
// are entries[i x slots] .. + counts[i].
struct ResamplerList {
  uint32_t *counts = nullptr;
  ResamplerEntry *entries = nullptr;
  uint32_t slots = 0;
};

// Builds the lists for destination size n from source size m (both at least
// 1) into memory of its own (one kyrmalloc block, freed by ResamplerListFree).
// False when memory runs out.
bool ResamplerWeights(ResamplerList *list, uint32_t n, uint32_t m, uint32_t filter);
void ResamplerListFree(ResamplerList *list);

// Source pixels of one row as 0xAARRGGBB: count pixels from index first of
// the row at `row` into out. context is the caller's (the source palette).
using PixelFetch = void (*)(const void *context, const uint8_t *row, uint32_t first, uint32_t count,
                            uint32_t *out);

struct Resampler;

// Null when memory runs out (nothing stays allocated). Sizes must be 1..16384.
Resampler *ResamplerCreate(uint32_t filter, uint32_t dst_width, uint32_t dst_height, uint32_t src_width,
                           uint32_t src_height);
// dst gets dst_height rows of dst_width 32-bit pixels; src is the top row,
// src_pitch may be negative.
void ResamplerRun(const Resampler *r, uint8_t *dst, int64_t dst_pitch, const uint8_t *src, int64_t src_pitch,
                  PixelFetch fetch, const void *context);
void ResamplerFree(Resampler *r);

// The sizes a resampler was made for.
uint32_t ResamplerDstWidth(const Resampler *r);
uint32_t ResamplerDstHeight(const Resampler *r);
uint32_t ResamplerSrcWidth(const Resampler *r);
uint32_t ResamplerSrcHeight(const Resampler *r);

// A filtered channel value to a byte: 0 when not above 0, 255 from 254.5,
// else rounded to the nearest integer.
inline uint32_t ChannelByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 254.5) return 255;
  return uint32_t(v + 0.5);
}

}  // namespace kyr::media
