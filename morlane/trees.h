// Morlane Huffman trees on the reading side: byte trees (for sound and for
// the leaf values of video trees) and the tree memory of a file's four video
// trees, with the fast tables the decoders look codes up in.
#pragma once

#include "codec/plane/bitreader.h"

#include <cstddef>
#include <cstdint>

namespace kyr {

// The video trees, in the order of the tree block and of the header sizes.
enum MorlaTreeIndex : int { kMorlaPatternTree, kMorlaColourTree, kMorlaFullTree, kMorlaTypeTree };
constexpr int kMorlaTreeCount = 4;

// Fast-table width of each tree and where its table starts in `fast`.
constexpr unsigned kMorlaFastBits[kMorlaTreeCount] = {12, 12, 12, 10};
constexpr uint32_t kMorlaFastStart[kMorlaTreeCount] = {0, 4096, 8192, 12288};
constexpr uint32_t kMorlaFastEntries = 13312;

// A node array holds its nodes plus three spare words; the 16-bit distance
// field (in units of 8 bytes) caps a right-child distance at 524280 bytes.
constexpr uint32_t kMorlaMinTreeSize = 12;
constexpr uint32_t kMorlaMaxTreeSize = 524296;
constexpr uint32_t kMorlaMaxDistance = 524280;

// Byte trees: one word per node in preorder; an internal node holds the byte
// distance to its right child, a leaf 0x80000000 | value. An area of 2048
// bytes; 256 leaves make at most 511 nodes.
constexpr uint32_t kMorlaLeaf = 0x80000000;
constexpr uint32_t kMorlaByteTreeWords = 512;
constexpr uint32_t kMorlaByteTreeMaxNodes = 511;

// MorlaUnpackTrees' scratch: the tree block starts at byte 4096; the first
// 8192 bytes end up holding the used-value map.
constexpr size_t kMorlaTreeBlockOffset = 4096;
constexpr size_t kMorlaScratchMin = 8192;

struct MorlaEscapes {
  uint32_t reset = 0;
  uint32_t slot[3] = {};  // byte offsets from the start of the tree memory
};

// The tree memory of one open file. The four node arrays follow the record
// back to back, each exactly its header size; one allocation holds it all
// (MorlaTreesBytes). A node word is internal when its low 16 bits equal u;
// then its high 16 bits are the distance to the right child / 8. A leaf word
// carries its value in both halves.
//
// The fast tables: a tree's table has 2^W 16-bit entries (half-size
// entries keep all four tables in the first-level data cache): bits 4 to 15
// index the tree's targets, bits 0 to 3 are the bits used, or kMorlaLongCode
// for a code longer than W. A target: the offset from the start of the tree
// memory of the word reached x 256 + bits used, or for the internal node of
// a longer code its offset x 256 + the mask of the next k bits, 2^k - 1,
// which index its long-code table. A tree has at most 2^W targets, kept from
// its kMorlaFastStart on.
//
// After the node arrays comes a long-code area of the same size and layout:
// codes longer than a fast table continue from the internal node the table
// reached, through that node's own table of its next k bits, kept at the
// node's position in the long area (LongDelta bytes on): 2^k entries
// formatted as targets (bits beyond the fast table). A table never has more
// words than the node's subtree has nodes, so the tables of the disjoint
// subtrees fit side by side.
constexpr unsigned kMorlaLongBitsMax = 8;
constexpr uint32_t kMorlaLongCode = 15;

// A target, and beside it a copy of the word of the leaf it reaches, which
// the target points at in place of the leaf (so that the lookups of short
// codes stay within the tables in the cache); escape leaves, whose words are
// cache slots, are pointed at themselves.
struct MorlaTarget {
  uint32_t at;
  uint32_t word;
};

struct MorlaTrees {
  uint32_t size[kMorlaTreeCount];
  uint16_t fast[kMorlaFastEntries];
  MorlaTarget target[kMorlaFastEntries];
  uint32_t u;
  MorlaEscapes escapes[kMorlaTreeCount];

  // The target that index i of a tree's fast table leads to.
  uint32_t FastTarget(int tree, uint32_t i) const {
    const uint32_t start = kMorlaFastStart[tree];
    return target[start + (fast[start + i] >> 4)].at;
  }

  uint8_t *Base() { return reinterpret_cast<uint8_t *>(this); }
  const uint8_t *Base() const { return reinterpret_cast<const uint8_t *>(this); }
  // Byte offset of a tree's node array from the start of the tree memory.
  uint32_t NodesOffset(int tree) const {
    uint32_t at = sizeof(MorlaTrees);
    for (int t = 0; t < tree; ++t) at += size[t];
    return at;
  }
  uint32_t *Nodes(int tree) { return reinterpret_cast<uint32_t *>(Base() + NodesOffset(tree)); }
  // From a node to its word in the long-code area.
  uint32_t LongDelta() const { return size[0] + size[1] + size[2] + size[3]; }
};

// Whether a header's node-array size is usable: a multiple of 4 from 12 to 524296.
bool MorlaTreeSizeValid(uint32_t size);

// Bytes to allocate for a tree memory with these node-array sizes (and its
// long-code area); 0 when any size is not valid.
size_t MorlaTreesBytes(uint32_t pattern_size, uint32_t colour_size, uint32_t full_size,
                       uint32_t type_size);

// The sole leaf of value 0 that an absent byte tree reads as: no bits.
inline void MorlaAbsentByteTree(uint32_t *area) { area[0] = kMorlaLeaf; }

// Walks a byte tree from its root with the stream's bits (1 = right child).
inline uint32_t MorlaWalkByteTree(BitReader &br, const uint32_t *tree) {
  const uint32_t *node = tree;
  uint32_t w = *node;
  while (!(w & kMorlaLeaf)) {
    node += br.Bit() ? w >> 2 : 1;
    w = *node;
  }
  return w & 0xFF;
}

}  // namespace kyr

// Reads one byte tree (after its presence bit) into a 2048-byte area. False
// when the tree has more than 511 nodes; the area is then not a tree.
bool MorlaReadByteTree(kyr::BitReader &br, uint32_t *area);

// A presence bit, then the tree when it is 1; an absent tree becomes the
// single leaf 0. False as for MorlaReadByteTree.
bool MorlaReadOptionalByteTree(kyr::BitReader &br, uint32_t *area);

// Unpacks the tree block of `block_size` bytes placed at byte 4096 of the
// scratch (at least max(8192, 4096 + block_size) bytes) into the tree memory,
// allocated with MorlaTreesBytes for the same sizes. False for a malformed
// block: a size that is not valid, a byte tree of more than 511 nodes, a tree
// whose nodes and three spare words pass its size, or no value left for U.
// An absent tree decodes as a leaf of value 0 taking no bits; an absent byte
// subtree gives byte 0. Past the block's end the trees read zero bits.
bool MorlaUnpackTrees(uint8_t *scratch, kyr::MorlaTrees *trees, uint32_t pattern_size,
                      uint32_t colour_size, uint32_t full_size, uint32_t type_size,
                      uint32_t block_size);
