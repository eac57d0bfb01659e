// Matching new colours to palette entries. Two greedy strategies, one led by
// the colours and one by the entries, each make a copy of the palette; the
// copy whose used entries move least is kept.
//
// A colour's (or an entry's) best partner is the first still unassigned one
// in its list, sorted once by the best-pair rule; since partners are only
// ever taken, each list is walked once.
#include "media/palette/palette.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kyr {

uint16_t ColourDistance(const uint8_t *a, const uint8_t *b) {
  const int dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return static_cast<uint16_t>(std::lround(std::sqrt(10000.0 * (dr * dr + dg * dg + db * db))));
}

namespace {

struct Pair {
  uint64_t cost;
  uint32_t usage;
  uint16_t distance;
  uint32_t index_distance;
};

// Rule 2: the one worse off, to be served first.
bool WorseOff(const Pair &a, const Pair &b) {
  if (a.cost != b.cost) return a.cost > b.cost;
  if (a.usage != b.usage) return a.usage > b.usage;
  if (a.distance != b.distance) return a.distance < b.distance;
  return a.index_distance < b.index_distance;
}
// Rule 3: whether the second search's pair takes over from the first's.
bool TakesOver(const Pair &second, const Pair &first) {
  if (second.cost != first.cost) return second.cost > first.cost;
  if (second.usage != first.usage) return second.usage > first.usage;
  if (second.distance != first.distance) return second.distance > first.distance;
  return second.index_distance < first.index_distance;
}

constexpr uint32_t kNone = UINT32_MAX;

class Matcher {
 public:
  Matcher(const uint32_t *colours, uint32_t n, const uint8_t *palette, uint32_t first, uint32_t target,
          const uint32_t *usage)
      : n_(n), target_(target), distance_(size_t{n} * target), usage_(target) {
    old_.assign(palette + 3 * first, palette + 3 * (first + target));
    colours_.resize(3 * n);
    for (uint32_t s = 0; s < n; ++s) {
      colours_[3 * s] = static_cast<uint8_t>(colours[s] >> 16);
      colours_[3 * s + 1] = static_cast<uint8_t>(colours[s] >> 8);
      colours_[3 * s + 2] = static_cast<uint8_t>(colours[s]);
    }
    for (uint32_t k = 0; k < target; ++k) usage_[k] = usage ? usage[first + k] : 0;
    for (uint32_t s = 0; s < n; ++s)
      for (uint32_t k = 0; k < target; ++k)
        distance_[size_t{s} * target + k] = ColourDistance(&colours_[3 * s], &old_[3 * k]);
  }

  Pair At(uint32_t s, uint32_t k) const {
    const uint16_t d = distance_[size_t{s} * target_ + k];
    return {uint64_t{d} * usage_[k], usage_[k], d, s > k ? s - k : k - s};
  }

  // Colours first: the colour worst off among the colours' best entries
  // takes its entry, unless the worst off of the others takes over, in
  // which case it takes theirs.
  std::vector<uint8_t> ColoursFirst() const {
    const std::vector<uint32_t> lists = SortedLists(n_, target_, [this](uint32_t s, uint32_t k) { return At(s, k); });
    std::vector<uint32_t> heads(n_, 0), best(n_);
    std::vector<bool> colour_taken(n_), entry_taken(target_);
    std::vector<uint8_t> copy = old_;
    for (uint32_t step = 0; step < std::min(n_, target_); ++step) {
      uint32_t c = kNone;
      for (uint32_t s = 0; s < n_; ++s) {
        if (colour_taken[s]) continue;
        const uint32_t *list = &lists[size_t{s} * target_];
        while (entry_taken[list[heads[s]]]) ++heads[s];
        best[s] = list[heads[s]];
        if (c == kNone || WorseOff(At(s, best[s]), At(c, best[c]))) c = s;
      }
      uint32_t e = best[c], other = kNone;
      for (uint32_t s = 0; s < n_; ++s)
        if (!colour_taken[s] && s != c && (other == kNone || WorseOff(At(s, best[s]), At(other, best[other]))))
          other = s;
      if (other != kNone && TakesOver(At(other, best[other]), At(c, e))) e = best[other];
      colour_taken[c] = true;
      entry_taken[e] = true;
      std::memcpy(&copy[3 * e], &colours_[3 * c], 3);
    }
    return copy;
  }

