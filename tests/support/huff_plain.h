// The Huffman list order as a plain shifting array: the oracle of the
// encoder's run lists (quadratic in the worst case, so for tests and the
// benchmark beside the real build).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace kyrtest {

struct PlainHuffTree {
  uint32_t root = 0;
  std::vector<uint32_t> zero, one;  // children of node k (65536 + k)
};

class PlainHuffList {
 public:
  explicit PlainHuffList(uint32_t capacity) : refs_(capacity), counts_(capacity) {}

  // Binary search for the first entry whose count is below the new one;
  // when that entry has the last entry's count it moves to the end and the
  // new one takes its place, else the tail shifts by one.
  void Insert(uint32_t ref, uint64_t count) {
    uint32_t lo = 0, hi = size_;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (counts_[mid] < count) hi = mid; else lo = mid + 1;
    }
    if (lo < size_ && counts_[lo] == counts_[size_ - 1]) {
      refs_[size_] = refs_[lo];
      counts_[size_] = counts_[lo];
    } else {
      std::memmove(&refs_[lo + 1], &refs_[lo], (size_ - lo) * sizeof refs_[0]);
      std::memmove(&counts_[lo + 1], &counts_[lo], (size_ - lo) * sizeof counts_[0]);
    }
    refs_[lo] = ref;
    counts_[lo] = count;
    ++size_;
  }
  uint32_t PopLast(uint64_t *count) {
    --size_;
    *count = counts_[size_];
    return refs_[size_];
  }
  uint32_t size() const { return size_; }

 private:
  std::vector<uint32_t> refs_;
  std::vector<uint64_t> counts_;
  uint32_t size_ = 0;
};

// Symbols in value order, then merges of the last two entries; false when
// nothing has a count.
inline bool PlainHuffBuild(const uint32_t *counts, uint32_t symbols, PlainHuffTree *tree) {
  PlainHuffList list(symbols + 1);
  for (uint32_t v = 0; v < symbols; ++v)
    if (counts[v]) list.Insert(v, counts[v]);
  if (list.size() == 0) return false;
  tree->zero.clear();
  tree->one.clear();
  for (uint32_t k = 0; list.size() > 1; ++k) {
    uint64_t one_count, zero_count;
    tree->one.push_back(list.PopLast(&one_count));
    tree->zero.push_back(list.PopLast(&zero_count));
    list.Insert(65536 + k, one_count + zero_count);
  }
  uint64_t ignored;
  tree->root = list.PopLast(&ignored);
  return true;
}

}  // namespace kyrtest
