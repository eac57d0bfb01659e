/*
 * Builds the lookup tables that let VexoCode::Decode resolve a symbol with one peek. The codeword
 * texts are expanded once into shared tables that give a length and a codeword number for each
 * window of upcoming bits. VexoReadTree then takes a table number and a symbol order from the
 * stream, and VexoCodeBuild combines both into the code's own lookup. A code has to be built this
 * way before it can decode, because its default lookup is all zeros and would consume no bits.
 */
#include "codec/plane/codes.h"

#include <cstring>

namespace kyr {
namespace {

// No codeword in a row is a prefix of another, and the lengths of each row fill the code space
// exactly. The lookups rely on this: every window matches one codeword, so no entry stays 0.
const char *const kCodewords[16][16] = {
    {"0000", "1000", "0100", "1100", "0010", "1010", "0110", "1110", "0001", "1001", "0101",
     "1101", "0011", "1011", "0111", "1111"},
    {"0", "1000", "11000", "10100", "11100", "10010", "11010", "10110", "11110", "11001",
     "10101", "11101", "10011", "11011", "10111", "11111"},
    {"00", "01", "1000", "1001", "10100", "10101", "10110", "10111", "11000", "11001", "11010",
     "11011", "11100", "11101", "11110", "11111"},
    {"00", "010", "011", "1000", "1001", "1010", "10110", "10111", "11000", "11001", "11010",
     "11011", "11100", "11101", "11110", "11111"},
    {"000", "001", "010", "011", "1000", "1001", "1010", "1011", "11000", "11001", "11010",
     "11011", "11100", "11101", "11110", "11111"},
    {"000", "001", "0100", "0101", "0110", "0111", "1000", "1001", "1010", "1011", "1100",
     "1101", "11100", "11101", "11110", "11111"},
    {"00", "0100", "0101", "0110", "0111", "1000", "1001", "1010", "1011", "1100", "11010",
     "11011", "11100", "11101", "11110", "11111"},
    {"0", "100", "101", "11000", "11001", "11010", "110110", "110111", "111000", "111001",
     "111010", "111011", "111100", "111101", "111110", "111111"},
    {"0", "10", "11000", "11001", "110100", "110101", "110110", "110111", "111000", "111001",
     "111010", "111011", "111100", "111101", "111110", "111111"},
    {"0", "100", "1010", "1011", "11000", "11001", "11010", "11011", "111000", "111001",
     "111010", "111011", "111100", "111101", "111110", "111111"},
    {"00", "01", "100", "1010", "1011", "11000", "11001", "11010", "11011", "11100", "111010",
     "111011", "111100", "111101", "111110", "111111"},
    {"0", "1000", "1001", "1010", "1011", "11000", "11001", "11010", "11011", "11100",
     "111010", "111011", "111100", "111101", "111110", "111111"},
    {"00", "01", "10", "11000", "11001", "11010", "110110", "110111", "111000", "111001",
     "111010", "111011", "111100", "111101", "111110", "111111"},
    {"0", "100", "101", "110", "111000", "111001", "111010", "111011", "1111000", "1111001",
     "1111010", "1111011", "1111100", "1111101", "1111110", "1111111"},
    {"0", "100", "101", "110", "11100", "111010", "1110110", "1110111", "1111000", "1111001",
     "1111010", "1111011", "1111100", "1111101", "1111110", "1111111"},
    {"00", "01", "100", "101", "110", "111000", "111001", "111010", "111011", "111100",
     "1111010", "1111011", "1111100", "1111101", "1111110", "1111111"},
};

// Per table: for every value of the next `longest` bits (first bit read in
// bit 0), the codeword length and number.
struct TableLookups {
  // 128 entries hold the longest window of 7 bits; tables with shorter codewords use just the
  // first 2^longest.
  uint8_t entry[16][128];
  TableLookups() {
    std::memset(entry, 0, sizeof entry);
    for (int t = 0; t < 16; ++t) {
      const int longest = kCodeLongest[t];
      for (int k = 0; k < 16; ++k) {
        const char *w = kCodewords[t][k];
        const int len = static_cast<int>(std::strlen(w));
        uint32_t bits = 0;
        for (int i = 0; i < len; ++i) bits |= static_cast<uint32_t>(w[i] - '0') << i;
        // The bits behind a short codeword can be anything, so its entry is copied for all of
        // them. In table 1, codeword 1 is "1000": bits is 1, one bit is free, and entries 1 and 17
        // both become 0x41.
        for (uint32_t rest = 0; rest < (1u << (longest - len)); ++rest)
          entry[t][bits | (rest << len)] = static_cast<uint8_t>(len << 4 | k);
      }
    }
  }
};

// Built at the first call and shared from then on; initialisation of a local static is thread-safe
// in C++.
const TableLookups &Lookups() {
  static const TableLookups lookups;
  return lookups;
}

}  // namespace

const uint8_t kCodeLongest[16] = {4, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 7, 7, 7};

const char *CodewordText(int table, int k) { return kCodewords[table & 15][k & 15]; }

// Keeps the length nibble of each shared entry and swaps the codeword number for the symbol at
// that place in the order: 0x41 with order[1] = 9 becomes 0x49. The order's entries must stay
// below 16, or they would spill into the length.
void VexoCodeBuild(VexoCode &code) {
  const int t = code.table & 15;
  code.peek_bits = kCodeLongest[t];
  const uint8_t *src = Lookups().entry[t];
  for (int i = 0; i < (1 << code.peek_bits); ++i)
    code.lookup[i] = static_cast<uint8_t>((src[i] & 0xF0) | code.order[src[i] & 15]);
}

}  // namespace kyr

