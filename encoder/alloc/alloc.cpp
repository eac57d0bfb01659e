#include "encoder/alloc/alloc.h"

#include "encoder/search/workers.h"
#include "kyrcommon.h"

#include <algorithm>
#include <bit>
#include <utility>

using kyr::VexoEncBlockRecord;
using kyr::VexoEncCandidate;

namespace kyr {

// Each block enters at most once per candidate, so the insertion numbers of
// a full tree fit 32 bits.
VexoEncSlopeTree::VexoEncSlopeTree(uint32_t capacity) {
  capacity = std::max<uint32_t>(capacity, 1);
  if (capacity > 0xFFFFFFFFu / (kMaxCandidates + 1)) return;
  // Three nodes ahead of the root put every set of four children on a line.
  const uint64_t bytes = (uint64_t{capacity} + 3) * sizeof(Node) + 64;
  if (bytes > 0xFFFFFFFFu) return;
  block_ = kyrmalloc(static_cast<uint32_t>(bytes));
  if (!block_) return;
  const uintptr_t line = (reinterpret_cast<uintptr_t>(block_) + 63) & ~uintptr_t{63};
  nodes_ = reinterpret_cast<Node *>(line) + 3;
  capacity_ = capacity;
}

VexoEncSlopeTree::~VexoEncSlopeTree() { kyrfree(block_); }

uint64_t VexoEncSlopeTree::Key(double slope) {
  // Doubles ordered as integers: negative ones flipped whole, the others
  // above them; adding 0 makes -0 equal to 0.
  const uint64_t bits = std::bit_cast<uint64_t>(slope + 0.0);
  return bits >> 63 ? ~bits : bits | uint64_t{1} << 63;
}

VexoEncSlopeTree::Node VexoEncSlopeTree::Next(uint64_t key, uint32_t index) {
  return Node{key} << 64 | Node{uint64_t{inserted_++} << 32 | index};
}

bool VexoEncSlopeTree::InsertKey(uint64_t key, uint32_t index) {
  if (size_ >= capacity_) return false;
  const Node n = Next(key, index);
  uint32_t i = size_++;
  while (i > 0) {
    const uint32_t parent = (i - 1) / 4;
    if (nodes_[parent] >= n) break;
    nodes_[i] = nodes_[parent];
    i = parent;
  }
  nodes_[i] = n;
  return true;
}

bool VexoEncSlopeTree::Append(uint64_t key, uint32_t index) {
  if (size_ >= capacity_) return false;
  nodes_[size_++] = Next(key, index);
  return true;
}

void VexoEncSlopeTree::Order() {
  // Every node with children, the last first, moved down to its place.
  for (uint32_t i = size_ > 1 ? (size_ - 2) / 4 + 1 : 0; i-- > 0;) SiftDown(nodes_[i], i);
}

// Places `n` at `from` and moves it down to its place.
void VexoEncSlopeTree::SiftDown(Node n, uint32_t from) {
  uint32_t i = from;
  for (;;) {
    const uint32_t first = 4 * i + 1;
    if (first >= size_) break;
    const uint32_t last = std::min(first + 4, size_);
    uint32_t child = first;
    for (uint32_t c = first + 1; c < last; ++c) child = nodes_[c] > nodes_[child] ? c : child;
    if (n >= nodes_[child]) break;
    nodes_[i] = nodes_[child];
    i = child;
  }
  nodes_[i] = n;
}

uint32_t VexoEncSlopeTree::RemoveLargest() {
  const uint32_t top = Largest();
  if (--size_ > 0) SiftDown(nodes_[size_]);
  return top;
}

void VexoEncSlopeTree::ReplaceLargestKey(uint64_t key, uint32_t index) { SiftDown(Next(key, index)); }

}  // namespace kyr

