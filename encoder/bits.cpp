/*
 * Moves a run of bits from reader to writer.
 */
#include "encoder/bits.h"

void VexoEncCopyBits(kyr::BitWriter &out, kyr::BitReader &in, uint64_t n) {
  for (; n >= 32; n -= 32) out.Put(in.Bits(32), 32);
  for (; n >= 8; n -= 8) out.Put(in.Bits(8), 8);
  // The last 1 to 7 bits: n = 45 goes as 32, 8, 5.
  if (n) out.Put(in.Bits(static_cast<unsigned>(n)), static_cast<unsigned>(n));
}
