// The list order, kept as runs of equal counts: the plain list inserts after
// every entry whose count is not below the new one, and when the entries from
// there to the end all share one count, moves the first of them to the end in
// place of shifting. So a new entry ends its run, and when the run after it is
// the last, that run's first entry moves to its end. Runs and their entries
// are linked lists; a leaf finds its run by the rank of its count, a node by
// walking up from the previous node's run, since merged counts never fall.
#include "media/huff/huff_tree.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace kyr {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

constexpr uint32_t kSortDigitBits = 11;
constexpr uint32_t kSortBuckets = 1u << kSortDigitBits;
constexpr uint32_t kSortPasses = 3;  // 33 bits cover a count

struct Run {
  uint64_t count;
  uint32_t first, last;  // entry slots; first is kNone once the run is used up
  uint32_t up, down;     // neighbour runs with larger and smaller counts
};

// Entries are slots: leaf v is slot v, node k is slot symbols + k.
struct RunList {
  Run *runs;
  uint32_t *next;
  uint32_t *prev;
  uint32_t run_count = 0;
  uint32_t head = kNone;  // largest count
  uint32_t tail = kNone;  // smallest count: the end of the list
};

// Carves the work area; every piece is a multiple of 8 bytes.
struct Work {
  Run *runs;          // 2 x symbols
  uint32_t *next;     // 2 x symbols
  uint32_t *prev;     // 2 x symbols
  uint32_t *zero;     // symbols
  uint32_t *one;      // symbols
  uint64_t *keys;     // symbols: count << 32 | value
  uint64_t *spare_keys;  // symbols: the other half of the sort
  uint32_t *histograms;  // the sort's digit counts
  uint32_t *rank;     // symbols: rank of each listed leaf's count
  uint32_t *rank_run; // symbols: the run of each rank
  uint64_t *present;  // ranks that have a run, one bit each
  uint64_t *present_words;  // words of `present` that are not 0

  // Bytes from base; with base null only the size.
  static uint64_t Layout(uint32_t symbols, uint8_t *base, Work &out) {
    const uint64_t n = symbols;
    const uint64_t bit_words = (n + 63) / 64;
    const uint64_t word_words = (bit_words + 63) / 64;
    uint64_t at = 0;
    auto take = [&](auto **slot, uint64_t bytes) {
      if (base) *slot = reinterpret_cast<std::remove_reference_t<decltype(*slot)>>(base + at);
      at += (bytes + 7) & ~uint64_t{7};
    };
    take(&out.runs, 2 * n * sizeof(Run));
    take(&out.next, 2 * n * 4);
    take(&out.prev, 2 * n * 4);
    take(&out.zero, n * 4);
    take(&out.one, n * 4);
    take(&out.keys, n * 8);
    take(&out.spare_keys, n * 8);
    take(&out.histograms, kSortPasses * kSortBuckets * 4);
    take(&out.rank, n * 4);
    take(&out.rank_run, n * 4);
    take(&out.present, bit_words * 8);
    take(&out.present_words, word_words * 8);
    return at;
  }
};

// A new run just above `below` (kNone: at the end of the list).
uint32_t NewRunAbove(RunList &list, uint32_t below, uint64_t count) {
  const uint32_t r = list.run_count++;
  Run &run = list.runs[r];
  run.count = count;
  run.first = run.last = kNone;
  run.down = below;
  run.up = below == kNone ? list.tail : list.runs[below].up;
  if (run.up == kNone) list.head = r; else list.runs[run.up].down = r;
  if (below == kNone) list.tail = r; else list.runs[below].up = r;
  return r;
}

void Append(RunList &list, uint32_t r, uint32_t slot) {
  Run &run = list.runs[r];
  list.next[slot] = kNone;
  list.prev[slot] = run.last;
  if (run.last == kNone) run.first = slot; else list.next[run.last] = slot;
  run.last = slot;
}

// The insertion rule, once the entry's run is known.
void HuffInsertSorted(RunList &list, uint32_t slot, uint32_t r) {
  Append(list, r, slot);
  const uint32_t after = list.runs[r].down;
  if (after == kNone || after != list.tail) return;
  Run &last = list.runs[after];
  const uint32_t moved = last.first;
  if (moved == last.last) return;
  last.first = list.next[moved];
  list.prev[last.first] = kNone;
  Append(list, after, moved);
}

uint32_t PopLast(RunList &list, uint64_t *count) {
  const uint32_t r = list.tail;
  Run &run = list.runs[r];
  const uint32_t slot = run.last;
  *count = run.count;
  run.last = list.prev[slot];
  if (run.last != kNone) {
    list.next[run.last] = kNone;
    return slot;
  }
  run.first = kNone;
  list.tail = run.up;
  if (run.up == kNone) list.head = kNone; else list.runs[run.up].down = kNone;
  return slot;
}

