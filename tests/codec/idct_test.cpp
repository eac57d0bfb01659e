// The inverse transform kernels against the oracle, and against a float
// inverse DCT on blocks whose pixels stay in range.
#include "codec/cpu.h"
#include "codec/plane/idct.h"
#include "codec/plane/quant.h"
#include "idct_oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct NamedKernels {
  std::string name;
  kyr::IdctKernels k;
};

// Each SIMD set starts as a copy of the scalar one, so an entry its maker leaves alone stays
// usable. A set whose maker answers false is left out, and the tests then run with fewer kernels.
std::vector<NamedKernels> AllKernels() {
  std::vector<NamedKernels> all;
  NamedKernels scalar{"scalar", {}};
  kyr::IdctKernelsScalar(scalar.k);
  all.push_back(scalar);
  NamedKernels sse2{"sse2", scalar.k};
  if (kyr::IdctKernelsSSE2(sse2.k)) all.push_back(sse2);
  NamedKernels sse41{"sse4.1", scalar.k};
  if (kyr::IdctKernelsSSE41(sse41.k)) all.push_back(sse41);
  NamedKernels avx2{"avx2", scalar.k};
  if (kyr::IdctKernelsAVX2(avx2.k)) all.push_back(avx2);
  return all;
}

// Random blocks of several kinds: dense full-range values, sparse ones,
// single extremes, values in the leading rows only (down to coefficient 0
// alone), and real quantiser rows as well as arbitrary multipliers.
void RandomBlock(std::mt19937 &rng, int16_t c[64], int32_t q[64]) {
  // Seven draws for six kinds: 5 and 6 both fall to the default.
  const uint32_t kind = rng() % 7;
  for (int i = 0; i < 64; ++i) c[i] = 0;
  switch (kind) {
    case 0:  // dense, full range
      for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>(rng());
      break;
    case 1:  // sparse, small
      for (int n = rng() % 8; n >= 0; --n) c[rng() % 64] = static_cast<int16_t>(int(rng() % 61) - 30);
      break;
    case 2:  // extremes
      for (int i = 0; i < 64; ++i) {
        const uint32_t r = rng() % 4;
        c[i] = r == 0 ? INT16_MIN : r == 1 ? INT16_MAX : r == 2 ? -1 : 0;
      }
      break;
    case 3:  // one column with rows 1-7 zero, others random
      for (int i = 0; i < 64; ++i) c[i] = (i % 8 == 3 && i > 7) ? 0 : static_cast<int16_t>(rng() % 512);
      break;
    case 4: {  // rows 0, 0-1, 0-3 or coefficient 0 alone, any values
      static const int kLengths[] = {1, 8, 16, 32};
      const int length = kLengths[rng() % 4];
      for (int i = 0; i < length; ++i)
        if (rng() % 3) c[i] = static_cast<int16_t>(rng());
      // Applies to length 1 as well: setting the lowest bit makes coefficient 0 odd and so never
      // zero.
      c[length - 1] = static_cast<int16_t>(rng() | 1);  // the last row is not all zero
      break;
    }
    default:  // medium range
      for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>(int(rng() % 4001) - 2000);
      break;
  }
  // Only 0 and 1 use the table row, intra and inter. 2 takes the two extreme multipliers and 3
  // arbitrary ones, which can drive the products past 32 bits and so test the wrapping.
  const uint32_t qkind = rng() % 4;
  const int32_t *row = (qkind & 1) ? kyr::InterQuant(rng() % 16) : kyr::IntraQuant(rng() % 16);
  for (int i = 0; i < 64; ++i) {
    if (qkind == 3)
      q[i] = static_cast<int32_t>(rng());  // any 32-bit multiplier
    else if (qkind == 2)
      q[i] = (rng() & 1) ? INT32_MIN : INT32_MAX;
    else
      q[i] = row[i];
  }
}

TEST(Idct, KernelsMatchTheOracleOnAMillionBlocks) {
  const auto kernels = AllKernels();
  std::mt19937 rng(12345);
  alignas(16) int16_t c[64];
  alignas(16) int32_t q[64];
  uint8_t want[64], want_add[64], want_dbl[256], pred[64];
  uint8_t put[64], dbl[256], add[64];
  for (int n = 0; n < 1000000; ++n) {
    // Block and quantiser are shared by all kernels and calls in this round, so a kernel that
    // altered them would spoil the later comparisons.
    RandomBlock(rng, c, q);
    kyrtest::OracleIdct(c, q, want);
    for (int i = 0; i < 64; ++i) {
      pred[i] = static_cast<uint8_t>(rng());
      want_add[i] = static_cast<uint8_t>(pred[i] + want[i]);
    }
    // Every pixel becomes a 2 x 2 cell in rows of 16: i = 100 is row 6, column 4 and takes
    // want[26], row 3, column 2.
    for (int i = 0; i < 256; ++i) want_dbl[i] = want[(i / 32) * 8 + (i % 16) / 2];
    for (const NamedKernels &nk : kernels) {
      nk.k.put(c, q, put, 8);
      nk.k.put_doubled(c, q, dbl, 16);
      nk.k.add(c, q, add, 8, pred, 8);
      ASSERT_EQ(std::memcmp(put, want, 64), 0) << nk.name << " put, block " << n;
      ASSERT_EQ(std::memcmp(dbl, want_dbl, 256), 0) << nk.name << " doubled, block " << n;
      ASSERT_EQ(std::memcmp(add, want_add, 64), 0) << nk.name << " add, block " << n;
    }
  }
}

