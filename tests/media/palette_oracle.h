// A plain transcription of palette building, slow and literal: every corner
// box of every split tried over the box's cells, every pair of the matching
// searched afresh at every step. The palette tests and the benchmark hold the
// fast code to it bit for bit.
#pragma once

#include "kyrsound.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace oracle {

// Squared differences of two 6-bit channel values, indexed by a << 6 | b. For a = 10 and b = 7 the
// index is 647 and the value 9. The largest, 63 * 63 = 3969, fits 16 bits.
struct SquareTable {
  uint16_t v[4096];
  SquareTable() {
    for (int a = 0; a < 64; ++a)
      for (int b = 0; b < 64; ++b) v[a << 6 | b] = static_cast<uint16_t>((a - b) * (a - b));
  }
};
inline const SquareTable &Squares() {
  static const SquareTable t;
  return t;
}

// A run of Reduction::cells, from first over count cells, with its packed mean and weighted error.
// The in_ and out_ fields hold the split that Candidate found for it; they take effect when
// BuildPalette chooses this box.
struct Box {
  uint32_t first = 0, count = 0, mean = 0;
  uint64_t error = 0;
  uint32_t in_count = 0, in_mean = 0, out_mean = 0;
  uint64_t in_error = 0, out_error = 0;
};

// A cell is 18 bits, 6 per channel with red on top. Red 200, green 100, blue 40 become 50, 25, 10
// and the cell 206410. Red needs no mask because nothing lies above it.
inline uint32_t Ch(uint32_t cell, int which) { return which == 0 ? cell >> 12 : which == 1 ? cell >> 6 & 63 : cell & 63; }

class Reduction {
 public:
  // Keeps the pointer without copying, so the histogram must outlive this object.
  Reduction(const uint32_t *histogram) : h_(histogram) {}
  std::vector<uint32_t> cells;

  // Pixel-weighted mean per channel, scaled by 4 to the 8-bit range and truncated. Value 10
  // counted once and 11 counted twice give 32 * 4 / 3 = 42. The set must hold a counted cell, or
  // the division is by zero.
  uint32_t Mean(const std::vector<uint32_t> &set) const {
    int64_t sum[3] = {}, weight = 0;
    for (uint32_t c : set) {
      for (int i = 0; i < 3; ++i) sum[i] += int64_t{Ch(c, i)} * h_[c];
      weight += h_[c];
    }
    uint32_t mean = 0;
    for (int i = 0; i < 3; ++i) mean = mean << 8 | static_cast<uint32_t>(sum[i] * 4 / weight);
    return mean;
  }
  // Weighted squared distance of the cells to the mean, with weights 30, 58 and 12 for red, green
  // and blue. The mean drops back to 6 bits first, so 42 counts as 10 here.
  uint64_t Error(const std::vector<uint32_t> &set, uint32_t mean) const {
    const uint32_t m[3] = {mean >> 16 >> 2 & 63, mean >> 8 >> 2 & 63, mean >> 2 & 63};
    uint64_t e = 0;
    for (uint32_t c : set)
      e += uint64_t{h_[c]} * (30u * Squares().v[Ch(c, 0) << 6 | m[0]] + 58u * Squares().v[Ch(c, 1) << 6 | m[1]] +
                              12u * Squares().v[Ch(c, 2) << 6 | m[2]]);
    return e;
  }
  static uint32_t Own(uint32_t cell) { return Ch(cell, 0) * 4 << 16 | Ch(cell, 1) * 4 << 8 | Ch(cell, 2) * 4; }

