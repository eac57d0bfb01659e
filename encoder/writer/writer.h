// The plane writer: a plane's chosen block codings become the bitstream the
// plane decoder reads, and the reconstruction the decoder will make.
#pragma once

#include "encoder/bits.h"
#include "encoder/rate/rate.h"
#include "encoder/record.h"
#include "encoder/search/search.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kyr {

class VexoEncWorkers;

// One 16-symbol code as the writer uses it: codeword bits (first bit in bit
// 0) and length per symbol.
struct EncodeTable {
  uint32_t bits[16];
  uint8_t length[16];
};

// Bytes a plane of this size can take at most, and the writer's work area.
size_t VexoEncPlaneBound(uint32_t width, uint32_t height);
size_t VexoEncWriterScratchBytes(uint32_t width, uint32_t height);

struct VexoEncPlaneJob {
  const uint8_t *reference = nullptr;  // the previous reconstruction
  uint8_t *reconstruction = nullptr;   // written
  uint8_t *output = nullptr;
  size_t output_capacity = 0;
  uint8_t *scratch = nullptr;  // VexoEncWriterScratchBytes, 8-byte aligned
  const VexoEncBlockRecord *records = nullptr;  // 8x8, row order, chosen fields set
  const uint8_t *source = nullptr;
  uint32_t width = 0, height = 0;  // multiples of 8; rows `width` bytes apart
  bool key = false;
  VexoMakeRateModel *model = nullptr;  // samples written after the plane (may be null)
  const EncKernels *kernels = nullptr;
  uint64_t *bits = nullptr;  // when given: the plane's bit count before padding
  uint64_t *error = nullptr;  // when given: the sum of absolute differences to the source
  // When given: runs on the thread of each band before it is coded, with
  // the band's block rows [first, end), which it may still finish choosing.
  const std::function<void(uint32_t first, uint32_t end)> *before_rows = nullptr;
};

}  // namespace kyr

// Builds every table the search and the writer share (forward and inverse
// quantisers, codewords) before any worker thread starts.
void VexoEncPrepareTables();

// Writes the plane; answers its byte size (a whole number of words). A plane
// that would not fit the output is coded again in fill blocks.
size_t VexoEncEncodePlane(const kyr::VexoEncPlaneJob &job);
// Writes up to four planes at once, their block rows spread over the
// workers; each job needs its own scratch. The same bytes as one plane at
// a time.
void VexoEncEncodePlanes(const kyr::VexoEncPlaneJob *jobs, int count, size_t *sizes,
                         kyr::VexoEncWorkers &workers);

// Chooses a code for a histogram, writes its description and fills the
// table from the description as the decoder reads it back. Answers the
// cost (bits) the choice was made on.
uint32_t VexoEncChooseHuffman(kyr::EncodeTable &table, kyr::BitWriter &bw,
                              const uint32_t histogram[16]);
// The cost the choice weighs for code table t (0 to 15): its cheapest
// description and codes for the histogram.
uint32_t VexoEncTableCost(int t, const uint32_t histogram[16]);

// A block-type chunk's values in the coded form (after its form bit): a
// value equal to the last one (0 at the start) adds to a pending repeat.
void VexoEncPutBlockTypes(kyr::BitWriter &bw, const kyr::EncodeTable &table,
                          const int16_t *values, uint32_t n);

// Symbols by falling count, equal counts by rising symbol.
void VexoEncSymbolOrder(const uint32_t histogram[16], uint8_t ideal[16]);

// Codes a pending repeat of n copies of v as repeat symbols and copies.
void VexoEncPutRun(kyr::BitWriter &bw, const kyr::EncodeTable &table, uint32_t v, uint32_t n);
