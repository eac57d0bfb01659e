#include "morlane/trees.h"

#include <algorithm>
#include <cstring>

namespace kyr {
namespace {

// The stack of internal nodes still waiting for their right child is linked
// through those nodes' own words, so it needs no memory of its own and can
// never hold more entries than the node array.
constexpr uint32_t kRootSentinel = 0xFFFFFFFF;
constexpr uint32_t kEndSentinel = 0xFFFFFFFE;

// Reads a tree in preorder into nodes[0 .. capacity): a 1 bit is an internal
// node, a 0 bit a leaf whose word `leaf(br, index)` reads, and a 0 bit with
// nothing left to complete ends the tree. An internal node gets its right
// child's byte distance shifted left by `distance_shift`. Answers the node
// count, or -1 when the tree does not fit or a distance passes `max_distance`.
template <class Leaf>
int64_t ReadPreorder(BitReader &br, uint32_t *nodes, uint32_t capacity, unsigned distance_shift,
                     uint32_t max_distance, Leaf leaf) {
  uint32_t n = 0;
  uint32_t top = kRootSentinel;
  for (;;) {
    const bool internal = br.Bit() != 0;
    if (!internal && top == kEndSentinel) return n;
    if (n == capacity) return -1;
    if (internal) {
      nodes[n] = top;
      top = n++;
      continue;
    }
    nodes[n] = leaf(br, n);
    ++n;
    if (top == kRootSentinel) {
      top = kEndSentinel;
      continue;
    }
    const uint32_t below = nodes[top];
    const uint32_t distance = (n - top) * 4;
    if (distance > max_distance) return -1;
    nodes[top] = distance << distance_shift;
    top = below;
  }
}

constexpr unsigned kWordDistanceShift = 13;  // distance x 8192: bits 0-15 stay clear

// Walks down from `index` with the bits of every code, bit 0 first, until a
// leaf or the table's width; `reach(code, depth, node)` gets each node
// reached, which stands for every table index whose low `depth` bits are
// `code`.
template <class Reach>
void WalkCodes(const uint32_t *nodes, uint32_t index, uint32_t code, unsigned depth, unsigned width,
               Reach &reach) {
  const uint32_t w = nodes[index];
  if ((w & 0xFFFF) != 0 || depth == width) {
    reach(code, depth, index);
    return;
  }
  WalkCodes(nodes, index + 1, code, depth + 1, width, reach);
  WalkCodes(nodes, index + (w >> (kWordDistanceShift + 2)), code | 1u << depth, depth + 1, width, reach);
}

// Before the tag pass a node word is internal when its low 16 bits are 0.
bool Internal(uint32_t w) { return (w & 0xFFFF) == 0; }

// The bits k of the long-code table of the internal node `root`: the
// largest value, up to the maximum, with 2^k words within the node's
// subtree (so the tables of disjoint subtrees never overlap); a subtree of n
// nodes is at least floor(log2(n)) deep, so k never passes its depth. 0 only
// if the subtree would pass the tree's `words`, which a tree read whole
// never does.
unsigned LongBits(const uint32_t *nodes, uint32_t words, uint32_t root) {
  // The subtree ends with the leaf at the end of its rightmost path.
  uint32_t last = root;
  while (last < words && Internal(nodes[last])) last += nodes[last] >> (kWordDistanceShift + 2);
  if (last >= words) return 0;
  const uint32_t subtree = last - root + 1;  // at least 3 nodes
  unsigned k = 1;
  while (k < kMorlaLongBitsMax && (2u << k) <= subtree) ++k;
  return k;
}

// Builds a tree's fast table and targets, and for every internal node that
// the table reaches after its full width that node's table of its next k
// bits, at the node's own index in `long_words` (the long-code area). False
// as for LongBits.
bool FillTables(const uint32_t *nodes, uint32_t words, uint32_t nodes_offset, const uint32_t slot[3],
                unsigned width, uint16_t *fast, MorlaTarget *targets, uint32_t targets_offset,
                uint32_t *long_words) {
  uint32_t count = 0;
  bool ok = true;
  auto first = [&](uint32_t code, unsigned depth, uint32_t index) {
    uint32_t target = (nodes_offset + index * 4) << 8 | depth;
    uint32_t used = depth;
    targets[count].word = 0;
    if (!Internal(nodes[index]) && index != slot[0] && index != slot[1] && index != slot[2]) {
      // The leaf's word as the tag pass leaves it: its value in both halves.
      targets[count].word = (nodes[index] & 0xFFFF0000) | nodes[index] >> 16;
      target = (targets_offset + count * 8 + 4) << 8 | depth;
    }
    if (depth == width && Internal(nodes[index])) {
      const unsigned k = LongBits(nodes, words, index);
      if (k == 0) {
        ok = false;
        return;
      }
      target = (nodes_offset + index * 4) << 8 | ((1u << k) - 1);
      used = kMorlaLongCode;
      uint32_t *table = long_words + index;
      auto second = [&](uint32_t c, unsigned d, uint32_t i) {
        const uint32_t entry = (nodes_offset + i * 4) << 8 | d;
        for (uint32_t j = c; j < (1u << k); j += 1u << d) table[j] = entry;
      };
      WalkCodes(nodes, index, 0, 0, k, second);
    }
    targets[count].at = target;
    const uint16_t entry = static_cast<uint16_t>(count++ << 4 | used);
    for (uint32_t i = code; i < (1u << width); i += 1u << depth) fast[i] = entry;
  };
  WalkCodes(nodes, 0, 0, 0, width, first);
  return ok;
}

// Reads one 16-bit tree after its presence bit: the byte subtrees, the three
// escape values and the tree itself. Escape slots are word indexes.
bool ReadWordTree(BitReader &br, uint32_t *byte_trees, uint32_t *nodes, uint32_t size,
                  uint32_t slot[3]) {
  uint32_t *low = byte_trees;
  uint32_t *high = byte_trees + kMorlaByteTreeWords;
  if (!MorlaReadOptionalByteTree(br, low) || !MorlaReadOptionalByteTree(br, high)) return false;
  uint32_t escape[3];
  for (uint32_t &e : escape) {
    e = br.Bits(8);
    e |= br.Bits(8) << 8;
  }
  bool slotted[3] = {false, false, false};
  const int64_t count = ReadPreorder(
      br, nodes, (size - kMorlaMinTreeSize) / 4, kWordDistanceShift, kMorlaMaxDistance,
      [&](BitReader &bits, uint32_t index) -> uint32_t {
        uint32_t value = MorlaWalkByteTree(bits, low);
        value |= MorlaWalkByteTree(bits, high) << 8;
        for (int k = 0; k < 3; ++k) {
          if (value == escape[k]) {
            slot[k] = index;
            slotted[k] = true;
            return 1;  // value 0 with the leaf bit; the cache fills it
          }
        }
        return value << 16 | 1;
      });
  if (count < 0) return false;
  uint32_t spare = static_cast<uint32_t>(count);
  for (int k = 0; k < 3; ++k)
    if (!slotted[k]) slot[k] = spare++;
  return true;
}

}  // namespace

bool MorlaTreeSizeValid(uint32_t size) {
  return size % 4 == 0 && size >= kMorlaMinTreeSize && size <= kMorlaMaxTreeSize;
}

size_t MorlaTreesBytes(uint32_t pattern_size, uint32_t colour_size, uint32_t full_size,
                       uint32_t type_size) {
  const uint32_t sizes[kMorlaTreeCount] = {pattern_size, colour_size, full_size, type_size};
  uint64_t total = sizeof(MorlaTrees);
  for (uint32_t s : sizes) {
    if (!MorlaTreeSizeValid(s)) return 0;
    total += 2 * uint64_t{s};  // the nodes and their long-code area
  }
  return static_cast<size_t>(total);
}

}  // namespace kyr

