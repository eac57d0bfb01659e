// Hull, frontier, thinning, the greedy allocation and the half-resolution
// merge; the rate model's defaults and updates.
#include "encoder/alloc/alloc.h"
#include "encoder/rate/rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using kyr::VexoEncBlockRecord;
using kyr::VexoEncCandidate;

namespace {

VexoEncBlockRecord Record(std::initializer_list<std::pair<uint32_t, uint32_t>> points) {
  VexoEncBlockRecord r;
  std::memset(&r, 0, sizeof r);
  int n = 0;
  for (auto [rate, d] : points) {
    r.types[n] = static_cast<uint8_t>(n + 2);
    r.params[n] = static_cast<uint16_t>(n);
    r.rates[n] = rate;
    r.distortions[n] = d;
    ++n;
  }
  r.count = static_cast<int8_t>(n);
  return r;
}

TEST(CandidateHull, KeepsTheLowerConvexHull) {
  std::mt19937 rng(1);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<VexoEncCandidate> list;
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i)
      list.push_back({uint32_t(rng() % 5000), uint32_t(rng() % 3000), static_cast<uint16_t>(i), 3});
    const auto all = list;
    const int h = VexoEncCandidateHull(list.data(), n);
    ASSERT_GE(h, 1);
    uint32_t min_rate = ~0u, min_d = ~0u;
    for (auto &c : all) min_rate = std::min(min_rate, c.rate), min_d = std::min(min_d, c.distortion);
    EXPECT_EQ(list[0].rate, min_rate);
    EXPECT_EQ(list[h - 1].distortion, min_d);
    for (int i = 1; i < h; ++i) {
      ASSERT_GT(list[i].rate, list[i - 1].rate);
      ASSERT_LT(list[i].distortion, list[i - 1].distortion);
      // No original point lies below the segment.
      for (auto &c : all) {
        if (c.rate <= list[i - 1].rate || c.rate >= list[i].rate) continue;
        const double t = double(c.rate - list[i - 1].rate) / (list[i].rate - list[i - 1].rate);
        const double line = list[i - 1].distortion + t * (double(list[i].distortion) - list[i - 1].distortion);
        ASSERT_GE(c.distortion + 1e-9, line);
      }
      if (i >= 2) {
        const double s1 = double(list[i - 2].distortion - list[i - 1].distortion) / (list[i - 1].rate - list[i - 2].rate);
        const double s2 = double(list[i - 1].distortion - list[i].distortion) / (list[i].rate - list[i - 1].rate);
        ASSERT_GE(s1, s2);
      }
    }
  }
}

TEST(CandidateFrontier, EveryPointImprovesOnEveryCheaperOne) {
  std::mt19937 rng(2);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<VexoEncCandidate> list;
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) list.push_back({uint32_t(rng() % 5000), uint32_t(rng() % 3000), 0, 3});
    const auto all = list;
    const int f = VexoEncCandidateFrontier(list.data(), n);
    ASSERT_GE(f, 1);
    for (int i = 1; i < f; ++i) {
      ASSERT_GT(list[i].rate, list[i - 1].rate);
      ASSERT_LT(list[i].distortion, list[i - 1].distortion);
    }
    // Nothing left out would improve the frontier at its rate.
    for (auto &c : all) {
      int at = -1;
      for (int i = 0; i < f; ++i)
        if (list[i].rate <= c.rate) at = i;
      if (at >= 0) {
        ASSERT_LE(list[at].distortion, c.distortion);
      }
    }
  }
}

// The walks as first written, for the choice between twins (equal rate and
// distortion): the next point is looked for in list order, the first of
// equals wins, and a point out of reach takes the place of the last one.
template <typename Gone, typename Eligible, typename Better>
int ListOrderWalk(std::vector<VexoEncCandidate> &l, int first, Gone gone, Eligible eligible,
                  Better better) {
  std::swap(l[0], l[first]);
  int n = static_cast<int>(l.size());
  for (int p = 0;; ++p) {
    const VexoEncCandidate point = l[p];
    int best = -1;
    for (int i = p + 1; i < n;) {
      if (gone(point, l[i])) {
        l[i] = l[--n];
        continue;
      }
      if (eligible(point, l[i]) && (best < 0 || better(point, l[i], l[best]))) best = i;
      ++i;
    }
    if (best < 0) return p + 1;
    std::swap(l[p + 1], l[best]);
  }
}