  // Finds the best two-way split of a box and sorts its cells to match, inside cells in front.
  // BuildPalette depends on that order when it cuts the run at in_count.
  void Candidate(Box &b) {
    std::vector<uint32_t> set(cells.begin() + b.first, cells.begin() + b.first + b.count);
    // Two cells split into one each without error. A single cell appears on both sides, but its
    // own error is 0 already, so the gain is 0 and it is not chosen for a split.
    if (b.count <= 2) {
      b.in_count = 1;
      b.in_mean = Own(set[0]);
      b.out_mean = Own(set[b.count - 1]);
      b.in_error = b.out_error = 0;
      return;
    }
    bool found = false;
    uint64_t best = 0;
    uint32_t best_j = 0;
    for (uint32_t j = 0; j < 512; ++j) {
      const uint32_t t = j & 63;
      // The low six bits of j are the limit, and bits 6 to 8 open red, green and blue to the full
      // range. For j = 0x45, red is free while green and blue must be at most 5.
      const uint32_t lim[3] = {j & 0x40 ? 63 : t, j & 0x80 ? 63 : t, j & 0x100 ? 63 : t};
      std::vector<uint32_t> in, out;
      for (uint32_t c : set) (Ch(c, 0) <= lim[0] && Ch(c, 1) <= lim[1] && Ch(c, 2) <= lim[2] ? in : out).push_back(c);
      // Mean cannot take an empty set, and such a box separates nothing.
      if (in.empty() || out.empty()) continue;
      const uint32_t im = Mean(in), om = Mean(out);
      const uint64_t ie = Error(in, im), oe = Error(out, om);
      // The strict comparison keeps the lowest j on a tie.
      if (!found || ie + oe < best) {
        found = true, best = ie + oe, best_j = j;
        b.in_mean = im, b.out_mean = om, b.in_error = ie, b.out_error = oe, b.in_count = static_cast<uint32_t>(in.size());
      }
    }
    // Gives a gain of 0, so the box stays whole.
    if (!found) {
      b.in_count = b.count, b.in_error = b.error, b.out_error = 0;
      return;
    }
    const uint32_t t = best_j & 63;
    const uint32_t lim[3] = {best_j & 0x40 ? 63 : t, best_j & 0x80 ? 63 : t, best_j & 0x100 ? 63 : t};
    std::vector<uint32_t> in, out;
    for (uint32_t c : set) (Ch(c, 0) <= lim[0] && Ch(c, 1) <= lim[1] && Ch(c, 2) <= lim[2] ? in : out).push_back(c);
    in.insert(in.end(), out.begin(), out.end());
    std::copy(in.begin(), in.end(), cells.begin() + b.first);
  }

 private:
  const uint32_t *h_;
};

struct Pair {
  uint64_t cost;
  uint32_t usage, d, idx;
};
// Ranks the choices open to one colour or entry. With equal costs the busier entry wins, so an
// exact match in a used entry beats an unused one, though both cost 0.
inline bool Rule1(const Pair &a, const Pair &b) {  // a better than b
  if (a.cost != b.cost) return a.cost < b.cost;
  if (a.usage != b.usage) return a.usage > b.usage;
  if (a.d != b.d) return a.d < b.d;
  return a.idx < b.idx;
}
// Picks who is served first: the highest cost leads, and the ties run as in Rule1.
inline bool Rule2(const Pair &a, const Pair &b) {  // a worse off than b
  if (a.cost != b.cost) return a.cost > b.cost;
  if (a.usage != b.usage) return a.usage > b.usage;
  if (a.d != b.d) return a.d < b.d;
  return a.idx < b.idx;
}
inline bool Rule3(const Pair &second, const Pair &first) {
  if (second.cost != first.cost) return second.cost > first.cost;
  if (second.usage != first.usage) return second.usage > first.usage;
  if (second.d != first.d) return second.d > first.d;
  return second.idx < first.idx;
}