namespace {

// The cheapest entry (on equal rates the smaller distortion) among
// list[from, count) with a rate below `rate_limit`; -1 when none.
int Cheapest(const VexoEncCandidate *list, int from, int count, uint64_t rate_limit) {
  int best = -1;
  for (int i = from; i < count; ++i) {
    if (list[i].rate >= rate_limit) continue;
    if (best < 0 || list[i].rate < list[best].rate ||
        (list[i].rate == list[best].rate && list[i].distortion < list[best].distortion))
      best = i;
  }
  return best;
}

}  // namespace

namespace {

// A frontier starts at its cheapest point below this rate.
constexpr uint32_t kFrontierRateLimit = 1048576;

// The frontier as a walk through the points in (rate, distortion) order,
// which costs less than the walk in list order further down. That one
// decides, though, between twins (equal rate and distortion), so this one
// answers -1 when it takes a point with a twin, or when the points do not
// fit its words (rate, distortion and place in the list in one word).
// Its first word is the cheapest point, so it starts there itself.
int SortedFrontier(VexoEncCandidate *list, int count) {
  constexpr int kPlaceBits = 10, kDistortionBits = 22, kMost = 1 << kPlaceBits;
  if (count <= 0) return 0;
  if (count > kMost) return -1;
  uint64_t word[kMost];
  for (int i = 0; i < count; ++i) {
    if (list[i].distortion >> kDistortionBits) return -1;
    word[i] = (uint64_t{list[i].rate} << kDistortionBits | list[i].distortion) << kPlaceBits |
              static_cast<uint64_t>(i);
  }
  std::sort(word, word + count);
  const VexoEncCandidate &start = list[word[0] & (kMost - 1)];
  if (start.rate >= kFrontierRateLimit) return 0;
  VexoEncCandidate taken[kMost];
  int h = 0;
  taken[h++] = start;
  for (int i = 0; i < count && taken[h - 1].distortion != 0; ++i) {
    const VexoEncCandidate &e = list[word[i] & (kMost - 1)];
    // The first point in order dearer and better than the last taken.
    if (e.rate <= taken[h - 1].rate || e.distortion >= taken[h - 1].distortion) continue;
    if (i + 1 < count && word[i + 1] >> kPlaceBits == word[i] >> kPlaceBits) return -1;
    taken[h++] = e;
  }
  std::copy(taken, taken + h, list);
  return h;
}

// Most frontiers come from one sweep, dearest first: the frontier is then
// one pass from the back, a point kept when better than the last one kept
// (on an equal rate, in its place). -1 for other lists, and on a twin of a
// point after the first; of twins of the first, the first in the list.
int FallingFrontier(VexoEncCandidate *list, int count) {
  constexpr int kMost = 1024;
  if (count <= 0) return 0;
  if (count > kMost) return -1;
  bool falling = true;
  for (int i = 1; i < count; ++i) falling &= list[i].rate <= list[i - 1].rate;
  if (!falling) return -1;
  uint16_t at[kMost];
  int h = 0;
  for (int i = count - 1; i >= 0; --i) {
    const VexoEncCandidate &e = list[i];
    if (h > 0) {
      const VexoEncCandidate &last = list[at[h - 1]];
      if (e.distortion > last.distortion) continue;
      if (e.rate != last.rate) {
        if (e.distortion == last.distortion) continue;
      } else if (e.distortion == last.distortion) {
        if (h > 1) return -1;
        at[0] = static_cast<uint16_t>(i);
        continue;
      } else {
        --h;
      }
    }
    at[h++] = static_cast<uint16_t>(i);
  }
  if (list[at[0]].rate >= kFrontierRateLimit) return 0;
  VexoEncCandidate taken[kMost];
  for (int k = 0; k < h; ++k) taken[k] = list[at[k]];
  std::copy(taken, taken + h, list);
  return h;
}

}  // namespace

