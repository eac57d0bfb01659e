// Bandwidth allocation: candidate lists reduced to their rate-distortion
// hull, then a greedy walk along the steepest slopes within a byte budget.
#pragma once

#include "encoder/record.h"

#include <cstdint>
#include <functional>

namespace kyr {

class VexoEncWorkers;

// Ordered store of (slope, block index) for the greedy allocation: the
// largest slope comes out first, and among equal slopes the one inserted
// last. Each block has at most one entry at a time, so its room is fixed.
// A four-way heap whose four children share one cache line.
class VexoEncSlopeTree {
 public:
  explicit VexoEncSlopeTree(uint32_t capacity);
  ~VexoEncSlopeTree();
  VexoEncSlopeTree(const VexoEncSlopeTree &) = delete;
  VexoEncSlopeTree &operator=(const VexoEncSlopeTree &) = delete;

  bool Ok() const { return nodes_ != nullptr; }
  bool Empty() const { return size_ == 0; }
  // False when full. A block enters at most kMaxCandidates + 1 times.
  bool Insert(double slope, uint32_t index) { return InsertKey(Key(slope), index); }
  uint32_t Largest() const { return static_cast<uint32_t>(nodes_[0]); }  // when not empty
  uint32_t RemoveLargest();                             // only when not empty
  // RemoveLargest and then Insert, in one pass down the heap.
  void ReplaceLargest(double slope, uint32_t index) { ReplaceLargestKey(Key(slope), index); }

  // The same with the slope as an ordered integer (Key), worked out before.
  static uint64_t Key(double slope);
  bool InsertKey(uint64_t key, uint32_t index);
  void ReplaceLargestKey(uint64_t key, uint32_t index);
  // Many insertions at once: Append them in their order, then Order the
  // heap before any other call. False when full.
  bool Append(uint64_t key, uint32_t index);
  void Order();

 private:
  // Slope key, insertion number, index from the top bit down: one
  // comparison orders two nodes, later insertions after.
  using Node = unsigned __int128;
  Node Next(uint64_t key, uint32_t index);
  void SiftDown(Node n, uint32_t from = 0);
  void *block_ = nullptr;
  Node *nodes_ = nullptr;  // children of i at 4i + 1 .. 4i + 4
  uint32_t capacity_ = 0, size_ = 0;
  uint32_t inserted_ = 0;
};

// A record's first steps as the greedy walk reads them, on one cache line.
struct alignas(64) VexoEncStepLine {
  static constexpr int kSteps = 4;
  uint64_t keys[kSteps];   // slope keys of steps 0..3 (step c: candidate c to c + 1)
  uint32_t steps[kSteps];  // their step rates
  uint32_t first_rate;
  int8_t count, cursor;
};

// The greedy allocation in three parts, so that threads can share the
// parts that look at one record: Prepare every record (any thread, once the
// record's candidates are final), Walk on one thread, then Choose every
// record (any thread). The walk reads the lines, not the records, but for
// the rare steps past a line's room. Without lines (no room for them) every
// record keeps its cheapest candidate.
class VexoEncAllocation {
 public:
  VexoEncAllocation(VexoEncBlockRecord *records, VexoEncStepLine *lines, uint32_t count)
      : records_(records), lines_(lines), count_(count) {}
  void Prepare(uint32_t i);
  void Walk(uint32_t budget);
  void Choose(uint32_t i) const;

 private:
  void Step(uint32_t i, int c, uint64_t &key, uint32_t &step) const;
  VexoEncBlockRecord *records_;
  VexoEncStepLine *lines_;
  uint32_t count_;
  bool walked_ = false;  // false without lines or room for the tree: no steps
};

}  // namespace kyr

// Lower convex hull, cheapest first.
int VexoEncCandidateHull(kyr::VexoEncCandidate *list, int count);
// Rate-distortion frontier (every point improves on every cheaper one).
int VexoEncCandidateFrontier(kyr::VexoEncCandidate *list, int count);
// At most `maximum` entries, evenly spread; the first and the last stay.
int VexoEncThinCandidates(int count, kyr::VexoEncCandidate *list, int maximum);
// The hull over a record's own arrays.
int VexoEncRecordHull(uint8_t *types, int count, uint16_t *params, uint32_t *rates,
                      uint32_t *distortions);

// Chooses one candidate per record within the budget (bytes).
void VexoEncAllocateBandwidth(uint32_t budget, kyr::VexoEncBlockRecord *records, uint32_t count);

// Offers every whole 16x16 square of each plane the choice of half
// resolution against its four chosen 8x8 blocks. Records of the planes in the
// order Y, Cr, Cb, alpha; `flags` carries grey (0x20000) and alpha (0x100000).
// The squares are offered their option on the workers when given. With
// `first_allocation` (walked, over records8) the 8x8 blocks are chosen here,
// in the same pass as the offers; without it they come chosen. With `then`
// the squares are not chosen here: then(apply) runs once their allocation
// is walked, and apply(plane, row) chooses one row of squares of a coded
// plane (0 Y, 1 Cr, 2 Cb) and gives their blocks half resolution where
// they took it; any thread, each row once (other rows are ignored).
void VexoEncMergeHalfRes(uint32_t luma_width, uint32_t luma_height,
                         kyr::VexoEncBlockRecord *records8, kyr::VexoEncBlockRecord *records16,
                         uint32_t chroma_width, uint32_t chroma_height, uint32_t luma16,
                         uint32_t chroma16, uint32_t flags, uint32_t budget,
                         kyr::VexoEncWorkers *workers = nullptr,
                         const kyr::VexoEncAllocation *first_allocation = nullptr,
                         const std::function<void(const std::function<void(int, uint32_t)> &)>
                             *then = nullptr);
