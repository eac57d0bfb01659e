// Quantiser tables, block scans and the coefficient coding order of Vexo
// planes. The encoder reconstructs with the same tables, so both sides take
// them from here.
#pragma once

#include <cstdint>

namespace kyr {

// Base matrices by position (row x 8 + column).
extern const uint8_t kIntraBase[64];
extern const uint8_t kInterBase[64];

// Per-frequency scale: A[0] = 1, A[k] = sqrt(2) cos(k pi / 16).
double QuantAxisScale(int k);

// Step size of quantiser q (0..15): 1, 4/3, 5/3, 2, 8/3, 7/2, 4, 5, 6, 8, 12,
// 17, 22, 28, 34, 44.
double QuantStepScale(int q);

// Entry (q, position) = round(B[position] A[row] A[column] 4096 S[q]).
int32_t QuantEntry(const uint8_t base[64], int q, int position);

// Rows of 64 multipliers, built once on first use.
const int32_t *IntraQuant(int q);  // q in 0..15
const int32_t *InterQuant(int q);

// The 16 scan orders of run blocks: kBlockScans[s][i] is the position of
// the i-th pixel along scan s.
extern const uint8_t kBlockScans[16][64];

// Coefficient coding order: kCoeffOrder[k] is the position of coding index k.
extern const uint8_t kCoeffOrder[64];

}  // namespace kyr