int FirstCheapest(const std::vector<VexoEncCandidate> &l, uint32_t below) {
  int first = -1;
  for (int i = 0; i < static_cast<int>(l.size()); ++i)
    if (l[i].rate < below &&
        (first < 0 || l[i].rate < l[first].rate ||
         (l[i].rate == l[first].rate && l[i].distortion < l[first].distortion)))
      first = i;
  return first;
}

// The hull walk with slopes compared exactly, as products.
int ListOrderHull(std::vector<VexoEncCandidate> &l) {
  auto steeper = [](const VexoEncCandidate &p, const VexoEncCandidate &e,
                    const VexoEncCandidate &b) {
    const uint64_t lhs = uint64_t{p.distortion - e.distortion} * (b.rate - p.rate);
    const uint64_t rhs = uint64_t{p.distortion - b.distortion} * (e.rate - p.rate);
    return lhs > rhs || (lhs == rhs && e.rate < b.rate);
  };
  return ListOrderWalk(
      l, FirstCheapest(l, ~0u),
      [](auto &p, auto &e) { return e.rate <= p.rate || e.distortion >= p.distortion; },
      [](auto &, auto &) { return true; }, steeper);
}

void ExpectSameHull(const std::vector<VexoEncCandidate> &list, int trial) {
  auto expected = list, got = list;
  const int e = ListOrderHull(expected);
  ASSERT_EQ(VexoEncCandidateHull(got.data(), static_cast<int>(got.size())), e) << trial;
  for (int i = 0; i < e; ++i) {
    ASSERT_EQ(got[i].param, expected[i].param) << trial << " at " << i;
    ASSERT_EQ(got[i].type, expected[i].type) << trial << " at " << i;
  }
}

int ListOrderFrontier(std::vector<VexoEncCandidate> &l) {
  const int first = FirstCheapest(l, 1048576);
  if (first < 0) return 0;
  return ListOrderWalk(
      l, first, [](auto &p, auto &e) { return e.rate < p.rate || e.distortion > p.distortion; },
      [](auto &p, auto &e) { return e.rate > p.rate && e.distortion < p.distortion; },
      [](auto &, auto &e, auto &b) {
        return e.rate < b.rate || (e.rate == b.rate && e.distortion < b.distortion);
      });
}

TEST(CandidateWalks, TakeTwinsAsTheListOrderWalkDoes) {
  auto hull = ListOrderHull;
  auto frontier = ListOrderFrontier;
  std::mt19937 rng(3);
  for (int trial = 0; trial < 2000; ++trial) {
    // Few distinct values make many twins; wide ones (every fourth trial)
    // almost none. Rates above the frontier's limit come up too, and some
    // long lists.
    const uint32_t spread = trial % 4 == 0 ? 1u << 20 : 4 + trial % 29;
    const int n = 1 + static_cast<int>(rng() % (trial % 8 == 0 ? 400 : 200));
    std::vector<VexoEncCandidate> list;
    for (int i = 0; i < n; ++i)
      list.push_back({uint32_t(rng() % spread) * (trial % 3 == 0 ? 40000 : 300),
                      uint32_t(rng() % spread) % 9000 * 7, static_cast<uint16_t>(i), 3});
    for (bool is_hull : {true, false}) {
      auto expected = list, got = list;
      const int e = is_hull ? hull(expected) : frontier(expected);
      const int g = is_hull ? VexoEncCandidateHull(got.data(), n)
                            : VexoEncCandidateFrontier(got.data(), n);
      ASSERT_EQ(g, e) << trial << (is_hull ? " hull" : " frontier");
      for (int i = 0; i < e; ++i) {
        ASSERT_EQ(got[i].param, expected[i].param) << trial << " at " << i;
        ASSERT_EQ(got[i].rate, expected[i].rate);
        ASSERT_EQ(got[i].distortion, expected[i].distortion);
      }
    }
  }
}