namespace {

// The hull without the walk in list order below, which takes a pass over
// the points left for every point it takes: the lower hull of the points
// seen so far, with each next point in list order either above it (or no
// better than the dearest of it) and left out, or put in its place with
// the points it leaves above the hull taken out. Points on a hull edge
// stay, as the walk takes them too, and of twins (equal rate and
// distortion) the first in the list, which is the walk's start. Between
// the later twins only the walk decides: Walk then takes that walk, told
// the hull. -1 for lists too long for it.
class GrowingHull {
 public:
  int Build(VexoEncCandidate *list, int count) {
    if (count <= 0) return 0;
    if (count > kMost) return -1;
    uint16_t near[kMost];
    const int offered = NearHull(list, count, near);
    for (int k = 0; k < offered; ++k) {
      const VexoEncCandidate &e = list[near[k]];
      Offer({e.rate, e.distortion, near[k], false});
    }
    for (int k = 1; k < h_; ++k)
      if (hull_[k].twin) return Walk(list, count);
    VexoEncCandidate taken[kMost];
    for (int k = 0; k < h_; ++k) taken[k] = list[hull_[k].place];
    std::copy(taken, taken + h_, list);
    return h_;
  }

 private:
  static constexpr int kMost = 1024;
  struct Point {
    uint32_t rate, distortion;
    uint16_t place;
    bool twin;
  };

  // Whether b lies above the line from a to c, for a, b, c each dearer and
  // at most as bad as the one before: the products fit 64 bits.
  static bool Above(const Point &a, const Point &b, const Point &c) {
    return uint64_t{a.distortion - c.distortion} * (b.rate - a.rate) >
           uint64_t{a.distortion - b.distortion} * (c.rate - a.rate);
  }

  // The walk in list order with its points known: each step takes the
  // first point left equal to the next hull point, and takes out the
  // points the walk would, which decides the order of the next step.
  int Walk(VexoEncCandidate *list, int count) const {
    std::swap(list[0], list[hull_[0].place]);
    int n = count;
    for (int p = 0; p + 1 < h_; ++p) {
      const VexoEncCandidate point = list[p];
      const Point &next = hull_[p + 1];
      int found = -1;
      for (int i = p + 1; i < n;) {
        const VexoEncCandidate &e = list[i];
        if (e.rate <= point.rate || e.distortion >= point.distortion) {
          list[i] = list[--n];
          continue;
        }
        if (found < 0 && e.rate == next.rate && e.distortion == next.distortion) found = i;
        ++i;
      }
      if (found < 0) return p + 1;  // not reached: the hull's points are the walk's
      std::swap(list[p + 1], list[found]);
    }
    return h_;
  }

