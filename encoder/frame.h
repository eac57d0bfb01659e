// The frame compressor: analysis of every plane, the bandwidth allocation
// and merge, then the plane writer, in a fixed order with progress texts.
#pragma once

#include "encoder/rate/rate.h"
#include "encoder/search/search.h"
#include "encoder/search/workers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kyr {

// What the frame compressor needs of an encoding: plane sizes (multiples of
// 8, rows `width` bytes apart), the source planes of the frame, two
// reconstructions per plane kind, the output buffers, the rate models and
// the progress hook. The encoder record owns all of it.
struct VexoEncFrameState {
  uint32_t luma_width = 0, luma_height = 0;
  uint32_t chroma_width = 0, chroma_height = 0;
  bool grey = false, alpha = false;
  bool key = false;
  uint32_t flags = 0;  // 0x40000 keeps the plain routines
  const uint8_t *source[kPlaneKinds] = {};
  uint8_t *reconstruction[kPlaneKinds][2] = {};
  int current = 0;  // which reconstruction is the reference
  uint8_t *output[kPlaneKinds] = {};
  size_t output_capacity[kPlaneKinds] = {};  // at least VexoEncPlaneBound
  VexoMakeRateModel models[kPlaneKinds];
  // Progress: a nonzero answer sets the cancel word to 1 (the frame still
  // finishes); a cancel word of 2 gives the frame up between steps.
  int (*report)(void *user, const char *text) = nullptr;
  void *report_user = nullptr;
  std::atomic<int> cancel{0};
  VexoEncWorkers *workers = nullptr;  // null: one thread
};

}  // namespace kyr

// Compresses the frame within `budget` bytes. Sizes are the byte lengths of
// the Y, Cr, Cb and alpha bitstreams, errors their sums of absolute
// differences to the source (0 for absent planes). Answers 1, or 0 when the
// scratch cannot be had or the frame was given up.
int VexoEncCompressFrame(kyr::VexoEncFrameState &state, uint32_t budget, uint32_t sizes[4],
                         uint32_t errors[4]);