// Lists as the block search builds them: runs of rising or falling rates
// (the sweeps, quantisers and residue steps), with equal rates, twins within
// and across runs, points on one line, and very wide values.
TEST(CandidateWalks, HullOfBlockShapedListsAsTheListOrderWalk) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 4000; ++trial) {
    std::vector<VexoEncCandidate> list;
    auto add = [&](uint32_t rate, uint32_t distortion) {
      list.push_back({rate, distortion, static_cast<uint16_t>(list.size()),
                      static_cast<uint8_t>(list.size() % 7)});
    };
    const uint32_t coarse = 1 + static_cast<uint32_t>(rng() % (trial % 5 == 0 ? 2 : 64));
    auto r = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n) / coarse * coarse; };
    const bool wide = trial % 97 == 0;
    if (trial % 2) add(0, r(3000));
    add(r(2000), r(3000));
    const int runs = 1 + static_cast<int>(rng() % 6);
    for (int run = 0; run < runs; ++run) {
      const int n = static_cast<int>(rng() % (run == 2 ? 130 : 20));
      const bool rising = rng() & 1;
      uint32_t rate = rising ? r(20000) : 40000 + r(40000), d = r(3000);
      const uint32_t line_rate = 1 + r(500), line_fall = r(40);
      for (int i = 0; i < n; ++i) {
        switch (rng() % 8) {
          case 0: break;  // same rate again
          case 1: rate = rising ? rate + line_rate : rate - std::min(rate, line_rate);
                  d = d > line_fall ? d - line_fall : 0;  // on a line
                  break;
          default: rate = rising ? rate + r(3000) : rate - std::min(rate, r(3000));
                   d = r(3000);
        }
        if (wide) add(rate * 40000u, d * 1300u);
        else add(rate, d);
        if (rng() % 10 == 0) {  // a twin of an earlier point
          const VexoEncCandidate twin = list[rng() % list.size()];
          add(twin.rate, twin.distortion);
        }
      }
    }
    add(r(2000), r(3000));
    add(64 * 2048, 0);
    ExpectSameHull(list, trial);
  }
}

// Values up to 31 bits take the filter before the hull (its products must
// not overflow), wider ones go round it; both with twins and collinear points.
TEST(CandidateWalks, HullOfListsAtTheWidthLimit) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 3000; ++trial) {
    const uint32_t top = trial % 3 == 0 ? 0xFFFFFFF0u : 0x7FFFFFFFu;  // the oracle starts below ~0
    const uint32_t step = 1 + static_cast<uint32_t>(rng() % 4) * (top / 16);
    std::vector<VexoEncCandidate> list;
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      uint32_t rate, distortion;
      if (rng() % 4 == 0) {  // on the line from (0, top) to (top, 0) through few places
        rate = static_cast<uint32_t>(rng() % 5) * (top / 4);
        distortion = top - rate;
      } else if (trial % 2) {  // on or just above a curve: hull points all along
        rate = static_cast<uint32_t>(uint64_t{rng()} * top >> 32);
        const uint64_t left = top - rate;
        distortion = static_cast<uint32_t>(left * left / top + rng() % 3 * (rng() % 1000));
      } else {
        rate = top - static_cast<uint32_t>(rng() % 16) * step % top;
        distortion = top - static_cast<uint32_t>(rng() % 16) * step % top;
      }
      list.push_back({rate, distortion, static_cast<uint16_t>(i), 1});
    }
    ExpectSameHull(list, trial);
  }
}

// Sweeps give their points dearest first: falling rates, often equal ones,
// twins, equal distortions, zero distortions and rates past the frontier's
// start limit.
TEST(CandidateWalks, FrontierOfFallingListsAsTheListOrderWalk) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 4000; ++trial) {
    const int n = 1 + static_cast<int>(rng() % 40);
    const uint32_t spread = 2 + static_cast<uint32_t>(rng() % 30);
    const uint32_t scale = trial % 5 == 0 ? 100000 : 700;
    std::vector<VexoEncCandidate> list;
    for (int i = 0; i < n; ++i)
      list.push_back({static_cast<uint32_t>(rng() % spread) * scale,
                      static_cast<uint32_t>(rng() % spread) * 3, 0, 3});
    std::sort(list.begin(), list.end(), [](auto &a, auto &b) { return a.rate > b.rate; });
    for (int i = 0; i < n; ++i) list[i].param = static_cast<uint16_t>(i);
    auto expected = list, got = list;
    const int e = ListOrderFrontier(expected);
    ASSERT_EQ(VexoEncCandidateFrontier(got.data(), n), e) << trial;
    for (int i = 0; i < e; ++i) ASSERT_EQ(got[i].param, expected[i].param) << trial << " at " << i;
  }
}