  // The places of the points on or below the lines through three hull
  // points known at once: the cheapest, the best and the one furthest
  // below the line between those two. Every hull point is among them, and
  // so is each of its twins, in list order; what lies above a line between
  // two hull points lies above the hull. Values of 31 bits keep the
  // products in 64; wider lists are all offered.
  static int NearHull(const VexoEncCandidate *list, int count, uint16_t *near) {
    uint64_t cheapest = ~uint64_t{0}, best = ~uint64_t{0};  // (rate, distortion), (distortion, rate)
    uint32_t wide = 0;
    for (int i = 0; i < count; ++i) {
      const uint64_t rate = list[i].rate, distortion = list[i].distortion;
      cheapest = std::min(cheapest, rate << 32 | distortion);
      best = std::min(best, distortion << 32 | rate);
      wide |= list[i].rate | list[i].distortion;
    }
    if (wide >> 31) {
      for (int i = 0; i < count; ++i) near[i] = static_cast<uint16_t>(i);
      return count;
    }
    const uint64_t c_rate = cheapest >> 32, c_dist = cheapest & 0xFFFFFFFFu;
    const uint64_t m_rate = best & 0xFFFFFFFFu, m_dist = best >> 32;
    const uint64_t across = m_rate - c_rate, down = c_dist - m_dist;
    uint64_t v_rate = c_rate, v_dist = c_dist;
    if (across != 0 && down != 0) {
      uint64_t lowest = ~uint64_t{0};
      for (int i = 0; i < count; ++i) {
        const uint64_t rate = list[i].rate, distortion = list[i].distortion;
        const uint64_t height = distortion * across + rate * down;
        const bool lower = height < lowest;
        lowest = lower ? height : lowest;
        v_rate = lower ? rate : v_rate;
        v_dist = lower ? distortion : v_dist;
      }
    }
    // On or below the line from (r0, d0) to (r1, d1):
    // d (r1 - r0) + (d0 - d1) r <= d1 (r1 - r0) + (d0 - d1) r1.
    const uint64_t left_across = v_rate - c_rate, left_down = c_dist - v_dist;
    const uint64_t right_across = m_rate - v_rate, right_down = v_dist - m_dist;
    const uint64_t left_line = v_dist * left_across + left_down * v_rate;
    const uint64_t right_line = m_dist * right_across + right_down * m_rate;
    int n = 0;
    for (int i = 0; i < count; ++i) {
      const uint64_t rate = list[i].rate, distortion = list[i].distortion;
      const bool left = rate <= v_rate;
      const uint64_t height = distortion * (left ? left_across : right_across) +
                              rate * (left ? left_down : right_down);
      near[n] = static_cast<uint16_t>(i);
      n += rate <= m_rate && height <= (left ? left_line : right_line);
    }
    return n;
  }

  void Offer(const Point &e) {
    // The first hull point dearer than e, from where the last one went:
    // lists come in runs of rising or falling rates.
    int r = std::min(last_, h_);
    while (r > 0 && hull_[r - 1].rate > e.rate) --r;
    while (r < h_ && hull_[r].rate <= e.rate) ++r;
    last_ = r;
    int from = r;  // hull_[from, to) gives way to e
    if (r > 0) {
      Point &left = hull_[r - 1];
      if (e.distortion >= left.distortion) {
        left.twin |= e.distortion == left.distortion && e.rate == left.rate;
        return;
      }
      if (left.rate == e.rate)
        --from;
      else if (r < h_ && Above(left, e, hull_[r]))
        return;
    }
    while (from >= 2 && Above(hull_[from - 2], hull_[from - 1], e)) --from;
    int to = r;
    while (to < h_ && hull_[to].distortion >= e.distortion) ++to;
    while (to + 1 < h_ && Above(e, hull_[to], hull_[to + 1])) ++to;
    // The hull is short: moved in place, without a library call.
    if (to == from) {
      for (int k = h_; k > from; --k) hull_[k] = hull_[k - 1];
    } else {
      for (int k = to; k < h_; ++k) hull_[k - (to - from - 1)] = hull_[k];
    }
    h_ -= to - from - 1;
    hull_[from] = e;
  }

  Point hull_[kMost + 1];
  int h_ = 0, last_ = 0;
};

}  // namespace

int VexoEncCandidateHull(VexoEncCandidate *list, int count) {
  GrowingHull hull;  // not GrowingHull(): that would clear the arrays first
  const int grown = hull.Build(list, count);
  if (grown >= 0) return grown;
  std::swap(list[0], list[Cheapest(list, 0, count, ~uint64_t{0})]);
  int p = 0;
  int n = count;
  for (;;) {  // until no point is both dearer and better
    const VexoEncCandidate point = list[p];
    // The best point so far as its rate and distortion steps from `point`;
    // slopes are compared exactly (products of 32-bit values fit 64 bits).
    // The start (a fall of 0) loses to every point left.
    int best = -1;
    uint64_t best_fall = 0, best_step = 1;
    for (int i = p + 1; i < n;) {
      const VexoEncCandidate &e = list[i];
      if (e.rate <= point.rate || e.distortion >= point.distortion) {
        list[i] = list[--n];
        continue;
      }
      const uint64_t step = e.rate - point.rate, fall = point.distortion - e.distortion;
      const uint64_t lhs = fall * best_step, rhs = best_fall * step;
      if (lhs > rhs || (lhs == rhs && step < best_step)) {
        best = i;
        best_fall = fall;
        best_step = step;
      }
      ++i;
    }
    if (best < 0) break;
    std::swap(list[p + 1], list[best]);
    ++p;
  }
  return p + 1;
}

