#include "codec/plane/idct.h"
#include "codec/plane/transpose_avx2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace kyr {
namespace avx2 {
namespace {

#define KYR_TARGET __attribute__((target("avx2")))

// Eight lanes: one vector holds a whole row (or, transposed, a column).
// Lanes wrap exactly as the plain kernel does.
KYR_TARGET inline __m256i Mul11(__m256i x, __m256i c) {
  return _mm256_srai_epi32(_mm256_mullo_epi32(x, c), 11);
}

KYR_TARGET inline void Transform8(__m256i *s) {
  const __m256i c2896 = _mm256_set1_epi32(2896), c3784 = _mm256_set1_epi32(3784);
  const __m256i cm5352 = _mm256_set1_epi32(-5352), c2217 = _mm256_set1_epi32(2217);
  const __m256i e0 = _mm256_add_epi32(s[0], s[4]);
  const __m256i e1 = _mm256_sub_epi32(s[0], s[4]);
  const __m256i e2 = _mm256_add_epi32(s[2], s[6]);
  const __m256i e3 = _mm256_sub_epi32(Mul11(_mm256_sub_epi32(s[2], s[6]), c2896), e2);
  const __m256i o4 = _mm256_add_epi32(s[3], s[5]);
  const __m256i o5 = _mm256_sub_epi32(s[5], s[3]);
  const __m256i o6 = _mm256_add_epi32(s[1], s[7]);
  const __m256i o7 = _mm256_sub_epi32(s[1], s[7]);
  const __m256i b0 = _mm256_add_epi32(o4, o6);
  const __m256i b1 = Mul11(_mm256_add_epi32(o5, o7), c3784);
  const __m256i b2 = _mm256_sub_epi32(_mm256_add_epi32(Mul11(o5, cm5352), b1), b0);
  const __m256i b3 = _mm256_sub_epi32(Mul11(_mm256_sub_epi32(o6, o4), c2896), b2);
  const __m256i b4 = _mm256_sub_epi32(_mm256_add_epi32(Mul11(o7, c2217), b3), b1);
  const __m256i e02 = _mm256_add_epi32(e0, e2), e0m2 = _mm256_sub_epi32(e0, e2);
  const __m256i e13 = _mm256_add_epi32(e1, e3), e1m3 = _mm256_sub_epi32(e1, e3);
  s[0] = _mm256_add_epi32(e02, b0);
  s[1] = _mm256_add_epi32(e13, b2);
  s[2] = _mm256_add_epi32(e1m3, b3);
  s[3] = _mm256_sub_epi32(e0m2, b4);
  s[4] = _mm256_add_epi32(e0m2, b4);
  s[5] = _mm256_sub_epi32(e1m3, b3);
  s[6] = _mm256_sub_epi32(e13, b2);
  s[7] = _mm256_sub_epi32(e02, b0);
}

// The result as two vectors of four 8-byte pixel rows (rows 0-3, 4-7).
// With kTopHalf, rows 4-7 of the coefficients are known to be zero (the
// usual low-frequency block), and the constant zeros let the compiler drop
// their share of the column pass.
template <bool kTopHalf>
KYR_TARGET __attribute__((always_inline)) inline void Block(const int16_t *coeffs,
                                                            const int32_t *quant,
                                                            __m256i out[2]) {
  __m256i v[8];
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    if (kTopHalf && r >= 4) {
      v[r] = _mm256_setzero_si256();
      continue;
    }
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coeffs + 8 * r));
    if (_mm_testz_si128(row, row)) {  // rows of zeros are common
      v[r] = _mm256_setzero_si256();
      continue;
    }
    const __m256i c = _mm256_cvtepi16_epi32(row);
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(quant + 8 * r));
    v[r] = _mm256_srai_epi32(_mm256_mullo_epi32(c, q), 11);
  }
  Transform8(v);  // columns
  Transpose8(v);
  // The rounding term added to input 0 of the row pass reaches all eight
  // outputs, and no product, unchanged.
  v[0] = _mm256_add_epi32(v[0], _mm256_set1_epi32(127));
  Transform8(v);  // rows, one lane per row
  const __m256i low = _mm256_set1_epi32(255);
  #pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) v[i] = _mm256_and_si256(_mm256_srai_epi32(v[i], 8), low);
  Transpose8(v);  // back to one vector per pixel row
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  #pragma GCC unroll 8
  for (int h = 0; h < 2; ++h) {
    const __m256i a = _mm256_packs_epi32(v[4 * h], v[4 * h + 1]);
    const __m256i b = _mm256_packs_epi32(v[4 * h + 2], v[4 * h + 3]);
    out[h] = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
  }
}

