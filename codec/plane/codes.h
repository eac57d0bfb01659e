// The 16 fixed prefix codes of Vexo planes and the 16-symbol codes built on
// them (a table number plus a symbol order sent in the plane).
#pragma once

#include "codec/plane/bitreader.h"

#include <cstdint>

namespace kyr {

// Codeword k of table t as its bits in reading order ('0'/'1' characters).
const char *CodewordText(int table, int k);

// Longest codeword of each table.
extern const uint8_t kCodeLongest[16];

// One 16-symbol code: a lookup of 2^longest entries over the next bits,
// each holding the codeword length (high nibble) and the decoded symbol.
struct VexoCode {
  uint8_t table = 0;
  uint8_t peek_bits = 4;
  uint8_t order[16] = {};
  uint8_t lookup[128] = {};

  uint32_t Decode(BitReader &br) const {
    const uint8_t e = lookup[br.Peek(peek_bits)];
    br.Skip(e >> 4);
    return e & 15;
  }
};

// Fills code.lookup from code.table and code.order.
void VexoCodeBuild(VexoCode &code);

}  // namespace kyr

// Reads a 16-symbol code: a 4-bit table number, then (unless it is 0) the
// symbol order in the listed or the merged form.
void VexoReadTree(kyr::BitReader &br, kyr::VexoCode &code);

// Merges the runs a[0..na) and b[0..nb) into out, one bit per choice while
// both runs have elements (0 takes from a, 1 from b).
void VexoTreeMerge(kyr::BitReader &br, uint8_t *out, const uint8_t *a, int na, const uint8_t *b,
                   int nb);

// The 16 high-nibble codes (one per previous high nibble) and the low-nibble
// code of the colour bundle.
void VexoReadColorTrees(kyr::BitReader &br, kyr::VexoCode high[16], kyr::VexoCode &low);