int VexoEncCandidateFrontier(VexoEncCandidate *list, int count) {
  const int falling = FallingFrontier(list, count);
  if (falling >= 0) return falling;
  const int sorted = SortedFrontier(list, count);
  if (sorted >= 0) return sorted;
  const int first = Cheapest(list, 0, count, kFrontierRateLimit);
  if (first < 0) return 0;
  std::swap(list[0], list[first]);
  int p = 0;
  int n = count;
  while (list[p].distortion != 0) {
    const VexoEncCandidate point = list[p];
    int best = -1;
    for (int i = p + 1; i < n;) {
      const VexoEncCandidate &e = list[i];
      if (e.rate < point.rate || e.distortion > point.distortion) {
        list[i] = list[--n];
        continue;
      }
      if (e.rate > point.rate && e.distortion < point.distortion &&
          (best < 0 || e.rate < list[best].rate ||
           (e.rate == list[best].rate && e.distortion < list[best].distortion)))
        best = i;
      ++i;
    }
    if (best < 0) break;
    std::swap(list[p + 1], list[best]);
    ++p;
  }
  return p + 1;
}

int VexoEncThinCandidates(int count, VexoEncCandidate *list, int maximum) {
  if (count <= maximum || maximum < 2) return std::min(count, std::max(maximum, 0));
  for (int k = 0; k < maximum; ++k)
    list[k] = list[static_cast<int64_t>(k) * (count - 1) / (maximum - 1)];
  return maximum;
}

int VexoEncRecordHull(uint8_t *types, int count, uint16_t *params, uint32_t *rates,
                      uint32_t *distortions) {
  VexoEncCandidate list[kyr::kMaxCandidates + 1];
  count = std::min(count, kyr::kMaxCandidates + 1);
  for (int i = 0; i < count; ++i) list[i] = {rates[i], distortions[i], params[i], types[i]};
  const int n = VexoEncCandidateHull(list, count);
  for (int i = 0; i < n; ++i) {
    types[i] = list[i].type;
    params[i] = list[i].param;
    rates[i] = list[i].rate;
    distortions[i] = list[i].distortion;
  }
  return n;
}

namespace {

double Slope(const VexoEncBlockRecord &r, int c, uint32_t step) {
  return (static_cast<double>(r.distortions[c]) - static_cast<double>(r.distortions[c + 1])) / step;
}

uint32_t StepRate(const VexoEncBlockRecord &r, int c) {
  const uint32_t step = r.rates[c + 1] - r.rates[c];
  return step ? step : 1;
}

}  // namespace