using namespace kyr;

bool MorlaReadByteTree(BitReader &br, uint32_t *area) {
  return ReadPreorder(br, area, kMorlaByteTreeMaxNodes, 0, ~0u,
                      [](BitReader &bits, uint32_t) { return kMorlaLeaf | bits.Bits(8); }) >= 0;
}

bool MorlaReadOptionalByteTree(BitReader &br, uint32_t *area) {
  if (br.Bit()) return MorlaReadByteTree(br, area);
  MorlaAbsentByteTree(area);
  return true;
}

bool MorlaUnpackTrees(uint8_t *scratch, MorlaTrees *trees, uint32_t pattern_size,
                      uint32_t colour_size, uint32_t full_size, uint32_t type_size,
                      uint32_t block_size) {
  if (!MorlaTreesBytes(pattern_size, colour_size, full_size, type_size)) return false;
  const uint32_t sizes[kMorlaTreeCount] = {pattern_size, colour_size, full_size, type_size};
  std::memcpy(trees->size, sizes, sizeof sizes);
  const uint32_t total_words = (pattern_size + colour_size + full_size + type_size) / 4;
  uint32_t *all_nodes = trees->Nodes(0);
  // The used-value map and the tag pass read every word; the long-code
  // area is read only where tables are built, zeroed all the same.
  std::memset(all_nodes, 0, size_t{total_words} * 8);

  uint32_t byte_trees[2 * kMorlaByteTreeWords];  // low and high, reused by each tree
  BitReader br(scratch + kMorlaTreeBlockOffset, block_size);
  for (int t = 0; t < kMorlaTreeCount; ++t) {
    uint32_t *nodes = trees->Nodes(t);
    const uint32_t offset = trees->NodesOffset(t);
    uint16_t *fast = trees->fast + kMorlaFastStart[t];
    MorlaTarget *targets = trees->target + kMorlaFastStart[t];
    const uint32_t targets_offset = static_cast<uint32_t>(reinterpret_cast<uint8_t *>(targets) - trees->Base());
    MorlaEscapes &esc = trees->escapes[t];
    esc.reset = 0;
    if (!br.Bit()) {
      // Absent: one leaf of value 0 at the start of the node area, which is
      // also all three cache slots, so it always decodes as 0 without bits.
      nodes[0] = 1;
      for (uint32_t &s : esc.slot) s = offset;
      targets[0].at = offset << 8;
      std::fill(fast, fast + (1u << kMorlaFastBits[t]), uint16_t{0});
      continue;
    }
    uint32_t slot[3];
    if (!ReadWordTree(br, byte_trees, nodes, sizes[t], slot)) return false;
    for (int k = 0; k < 3; ++k) esc.slot[k] = offset + slot[k] * 4;
    if (!FillTables(nodes, sizes[t] / 4, offset, slot, kMorlaFastBits[t], fast, targets, targets_offset,
                    nodes + total_words))
      return false;
  }

  // U: the smallest value that no leaf carries (escape leaves count as 0).
  uint8_t *map = scratch;
  std::memset(map, 0, 8192);
  for (uint32_t i = 0; i < total_words; ++i) {
    const uint32_t w = all_nodes[i];
    if (w & 1) map[w >> 19] |= static_cast<uint8_t>(1u << ((w >> 16) & 7));
  }
  uint32_t u = 0;
  while (u < 65536 && (map[u >> 3] >> (u & 7) & 1)) ++u;
  if (u == 65536) return false;
  trees->u = u;

  // Tag pass: leaves carry their value in both halves, internal nodes U.
  for (uint32_t i = 0; i < total_words; ++i) {
    const uint32_t w = all_nodes[i];
    all_nodes[i] = (w & 1) ? (w & 0xFFFF0000) | (w >> 16) : (w & 0xFFFF0000) | u;
  }
  return true;
}
