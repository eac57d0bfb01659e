#include "encoder/search/blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <array>

namespace kyr {
namespace avx512 {
namespace {

#define KYR_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

constexpr __mmask64 kAll = ~__mmask64{0};

// The plain tables' byte loops, one register per row.
KYR_TARGET void Tables(const uint8_t in[64], uint8_t spread[kRunLimit + 1][64],
                       uint8_t median[kRunLimit + 1][64]) {
  constexpr int kKept = kRunLimit / 2 + 1;
  const __m512i ones = _mm512_set1_epi8(1);
  __m512i low = _mm512_loadu_si512(in), high = low;
  __m512i sorted[kKept];
  for (auto &s : sorted) s = _mm512_set1_epi8(-1);
  _mm512_storeu_si512(median[0], _mm512_setzero_si512());
#pragma GCC unroll 16
  for (int k = 0; k < kRunLimit; ++k) {
    // Past the block the smallest value is 0 and the largest 255.
    const __mmask64 inside = kAll >> k;
    const __m512i v = _mm512_maskz_loadu_epi8(inside, in + k);
    low = _mm512_min_epu8(low, v);
    high = _mm512_max_epu8(high, _mm512_mask_loadu_epi8(_mm512_set1_epi8(-1), inside, in + k));
    _mm512_storeu_si512(spread[k], _mm512_sub_epi8(high, low));
    for (int j = k < kKept - 1 ? k : kKept - 1; j > 0; --j)
      sorted[j] = _mm512_max_epu8(_mm512_min_epu8(sorted[j], v), sorted[j - 1]);
    sorted[0] = _mm512_min_epu8(sorted[0], v);
    const __m512i a = sorted[k / 2], b = sorted[(k + 1) / 2];
    // avg rounds up; the mean is wanted rounded down.
    const __m512i odd = _mm512_and_si512(_mm512_xor_si512(a, b), ones);
    _mm512_storeu_si512(median[k + 1], _mm512_sub_epi8(_mm512_avg_epu8(a, b), odd));
  }
  _mm512_storeu_si512(spread[kRunLimit], _mm512_set1_epi8(-1));
}

template <int kFrom>
constexpr std::array<uint8_t, 64> kCount = [] {
  std::array<uint8_t, 64> n{};
  for (int p = 0; p < 64; ++p) n[p] = static_cast<uint8_t>(p + kFrom);
  return n;
}();
constexpr auto &kOnePast = kCount<1>;

// x moved s places up: lane i takes lane i - s, the first s lanes 0.
KYR_TARGET inline __m512i Up(__m512i x, int s) {
  const __m512i from =
      _mm512_sub_epi8(_mm512_loadu_si512(kCount<0>.data()), _mm512_set1_epi8(static_cast<char>(s)));
  return _mm512_maskz_permutexvar_epi8(kAll << s, from, x);
}

// One mask compare per row, and a masked step of the ends where it holds.
KYR_TARGET void Ends(const uint8_t spread[kRunLimit + 1][64], int t, uint8_t end[64]) {
  const __m512i limit = _mm512_set1_epi8(static_cast<char>(t));
  const __m512i ones = _mm512_set1_epi8(1);
  __m512i n = _mm512_loadu_si512(kOnePast.data());
#pragma GCC unroll 15
  for (int k = 1; k < kRunLimit; ++k) {
    const __mmask64 within = _mm512_cmple_epu8_mask(_mm512_loadu_si512(spread[k]), limit);
    n = _mm512_mask_add_epi8(n, within, n, ones);
  }
  _mm512_storeu_si512(end, n);
}

// The runs' medians and spreads one more value would give, picked at
// their starts by length; every position then takes the median at the
// last start at most 15 places before it.
KYR_TARGET int Walk(const uint8_t spread[kRunLimit + 1][64],
                    const uint8_t median[kRunLimit + 1][64], const uint8_t end[64], uint8_t out[64],
                    uint64_t &changes) {
  uint64_t starts = 0;
  for (int p = 0; p < 64; p = end[p]) starts |= uint64_t{1} << p;
  const __m512i place = _mm512_loadu_si512(kCount<0>.data());
  const __m512i ends = _mm512_loadu_si512(end);
  const __m512i length = _mm512_sub_epi8(ends, place);
  __m512i medians = _mm512_setzero_si512(), gaps = _mm512_set1_epi8(-1);
  for (int n = 1; n < kRunLimit; ++n) {
    const __mmask64 at =
        _mm512_mask_cmpeq_epi8_mask(starts, length, _mm512_set1_epi8(static_cast<char>(n)));
    medians = _mm512_mask_loadu_epi8(medians, at, median[n]);
    gaps = _mm512_mask_loadu_epi8(gaps, at, spread[n]);
  }
  const __mmask64 longest = _mm512_cmpeq_epi8_mask(length, _mm512_set1_epi8(kRunLimit));
  medians = _mm512_mask_loadu_epi8(medians, starts & longest, median[kRunLimit]);
  // Runs that reach the block's end or the limit take no more values.
  const __mmask64 open = starts & ~longest & _mm512_cmpneq_epi8_mask(ends, _mm512_set1_epi8(64));
  int next = 256;
  if (open) {
    __m512i low = _mm512_mask_blend_epi8(open, _mm512_set1_epi8(-1), gaps);
    low = _mm512_min_epu8(low, _mm512_maskz_shuffle_i64x2(0xFF, low, low, 0x4E));
    low = _mm512_min_epu8(low, _mm512_maskz_shuffle_i64x2(0xFF, low, low, 0xB1));
    __m128i l = _mm512_maskz_extracti32x4_epi32(0xF, low, 0);
    l = _mm_min_epu8(l, _mm_srli_si128(l, 8));
    l = _mm_min_epu8(l, _mm_srli_si128(l, 4));
    l = _mm_min_epu8(l, _mm_srli_si128(l, 2));
    l = _mm_min_epu8(l, _mm_srli_si128(l, 1));
    next = _mm_cvtsi128_si32(l) & 255;
  }
  __m512i from = _mm512_maskz_mov_epi8(starts, place);
  for (int s = 1; s < kRunLimit; s *= 2) from = _mm512_max_epu8(from, Up(from, s));
  const __m512i values = _mm512_maskz_permutexvar_epi8(kAll, from, medians);
  _mm512_storeu_si512(out, values);
  changes = _mm512_cmpneq_epi8_mask(values, Up(values, 1)) | 1;
  return next;
}

#undef KYR_TARGET

}  // namespace
}  // namespace avx512

bool RunKernelsAVX512(RunKernels &k) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx512vl") ||
      !__builtin_cpu_supports("avx512vbmi"))
    return false;
  k.tables = avx512::Tables;
  k.ends = avx512::Ends;
  k.walk = avx512::Walk;
  return true;
}

}  // namespace kyr

#else

namespace kyr {
bool RunKernelsAVX512(RunKernels &) { return false; }
}  // namespace kyr

#endif
