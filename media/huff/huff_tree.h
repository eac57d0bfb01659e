// Internal side of the Huffman encoder: the tree build that decides the codes.
#pragma once

#include <cstdint>

namespace kyr {

// A leaf is its symbol value; internal node k is kHuffNode + k.
constexpr uint32_t kHuffNode = 65536;

// The tree of one build. With one listed symbol the root is that leaf and
// there are no nodes. The arrays live in the build's work area.
struct HuffTree {
  uint32_t root;
  uint32_t nodes;
  const uint32_t *zero;  // 0-side child of node k
  const uint32_t *one;   // 1-side child of node k
};

// Work area bytes for a build over `symbols` symbols (at most 65536).
uint32_t HuffTreeWorkBytes(uint32_t symbols);

// Lists the symbols whose count is not 0 in descending order of count (in
// order of symbol value, each inserted as the list order rule says), then
// merges the last two entries into a node until one entry is left. The order
// is the one of the plain shifting list, built in O(n log n). `work` holds
// HuffTreeWorkBytes(symbols) bytes, 8-byte aligned. False when no symbol has
// a count.
bool HuffMakeTree(const uint32_t *counts, uint32_t symbols, void *work, HuffTree *tree);

}  // namespace kyr
