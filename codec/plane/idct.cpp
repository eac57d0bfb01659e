/*
 * Turns 64 quantised coefficients into an 8x8 block of pixels with plain integer arithmetic, and
 * picks the kernels that do so. Block dequantises and transforms columns, then rows, into a
 * 64-entry scratch array, and the put, doubled and add kernels differ only in how they store it.
 * Callers first fill an IdctKernels table, then pass it to the Vexo functions at the end, which
 * call through its pointers.
 */
#include "codec/plane/idct.h"

#include "codec/cpu.h"
#include "codec/plane/quant.h"

namespace kyr {
namespace {

// All arithmetic wraps modulo 2^32: damaged blocks reach values no
// well-formed one does, and must still be defined.
inline uint32_t Mul11(int32_t c, uint32_t x) {
  // The product is taken unsigned so that it wraps, then made signed so that the shift keeps the
  // sign. Constants are scaled by 2048: 2896 multiplies by about 1.414.
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<uint32_t>(c) * x) >> 11);
}

// Works in place, so all eight inputs are read before the first write. Step 8 walks a column, step
// 1 a row.
inline void Transform8(uint32_t *v, ptrdiff_t step) {
  const uint32_t s0 = v[0], s1 = v[step], s2 = v[2 * step], s3 = v[3 * step];
  const uint32_t s4 = v[4 * step], s5 = v[5 * step], s6 = v[6 * step], s7 = v[7 * step];
  const uint32_t e0 = s0 + s4, e1 = s0 - s4, e2 = s2 + s6;
  const uint32_t e3 = Mul11(2896, s2 - s6) - e2;
  const uint32_t o4 = s3 + s5, o5 = s5 - s3, o6 = s1 + s7, o7 = s1 - s7;
  const uint32_t b0 = o4 + o6;
  const uint32_t b1 = Mul11(3784, o5 + o7);
  const uint32_t b2 = Mul11(-5352, o5) + b1 - b0;
  const uint32_t b3 = Mul11(2896, o6 - o4) - b2;
  const uint32_t b4 = Mul11(2217, o7) + b3 - b1;
  v[0] = e0 + e2 + b0;
  v[step] = e1 + e3 + b2;
  v[2 * step] = e1 - e3 + b3;
  v[3 * step] = e0 - e2 - b4;
  v[4 * step] = e0 - e2 + b4;
  v[5 * step] = e1 - e3 - b3;
  v[6 * step] = e1 + e3 - b2;
  v[7 * step] = e0 + e2 - b0;
}

// Dequantise and transform to the 64 row outputs, rounded and shifted.
inline void Block(const int16_t *coeffs, const int32_t *quant, uint32_t t[64]) {
  for (int col = 0; col < 8; ++col) {
    uint32_t *c = t + col;
    bool ac = false;
    for (int row = 0; row < 8; ++row) {
      const int p = row * 8 + col;
      const uint32_t product =
          static_cast<uint32_t>(static_cast<int32_t>(coeffs[p])) * static_cast<uint32_t>(quant[p]);
      c[row * 8] = static_cast<uint32_t>(static_cast<int32_t>(product) >> 11);
      if (row > 0 && coeffs[p] != 0) ac = true;
    }
    // With only row 0 set, Transform8 would give that value in all eight places, so copying it is
    // exact.
    if (ac) {
      Transform8(c, 8);
    } else {
      for (int row = 1; row < 8; ++row) c[row * 8] = c[0];
    }
  }
  for (int row = 0; row < 8; ++row) {
    uint32_t *r = t + row * 8;
    Transform8(r, 1);
    // Adding 127 rounds halves down: 128 gives 0, 129 gives 1.
    for (int i = 0; i < 8; ++i) r[i] = static_cast<uint32_t>(static_cast<int32_t>(r[i] + 127) >> 8);
  }
}

