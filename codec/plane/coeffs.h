// Bit-plane readers of transform coefficients and of residues.
#pragma once

#include "codec/plane/bitreader.h"

#include <cstddef>
#include <cstdint>

// Reads positions 1-63 of the block (position 0 is the caller's DC); every
// one of them is set. Answers false when all 63 are 0.
bool VexoReadDCTCoeffs(int16_t coeffs[64], kyr::BitReader &br);

// Reads a residue of 64 signed bytes by coding index; stops after count + 1
// applied masks.
void VexoReadResidue(int8_t residue[64], kyr::BitReader &br, uint32_t count);

// Reads a residue and stores prediction + residue (wrapping) as 8x8 bytes.
void VexoApplyResidue(uint32_t count, ptrdiff_t pitch, kyr::BitReader &br, const uint8_t *pred,
                      ptrdiff_t pred_pitch, uint8_t *dst);