KYR_TARGET inline __m256i LoadTwoRows(const int16_t *coeffs, int first_row) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(coeffs + 8 * first_row));
}

// A block with only coefficient 0 set is flat.
KYR_TARGET __attribute__((always_inline)) inline void AnyBlock(const int16_t *coeffs,
                                                               const int32_t *quant,
                                                               __m256i out[2]) {
  const __m256i bottom = _mm256_or_si256(LoadTwoRows(coeffs, 4), LoadTwoRows(coeffs, 6));
  if (!_mm256_testz_si256(bottom, bottom)) return Block<false>(coeffs, quant, out);
  const __m256i not_first = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i top = _mm256_or_si256(_mm256_and_si256(LoadTwoRows(coeffs, 0), not_first),
                                     LoadTwoRows(coeffs, 2));
  if (!_mm256_testz_si256(top, top)) return Block<true>(coeffs, quant, out);
  out[0] = out[1] = _mm256_set1_epi8(static_cast<char>(IdctFlatPixel(coeffs[0], quant[0])));
}

KYR_TARGET inline void StoreFourRows(uint8_t *dst, ptrdiff_t pitch, __m256i v) {
  // Rows that touch (the encoder's 8x8 blocks) in one store, which a
  // 32-byte load of them right after can take straight from the store.
  if (pitch == 8) return _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), v);
  const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), lo);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + pitch), _mm_srli_si128(lo, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 2 * pitch), hi);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 3 * pitch), _mm_srli_si128(hi, 8));
}

KYR_TARGET void Put(const int16_t *coeffs, const int32_t *quant, uint8_t *dst, ptrdiff_t pitch) {
  __m256i rows[2];
  AnyBlock(coeffs, quant, rows);
  StoreFourRows(dst, pitch, rows[0]);
  StoreFourRows(dst + 4 * pitch, pitch, rows[1]);
}

KYR_TARGET void PutDoubled(const int16_t *coeffs, const int32_t *quant, uint8_t *dst,
                           ptrdiff_t pitch) {
  __m256i rows[2];
  AnyBlock(coeffs, quant, rows);
  #pragma GCC unroll 8
  for (int h = 0; h < 2; ++h) {
    const __m256i twice_lo = _mm256_unpacklo_epi8(rows[h], rows[h]);  // rows 0, 2 of the half
    const __m256i twice_hi = _mm256_unpackhi_epi8(rows[h], rows[h]);  // rows 1, 3
    const __m128i r[4] = {_mm256_castsi256_si128(twice_lo), _mm256_castsi256_si128(twice_hi),
                          _mm256_extracti128_si256(twice_lo, 1),
                          _mm256_extracti128_si256(twice_hi, 1)};
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
      uint8_t *d = dst + (8 * h + 2 * i) * pitch;
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d), r[i]);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + pitch), r[i]);
    }
  }
}

KYR_TARGET void Add(const int16_t *coeffs, const int32_t *quant, uint8_t *dst, ptrdiff_t pitch,
                    const uint8_t *pred, ptrdiff_t pred_pitch) {
  __m256i rows[2];
  AnyBlock(coeffs, quant, rows);
  #pragma GCC unroll 8
  for (int h = 0; h < 2; ++h) {
    const uint8_t *p = pred + 4 * h * pred_pitch;
    auto row = [&](int i) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + i * pred_pitch));
    };
    const __m256i prediction = _mm256_setr_m128i(_mm_unpacklo_epi64(row(0), row(1)),
                                                 _mm_unpacklo_epi64(row(2), row(3)));
    StoreFourRows(dst + 4 * h * pitch, pitch, _mm256_add_epi8(rows[h], prediction));
  }
}

#undef KYR_TARGET

}  // namespace
}  // namespace avx2

bool IdctKernelsAVX2(IdctKernels &k) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return false;
  k.put = avx2::Put;
  k.put_doubled = avx2::PutDoubled;
  k.add = avx2::Add;
  return true;
}

}  // namespace kyr

#else

namespace kyr {
bool IdctKernelsAVX2(IdctKernels &) { return false; }
}  // namespace kyr

#endif