using kyr::BitReader;
using kyr::VexoCode;

// Once one run is used up the rest of the other is copied without reading bits, so two runs of 2
// cost 2 or 3 bits. The output must not overlap the inputs.
void VexoTreeMerge(BitReader &br, uint8_t *out, const uint8_t *a, int na, const uint8_t *b,
                   int nb) {
  int i = 0, j = 0;
  while (i < na && j < nb) *out++ = br.Bit() ? b[j++] : a[i++];
  while (i < na) *out++ = a[i++];
  while (j < nb) *out++ = b[j++];
}

void VexoReadTree(BitReader &br, VexoCode &code) {
  code.table = static_cast<uint8_t>(br.Bits(4));
  // Table 0 keeps this identity order and reads nothing more; the merged form also starts from it.
  for (int k = 0; k < 16; ++k) code.order[k] = static_cast<uint8_t>(k);
  if (code.table != 0) {
    if (br.Bit()) {
      // Listed form: 1 to 8 symbols, then the unlisted ones in ascending
      // order. A list with repeats would name too many symbols; the order
      // stops at its 16th entry.
      const int listed = static_cast<int>(br.Bits(3)) + 1;
      bool used[16] = {};
      int n = 0;
      for (int i = 0; i < listed; ++i) {
        const uint8_t s = static_cast<uint8_t>(br.Bits(4));
        code.order[n++] = s;
        used[s] = true;
      }
      // The list 5, 9, 5 fills 3 places and leaves 14 symbols unlisted, so the limit on n drops
      // the last one, 15.
      for (int s = 0; s < 16 && n < 16; ++s)
        if (!used[s]) code.order[n++] = static_cast<uint8_t>(s);
    } else {
      // Depth 0 stops after the pair swaps below; depth 3 merges up to one run of 16.
      const int depth = static_cast<int>(br.Bits(2));
      for (int i = 0; i < 16; i += 2)
        if (br.Bit()) {
          code.order[i] = static_cast<uint8_t>(i + 1);
          code.order[i + 1] = static_cast<uint8_t>(i);
        }
      uint8_t merged[16];
      // Runs of 2 into 4, then 4 into 8, then 8 into 16, as deep as asked.
      for (int level = 0, run = 2; level < depth; ++level, run *= 2) {
        for (int i = 0; i < 16; i += 2 * run)
          VexoTreeMerge(br, merged + i, code.order + i, run, code.order + i + run, run);
        // Copied back after each level, because the next one takes its longer runs from
        // code.order.
        std::memcpy(code.order, merged, 16);
      }
    }
  }
  VexoCodeBuild(code);
}

void VexoReadColorTrees(BitReader &br, VexoCode high[16], VexoCode &low) {
  // Index i is the code used after high nibble i. The low code follows all 16 in the stream.
  for (int i = 0; i < 16; ++i) VexoReadTree(br, high[i]);
  VexoReadTree(br, low);
}