TEST(ThinCandidates, KeepsEndsAndSpreads) {
  std::vector<VexoEncCandidate> list(100);
  for (int i = 0; i < 100; ++i) list[i] = {uint32_t(i), uint32_t(1000 - i), uint16_t(i), 3};
  EXPECT_EQ(VexoEncThinCandidates(100, list.data(), 32), 32);
  EXPECT_EQ(list[0].param, 0);
  EXPECT_EQ(list[1].param, 99 / 31);
  EXPECT_EQ(list[31].param, 99);
  EXPECT_EQ(VexoEncThinCandidates(20, list.data(), 32), 20);
}

TEST(Allocation, BudgetsAndTies) {
  auto make = [] {
    std::vector<VexoEncBlockRecord> r;
    r.push_back(Record({{1000, 500}, {2000, 300}, {4000, 0}}));
    r.push_back(Record({{1000, 500}, {2000, 300}}));  // same first slope as block 0
    r.push_back(Record({{500, 100}}));                 // one candidate
    return r;
  };
  // Budget 0, and one smaller than the cheapest rates: no step.
  for (uint32_t budget : {0u, 1u}) {
    auto r = make();
    VexoEncAllocateBandwidth(budget, r.data(), 3);
    for (auto &b : r) EXPECT_EQ(b.cursor, 0);
    EXPECT_EQ(r[0].chosen_rate, 1000u);
    EXPECT_EQ(r[0].chosen_type, r[0].types[0]);
  }
  // Room for exactly one step: the later of two equal slopes goes first.
  {
    std::vector<VexoEncBlockRecord> r;
    r.push_back(Record({{1000, 500}, {2500, 200}}));
    r.push_back(Record({{1000, 500}, {2500, 200}}));
    r.push_back(Record({{1500, 100}}));
    VexoEncAllocateBandwidth(2, r.data(), 3);  // 4096 - 3500 = 596 left: one step of 1500
    EXPECT_EQ(r[0].cursor, 0);
    EXPECT_EQ(r[1].cursor, 1);
  }
  // A huge budget: every block at its last point.
  {
    auto r = make();
    VexoEncAllocateBandwidth(1u << 30, r.data(), 3);
    EXPECT_EQ(r[0].cursor, 2);
    EXPECT_EQ(r[1].cursor, 1);
    EXPECT_EQ(r[2].cursor, 0);
    EXPECT_EQ(r[0].chosen_distortion, 0u);
  }
}

// The greedy walk from its description, on a plain list: the largest
// slope first, the latest insertion among equal ones.
void ModelAllocation(uint32_t budget, std::vector<VexoEncBlockRecord> &records) {
  struct Entry {
    double slope;
    uint64_t order;
    uint32_t index;
  };
  std::vector<Entry> open;
  uint64_t order = 0;
  int64_t remaining = std::min<int64_t>(int64_t{budget} * 2048, 2147483647);
  auto step = [](VexoEncBlockRecord &r, int c) {
    const uint32_t d = r.rates[c + 1] - r.rates[c];
    r.step_rate = d ? d : 1;
    return (double(r.distortions[c]) - double(r.distortions[c + 1])) / r.step_rate;
  };
  for (uint32_t i = 0; i < records.size(); ++i) {
    VexoEncBlockRecord &r = records[i];
    r.cursor = 0;
    if (r.count <= 0) continue;
    remaining -= r.rates[0];
    if (r.count > 1) open.push_back({step(r, 0), order++, i});
  }
  while (remaining > 0 && !open.empty()) {
    size_t top = 0;
    for (size_t k = 1; k < open.size(); ++k)
      if (open[k].slope > open[top].slope ||
          (open[k].slope == open[top].slope && open[k].order > open[top].order))
        top = k;
    VexoEncBlockRecord &r = records[open[top].index];
    remaining -= r.step_rate;
    const int c = ++r.cursor;
    if (c + 1 < r.count)
      open[top] = {step(r, c), order++, open[top].index};
    else
      open.erase(open.begin() + static_cast<ptrdiff_t>(top));
  }
  for (VexoEncBlockRecord &r : records) {
    const int c = r.cursor;
    r.chosen_type = r.count > 0 ? r.types[c] : kyr::kTypeSkip;
    r.chosen_param = r.count > 0 ? r.params[c] : 0;
    r.chosen_rate = r.count > 0 ? r.rates[c] : 0;
    r.chosen_distortion = r.count > 0 ? r.distortions[c] : 0;
  }
}

