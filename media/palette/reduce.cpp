// Colour reduction: boxes of histogram cells, each split in two by the best
// of 512 corner boxes until the wanted number of colours is reached.
//
// A corner box limits some channels to one threshold t and leaves the others
// free, so a cell lies inside when the largest of its limited channels is at
// or below t. Per choice of free channels the cells are bucketed by that
// largest channel; prefix sums of counts, channel sums and weighted squares
// then give every threshold's means and errors exactly, in one pass over the
// box instead of one per corner.
#include "media/palette/palette.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kyr {
namespace {

struct CellCount {
  uint32_t cell, count;
};

constexpr uint32_t Red(uint32_t cell) { return cell >> 12; }
constexpr uint32_t Green(uint32_t cell) { return cell >> 6 & 63; }
constexpr uint32_t Blue(uint32_t cell) { return cell & 63; }
constexpr uint32_t CellColour(uint32_t cell) { return Red(cell) << 18 | Green(cell) << 10 | Blue(cell) << 2; }

// Sums over cells of count, count x channel and count x (30 r^2 + 58 g^2 +
// 12 b^2), 6-bit channels. Errors wrap modulo 2^64 exactly as a sum of the
// cells' own terms would.
struct Moments {
  uint64_t w = 0, r = 0, g = 0, b = 0, q = 0;
  void Add(const Moments &o) { w += o.w, r += o.r, g += o.g, b += o.b, q += o.q; }
  Moments Minus(const Moments &o) const { return {w - o.w, r - o.r, g - o.g, b - o.b, q - o.q}; }
};

Moments CellMoments(const CellCount &c) {
  const uint64_t w = c.count, r = Red(c.cell), g = Green(c.cell), b = Blue(c.cell);
  return {w, w * r, w * g, w * b, w * (30 * r * r + 58 * g * g + 12 * b * b)};
}

// Per channel (sum x 4) / weight, truncated; weight above 0.
uint32_t MeanColour(const Moments &m) {
  return static_cast<uint32_t>(m.r * 4 / m.w << 16 | m.g * 4 / m.w << 8 | m.b * 4 / m.w);
}

// Weighted squared error about the top six bits of the mean.
uint64_t ErrorAbout(const Moments &m, uint32_t mean) {
  const uint64_t r = mean >> 18 & 63, g = mean >> 10 & 63, b = mean >> 2 & 63;
  return m.q - 2 * (30 * r * m.r + 58 * g * m.g + 12 * b * m.b) + m.w * (30 * r * r + 58 * g * g + 12 * b * b);
}

struct Box {
  uint32_t start = 0, size = 0;
  uint32_t colour = 0;
  uint64_t error = 0;
  // The split candidate: the first `inside` cells lie in its corner box.
  uint32_t inside = 0;
  uint32_t inside_colour = 0, outside_colour = 0;
  uint64_t inside_error = 0, outside_error = 0;

  int64_t Gain() const { return static_cast<int64_t>(error - inside_error - outside_error); }
};

// Corner boxes by their free channels (bits 0x40 red, 0x80 green, 0x100 blue
// of the corner number, shifted down): the largest limited channel. All
// three free would put every cell inside, so that choice never splits.
constexpr uint32_t kLimitChoices = 7;
inline void LimitedMaxima(uint32_t cell, uint32_t *keys) {
  const uint32_t r = Red(cell), g = Green(cell), b = Blue(cell);
  keys[0] = std::max({r, g, b});
  keys[1] = std::max(g, b);
  keys[2] = std::max(r, b);
  keys[3] = b;
  keys[4] = std::max(r, g);
  keys[5] = g;
  keys[6] = r;
}

class Reducer {
 public:
  explicit Reducer(const uint32_t *histogram) {
    for (uint32_t cell = 0; cell < kHistogramCells; ++cell)
      if (histogram[cell]) cells_.push_back({cell, histogram[cell]});
    scratch_.resize(cells_.size());
  }
  bool empty() const { return cells_.empty(); }

  Box WholeBox() const {
    Moments m;
    for (const CellCount &c : cells_) m.Add(CellMoments(c));
    Box box;
    box.size = static_cast<uint32_t>(cells_.size());
    box.colour = MeanColour(m);
    box.error = ErrorAbout(m, box.colour);
    return box;
  }