void PutScalar(const int16_t *coeffs, const int32_t *quant, uint8_t *dst, ptrdiff_t pitch) {
  uint32_t t[64];
  Block(coeffs, quant, t);
  for (int y = 0; y < 8; ++y, dst += pitch)
    for (int x = 0; x < 8; ++x) dst[x] = static_cast<uint8_t>(t[y * 8 + x]);
}

void PutDoubledScalar(const int16_t *coeffs, const int32_t *quant, uint8_t *dst,
                      ptrdiff_t pitch) {
  uint32_t t[64];
  Block(coeffs, quant, t);
  // Each result row fills two rows of dst, which needs 16 writable bytes in each of 16 rows.
  for (int y = 0; y < 8; ++y, dst += 2 * pitch) {
    for (int x = 0; x < 8; ++x) {
      const uint8_t v = static_cast<uint8_t>(t[y * 8 + x]);
      dst[2 * x] = dst[2 * x + 1] = dst[pitch + 2 * x] = dst[pitch + 2 * x + 1] = v;
    }
  }
}

void AddScalar(const int16_t *coeffs, const int32_t *quant, uint8_t *dst, ptrdiff_t pitch,
               const uint8_t *pred, ptrdiff_t pred_pitch) {
  uint32_t t[64];
  Block(coeffs, quant, t);
  // The sum keeps its low 8 bits: 250 + 10 stores 4. A negative t works too, as 5 plus a wrapped
  // -3 stores 2.
  for (int y = 0; y < 8; ++y, dst += pitch, pred += pred_pitch)
    for (int x = 0; x < 8; ++x) dst[x] = static_cast<uint8_t>(pred[x] + t[y * 8 + x]);
}

}  // namespace

void IdctScalarBlock(const int16_t *coeffs, const int32_t *quant, int32_t out[64]) {
  uint32_t t[64];
  Block(coeffs, quant, t);
  for (int i = 0; i < 64; ++i) out[i] = static_cast<int32_t>(t[i]);
}

void IdctKernelsScalar(IdctKernels &k) {
  k.put = PutScalar;
  k.put_doubled = PutDoubledScalar;
  k.add = AddScalar;
}

void IdctKernelsInit(IdctKernels &k, uint32_t flags) {
  // The plain set goes first so that every pointer is valid even if a later set returns false and
  // leaves the table alone. Later sets overwrite earlier ones, so the last that succeeds wins.
  IdctKernelsScalar(k);
  if (UseKernelSet(KernelSet::kSSE2, flags)) IdctKernelsSSE2(k);
  if (UseKernelSet(KernelSet::kSSE41, flags)) IdctKernelsSSE41(k);
  if (UseKernelSet(KernelSet::kAVX2, flags)) IdctKernelsAVX2(k);
}

}  // namespace kyr

void VexoIDCTPut(const kyr::IdctKernels &k, const int16_t *coeffs, const int32_t *quant,
                 uint8_t *dst, ptrdiff_t pitch) {
  k.put(coeffs, quant, dst, pitch);
}

void VexoIDCTPutDoubled(const kyr::IdctKernels &k, const int16_t *coeffs, const int32_t *quant,
                        uint8_t *dst, ptrdiff_t pitch) {
  k.put_doubled(coeffs, quant, dst, pitch);
}

// Takes a quantiser row number, where the two functions above take the multipliers themselves.
void VexoIDCTDoubledQuant(const kyr::IdctKernels &k, const int16_t *coeffs, int q, uint8_t *dst,
                          ptrdiff_t pitch) {
  k.put_doubled(coeffs, kyr::IntraQuant(q), dst, pitch);
}

void VexoIDCTAdd(const kyr::IdctKernels &k, const int16_t *coeffs, int q, uint8_t *dst,
                 ptrdiff_t pitch, const uint8_t *pred, ptrdiff_t pred_pitch) {
  k.add(coeffs, kyr::InterQuant(q), dst, pitch, pred, pred_pitch);
}