TEST(Allocation, MatchesTheModelWalk) {
  // Long lists (past the walk's line of four steps), equal rates, rising
  // distortions (negative slopes), many equal slopes, empty records; budgets
  // from none to all.
  std::mt19937 rng(17);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<VexoEncBlockRecord> records(1 + rng() % 300);
    const bool coarse = trial % 2;  // few distinct values: ties everywhere
    for (VexoEncBlockRecord &r : records) {
      std::memset(&r, 0, sizeof r);
      r.step_rate = 77;  // kept where no step is ever set
      r.count = static_cast<int8_t>(int(rng() % 34) - 2);
      r.count = std::min<int8_t>(r.count, kyr::kMaxCandidates);
      uint32_t rate = rng() % 5000, distortion = 40000;
      for (int c = 0; c < std::max<int>(r.count, 0); ++c) {
        r.types[c] = static_cast<uint8_t>(c + 1);
        r.params[c] = static_cast<uint16_t>(rng());
        r.rates[c] = rate;
        r.distortions[c] = distortion;
        rate += coarse ? 256 * (rng() % 3) : rng() % 3000;
        distortion = coarse ? distortion - 512 * (rng() % 3) + (rng() % 8 == 0 ? 1024 : 0)
                            : distortion - rng() % 1500 + (rng() % 10 == 0 ? 900 : 0);
      }
    }
    const uint32_t budgets[] = {0, uint32_t(rng() % 200), uint32_t(records.size() * (rng() % 30)),
                                1u << 20};
    const uint32_t budget = budgets[trial % 4];
    auto want = records, got = records;
    ModelAllocation(budget, want);
    VexoEncAllocateBandwidth(budget, got.data(), static_cast<uint32_t>(got.size()));
    for (size_t i = 0; i < records.size(); ++i) {
      ASSERT_EQ(got[i].cursor, want[i].cursor) << trial << " record " << i;
      ASSERT_EQ(got[i].step_rate, want[i].step_rate) << trial << " record " << i;
      ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof got[i]), 0) << trial << " record " << i;
    }
  }
}

TEST(Allocation, WithoutStepLinesEveryBlockKeepsItsCheapest) {
  std::vector<VexoEncBlockRecord> r = {Record({{1000, 500}, {2000, 300}}), Record({}),
                                       Record({{700, 90}, {900, 10}})};
  kyr::VexoEncAllocation allocation(r.data(), nullptr, 3);
  for (uint32_t i = 0; i < 3; ++i) allocation.Prepare(i);
  allocation.Walk(1u << 20);
  for (uint32_t i = 0; i < 3; ++i) allocation.Choose(i);
  EXPECT_EQ(r[0].chosen_rate, 1000u);
  EXPECT_EQ(r[1].chosen_type, kyr::kTypeSkip);
  EXPECT_EQ(r[2].chosen_distortion, 90u);
  for (auto &b : r) EXPECT_EQ(b.cursor, 0);
}

TEST(SlopeTree, AppendedAndOrderedMatchesInsertedOneByOne) {
  std::mt19937 rng(3);
  for (uint32_t n : {0u, 1u, 2u, 5u, 6u, 21u, 22u, 500u}) {
    kyr::VexoEncSlopeTree one(n + 1), bulk(n + 1);
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t key = kyr::VexoEncSlopeTree::Key(double(rng() % 7) - 3);
      ASSERT_TRUE(one.InsertKey(key, i));
      ASSERT_TRUE(bulk.Append(key, i));
    }
    bulk.Order();
    // Later insertions rank after the appended ones, as after insertions.
    one.Insert(0.0, n);
    bulk.Insert(0.0, n);
    while (!one.Empty()) {
      ASSERT_FALSE(bulk.Empty()) << n;
      ASSERT_EQ(bulk.RemoveLargest(), one.RemoveLargest()) << n;
    }
    EXPECT_TRUE(bulk.Empty());
  }
}