  // Fills the box's split candidate and moves its inside cells first.
  void Candidate(Box &box) {
    CellCount *cells = cells_.data() + box.start;
    if (box.size <= 2) {
      box.inside = 1;
      box.inside_colour = CellColour(cells[0].cell);
      box.outside_colour = CellColour(cells[box.size - 1].cell);
      box.inside_error = box.outside_error = 0;
      return;
    }
    for (auto &row : buckets_) std::fill(std::begin(row), std::end(row), Moments{});
    for (uint32_t i = 0; i < box.size; ++i) {
      const Moments m = CellMoments(cells[i]);
      uint32_t keys[kLimitChoices];
      LimitedMaxima(cells[i].cell, keys);
      for (uint32_t choice = 0; choice < kLimitChoices; ++choice) buckets_[choice][keys[choice]].Add(m);
    }
    Moments total;
    for (const Moments &m : buckets_[0]) total.Add(m);

    bool found = false;
    uint32_t best_corner = 0;
    uint64_t best_sum = 0;
    for (uint32_t choice = 0; choice < kLimitChoices; ++choice) {
      Moments in;
      for (uint32_t t = 0; t < 64; ++t) {
        // An empty bucket repeats the threshold before it, which cannot win.
        if (!buckets_[choice][t].w) continue;
        in.Add(buckets_[choice][t]);
        if (in.w == total.w) break;
        const Moments out = total.Minus(in);
        const uint32_t in_colour = MeanColour(in), out_colour = MeanColour(out);
        const uint64_t in_error = ErrorAbout(in, in_colour), out_error = ErrorAbout(out, out_colour);
        if (!found || in_error + out_error < best_sum) {
          found = true;
          best_corner = choice << 6 | t;
          best_sum = in_error + out_error;
          box.inside_colour = in_colour, box.outside_colour = out_colour;
          box.inside_error = in_error, box.outside_error = out_error;
        }
      }
    }
    if (!found) {  // distinct cells always split; kept for safety
      box.inside = box.size;
      box.inside_error = box.error, box.outside_error = 0;
      return;
    }
    const uint32_t t = best_corner & 63, choice = best_corner >> 6;
    const uint32_t limit_r = choice & 1 ? 63 : t, limit_g = choice & 2 ? 63 : t, limit_b = choice & 4 ? 63 : t;
    uint32_t in = 0, out = 0;
    for (uint32_t i = 0; i < box.size; ++i) {
      const uint32_t c = cells[i].cell;
      if (Red(c) <= limit_r && Green(c) <= limit_g && Blue(c) <= limit_b)
        cells[in++] = cells[i];
      else
        scratch_[out++] = cells[i];
    }
    std::copy(scratch_.begin(), scratch_.begin() + out, cells + in);
    box.inside = in;
  }

 private:
  std::vector<CellCount> cells_, scratch_;
  Moments buckets_[kLimitChoices][64];
};

}  // namespace

uint32_t ReduceHistogram(const uint32_t *histogram, uint32_t target, uint32_t *colours,
                         MessageCallback callback) {
  if (target == 0) return 0;
  Reducer reducer(histogram);
  if (reducer.empty()) return 0;
  std::vector<Box> boxes;
  boxes.reserve(std::max(target, 256u));
  boxes.push_back(reducer.WholeBox());
  if (target > 1) {
    for (uint32_t k = 0;; ++k) {
      if (callback) {
        char text[64];
        std::snprintf(text, sizeof text, "Reducing the number of colors (%i%%)...",
                      static_cast<int>(static_cast<uint64_t>(k) * 100 / target + 1));
        if (callback(text, k == 0 ? 1 : 0) & 0xFF) break;
      }
      reducer.Candidate(boxes[k]);
      uint32_t chosen = 0;
      for (uint32_t i = 1; i <= k; ++i)
        if (boxes[i].Gain() > boxes[chosen].Gain()) chosen = i;
      if (boxes[chosen].Gain() <= 0) break;
      Box &box = boxes[chosen];
      Box outside;
      outside.start = box.start + box.inside;
      outside.size = box.size - box.inside;
      outside.colour = box.outside_colour;
      outside.error = box.outside_error;
      box.size = box.inside;
      box.colour = box.inside_colour;
      box.error = box.inside_error;
      boxes.push_back(outside);
      if (boxes.size() == target) break;
      reducer.Candidate(boxes[chosen]);
    }
  }
  for (size_t i = 0; i < boxes.size(); ++i) colours[i] = boxes[i].colour;
  return static_cast<uint32_t>(boxes.size());
}

}  // namespace kyr