namespace kyr {

void VexoEncAllocation::Step(uint32_t i, int c, uint64_t &key, uint32_t &step) const {
  const VexoEncStepLine &line = lines_[i];
  if (c < VexoEncStepLine::kSteps) {
    key = line.keys[c];
    step = line.steps[c];
    return;
  }
  const VexoEncBlockRecord &r = records_[i];
  step = StepRate(r, c);
  key = VexoEncSlopeTree::Key(Slope(r, c, step));
}

void VexoEncAllocation::Prepare(uint32_t i) {
  if (!lines_) return;
  const VexoEncBlockRecord &r = records_[i];
  VexoEncStepLine &line = lines_[i];
  line.count = r.count;
  line.cursor = 0;
  if (r.count <= 0) return;
  line.first_rate = r.rates[0];
  const int steps = std::min(r.count - 1, VexoEncStepLine::kSteps);
  for (int c = 0; c < steps; ++c) {
    line.steps[c] = StepRate(r, c);
    line.keys[c] = VexoEncSlopeTree::Key(Slope(r, c, line.steps[c]));
  }
}

void VexoEncAllocation::Walk(uint32_t budget) {
  int64_t remaining = std::min<int64_t>(int64_t{budget} * 2048, 2147483647);
  // Without room for the tree every block keeps its cheapest candidate.
  if (!lines_) return;
  VexoEncSlopeTree tree(count_);
  walked_ = tree.Ok();
  for (uint32_t i = 0; i < count_; ++i) {
    const VexoEncStepLine &line = lines_[i];
    if (line.count <= 0) continue;
    remaining -= line.first_rate;
    if (line.count > 1 && walked_) tree.Append(line.keys[0], i);
  }
  tree.Order();
  while (remaining > 0 && !tree.Empty()) {
    const uint32_t i = tree.Largest();
    VexoEncStepLine &line = lines_[i];
    uint64_t key;
    uint32_t step;
    Step(i, line.cursor, key, step);
    remaining -= step;
    const int c = ++line.cursor;
    if (c + 1 < line.count) {
      Step(i, c, key, step);
      tree.ReplaceLargestKey(key, i);
    } else {
      tree.RemoveLargest();
    }
  }
}

void VexoEncAllocation::Choose(uint32_t i) const {
  VexoEncBlockRecord &r = records_[i];
  r.cursor = 0;
  if (r.count <= 0) {
    r.chosen_type = kTypeSkip;
    r.chosen_param = r.chosen_rate = r.chosen_distortion = 0;
    return;
  }
  const int c = lines_ ? lines_[i].cursor : 0;
  r.cursor = static_cast<int8_t>(c);
  // The walk's last step rate, as the record keeps it.
  if (r.count > 1 && walked_) r.step_rate = StepRate(r, std::min(c, r.count - 2));
  r.chosen_type = r.types[c];
  r.chosen_param = r.params[c];
  r.chosen_rate = r.rates[c];
  r.chosen_distortion = r.distortions[c];
}

}  // namespace kyr

namespace {

// Step lines for `count` records, each on its own cache line; null when
// there is no room.
class StepLines {
 public:
  explicit StepLines(uint32_t count) {
    const uint64_t bytes = uint64_t{count} * sizeof(kyr::VexoEncStepLine) + 64;
    block_ = bytes <= 0xFFFFFFFFu ? kyrmalloc(static_cast<uint32_t>(bytes)) : nullptr;
  }
  ~StepLines() { kyrfree(block_); }
  StepLines(const StepLines &) = delete;
  StepLines &operator=(const StepLines &) = delete;
  kyr::VexoEncStepLine *get() const {
    if (!block_) return nullptr;
    return reinterpret_cast<kyr::VexoEncStepLine *>((reinterpret_cast<uintptr_t>(block_) + 63) &
                                                    ~uintptr_t{63});
  }

 private:
  void *block_;
};

}  // namespace

void VexoEncAllocateBandwidth(uint32_t budget, VexoEncBlockRecord *records, uint32_t count) {
  const StepLines lines(count);
  kyr::VexoEncAllocation allocation(records, lines.get(), count);
  for (uint32_t i = 0; i < count; ++i) allocation.Prepare(i);
  allocation.Walk(budget);
  for (uint32_t i = 0; i < count; ++i) allocation.Choose(i);
}