TEST(Idct, InitHonoursTheNoSimdFlagAndTheProbe) {
  kyr::IdctKernels plain, k;
  kyr::IdctKernelsScalar(plain);
  kyr::IdctKernelsInit(k, kyr::kFlagNoMMX);
  EXPECT_EQ(k.put, plain.put);
  kyr::ForceProcessorSIMD(0);
  kyr::IdctKernelsInit(k, 0);
  EXPECT_EQ(k.put, plain.put);
  // -1 gives the choice back to the real probe. The forced value lies outside k, so leaving 0 in
  // place would also affect later tests in the same process.
  kyr::ForceProcessorSIMD(-1);
  kyr::IdctKernelsInit(k, 0);
  // On a processor without SIMD the scalar set is the right choice, so nothing is required there.
  if (kyr::ProcessorHasSIMD()) {
    EXPECT_NE(k.put, plain.put);
  }
}

TEST(Idct, DcOnlyBlocksAndWrapping) {
  const auto kernels = AllKernels();
  // With only c[0] set, one value reaches all 64 pixels. The second value shows that the kernels
  // drop the high bits; a saturating pack would give 255 in place of 44.
  for (const auto &nk : kernels) {
    int16_t c[64] = {};
    c[0] = 1024;
    uint8_t out[64];
    nk.k.put(c, kyr::IntraQuant(0), out, 8);
    for (uint8_t v : out) EXPECT_EQ(v, 128) << nk.name;  // ((32 d) + 127) >> 8
    c[0] = 2400;  // (32 x 2400 + 127) >> 8 = 300: keeps 44
    nk.k.put(c, kyr::IntraQuant(0), out, 8);
    for (uint8_t v : out) EXPECT_EQ(v, 44) << nk.name;
  }
}

// Float inverse DCT of the dequantised block, undoing the per-frequency
// scale that the multipliers carry.
void FloatIdct(const int16_t c[64], const int32_t q[64], double out[64]) {
  auto a = [](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16); };
  double basis[8][8];  // [sample][frequency]
  for (int x = 0; x < 8; ++x)
    for (int u = 0; u < 8; ++u) basis[x][u] = (u ? std::sqrt(2.0) : 1.0) * std::cos((2 * x + 1) * u * M_PI / 16);
  double f[64];
  // q / 2048 mirrors the oracle's shift by 11; p / 8 is the vertical frequency and p % 8 the
  // horizontal. With c[0] = 1024 and a multiplier of 65536, f[0] is 32768, and the division by 256
  // below makes 128.
  for (int p = 0; p < 64; ++p) f[p] = c[p] * (q[p] / 2048.0) / (a(p / 8) * a(p % 8));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) s += f[v * 8 + u] * basis[y][v] * basis[x][u];
      out[y * 8 + x] = s / 256.0;
    }
  }
}

TEST(Idct, WithinTwoOfAFloatTransformOnInRangeBlocks) {
  const auto kernels = AllKernels();
  std::mt19937 rng(99);
  int tested = 0;
  while (tested < 1500) {
    int16_t c[64] = {};
    const int32_t *q = (rng() & 1) ? kyr::IntraQuant(rng() % 16) : kyr::InterQuant(rng() % 16);
    const int scale = 1 + static_cast<int>(rng() % 40);
    c[0] = static_cast<int16_t>(65536.0 * 8 * 128 / q[0] / 4);  // mid grey
    for (int n = rng() % 20; n >= 0; --n)
      c[rng() % 64] = static_cast<int16_t>((int(rng() % 201) - 100) * 20 / scale);
    double f[64];
    FloatIdct(c, q, f);
    // The integer kernels wrap instead of clamping. Staying between 4 and 251 leaves more than the
    // tolerance of 2 at both ends, so a small error cannot turn a dark pixel bright.
    bool in_range = true;
    for (double v : f) in_range &= v > 4 && v < 251;
    if (!in_range) continue;
    ++tested;
    for (const auto &nk : kernels) {
      uint8_t out[64];
      nk.k.put(c, q, out, 8);
      for (int i = 0; i < 64; ++i) ASSERT_NEAR(out[i], f[i], 2.0) << nk.name << " pixel " << i;
    }
  }
}

TEST(Idct, EntryPointsSelectTheirTables) {
  kyr::IdctKernels k;
  kyr::IdctKernelsScalar(k);
  int16_t c[64] = {};
  c[0] = 300;
  c[9] = -7;
  uint8_t want[64], got[256], pred[64], add[64];
  for (int i = 0; i < 64; ++i) pred[i] = static_cast<uint8_t>(i * 3);
  // The doubled entry has to take the intra table, the add entry below the inter table.
  kyrtest::OracleIdct(c, kyr::IntraQuant(6), want);
  VexoIDCTDoubledQuant(k, c, 6, got, 16);
  // 17 is one row of 16 plus one column, the lower right pixel of each 2 x 2 cell; i = 9 reads
  // got[51], row 3, column 3.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(got[(i / 8) * 32 + (i % 8) * 2 + 17], want[i]);
  kyrtest::OracleIdct(c, kyr::InterQuant(9), want);
  VexoIDCTAdd(k, c, 9, add, 8, pred, 8);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(add[i], uint8_t(pred[i] + want[i]));
}

}  // namespace
