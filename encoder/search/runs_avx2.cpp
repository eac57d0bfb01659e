#include "encoder/search/blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include "codec/plane/quant.h"
#include "encoder/search/lookup_avx2.h"

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstring>

namespace kyr {
namespace avx2 {
namespace {

#define KYR_TARGET __attribute__((target("avx2")))

KYR_TARGET inline __m256i Load(const uint8_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
KYR_TARGET inline void Store(uint8_t *p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// The plain tables' byte loops for 32 positions at a time: the nine kept
// values of every position stay in registers.
KYR_TARGET void Tables(const uint8_t in[64], uint8_t spread[kRunLimit + 1][64],
                       uint8_t median[kRunLimit + 1][64]) {
  // Past the block the smallest value is 0 and the largest 255.
  alignas(32) uint8_t lows[64 + 32], highs[64 + 32];
  std::memcpy(lows, in, 64);
  std::memcpy(highs, in, 64);
  std::memset(lows + 64, 0, 32);
  std::memset(highs + 64, 255, 32);
  constexpr int kKept = kRunLimit / 2 + 1;
  const __m256i ones = _mm256_set1_epi8(1);
  Store(median[0], _mm256_setzero_si256());
  Store(median[0] + 32, _mm256_setzero_si256());
  for (int half = 0; half < 64; half += 32) {
    __m256i low = Load(in + half), high = low;
    __m256i sorted[kKept];
    for (auto &s : sorted) s = _mm256_set1_epi8(-1);
#pragma GCC unroll 16
    for (int k = 0; k < kRunLimit; ++k) {
      const __m256i v = Load(lows + half + k);
      low = _mm256_min_epu8(low, v);
      high = _mm256_max_epu8(high, Load(highs + half + k));
      Store(spread[k] + half, _mm256_sub_epi8(high, low));
      // Late on, the smallest kept values no longer reach a median: the
      // values below place k - 8 are left as they are.
      const int lowest = k > kKept - 1 ? k - (kKept - 1) : 0;
      for (int j = k < kKept - 1 ? k : kKept - 1; j > 0 && j >= lowest; --j)
        sorted[j] = _mm256_max_epu8(_mm256_min_epu8(sorted[j], v), sorted[j - 1]);
      if (lowest == 0) sorted[0] = _mm256_min_epu8(sorted[0], v);
      const __m256i a = sorted[k / 2], b = sorted[(k + 1) / 2];
      // avg rounds up; the mean is wanted rounded down.
      const __m256i odd = _mm256_and_si256(_mm256_xor_si256(a, b), ones);
      Store(median[k + 1] + half, _mm256_sub_epi8(_mm256_avg_epu8(a, b), odd));
    }
  }
  Store(spread[kRunLimit], _mm256_set1_epi8(-1));
  Store(spread[kRunLimit] + 32, _mm256_set1_epi8(-1));
}

constexpr auto kOnePast = [] {
  std::array<uint8_t, 64> n{};
  for (int p = 0; p < 64; ++p) n[p] = static_cast<uint8_t>(p + 1);
  return n;
}();

// A spread within t equals its minimum with t; the compare's -1 steps the end.
KYR_TARGET void Ends(const uint8_t spread[kRunLimit + 1][64], int t, uint8_t end[64]) {
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(t));
  for (int half = 0; half < 64; half += 32) {
    __m256i n = Load(kOnePast.data() + half);
#pragma GCC unroll 15
    for (int k = 1; k < kRunLimit; ++k) {
      const __m256i s = Load(spread[k] + half);
      n = _mm256_sub_epi8(n, _mm256_cmpeq_epi8(_mm256_min_epu8(s, limit), s));
    }
    Store(end + half, n);
  }
}

KYR_TARGET void Gather(const uint8_t in[64], const uint8_t from[64], uint8_t out[64]) {
  const Table64 table = LoadTable64(in);
  Store(out, Lookup64(table, Load(from)));
  Store(out + 32, Lookup64(table, Load(from + 32)));
}

// Each scan's order; its steps go from each place to the next, and the
// 64th stays in place and costs nothing.
struct ScanOrders {
  alignas(32) uint8_t from[16][64];
  ScanOrders() {
    for (int s = 0; s < 16; ++s)
      for (int i = 0; i < 64; ++i) from[s][i] = kBlockScans[s][i];
  }
};

const ScanOrders &Orders() {
  static const ScanOrders orders;
  return orders;
}

// A scan's score is 1 plus, over its steps, |step| + (step != 0): the
// absolute differences summed by vpsadbw, the changes counted from a mask.
// The values a step reaches are the scanned ones moved down a place.
__attribute__((target("avx2,popcnt"))) int Scan(const uint8_t block[64]) {
  const ScanOrders &orders = Orders();
  const Table64 table = LoadTable64(block);
  const __m256i last = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
  int best = 0;
  uint32_t best_score = ~0u;
  for (int s = 0; s < 16; ++s) {
    const __m256i a0 = Lookup64(table, Load(orders.from[s]));
    const __m256i a1 = Lookup64(table, Load(orders.from[s] + 32));
    const __m256i b0 = _mm256_alignr_epi8(_mm256_permute2x128_si256(a0, a1, 0x21), a0, 1);
    const __m256i b1 = _mm256_blendv_epi8(
        _mm256_alignr_epi8(_mm256_permute2x128_si256(a1, a1, 0x81), a1, 1), a1, last);
    const __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(a0, b0), _mm256_sad_epu8(a1, b1));
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    const uint64_t same = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a0, b0))) |
                          uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a1, b1)))} << 32;
    const uint32_t score = static_cast<uint32_t>(1 + _mm_cvtsi128_si64(half) +
                                                 _mm_extract_epi64(half, 1) + 64 - __builtin_popcountll(same));
    if (score < best_score) {
      best_score = score;
      best = s;
    }
  }
  return best;
}