namespace {

struct PlaneRecords {
  VexoEncBlockRecord *r8, *r16;
  uint32_t blocks_x, blocks_y;    // 8x8
  uint32_t squares_x, squares_y;  // whole 16x16
};

// The chosen rates of the blocks no square covers.
uint64_t OutsideRate(const PlaneRecords &p) {
  uint64_t outside = 0;
  for (uint32_t by = 0; by < p.blocks_y; ++by)
    for (uint32_t bx = 0; bx < p.blocks_x; ++bx)
      if (bx / 2 >= p.squares_x || by / 2 >= p.squares_y)
        outside += p.r8[size_t{by} * p.blocks_x + bx].chosen_rate;
  return outside;
}

// Appends the four-blocks option to square s (row order) of the plane.
void OfferFourBlocks(const PlaneRecords &p, uint32_t square) {
  const uint32_t sx = square % p.squares_x, sy = square / p.squares_x;
  VexoEncBlockRecord &s = p.r16[square];
  uint64_t rate = 0, distortion = 0;
  for (int k = 0; k < 4; ++k) {
    const VexoEncBlockRecord &b = p.r8[size_t{2 * sy + k / 2} * p.blocks_x + 2 * sx + k % 2];
    rate += b.chosen_rate;
    distortion += b.chosen_distortion;
  }
  const int n = std::max<int>(s.count, 0);
  s.types[n] = kyr::kTypeFourBlocks;
  s.params[n] = 0;
  s.rates[n] = static_cast<uint32_t>(std::min<uint64_t>(rate, 0xFFFFFFFFu));
  s.distortions[n] = static_cast<uint32_t>(std::min<uint64_t>(distortion, 0xFFFFFFFFu));
  s.count = static_cast<int8_t>(VexoEncRecordHull(s.types, n + 1, s.params, s.rates, s.distortions));
}

// Square s (row order) of the plane takes half resolution over its four
// blocks when it chose it.
void ApplySquare(const PlaneRecords &p, uint32_t square) {
  const uint32_t sx = square % p.squares_x, sy = square / p.squares_x;
  const VexoEncBlockRecord &s = p.r16[square];
  if (s.chosen_type == kyr::kTypeFourBlocks || s.chosen_type == kyr::kTypeSkip) return;
  VexoEncBlockRecord *top = p.r8 + size_t{2 * sy} * p.blocks_x + 2 * sx;
  VexoEncBlockRecord *bottom = top + p.blocks_x;
  top[0].chosen_type = kyr::kTypeHalf;
  top[0].chosen_param = s.chosen_param;
  top[0].chosen_rate = s.chosen_rate;
  top[0].chosen_distortion = s.chosen_distortion;
  top[1].chosen_type = s.chosen_type;  // the subtype
  bottom[0].chosen_type = kyr::kTypeHalf;
  bottom[0].chosen_rate = 0;
  bottom[1].chosen_type = kyr::kTypeHalf;
}

}  // namespace