TEST(SlopeTree, LargestFirstLastInsertedAmongEquals) {
  kyr::VexoEncSlopeTree tree(8);
  ASSERT_TRUE(tree.Ok());
  tree.Insert(1.0, 1);
  tree.Insert(3.0, 2);
  tree.Insert(1.0, 3);
  tree.Insert(3.0, 4);
  tree.Insert(2.0, 5);
  std::vector<uint32_t> out;
  while (!tree.Empty()) out.push_back(tree.RemoveLargest());
  EXPECT_EQ(out, (std::vector<uint32_t>{4, 2, 5, 3, 1}));
}

// Against a plain list: slopes of both signs, zero and many equal ones,
// with enough entries for several heap levels, under inserts, removals and
// replacements of the largest.
TEST(SlopeTree, MatchesAPlainListUnderEveryOperation) {
  struct Entry {
    double slope;
    uint64_t order;
    uint32_t index;
  };
  const double slopes[] = {-3.5, -0.0, 0.0, 0.25, 1.0, 1.0 / 3.0, 7.0, 1e300, -1e-300};
  std::mt19937 rng(11);
  const uint32_t capacity = 300;
  kyr::VexoEncSlopeTree tree(capacity);
  ASSERT_TRUE(tree.Ok());
  std::vector<Entry> list;
  uint64_t order = 0;
  uint32_t next = 0;
  auto largest = [&]() {
    size_t best = 0;
    for (size_t i = 1; i < list.size(); ++i) {
      const Entry &a = list[i], &b = list[best];
      if (a.slope > b.slope || (a.slope == b.slope && a.order > b.order)) best = i;
    }
    return best;
  };
  for (int step = 0; step < 20000; ++step) {
    const double slope = slopes[rng() % std::size(slopes)];
    const int op = static_cast<int>(rng() % 3);
    if (list.empty() || (op == 0 && list.size() < capacity)) {
      ASSERT_TRUE(tree.Insert(slope, next));
      list.push_back({slope, order++, next++});
      continue;
    }
    if (op == 0) {
      EXPECT_FALSE(tree.Insert(slope, next));  // full
      continue;
    }
    const size_t top = largest();
    ASSERT_EQ(tree.Largest(), list[top].index) << step;
    if (op == 1) {
      EXPECT_EQ(tree.RemoveLargest(), list[top].index);
      list.erase(list.begin() + static_cast<ptrdiff_t>(top));
    } else {
      tree.ReplaceLargest(slope, next);
      list[top] = {slope, order++, next++};
    }
  }
  while (!list.empty()) {
    const size_t top = largest();
    ASSERT_EQ(tree.RemoveLargest(), list[top].index);
    list.erase(list.begin() + static_cast<ptrdiff_t>(top));
  }
  EXPECT_TRUE(tree.Empty());
  EXPECT_TRUE(tree.Insert(1.0, 0));
}

