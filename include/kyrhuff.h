/* Huff: kyrutil's two-pass Huffman encoder, writing trees in the Morlane
   tree format. Includable from C.

   Per coded block: HuffInitStats, HuffAddStat for every value,
   HuffStartEncode (writes the tree), then HuffEncode for the same values in
   the same order. An 8-bit encoder codes bytes; a 16-bit encoder codes
   16-bit values with a tree whose leaf values are coded by two 8-bit
   encoders (low byte, high byte), and has three escapes that stand for a
   repeat of one of the last three values. */
#ifndef KYRHUFF_H
#define KYRHUFF_H

#include "kyrcommon.h"
#include "kyrfile.h"

KYR_BEGIN_C

/* Codes longer than this make HuffStartEncode answer -1. */
#define HUFF_MAX_CODE_BITS 30
/* Length of a value that has no code. */
#define HUFF_NO_CODE 255
/* An escape is given a code only when used more often than this. */
#define HUFF_ESCAPE_MIN_USES 31

/* Callers may read the fields; only the calls below change them. */
typedef struct Huff Huff;
struct Huff {
  /* +1 per 8-bit value and +2 per 16-bit value coded; cleared when a tree of
     two or more symbols is written. */
  uint32_t coded;
  /* Bits of the codes written since that tree. */
  uint32_t bits_written;
  KYRFile *output;
  /* 16-bit encoders only (null in 8-bit ones): the leaf byte encoders. */
  Huff *low;
  Huff *high;
  /* 16-bit encoders: the last values, most recent first. */
  uint32_t recent[3];
  /* While counting: uses of recent value 0, 1, 2; after HuffStartEncode:
     the symbols chosen as escapes 0, 1, 2. */
  uint32_t escapes[3];
  /* Per symbol (256 or 65536): the counts while counting, the codes (bit
     reversed, first branch in bit 0) after HuffStartEncode. */
  uint32_t *codes;
  /* Per symbol: code length in bits, HUFF_NO_CODE for none. */
  uint8_t *lengths;
  uint8_t has_counts;
  /* Set when the last build made a code longer than HUFF_MAX_CODE_BITS. */
  uint8_t too_deep;
};

/* Nonzero low byte of kind: an 8-bit encoder; 0: a 16-bit encoder. Null
   when memory runs out. */
KYR_API Huff *HuffOpen(uint32_t kind);
/* Also sets the output of the byte encoders. */
KYR_API void HuffSetOutput(Huff *huff, KYRFile *file);
KYR_API void HuffClose(Huff *huff);
/* Clears the counts, the recent values and the escape uses. */
KYR_API void HuffInitStats(Huff *huff);
KYR_API void HuffInitLasts(Huff *huff);
/* Values are taken modulo 256 (8-bit) or 65536 (16-bit). */
KYR_API void HuffAddStat(Huff *huff, uint32_t value);
/* Builds the codes and writes the tree. Answers the size the Morlane reader
   gives the tree's nodes: 12 for no symbol, 20 for one, 16 + 8 per internal
   node otherwise. -1 for a code longer than HUFF_MAX_CODE_BITS (part of the
   tree is written), or for no memory or a 16-bit encoder with fewer than
   three values left for its escapes (nothing is written); after -1 no value
   has a code. */
KYR_API int32_t HuffStartEncode(Huff *huff);
/* Writes one value's code; a value without one writes and changes nothing. */
KYR_API void HuffEncode(Huff *huff, uint32_t value);

KYR_END_C

#endif