void VexoEncMergeHalfRes(uint32_t luma_width, uint32_t luma_height, VexoEncBlockRecord *records8,
                         VexoEncBlockRecord *records16, uint32_t chroma_width,
                         uint32_t chroma_height, uint32_t luma16, uint32_t chroma16,
                         uint32_t flags, uint32_t budget, kyr::VexoEncWorkers *workers,
                         const kyr::VexoEncAllocation *first_allocation,
                         const std::function<void(const std::function<void(int, uint32_t)> &)>
                             *then) {
  const bool grey = flags & 0x20000;
  const bool alpha = flags & 0x100000;
  constexpr int kPlanes = 4;
  PlaneRecords planes[kPlanes];
  int n = 0;
  VexoEncBlockRecord *r8 = records8, *r16 = records16;
  auto add = [&](uint32_t w, uint32_t h, uint32_t squares) {
    PlaneRecords p{r8, r16, w / 8, h / 8, w / 16, h / 16};
    (void)squares;
    planes[n++] = p;
    r8 += size_t{p.blocks_x} * p.blocks_y;
    r16 += size_t{p.squares_x} * p.squares_y;
  };
  add(luma_width, luma_height, luma16);
  if (!grey) {
    add(chroma_width, chroma_height, chroma16);
    add(chroma_width, chroma_height, chroma16);
  }
  const int coded = n;  // the planes that may use half resolution
  if (alpha) add(luma_width, luma_height, 0);
  // The squares of the coded planes lie one after another; they go over the
  // workers in runs of neighbours.
  constexpr uint32_t kRun = 32;
  uint32_t first[kPlanes + 1] = {}, runs[kPlanes + 1] = {};  // square and run numbers
  uint64_t outside = 0;
  for (int i = 0; i < coded; ++i) {
    const uint32_t squares = planes[i].squares_x * planes[i].squares_y;
    first[i + 1] = first[i] + squares;
    runs[i + 1] = runs[i] + (squares + kRun - 1) / kRun;
  }
  // With the first allocation given, its blocks are chosen here: those of a
  // square by the thread that offers the square, the rest (block rows of
  // every plane past the squares' first blocks) in tasks after the squares.
  uint32_t rows[kPlanes + 1] = {};  // task numbers of the block rows
  rows[0] = runs[coded];
  for (int i = 0; i < n; ++i) rows[i + 1] = rows[i] + (first_allocation ? planes[i].blocks_y : 0);
  auto choose = [&](const PlaneRecords &p, uint32_t block) {
    first_allocation->Choose(static_cast<uint32_t>(p.r8 - records8) + block);
  };
  kyr::VexoEncWorkers single(1);
  kyr::VexoEncWorkers &threads = workers ? *workers : single;
  auto each_square = [&](bool with_rest, auto &&body) {
    threads.ForEach(with_rest ? rows[n] : runs[coded], [&](uint32_t t) {
      int i = 0;
      if (t >= runs[coded]) {
        while (t >= rows[i + 1]) ++i;
        const PlaneRecords &p = planes[i];
        const uint32_t by = t - rows[i];
        const bool covered = i < coded && by / 2 < p.squares_y;
        for (uint32_t bx = covered ? 2 * p.squares_x : 0; bx < p.blocks_x; ++bx)
          choose(p, by * p.blocks_x + bx);
        return;
      }
      while (t >= runs[i + 1]) ++i;
      const uint32_t from = (t - runs[i]) * kRun;
      const uint32_t to = std::min(from + kRun, first[i + 1] - first[i]);
      for (uint32_t square = from; square < to; ++square) body(planes[i], square, first[i] + square);
    });
  };
  const StepLines lines(first[coded]);
  kyr::VexoEncAllocation allocation(records16, lines.get(), first[coded]);
  each_square(first_allocation != nullptr, [&](const PlaneRecords &p, uint32_t square, uint32_t i) {
    if (first_allocation) {
      const uint32_t top = 2 * (square / p.squares_x) * p.blocks_x + 2 * (square % p.squares_x);
      for (uint32_t block : {top, top + 1, top + p.blocks_x, top + p.blocks_x + 1}) choose(p, block);
    }
    OfferFourBlocks(p, square);
    allocation.Prepare(i);
  });
  for (int i = 0; i < coded; ++i) outside += OutsideRate(planes[i]);
  // Alpha stays in 8x8 blocks: its whole rate is spoken for.
  if (alpha) {
    const uint64_t blocks = uint64_t{luma_width / 8} * (luma_height / 8);
    for (uint64_t i = 0; i < blocks; ++i) outside += planes[coded].r8[i].chosen_rate;
  }
  const uint64_t spoken = outside / 2048;
  const uint32_t second = spoken >= budget ? 0 : static_cast<uint32_t>(budget - spoken);
  allocation.Walk(second);
  if (then) {
    (*then)([&](int i, uint32_t row) {
      if (i < 0 || i >= coded || row >= planes[i].squares_y) return;
      for (uint32_t square = row * planes[i].squares_x; square < (row + 1) * planes[i].squares_x;
           ++square) {
        allocation.Choose(first[i] + square);
        ApplySquare(planes[i], square);
      }
    });
    return;
  }
  each_square(false, [&](const PlaneRecords &p, uint32_t square, uint32_t i) {
    allocation.Choose(i);
    ApplySquare(p, square);
  });
}