// The largest set bit of `present` below `rank`, or kNone.
uint32_t PresentBelow(const uint64_t *present, const uint64_t *present_words, uint32_t rank) {
  uint32_t word = rank >> 6;
  const uint64_t here = present[word] & ((uint64_t{1} << (rank & 63)) - 1);
  if (here) return word * 64 + 63 - static_cast<uint32_t>(__builtin_clzll(here));
  uint32_t group = word >> 6;
  uint64_t words = present_words[group] & ((uint64_t{1} << (word & 63)) - 1);
  for (;;) {
    if (words) {
      word = group * 64 + 63 - static_cast<uint32_t>(__builtin_clzll(words));
      return word * 64 + 63 - static_cast<uint32_t>(__builtin_clzll(present[word]));
    }
    if (group == 0) return kNone;
    words = present_words[--group];
  }
}

// Sorts keys by their counts (upper 32 bits): a stable radix sort, 11 bits a
// pass, passing over digits that every key shares. Answers where the sorted
// keys are, `keys` or `spare`.
uint64_t *SortByCount(uint64_t *keys, uint64_t *spare, uint32_t n, uint32_t *histograms) {
  std::fill_n(histograms, kSortPasses * kSortBuckets, 0u);
  auto digit = [](uint64_t key, uint32_t pass) {
    return static_cast<uint32_t>(key >> (32 + kSortDigitBits * pass)) & (kSortBuckets - 1);
  };
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t pass = 0; pass < kSortPasses; ++pass) ++histograms[pass * kSortBuckets + digit(keys[i], pass)];
  for (uint32_t pass = 0; pass < kSortPasses; ++pass) {
    uint32_t *at = histograms + pass * kSortBuckets;
    if (at[digit(keys[0], pass)] == n) continue;
    uint32_t start = 0;
    for (uint32_t b = 0; b < kSortBuckets; ++b) start += std::exchange(at[b], start);
    for (uint32_t i = 0; i < n; ++i) spare[at[digit(keys[i], pass)]++] = keys[i];
    std::swap(keys, spare);
  }
  return keys;
}

}  // namespace

uint32_t HuffTreeWorkBytes(uint32_t symbols) {
  Work ignored;
  return static_cast<uint32_t>(Work::Layout(symbols, nullptr, ignored));
}

bool HuffMakeTree(const uint32_t *counts, uint32_t symbols, void *work_area, HuffTree *tree) {
  Work w;
  uint8_t *base = static_cast<uint8_t *>(work_area);
  const uint64_t bytes = Work::Layout(symbols, base, w);
  std::fill(reinterpret_cast<uint8_t *>(w.present), base + bytes, uint8_t{0});  // the two bitmaps end the area

  // Ranks of the distinct counts, smallest first.
  uint32_t listed = 0;
  for (uint32_t v = 0; v < symbols; ++v)
    if (counts[v]) w.keys[listed++] = uint64_t{counts[v]} << 32 | v;
  if (listed == 0) return false;
  const uint64_t *sorted = SortByCount(w.keys, w.spare_keys, listed, w.histograms);
  uint32_t ranks = 0;
  for (uint32_t i = 0; i < listed; ++i) {
    if (i && sorted[i] >> 32 != sorted[i - 1] >> 32) ++ranks;
    w.rank[static_cast<uint32_t>(sorted[i])] = ranks;
  }

  RunList list{w.runs, w.next, w.prev};
  for (uint32_t v = 0; v < symbols; ++v) {
    if (!counts[v]) continue;
    const uint32_t rank = w.rank[v];
    if (!(w.present[rank >> 6] >> (rank & 63) & 1)) {
      const uint32_t below = PresentBelow(w.present, w.present_words, rank);
      w.rank_run[rank] = NewRunAbove(list, below == kNone ? kNone : w.rank_run[below], counts[v]);
      w.present[rank >> 6] |= uint64_t{1} << (rank & 63);
      w.present_words[rank >> 12] |= uint64_t{1} << (rank >> 6 & 63);
    }
    HuffInsertSorted(list, v, w.rank_run[rank]);
  }

  auto ref = [symbols](uint32_t slot) { return slot < symbols ? slot : kHuffNode + (slot - symbols); };
  uint32_t finger = kNone;  // the run of the last node
  for (uint32_t k = 0; k + 1 < listed; ++k) {
    uint64_t one_count, zero_count;
    w.one[k] = ref(PopLast(list, &one_count));
    w.zero[k] = ref(PopLast(list, &zero_count));
    const uint64_t count = one_count + zero_count;
    if (finger != kNone && list.runs[finger].first == kNone) finger = kNone;
    uint32_t at = finger != kNone ? finger : list.tail;
    while (at != kNone && list.runs[at].count < count) at = list.runs[at].up;
    if (at == kNone || list.runs[at].count != count)
      at = NewRunAbove(list, at == kNone ? list.head : list.runs[at].down, count);
    HuffInsertSorted(list, symbols + k, at);
    finger = at;
  }
  tree->root = ref(list.runs[list.head].first);
  tree->nodes = listed - 1;
  tree->zero = w.zero;
  tree->one = w.one;
  return true;
}

}  // namespace kyr