TEST(MergeHalfRes, SquaresTakeHalfResolutionOnlyWhenItPays) {
  // Luma 32x40: 4x5 blocks, 2x2 squares; the fifth block row lies outside
  // every square. Grey, so luma alone.
  const uint32_t w = 32, h = 40;
  std::vector<VexoEncBlockRecord> r8(20), r16(4);
  for (auto &b : r8) b = Record({{4000, 400}});
  VexoEncAllocateBandwidth(1000, r8.data(), 20);
  // Square 0: half resolution at 2000 for distortion 100 beats four blocks
  // (16000, 1600). Square 1: a worse option.
  r16[0] = Record({{2000, 100}});
  r16[0].types[0] = kyr::kTypeIntra;
  r16[1] = Record({{20000, 2000}});
  r16[1].types[0] = kyr::kTypeFill;
  r16[2] = Record({{1000, 3000}, {30000, 1590}});
  r16[2].types[0] = kyr::kTypeFill;
  r16[2].types[1] = kyr::kTypeRaw;
  r16[3].count = 0;
  VexoEncMergeHalfRes(w, h, r8.data(), r16.data(), 16, 24, 4, 2, 0x20000, 1000);
  EXPECT_EQ(r8[0].chosen_type, kyr::kTypeHalf);
  EXPECT_EQ(r8[0].chosen_param, r16[0].params[0]);
  EXPECT_EQ(r8[1].chosen_type, kyr::kTypeIntra);
  EXPECT_EQ(r8[4].chosen_type, kyr::kTypeHalf);
  EXPECT_EQ(r8[4].chosen_rate, 0u);
  EXPECT_EQ(r8[5].chosen_type, kyr::kTypeHalf);
  for (int b : {2, 3, 6, 7, 16, 17, 18, 19}) EXPECT_EQ(r8[b].chosen_type, r8[b].types[0]) << b;
  EXPECT_EQ(r16[3].chosen_type, kyr::kTypeFourBlocks);
}

TEST(MergeHalfRes, AlphaRatesComeOffTheSecondBudget) {
  // Luma 16x16 with alpha (no chroma: grey). With a budget that only
  // covers the cheapest choices, the alpha plane's rate leaves nothing for
  // a costlier half-resolution option of the luma square.
  std::vector<VexoEncBlockRecord> r8(8), r16(2);
  auto blocks = [&] {
    for (int i = 0; i < 8; ++i) r8[i] = Record({{2048u * (i < 4 ? 10 : 20), 100}});
    VexoEncAllocateBandwidth(0, r8.data(), 8);
  };
  blocks();
  auto offer = [&] {
    r16[0] = Record({{2048 * 30, 500}, {2048 * 45, 10}});
    r16[0].types[0] = kyr::kTypeFill;
    r16[0].types[1] = kyr::kTypeRaw;
  };
  offer();
  VexoEncMergeHalfRes(16, 16, r8.data(), r16.data(), 8, 8, 1, 0, 0x20000, 80);
  EXPECT_EQ(r8[1].chosen_type, kyr::kTypeRaw);  // luma alone: room for the step
  blocks();
  offer();
  VexoEncMergeHalfRes(16, 16, r8.data(), r16.data(), 8, 8, 1, 0, 0x20000 | 0x100000, 80);
  EXPECT_EQ(r8[0].chosen_type, kyr::kTypeHalf);  // alpha's 80 bytes are spoken for:
  EXPECT_EQ(r8[1].chosen_type, kyr::kTypeFill);  // the square stays at its cheapest
}

TEST(RateModel, DefaultsAndUpdates) {
  kyr::VexoMakeRateModel m;
  kyr::VexoMakeRateModelDefaults(m, kyr::kPlaneY);
  EXPECT_EQ(m.type_cost, 0u);
  VexoMakeUpdateRateModel(m);
  EXPECT_EQ(m.type_cost, 256u * 68 / 40);
  EXPECT_EQ(m.pattern_cost, 256u * 2040 / 40 < 8192 ? 8192u : 256u * 2040 / 40);
  kyr::VexoMakeRateModel c;
  kyr::VexoMakeRateModelDefaults(c, kyr::kPlaneCr);
  VexoMakeUpdateRateModel(c);
  EXPECT_EQ(c.type_cost, 256u * 48 / 40);
  // Samples age: a new one counts, and drops out after four updates.
  kyr::RateSample(m.type, 1000, 11);
  VexoMakeUpdateRateModel(m);
  EXPECT_EQ(m.type_cost, std::min<uint32_t>(1024, 256u * (1000 + 17 * 3) / (11 + 30)));
  EXPECT_EQ(m.type.bits[1], 1000u);
}