// A hundred times the Euclidean distance, rounded. Black to white gives 44167, which fits 16 bits.
inline uint32_t Distance(const uint8_t *a, const uint8_t *b) {
  const double s = 10000.0 * ((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  return static_cast<uint16_t>(std::round(std::sqrt(s)));
}

// n new colours (red, green, blue) to the T entries from first on.
inline void Match(const std::vector<uint8_t> &colours, uint32_t n, uint8_t *palette, uint32_t first, uint32_t T,
                  const uint32_t *usage) {
  // Distances are measured against the palette as it was before any assignment.
  const std::vector<uint8_t> old(palette + 3 * first, palette + 3 * (first + T));
  auto use = [&](uint32_t k) { return usage ? usage[first + k] : 0u; };
  auto pair = [&](uint32_t s, uint32_t k) {
    const uint32_t d = Distance(&colours[3 * s], &old[3 * k]);
    return Pair{uint64_t{d} * use(k), use(k), d, s > k ? s - k : k - s};
  };
  // One greedy assignment in progress. st[0] goes by colours and st[1] by entries; clo to chi and
  // elo to ehi bound what is still open, with the upper ends excluded.
  struct State {
    std::vector<uint8_t> copy;
    std::vector<bool> cdone, edone;
    uint32_t clo = 0, chi = 0, elo = 0, ehi = 0;
    bool finished = false;
  };
  State st[2];
  for (State &s : st) {
    s.copy = old;
    s.cdone.assign(n, false);
    s.edone.assign(T, false);
    s.chi = n, s.ehi = T;
  }
  auto trim = [](State &s) {
    while (s.clo < s.chi && s.cdone[s.clo]) ++s.clo;
    while (s.chi > s.clo && s.cdone[s.chi - 1]) --s.chi;
    while (s.elo < s.ehi && s.edone[s.elo]) ++s.elo;
    while (s.ehi > s.elo && s.edone[s.ehi - 1]) --s.ehi;
    // Running out of either side ends the assignment; entries left over keep their old colours.
    if (s.clo == s.chi || s.elo == s.ehi) s.finished = true;
  };
  // Best unassigned entry of colour s (skipping entry `skip`); false if none.
  auto best_entry = [&](State &s, uint32_t c, uint32_t *e) {
    bool any = false;
    for (uint32_t k = s.elo; k < s.ehi; ++k)
      if (!s.edone[k] && (!any || Rule1(pair(c, k), pair(c, *e)))) any = true, *e = k;
    return any;
  };
  auto best_colour = [&](State &s, uint32_t k, uint32_t skip, uint32_t *c) {
    bool any = false;
    for (uint32_t j = s.clo; j < s.chi; ++j)
      if (!s.cdone[j] && j != skip && (!any || Rule1(pair(j, k), pair(*c, k)))) any = true, *c = j;
    return any;
  };
  while (!st[0].finished || !st[1].finished) {
    State &a = st[0];
    if (!a.finished) trim(a);
    if (!a.finished) {
      bool have = false;
      uint32_t c = 0, e = 0;
      // Finds the best entry for each open colour, then serves the colour whose best is worst.
      for (uint32_t s = a.clo; s < a.chi; ++s) {
        uint32_t k;
        if (a.cdone[s] || !best_entry(a, s, &k)) continue;
        if (!have || Rule2(pair(s, k), pair(c, e))) have = true, c = s, e = k;
      }
      bool none = false, have2 = false;
      uint32_t c2 = 0, e2 = 0;
      for (uint32_t s = a.clo; s < a.chi; ++s) {
        uint32_t k;
        if (a.cdone[s] || s == c) continue;
        if (!best_entry(a, s, &k)) {
          none = true;
          break;
        }
        if (!have2 || Rule2(pair(s, k), pair(c2, e2))) have2 = true, c2 = s, e2 = k;
      }
      // c already leads under Rule2, so this holds just when cost and usage are equal and the
      // runner-up is farther away, which requires usage 0. Colour c then takes the runner-up's
      // entry.
      if (!none && have2 && Rule3(pair(c2, e2), pair(c, e))) e = e2;
      a.cdone[c] = true, a.edone[e] = true;
      std::memcpy(&a.copy[3 * e], &colours[3 * c], 3);
    }
    State &b = st[1];
    if (!b.finished) trim(b);
    if (!b.finished) {
      bool have = false;
      uint32_t c = 0, e = 0;
      // The mirror image: each open entry looks for its best colour. The second pass bars colour
      // c, so the runner-up can cost more than the leader here.
      for (uint32_t k = b.elo; k < b.ehi; ++k) {
        uint32_t s;
        if (b.edone[k] || !best_colour(b, k, UINT32_MAX, &s)) continue;
        if (!have || Rule2(pair(s, k), pair(c, e))) have = true, c = s, e = k;
      }
      bool none = false, have2 = false;
      uint32_t c2 = 0, e2 = 0;
      for (uint32_t k = b.elo; k < b.ehi; ++k) {
        uint32_t s;
        if (b.edone[k]) continue;
        if (!best_colour(b, k, c, &s)) {
          none = true;
          break;
        }
        if (!have2 || Rule2(pair(s, k), pair(c2, e2))) have2 = true, c2 = s, e2 = k;
      }
      if (!none && have2 && Rule3(pair(c2, e2), pair(c, e))) e = e2;
      b.cdone[c] = true, b.edone[e] = true;
      std::memcpy(&b.copy[3 * e], &colours[3 * c], 3);
    }
  }
  uint64_t cost[2] = {};
  for (int i = 0; i < 2; ++i)
    for (uint32_t k = 0; k < T; ++k) cost[i] += uint64_t{use(k)} * Distance(&st[i].copy[3 * k], &old[3 * k]);
  // The assignment with the smaller usage-weighted change wins, and a tie goes to the entry-driven
  // one.
  const State &won = cost[1] <= cost[0] ? st[1] : st[0];
  std::memcpy(palette + 3 * first, won.copy.data(), 3 * T);
}

inline uint32_t BuildPalette(uint32_t *histogram, uint8_t *palette, uint32_t first, uint32_t count, uint32_t low,
                             uint32_t high, const uint32_t *usage, MessageCallback callback) {
  // Colours that reserved entries already show are dropped from the caller's histogram, so they
  // claim no new entry.
  for (uint32_t i = 0; i < low; ++i) {
    const uint8_t *p = palette + 3 * (first + i);
    histogram[(p[0] >> 2) << 12 | (p[1] >> 2) << 6 | p[2] >> 2] = 0;
  }
  for (uint32_t i = 0; i < high; ++i) {
    const uint8_t *p = palette + 3 * (first + count - high + i);
    histogram[(p[0] >> 2) << 12 | (p[1] >> 2) << 6 | p[2] >> 2] = 0;
  }
  // Must follow both loops, which count from the start of the whole range.
  first += low;
  const uint32_t T = count - low - high;
  Reduction r(histogram);
  for (uint32_t c = 0; c < (1u << 18); ++c)
    if (histogram[c]) r.cells.push_back(c);
  if (r.cells.empty() || T == 0) return 0;
  std::vector<Box> boxes(1);
  boxes[0].count = static_cast<uint32_t>(r.cells.size());
  boxes[0].mean = r.Mean(r.cells);
  boxes[0].error = r.Error(r.cells, boxes[0].mean);
  if (T > 1) {
    // At step k there are k + 1 boxes. Box k is the newest and gets its candidate here; the one it
    // was cut from was refreshed at the end of the previous step, so all candidates are current.
    for (uint32_t k = 0;; ++k) {
      if (callback) {
        char text[80];
        std::snprintf(text, sizeof text, "Reducing the number of colors (%i%%)...", static_cast<int>(k * 100 / T + 1));
        if (callback(text, k == 0 ? 1 : 0) & 0xFF) break;
      }
      r.Candidate(boxes[k]);
      uint32_t chosen = 0;
      int64_t gain = 0;
      for (uint32_t i = 0; i <= k; ++i) {
        // Truncated means can make a split worse than the whole, hence the signed gain.
        const int64_t g = static_cast<int64_t>(boxes[i].error - boxes[i].in_error - boxes[i].out_error);
        if (i == 0 || g > gain) gain = g, chosen = i;
      }
      if (gain <= 0) break;
      Box nb;
      // The outside cells become a new box at the end, while the chosen box keeps its place and
      // the inside cells.
      nb.first = boxes[chosen].first + boxes[chosen].in_count;
      nb.count = boxes[chosen].count - boxes[chosen].in_count;
      nb.mean = boxes[chosen].out_mean;
      nb.error = boxes[chosen].out_error;
      boxes[chosen].count = boxes[chosen].in_count;
      boxes[chosen].mean = boxes[chosen].in_mean;
      boxes[chosen].error = boxes[chosen].in_error;
      boxes.push_back(nb);
      if (boxes.size() == T) break;
      r.Candidate(boxes[chosen]);
    }
  }
  const uint32_t n = static_cast<uint32_t>(boxes.size());
  std::vector<uint8_t> colours(3 * n);
  for (uint32_t i = 0; i < n; ++i) {
    colours[3 * i] = static_cast<uint8_t>(boxes[i].mean >> 16);
    colours[3 * i + 1] = static_cast<uint8_t>(boxes[i].mean >> 8);
    colours[3 * i + 2] = static_cast<uint8_t>(boxes[i].mean);
  }
  if (callback) callback("Minimizing palette changes...", 1);
  Match(colours, n, palette, first, T, usage);
  return n;
}

}  // namespace oracle
