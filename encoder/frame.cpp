/*
 * Compresses one frame from the source planes to a bitstream per plane. It sizes and commits all
 * scratch in one block, sets the colour costs from change histograms, then analyses the planes
 * while the first allocation of the budget is prepared and walked. The merge then settles the
 * squares and is handed the writer as a callback, so encoding starts from inside the merge call.
 * The planes share one array of 8x8 records, whose order ties analysis, allocation and writer
 * together. The reconstruction that serves as reference changes over only once the frame is
 * complete.
 */
#include "encoder/frame.h"

#include "codec/cpu.h"
#include "encoder/alloc/alloc.h"
#include "encoder/writer/writer.h"
#include "util/kyrmem.h"

#include <algorithm>
#include <functional>

using namespace kyr;

namespace {

// One plane present in the frame. The entries are packed, so an index into them is not a plane
// kind: without colour, alpha is entry 1. Arrays held by kind must be reached through the kind
// field.
struct PlaneInfo {
  int kind;
  uint32_t width, height;
  VexoEncBlockRecord *r8, *r16;
};

// Answers whether to go on. The exchange raises the cancel word only from 0 to 1, so a 2 stored
// meanwhile by another thread is not overwritten, and only a 2 stops the frame.
bool Report(VexoEncFrameState &s, const char *text) {
  if (s.report && s.report(s.report_user, text)) {
    int expected = 0;
    s.cancel.compare_exchange_strong(expected, 1);
  }
  return s.cancel.load() != 2;
}

}  // namespace

