// Block mode search: for every block the ways it can be coded, each with
// its rate (1/256 bit) and distortion (SAD), and the motion search.
#pragma once

#include "codec/plane/idct.h"
#include "encoder/dct/fdct.h"
#include "encoder/rate/rate.h"
#include "encoder/search/blocks.h"
#include "encoder/record.h"
#include "encoder/search/sad.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kyr {

// Kernels the search and the writer use, chosen before any worker starts.
struct EncKernels {
  SadKernels sad;
  IdctKernels idct;
  QuantKernels quant;
  RunKernels runs;
};
void EncKernelsInit(EncKernels &k, uint32_t flags);

constexpr int kMotionRange = 15;
constexpr int kCandidateScratch = 1024;

// Runs body(worker) on the calling thread and on workers - 1 more threads
// (at most 32 in all), returning when all are done.
class VexoEncWorkers;

// One plane as the search sees it: width and height multiples of 8, rows
// `width` bytes apart.
struct PlaneView {
  const uint8_t *source = nullptr;
  const uint8_t *reference = nullptr;  // null for key frames
  uint32_t width = 0, height = 0;
};

}  // namespace kyr

// Best motion vector of the 8x8 block at (x, y) within +-range.
void VexoEncMotionSearch(const kyr::PlaneView &plane, uint32_t x, uint32_t y, int range,
                         const kyr::SadKernels &sad, int8_t &dx, int8_t &dy);

// Candidates of one 8x8 block (src, res = src - mot, mot, col: 64 values
// each, row by row); answers the count (the list holds kCandidateScratch).
int VexoEncBlockCandidates(kyr::VexoEncCandidate *out, const uint8_t src[64], const int8_t res[64],
                           const uint8_t mot[64], const uint8_t col[64], bool key,
                           const kyr::VexoMakeRateModel &model, const kyr::EncKernels &k);
void VexoEncStoreCandidates(kyr::VexoEncBlockRecord &record, kyr::VexoEncCandidate *list,
                            int count, const kyr::VexoMakeRateModel &model);

// Candidates of one 16x16 block at half resolution (col16 null for key
// frames; src16 and col16 with their pitch).
int VexoEncHalfResCandidates(bool key, const uint8_t *col16, kyr::VexoEncCandidate *out,
                             const uint8_t *src16, ptrdiff_t pitch, const uint8_t half[64],
                             const kyr::VexoMakeRateModel &model, const kyr::EncKernels &k);
void VexoEncStoreHalfResCandidates(kyr::VexoEncBlockRecord &record, kyr::VexoEncCandidate *list,
                                   int count, const kyr::VexoMakeRateModel &model);

// The analysis of a plane's 8x8 blocks (motion and candidates) and of its
// 16x16 blocks at half resolution, spread over `workers` threads.
int VexoEncAnalysePlane(const kyr::PlaneView &plane, kyr::VexoEncBlockRecord *records, bool key,
                        const kyr::VexoMakeRateModel &model, const kyr::EncKernels &k,
                        kyr::VexoEncWorkers &workers);
int VexoEncAnalyseHalfResPlane(const kyr::PlaneView &plane, kyr::VexoEncBlockRecord *records16,
                               bool key, const kyr::VexoMakeRateModel &model,
                               const kyr::EncKernels &k, kyr::VexoEncWorkers &workers);
void VexoEncRunMotionWorkers(const kyr::PlaneView &plane, kyr::VexoEncBlockRecord *records,
                             int range, const kyr::EncKernels &k, kyr::VexoEncWorkers &workers);

// One plane of a frame's analysis; r16 null where the plane keeps to 8x8.
struct VexoEncPlaneAnalysis {
  kyr::PlaneView view;
  kyr::VexoEncBlockRecord *r8 = nullptr, *r16 = nullptr;
  const kyr::VexoMakeRateModel *model = nullptr;
};
// The whole analysis of a frame's planes in one pass, up to kPlaneKinds of
// them: every 8x8 block first, then every 16x16 one. after_run(p, from, to)
// runs on the thread that has just done the 8x8 blocks [from, to) of plane
// p; after_blocks runs on one thread once all 8x8 blocks are done, while the
// others go on.
void VexoEncAnalyseFrame(const VexoEncPlaneAnalysis *planes, int count, bool key,
                         const kyr::EncKernels &k, kyr::VexoEncWorkers &workers,
                         const std::function<void()> &after_blocks,
                         const std::function<void(int, uint32_t, uint32_t)> &after_run = {});