// A bitonic network over the 64 bytes in two registers: stage (k, j)
// pairs each place i with i ^ j and keeps the larger value where i & j and
// i & k differ (sequences of k values sorted, descending where i & k).
// Partners 16 apart swap lanes, nearer ones bytes within a lane; those 32
// apart are the other register, in the last merge only.
struct Bitonic {
  alignas(32) uint8_t high[21][64];  // 0xFF where a stage keeps the larger value
  alignas(32) uint8_t partner[4][32];  // the byte shuffles for j = 1, 2, 4, 8
  constexpr Bitonic() : high{}, partner{} {
    int stage = 0;
    for (int k = 2; k <= 64; k *= 2)
      for (int j = k / 2; j > 0; j /= 2, ++stage)
        for (int i = 0; i < 64; ++i)
          high[stage][i] = ((i & j) != 0) != ((i & k) != 0) ? 0xFF : 0;
    for (int b = 0; b < 4; ++b)
      for (int i = 0; i < 32; ++i) partner[b][i] = static_cast<uint8_t>((i & 15) ^ (1 << b));
  }
};
constexpr Bitonic kBitonic;

template <int kJ>
KYR_TARGET inline __m256i Exchange(__m256i x, const uint8_t *high) {
  __m256i p;
  if constexpr (kJ == 16)
    p = _mm256_permute2x128_si256(x, x, 0x01);
  else
    p = _mm256_shuffle_epi8(x, Load(kBitonic.partner[std::countr_zero(unsigned{kJ})]));
  return _mm256_blendv_epi8(_mm256_min_epu8(x, p), _mm256_max_epu8(x, p), Load(high));
}

// Stages j = kJ down to 1 of one merge.
template <int kJ>
KYR_TARGET inline __attribute__((always_inline)) void Merge(__m256i &a, __m256i &b, int &stage) {
  a = Exchange<kJ>(a, kBitonic.high[stage]);
  b = Exchange<kJ>(b, kBitonic.high[stage] + 32);
  ++stage;
  if constexpr (kJ > 1) Merge<kJ / 2>(a, b, stage);
}

KYR_TARGET void Sort(uint8_t values[64]) {
  __m256i a = Load(values), b = Load(values + 32);
  int stage = 0;
  Merge<1>(a, b, stage);
  Merge<2>(a, b, stage);
  Merge<4>(a, b, stage);
  Merge<8>(a, b, stage);
  Merge<16>(a, b, stage);
  // The last merge: all ascending, first across the registers.
  const __m256i low = _mm256_min_epu8(a, b), high = _mm256_max_epu8(a, b);
  a = low;
  b = high;
  ++stage;
  Merge<16>(a, b, stage);
  Store(values, a);
  Store(values + 32, b);
}