TEST(RateModel, EntropyAndColourCost) {
  uint32_t h[257] = {};
  EXPECT_EQ(VexoEncEntropy(h), 0u);
  h[0] = h[1] = 4;
  h[256] = 8;
  EXPECT_EQ(VexoEncEntropy(h), 1u);  // 8 bits
  kyr::VexoMakeRateModel m;
  kyr::VexoMakeRateModelDefaults(m, kyr::kPlaneY);
  m.colour.measured = 100;
  std::vector<uint8_t> flat(64 * 64, 50);
  VexoEncChangeHistogram(flat.data(), m, nullptr, 64, 64);
  // Only the first pixel differs from its predecessor: one colour, 0 bits.
  EXPECT_EQ(m.colour_cost, 640u);
  std::vector<uint8_t> ramp(64 * 64);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
  m.colour.measured = 0;
  VexoEncChangeHistogram(ramp.data(), m, nullptr, 64, 64);
  EXPECT_EQ(m.colour_cost, 2048u);  // 8 bits per pixel, at the maximum
  EXPECT_EQ(m.colour.clamp_diff, 0);
  // Against a reference that equals the plane nothing is counted.
  VexoEncChangeHistogram(ramp.data(), m, ramp.data(), 64, 64);
  EXPECT_EQ(m.colour_cost, 640u + 2048u / 256);  // the minimum plus the carried cost
  EXPECT_EQ(VexoEncBlockError(2, ramp.data(), flat.data(), 8), [&] {
    uint64_t s = 0;
    for (int i = 0; i < 16; ++i) s += std::abs(ramp[i] - 50);
    return s;
  }());
}

// Picks counted one value at a time, against ranges that start and end
// anywhere and values that sit within one of the reference or just past it.
TEST(RateModel, ChangeCountsPickWhatDiffersFromPredecessorAndReference) {
  std::mt19937 rng(32);
  std::vector<uint8_t> plane(1000), reference(1000);
  for (size_t i = 0; i < plane.size(); ++i) {
    reference[i] = static_cast<uint8_t>(rng());
    plane[i] = rng() % 3 == 0 ? plane[i ? i - 1 : 0]
                              : static_cast<uint8_t>(reference[i] + rng() % 5 - 2);
  }
  for (const bool against : {false, true})
    for (const auto &[from, to] : {std::pair<size_t, size_t>{0, 1000}, {0, 1}, {1, 2}, {3, 998}, {7, 7}}) {
      const uint8_t *ref = against ? reference.data() : nullptr;
      uint32_t want[257] = {}, got[257] = {};
      got[5] = want[5] = 9;  // counts add to what is there
      for (size_t i = from; i < to; ++i) {
        const int previous = i ? plane[i - 1] : plane[0] - 1;
        if (plane[i] != previous && (!ref || std::abs(plane[i] - ref[i]) > 1)) {
          ++want[plane[i]];
          ++want[256];
        }
      }
      kyr::ChangeCounts(plane.data(), ref, from, to, got);
      EXPECT_TRUE(std::equal(want, want + 257, got)) << against << " " << from << " " << to;
    }
}

// The change histogram over any range, against a count one value at a time:
// planes with flat stretches, steps of 1 and 2 from the reference, ranges
// that start and end inside the mask pieces.
TEST(RateModel, ChangeCountsMatchOneByOne) {
  std::mt19937 rng(32);
  std::vector<uint8_t> plane(3000), reference(3000);
  for (size_t i = 0; i < plane.size(); ++i) {
    plane[i] = rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : i ? plane[i - 1] : 0;
    reference[i] = static_cast<uint8_t>(plane[i] + static_cast<int>(rng() % 5) - 2);
  }
  plane[0] = 0;  // the value before the plane still differs
  for (int round = 0; round < 200; ++round) {
    const size_t from = round < 2 ? 0 : rng() % plane.size();
    const size_t to = round == 0 ? plane.size() : from + rng() % (plane.size() - from + 1);
    const uint8_t *none = nullptr, *against = reference.data();
    for (const uint8_t *ref : {none, against}) {
      uint32_t expected[257] = {}, got[257] = {};
      got[7] = expected[7] = 5;  // counts are added to
      int previous = from ? plane[from - 1] : -1;
      for (size_t i = from; i < to; ++i) {
        if (plane[i] != previous && (!ref || std::abs(plane[i] - ref[i]) > 1)) {
          ++expected[plane[i]];
          ++expected[256];
        }
        previous = plane[i];
      }
      kyr::ChangeCounts(plane.data(), ref, from, to, got);
      ASSERT_TRUE(std::equal(expected, expected + 257, got)) << from << ".." << to;
    }
  }
}

}  // namespace