  // Entries first: the entry worst off among the entries' best colours
  // takes its colour, unless the worst off of the entries' best colours
  // other than that one takes over, which then receives it instead.
  std::vector<uint8_t> EntriesFirst() const {
    const std::vector<uint32_t> lists =
        SortedLists(target_, n_, [this](uint32_t k, uint32_t s) { return At(s, k); });
    std::vector<uint32_t> heads(target_, 0), best(target_), second(target_);
    std::vector<bool> colour_taken(n_), entry_taken(target_);
    std::vector<uint8_t> copy = old_;
    for (uint32_t step = 0; step < std::min(n_, target_); ++step) {
      uint32_t e = kNone;
      for (uint32_t k = 0; k < target_; ++k) {
        if (entry_taken[k]) continue;
        const uint32_t *list = &lists[size_t{k} * n_];
        while (colour_taken[list[heads[k]]]) ++heads[k];
        best[k] = list[heads[k]];
        if (e == kNone || WorseOff(At(best[k], k), At(best[e], e))) e = k;
      }
      const uint32_t c = best[e];
      uint32_t other = kNone;
      bool stands = false;
      for (uint32_t k = 0; k < target_; ++k) {
        if (entry_taken[k]) continue;
        second[k] = best[k];
        if (second[k] == c) {
          const uint32_t *list = &lists[size_t{k} * n_];
          uint32_t i = heads[k] + 1;
          while (i < n_ && colour_taken[list[i]]) ++i;
          if (i == n_) {
            stands = true;
            break;
          }
          second[k] = list[i];
        }
        if (other == kNone || WorseOff(At(second[k], k), At(second[other], other))) other = k;
      }
      const uint32_t to = !stands && other != kNone && TakesOver(At(second[other], other), At(c, e)) ? other : e;
      colour_taken[c] = true;
      entry_taken[to] = true;
      std::memcpy(&copy[3 * to], &colours_[3 * c], 3);
    }
    return copy;
  }

  uint64_t ChangeCost(const std::vector<uint8_t> &copy) const {
    uint64_t cost = 0;
    for (uint32_t k = 0; k < target_; ++k) cost += uint64_t{usage_[k]} * ColourDistance(&copy[3 * k], &old_[3 * k]);
    return cost;
  }

 private:
  // For each of `owners` owners, its `partners` partners ordered by rule 1
  // (the best pair: the lower cost, then the higher usage, the lower
  // distance, the lower index distance), the lower partner first on a full
  // tie: sorted as one number, the cost above usage (higher first), distance, index distance
  // and the partner itself (all below 256).
  template <typename PairOf>
  static std::vector<uint32_t> SortedLists(uint32_t owners, uint32_t partners, PairOf pair_of) {
    using Key = unsigned __int128;
    std::vector<uint32_t> lists(size_t{owners} * partners);
    std::vector<Key> keys(partners);
    for (uint32_t o = 0; o < owners; ++o) {
      for (uint32_t a = 0; a < partners; ++a) {
        const Pair p = pair_of(o, a);
        const uint64_t low = uint64_t{UINT32_MAX - p.usage} << 32 | uint64_t{p.distance} << 16 |
                             uint64_t{p.index_distance} << 8 | a;
        keys[a] = Key{p.cost} << 64 | low;
      }
      std::sort(keys.begin(), keys.end());
      uint32_t *list = &lists[size_t{o} * partners];
      for (uint32_t a = 0; a < partners; ++a) list[a] = static_cast<uint32_t>(keys[a] & 0xFF);
    }
    return lists;
  }

  uint32_t n_, target_;
  std::vector<uint16_t> distance_;  // colour-major
  std::vector<uint32_t> usage_;
  std::vector<uint8_t> old_, colours_;
};

}  // namespace

void MatchColours(const uint32_t *colours, uint32_t n, uint8_t *palette, uint32_t first, uint32_t target,
                  const uint32_t *usage) {
  if (n == 0 || target == 0) return;
  n = std::min(n, target);
  const Matcher matcher(colours, n, palette, first, target, usage);
  const std::vector<uint8_t> a = matcher.ColoursFirst(), b = matcher.EntriesFirst();
  const std::vector<uint8_t> &chosen = matcher.ChangeCost(b) <= matcher.ChangeCost(a) ? b : a;
  std::memcpy(palette + 3 * first, chosen.data(), chosen.size());
}

}  // namespace kyr