// Every pixel takes high unless low is strictly nearer; the choice masks
// are the pattern's bits, a byte a row.
__attribute__((target("avx2,popcnt"))) int Pattern(const uint8_t src[64], uint8_t low,
                                                   uint8_t high, uint8_t out[64],
                                                   uint8_t pattern[8]) {
  const __m256i l = _mm256_set1_epi8(static_cast<char>(low));
  const __m256i h = _mm256_set1_epi8(static_cast<char>(high));
  int highs = 0;
  for (int half = 0; half < 64; half += 32) {
    const __m256i v = Load(src + half);
    const __m256i to_low = _mm256_or_si256(_mm256_subs_epu8(v, l), _mm256_subs_epu8(l, v));
    const __m256i to_high = _mm256_or_si256(_mm256_subs_epu8(v, h), _mm256_subs_epu8(h, v));
    const __m256i takes_high = _mm256_cmpeq_epi8(_mm256_min_epu8(to_high, to_low), to_high);
    Store(out + half, _mm256_blendv_epi8(l, h, takes_high));
    const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(takes_high));
    std::memcpy(pattern + half / 8, &bits, 4);
    highs += __builtin_popcount(bits);
  }
  return 64 - highs;
}

// The walk with the values kept in registers: each run's median goes to
// every place from its start on, and later runs write over what passes
// their start. The result leaves in whole stores, and the new-value bits
// come from comparing it with itself a place on.
KYR_TARGET int Walk(const uint8_t spread[kRunLimit + 1][64],
                    const uint8_t median[kRunLimit + 1][64], int t, uint8_t out[64],
                    uint64_t &changes) {
  alignas(32) uint8_t end[64];
  if (t >= 255) {
    RunEnds(PlainRunKernels(), spread, t, end);
  } else {
    Ends(spread, t, end);
  }
  // A place from p on is one whose successor lies past p.
  const __m256i after0 = Load(kOnePast.data()), after1 = Load(kOnePast.data() + 32);
  __m256i v0 = _mm256_setzero_si256(), v1 = v0;
  int next = 256;
  for (size_t p = 0; p < 64; p = end[p]) {
    const size_t n = end[p] - p;
    next = std::min<int>(next, spread[n][p]);
    const __m256i m = _mm256_set1_epi8(static_cast<char>(median[n][p]));
    const __m256i start = _mm256_set1_epi8(static_cast<char>(p));
    v0 = _mm256_blendv_epi8(v0, m, _mm256_cmpgt_epi8(after0, start));
    v1 = _mm256_blendv_epi8(v1, m, _mm256_cmpgt_epi8(after1, start));
  }
  Store(out, v0);
  Store(out + 32, v1);
  // Each place's value before it: bytes moved up one across the lanes.
  const __m256i prev0 = _mm256_alignr_epi8(v0, _mm256_permute2x128_si256(v0, v0, 0x08), 15);
  const __m256i prev1 = _mm256_alignr_epi8(v1, _mm256_permute2x128_si256(v0, v1, 0x21), 15);
  const uint32_t same0 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, prev0)));
  const uint32_t same1 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, prev1)));
  changes = ~(same0 | uint64_t{same1} << 32) | 1;
  return NextThreshold(next, spread, end);
}

// Not under the AVX-512 target, where GCC would move the 64-bit masks
// through mask registers.
__attribute__((target("popcnt"))) SegmentCount Count(uint64_t changes) {
  return CountSegments(changes);
}

#undef KYR_TARGET

}  // namespace
}  // namespace avx2

bool RunKernelsAVX2(RunKernels &k) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("popcnt")) return false;
  k.tables = avx2::Tables;
  k.ends = avx2::Ends;
  k.gather = avx2::Gather;
  k.count = avx2::Count;
  k.scan = avx2::Scan;
  k.sort = avx2::Sort;
  k.pattern = avx2::Pattern;
  k.walk = avx2::Walk;
  return true;
}

}  // namespace kyr

#else

namespace kyr {
bool RunKernelsAVX2(RunKernels &) { return false; }
}  // namespace kyr

#endif