int VexoEncCompressFrame(VexoEncFrameState &s, uint32_t budget, uint32_t sizes[4],
                         uint32_t errors[4]) {
  // Cleared before any return, so a failed frame and absent planes both read as 0.
  for (int i = 0; i < 4; ++i) sizes[i] = errors[i] = 0;
  const uint64_t y8 = uint64_t{s.luma_width / 8} * (s.luma_height / 8);
  const uint64_t c8 = uint64_t{s.chroma_width / 8} * (s.chroma_height / 8);
  const uint64_t y16 = uint64_t{s.luma_width / 16} * (s.luma_height / 16);
  const uint64_t c16 = uint64_t{s.chroma_width / 16} * (s.chroma_height / 16);
  // Probe, kernels and tables are settled here, before any worker runs.
  CheckMMX(s.flags);
  VexoEncPrepareTables();
  EncKernels kernels;
  EncKernelsInit(kernels, s.flags);

  PlaneInfo planes[4];
  int count = 0;
  planes[count++] = {kPlaneY, s.luma_width, s.luma_height, nullptr, nullptr};
  if (!s.grey) {
    planes[count++] = {kPlaneCr, s.chroma_width, s.chroma_height, nullptr, nullptr};
    planes[count++] = {kPlaneCb, s.chroma_width, s.chroma_height, nullptr, nullptr};
  }
  if (s.alpha) planes[count++] = {kPlaneAlpha, s.luma_width, s.luma_height, nullptr, nullptr};

  // Scratch: the 8x8 and 16x16 records of every plane, the first
  // allocation's step lines (a line more, for their alignment) and the
  // writer's area of each plane.
  const uint64_t records8 = (y8 * (s.alpha ? 2 : 1) + (s.grey ? 0 : 2 * c8));
  // For 64x48 luma and 32x24 chroma without alpha, records8 is 48 + 2 x 12 = 72 and records16 is
  // 12 + 2 x 2 = 16, as a partial square at an edge is not counted.
  const uint64_t records16 = (y16 * (s.alpha ? 2 : 1) + (s.grey ? 0 : 2 * c16));
  const uint64_t bytes8 = records8 * sizeof(VexoEncBlockRecord);
  const uint64_t bytes16 = std::max<uint64_t>(records16, 1) * sizeof(VexoEncBlockRecord);
  const uint64_t line_bytes = (records8 + 1) * sizeof(VexoEncStepLine);
  uint64_t writer = 0;
  for (int i = 0; i < count; ++i) writer += VexoEncWriterScratchBytes(planes[i].width, planes[i].height);
  // The sums are kept in 64 bits up to here; this check is what makes the 32-bit casts below
  // lossless.
  if (bytes8 > 0x7FFFFFFF || bytes16 > 0x7FFFFFFF || line_bytes > 0x7FFFFFFF || writer > 0x7FFFFFFF)
    return 0;
  VexoEncBlockRecord *area8 = nullptr, *area16 = nullptr;
  uint8_t *line_area = nullptr, *writer_area = nullptr;
  GroupAlloc group;
  group.Add(&area8, static_cast<uint32_t>(std::max<uint64_t>(bytes8, 1)));
  group.Add(&area16, static_cast<uint32_t>(bytes16));
  group.Add(&line_area, static_cast<uint32_t>(line_bytes));
  group.Add(&writer_area, static_cast<uint32_t>(writer));
  void *block = group.Commit(0);
  if (!block) return 0;
  auto *lines8 = reinterpret_cast<VexoEncStepLine *>((reinterpret_cast<uintptr_t>(line_area) + 63) &
                                                     ~uintptr_t{63});
  // Frees the single block behind all four areas on every later return. Being declared before the
  // workers and the allocation, it is destroyed after them, while their pointers into the block
  // are no longer in use.
  struct Free {
    void *p;
    ~Free() { kyrfree(p); }
  } free_block{block};

  // Each plane takes the next run of records in plane order. The steps' preparation relies on
  // this, since it finds a block's record number from the distance to area8.
  VexoEncBlockRecord *r8 = area8, *r16 = area16;
  for (int i = 0; i < count; ++i) {
    PlaneInfo &p = planes[i];
    p.r8 = r8;
    p.r16 = r16;
    r8 += size_t{p.width / 8} * (p.height / 8);
    r16 += size_t{p.width / 16} * (p.height / 16);
  }

  VexoEncWorkers single(1);
  VexoEncWorkers &workers = s.workers ? *s.workers : single;
  // The reference is reconstruction cur and the writer fills the other one, cur ^ 1.
  const int cur = s.current & 1;
  auto view = [&](const PlaneInfo &p) {
    PlaneView v;
    v.source = s.source[p.kind];
    v.reference = s.key ? nullptr : s.reconstruction[p.kind][cur];
    v.width = p.width;
    v.height = p.height;
    return v;
  };

  uint32_t plane_bytes[kPlaneKinds] = {};
  for (int i = 0; i < count; ++i) plane_bytes[planes[i].kind] = planes[i].width * planes[i].height;
  uint32_t changes[kPlaneKinds][257];
  PlaneHistograms(plane_bytes, workers, [&](int kind, size_t from, size_t to, uint32_t *h) {
    ChangeCounts(s.source[kind], s.key ? nullptr : s.reconstruction[kind][cur], from, to, h);
  }, changes);
  // The costs must be set before the analysis, which is given these same models.
  for (int i = 0; i < count; ++i) SetColourCost(s.models[planes[i].kind], changes[planes[i].kind]);
  static const char *const kAnalyse[4] = {"Compressing Y plane", "Compressing Cr plane",
                                          "Compressing Cb plane", "Compressing alpha plane"};
  static const char *const kHalf[4] = {"Compressing Y high-plane", "Compressing Cr high-plane",
                                       nullptr, "Compressing alpha high-plane"};
  static const char *const kEncode[4] = {"Encoding Y plane", "Encoding Cr plane",
                                         "Encoding Cb plane", "Encoding alpha plane"};
  // One pass does the analysis of every plane, with the first allocation
  // once the 8x8 blocks are done: its texts go first, each with its check.
  for (int i = 0; i < count; ++i)
    if (!Report(s, kAnalyse[planes[i].kind])) return 0;
  for (int i = 0; i < count; ++i)
    if (kHalf[planes[i].kind] && !Report(s, kHalf[planes[i].kind])) return 0;
  if (!Report(s, "Allocating bandwidth")) return 0;
  VexoEncPlaneAnalysis analysis[kPlaneKinds];
  for (int i = 0; i < count; ++i) {
    const PlaneInfo &p = planes[i];
    // Alpha keeps to 8x8 blocks: its half-resolution options are never offered.
    analysis[i] = {view(p), p.r8, p.kind == kPlaneAlpha ? nullptr : p.r16, &s.models[p.kind]};
  }
  // The first allocation: each block's steps are prepared by the thread
  // that analysed it, the walk follows the last 8x8 block, and the choices
  // are copied out on every thread in the merge's first pass.
  VexoEncAllocation allocation(area8, lines8, static_cast<uint32_t>(records8));
  VexoEncAnalyseFrame(
      analysis, count, s.key, kernels, workers, [&] { allocation.Walk(budget); },
      [&](int p, uint32_t from, uint32_t to) {
        // Turns a plane's block number into one for the whole frame: after 48 luma and 12 Cr
        // records, block 5 of Cb is record 65.
        const uint32_t at = static_cast<uint32_t>(analysis[p].r8 - area8);
        for (uint32_t i = from; i < to; ++i) allocation.Prepare(at + i);
      });
  if (!Report(s, "Merging multi-resolution planes")) return 0;
  // The writer runs once the squares' allocation is walked: the thread of
  // each band first chooses the band's row of squares.
  bool given_up = false;
  size_t written[kPlaneKinds];
  uint64_t plane_errors[kPlaneKinds] = {};
  const std::function<void(const std::function<void(int, uint32_t)> &)> write =
      [&](const std::function<void(int, uint32_t)> &choose_squares) {
        VexoEncPlaneJob jobs[kPlaneKinds];
        std::function<void(uint32_t, uint32_t)> rows[kPlaneKinds];
        // Advances by the same size function that was summed for the writer's area, so the planes'
        // parts do not overlap and end within it.
        uint8_t *scratch = writer_area;
        for (int i = 0; i < count; ++i) {
          const PlaneInfo &p = planes[i];
          if (!Report(s, kEncode[p.kind])) {
            // Only this lambda can return here, so the flag carries the refusal out to the frame
            // function, which tests it after the merge.
            given_up = true;
            return;
          }
          VexoEncPlaneJob &job = jobs[i];
          job.reference = s.reconstruction[p.kind][cur];
          job.reconstruction = s.reconstruction[p.kind][cur ^ 1];
          job.output = s.output[p.kind];
          job.output_capacity = s.output_capacity[p.kind];
          job.scratch = scratch;
          job.records = p.r8;
          job.source = s.source[p.kind];
          job.width = p.width;
          job.height = p.height;
          job.key = s.key;
          job.model = &s.models[p.kind];
          job.kernels = &kernels;
          job.error = &plane_errors[i];
          // Block rows 2k and 2k + 1 hold square row k.
          rows[i] = [&choose_squares, i](uint32_t first, uint32_t end) {
            // Block rows 4 to 8, the end excluded, choose square rows 2 and 3. The end is rounded
            // up so that an odd one still takes in the square row it cuts.
            for (uint32_t row = first / 2; row < (end + 1) / 2; ++row) choose_squares(i, row);
          };
          // The job points into this lambda's own array, so both must stay in place until the
          // planes are encoded.
          job.before_rows = &rows[i];
          scratch += VexoEncWriterScratchBytes(p.width, p.height);
        }
        VexoEncEncodePlanes(jobs, count, written, workers);
      };
  VexoEncMergeHalfRes(s.luma_width, s.luma_height, area8, area16, s.chroma_width,
                      s.chroma_height, static_cast<uint32_t>(y16), static_cast<uint32_t>(c16),
                      (s.grey ? 0x20000u : 0u) | (s.alpha ? 0x100000u : 0u), budget, &workers,
                      &allocation, &write);
  if (given_up) return 0;
  // Reached only when the frame was not given up; otherwise the old reference stays selected for
  // the next frame.
  s.current = cur ^ 1;
  for (int i = 0; i < count; ++i) {
    const PlaneInfo &p = planes[i];
    sizes[p.kind] = static_cast<uint32_t>(written[i]);
    // The error is summed in 64 bits and held at the 32-bit maximum instead of wrapping round to a
    // small value.
    errors[p.kind] = static_cast<uint32_t>(std::min<uint64_t>(plane_errors[i], 0xFFFFFFFFu));
    VexoEncCorrectColourCost(s.models[p.kind]);
  }
  return 1;
}
