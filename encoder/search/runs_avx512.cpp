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
    // Late on, the smallest kept values no longer reach a median: the
    // values below place k - 8 are left as they are.
    const int lowest = k > kKept - 1 ? k - (kKept - 1) : 0;
    for (int j = k < kKept - 1 ? k : kKept - 1; j > 0 && j >= lowest; --j)
      sorted[j] = _mm512_max_epu8(_mm512_min_epu8(sorted[j], v), sorted[j - 1]);
    if (lowest == 0) sorted[0] = _mm512_min_epu8(sorted[0], v);
    const __m512i a = sorted[k / 2], b = sorted[(k + 1) / 2];
    // avg rounds up; the mean is wanted rounded down.
    const __m512i odd = _mm512_and_si512(_mm512_xor_si512(a, b), ones);
    _mm512_storeu_si512(median[k + 1], _mm512_sub_epi8(_mm512_avg_epu8(a, b), odd));
  }
  _mm512_storeu_si512(spread[kRunLimit], _mm512_set1_epi8(-1));
}

constexpr auto kOnePast = [] {
  std::array<uint8_t, 64> n{};
  for (int p = 0; p < 64; ++p) n[p] = static_cast<uint8_t>(p + 1);
  return n;
}();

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

KYR_TARGET void Gather(const uint8_t in[64], const uint8_t from[64], uint8_t out[64]) {
  const __m512i values = _mm512_maskz_permutexvar_epi8(kAll, _mm512_loadu_si512(from),
                                                       _mm512_loadu_si512(in));
  _mm512_storeu_si512(out, values);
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
  k.gather = avx512::Gather;
  return true;
}

}  // namespace kyr

#else

namespace kyr {
bool RunKernelsAVX512(RunKernels &) { return false; }
}  // namespace kyr

#endif
