// Forward transform, quantisers and the coefficient and residue writers,
// checked against a double-precision DCT and against the decoder's readers.
#include "codec/cpu.h"
#include "codec/plane/coeffs.h"
#include "codec/plane/idct.h"
#include "codec/plane/quant.h"
#include "encoder/dct/fdct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The scale an AAN-style DCT leaves on each axis. For k = 4 it is sqrt(2) * cos(pi/4) = 1, so
// indices 0 and 4 carry no extra factor; k = 1 gives about 1.387.
double AxisScale(int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16); }

// Orthonormal 2-D DCT-II, scaled as the integer transform is: 2048 A[u] A[v].
void ReferenceDCT(const int in[64], double out[64]) {
  // u counts vertical frequency and v horizontal, so out is row-major like the pixels. The plain
  // quadruple loop is slow but shares no butterfly or rounding with the code it checks.
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          s += in[y * 8 + x] * std::cos((2 * y + 1) * u * M_PI / 16) *
               std::cos((2 * x + 1) * v * M_PI / 16);
      // The zero frequency takes sqrt(1/8) and the others 1/2, which makes the basis orthonormal.
      // A flat block of 100 sums to 6400, times 1/8 is 800, times 2048 is 1638400.
      const double cu = u ? std::sqrt(0.25) : std::sqrt(0.125);
      const double cv = v ? std::sqrt(0.25) : std::sqrt(0.125);
      out[u * 8 + v] = 2048 * AxisScale(u) * AxisScale(v) * cu * cv * s;
    }
}

// Edge, stripe and checkerboard blocks: the extremes of the transform.
std::vector<std::vector<uint8_t>> ExtremeBlocks() {
  std::vector<std::vector<uint8_t>> blocks;
  // Starts at 1 because edge 0 would make the vertical and horizontal blocks flat. Seven positions
  // of three shapes give 21 blocks.
  for (int edge = 1; edge < 8; ++edge) {
    std::vector<uint8_t> v(64), h(64), d(64);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        v[y * 8 + x] = x < edge ? 0 : 255;
        h[y * 8 + x] = y < edge ? 255 : 0;
        // The diagonal runs from x + y < 4 to x + y < 10, so it stays around the middle of the
        // block and both levels are present at each position.
        d[y * 8 + x] = x + y < edge + 3 ? 0 : 255;
      }
    blocks.push_back(v);
    blocks.push_back(h);
    blocks.push_back(d);
  }
  // Period 3 does not divide 8: its stripe has columns 0-2 at 0, 3-5 at 255 and 6-7 at 0 again,
  // which gives a block that is not balanced between the two levels.
  for (int period = 1; period <= 4; ++period) {
    std::vector<uint8_t> s(64), c(64);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        s[y * 8 + x] = (x / period) % 2 ? 255 : 0;
        c[y * 8 + x] = ((x / period) + (y / period)) % 2 ? 255 : 0;
      }
    blocks.push_back(s);
    blocks.push_back(c);
  }
  return blocks;
}

TEST(ForwardDCT, FlatBlockHasOnlyDC) {
  uint8_t px[64];
  std::memset(px, 100, 64);
  int32_t t[64];
  VexoEncForwardDCT(px, t);
  // The DC is the pixel sum over 8, scaled by 2048: for equal pixels that is 8 * 2048 = 16384
  // times the value. There is no level shift by 128 before the transform.
  EXPECT_EQ(t[0], 16384 * 100);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(t[i], 0) << i;
  int16_t q[64];
  // False means that no AC level is left. The DC does not count towards this result, as it is 800
  // here (1638400 / 2048).
  EXPECT_FALSE(VexoEncQuantizeIntra(0, q, t));
  EXPECT_EQ(q[0], 800);
  // Four bits is the cost of a block with no AC levels. The DC of 800 adds nothing, because the
  // block writer leaves it out.
  EXPECT_EQ(VexoEncDCTBits(q), 4u);
}

TEST(ForwardDCT, MatchesDoublePrecisionOnEdgesAndNoise) {
  // The fixed seed makes every run test the same blocks, so a failing index can be reproduced.
  std::mt19937 rng(7);
  auto blocks = ExtremeBlocks();
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> b(64);
    for (auto &p : b) p = static_cast<uint8_t>(rng());
    blocks.push_back(b);
  }
  for (const auto &b : blocks) {
    int in[64];
    for (int i = 0; i < 64; ++i) in[i] = b[i];
    double ref[64];
    ReferenceDCT(in, ref);
    int32_t t[64];
    VexoEncForwardDCT(b.data(), t);
    // The tolerance of 2048 is one unit of the orthonormal DC in this fixed-point scale, so the
    // integer transform may be off by about one level before quantising.
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(t[i], ref[i], 2048) << i;
  }
  // Residuals reach both signs at full swing.
  for (const auto &b : ExtremeBlocks()) {
    int8_t r[64];
    int in[64];
    for (int i = 0; i < 64; ++i) {
      // The extreme blocks hold just 0 and 255, which map to the two ends of int8_t. The residual
      // entry point takes signed input, so this covers large negative sums that pixels cannot
      // produce.
      r[i] = static_cast<int8_t>(b[i] ? 127 : -128);
      in[i] = r[i];
    }
    double ref[64];
    ReferenceDCT(in, ref);
    int32_t t[64];
    VexoEncForwardDCTResidual(r, t);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(t[i], ref[i], 2048) << i;
  }
}

TEST(ForwardDCT, ForwardThenInverseGivesThePixelsBack) {
  kyr::IdctKernels k;
  kyr::IdctKernelsScalar(k);
  for (const auto &b : ExtremeBlocks()) {
    int32_t t[64];
    VexoEncForwardDCT(b.data(), t);
    int16_t q[64];
    VexoEncQuantizeIntra(0, q, t);
    int32_t out[64];
    kyr::IdctScalarBlock(q, kyr::IntraQuant(0), out);
    // The inverse is compared with the pixels directly, as neither direction centres them on 128.
    // The margin of 4 takes in the rounding of the transform, the quantiser and the inverse
    // together.
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(out[i], b[i], 4) << i;
  }
}

TEST(ForwardQuant, TablesFollowTheConstants) {
  const int32_t *intra = kyr::ForwardIntraQuant(0);
  // Forward multipliers for the first row of coefficients. They also divide out the transform's
  // axis scale: entry 1 is 524288 / 1.38704 = 377991. Changing AxisScale's counterpart in the
  // transform therefore means changing these tables too.
  const int32_t row0[8] = {524288, 377991, 401273, 375470, 524288, 561930, 704551, 1382027};
  const int32_t inter0[8] = {524288, 355756, 377668, 396329, 466034, 593149, 815796, 1600242};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(intra[i], row0[i]);
    EXPECT_EQ(kyr::ForwardInterQuant(0)[i], inter0[i]);
  }
  // Forward times inverse multiplier is 2^23 x 4096 within rounding.
  for (int q = 0; q < 16; ++q)
    for (int p = 0; p < 64; ++p) {
      // The product is near 2^35, too large for 32 bits, so it is taken in double. With a forward
      // entry of 524288 (2^19) the inverse must be about 65536 (2^16). Both are rounded integers,
      // hence a relative tolerance instead of equality.
      const double prod = double(kyr::ForwardIntraQuant(q)[p]) * kyr::IntraQuant(q)[p];
      EXPECT_NEAR(prod / (8388608.0 * 4096.0), 1.0, 2e-4) << q << " " << p;
    }
}

TEST(ForwardQuant, InterDCStaysWithinTenBits) {
  int8_t r[64];
  // Only the negative end can pass the limit: -128 * 8 is -1024, one beyond the 1023 that ten bits
  // of magnitude hold, while 127 * 8 is just 1016. The quantiser has to clamp this DC.
  std::memset(r, -128, 64);
  int32_t t[64];
  VexoEncForwardDCTResidual(r, t);
  int16_t q[64];
  VexoEncQuantizeInter(0, q, t);
  EXPECT_EQ(q[0], -kyr::kInterDCLimit);
}

int16_t RandomCoefficient(std::mt19937 &rng, int bits) {
  // The magnitude lies in 0 to 2^bits - 1. At 15 bits that is 32767, so the negated value still
  // fits int16_t and -32768 does not occur. Zero is possible, so a block can be sparser than its
  // density suggests.
  const int m = static_cast<int>(rng() % (1u << bits));
  return static_cast<int16_t>(rng() & 1 ? -m : m);
}

TEST(CoefficientWriter, DecoderReadsWhatWasWrittenAndBitsAreExact) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 3000; ++trial) {
    int16_t c[64] = {};
    // Cycles through magnitudes of 1 to 15 bits, while the density is drawn separately; a density
    // of 0 yields an all-zero block.
    const int bits = 1 + trial % 15;
    const int density = static_cast<int>(rng() % 64);
    // Begins at 1 because the DC is not part of what VexoEncPutDCT writes.
    for (int i = 1; i < 64; ++i)
      if (static_cast<int>(rng() % 64) < density) c[i] = RandomCoefficient(rng, bits);
    uint8_t buf[1024] = {};
    kyr::BitWriter bw(buf, sizeof buf);
    VexoEncPutDCT(c, bw);
    // Taken before the marker goes in, so it holds the block's own bits and can be compared with
    // the predicted cost.
    const uint64_t written = bw.BitCount();
    bw.Put(0x5A, 8);  // a marker after the block
    bw.Finish();
    EXPECT_EQ(VexoEncDCTBits(c), written);
    kyr::BitReader br(buf, sizeof buf);
    int16_t back[64];
    // A sentinel: the reader must leave the DC slot to its caller. The other 63 entries stay
    // uninitialised, so the reader has to store zeros as well as levels.
    back[0] = 77;
    VexoReadDCTCoeffs(back, br);
    EXPECT_EQ(back[0], 77);
    for (int i = 1; i < 64; ++i) ASSERT_EQ(back[i], c[i]) << trial << " " << i;
    // Finding the marker proves that the reader stopped on exactly the bit where the writer did.
    // Correct levels alone would not show a bit too many or too few.
    EXPECT_EQ(br.Bits(8), 0x5Au);
  }
}

TEST(ResidueWriter, EveryCountReplaysLikeTheDecoder) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 600; ++trial) {
    int8_t res[64] = {};
    const int top = 1 + trial % 7;
    const int density = 1 + static_cast<int>(rng() % 64);
    for (int i = 0; i < 64; ++i)
      if (static_cast<int>(rng() % 64) < density) {
        // With top from 1 to 7 the magnitude is at most 127, so both signs fit int8_t. The value
        // -128 is left to the edge cases in the next test.
        const int m = static_cast<int>(rng() % (1u << top));
        res[i] = static_cast<int8_t>(rng() & 1 ? -m : m);
      }
    uint8_t buf[1024] = {};
    kyr::BitWriter bw(buf, sizeof buf);
    kyr::ResidueStep steps[kyr::kMaxResidueSteps];
    const int applied = VexoEncPutResidue(res, bw, steps);
    bw.Finish();
    kyr::ResidueStep counted[kyr::kMaxResidueSteps];
    // The counting function must find the same steps without a bit writer, so that the encoder can
    // price a residue without writing it.
    ASSERT_EQ(VexoEncResidueSteps(res, counted), applied);
    for (int k = 0; k < std::min(applied, kyr::kMaxResidueSteps); ++k) {
      ASSERT_EQ(counted[k].bits, steps[k].bits) << trial << " " << k;
      ASSERT_EQ(counted[k].index, steps[k].index);
      ASSERT_EQ(counted[k].value, steps[k].value);
    }
    // Stopping early gives the same first steps.
    const int most = 1 + trial % 150;
    // The limit runs from 1 to 150, so it falls both below and above the number of steps. Hitting
    // it must cut the list, not change the steps before it.
    ASSERT_EQ(VexoEncResidueSteps(res, counted, most), std::min(applied, most)) << trial;
    for (int k = 0; k < std::min(applied, most); ++k) {
      ASSERT_EQ(counted[k].bits, steps[k].bits) << trial << " " << k;
      ASSERT_EQ(counted[k].index, steps[k].index);
      ASSERT_EQ(counted[k].value, steps[k].value);
    }
    bool any = false;
    for (int8_t v : res) any |= v != 0;
    // Zero steps and an all-zero residue must imply each other; such a block has nothing to replay
    // and is skipped below.
    ASSERT_EQ(applied > 0, any);
    if (!any) continue;
    int8_t state[64] = {};
    for (int k = 0; k < applied && k < 128; ++k) {
      // Each step holds the value a position has after it, not an increment, so it is assigned.
      // The index is a scan position, which kCoeffOrder turns into a place in the block.
      state[kyr::kCoeffOrder[steps[k].index]] = steps[k].value;
      kyr::BitReader br(buf, sizeof buf);
      int8_t back[64];
      // Decoding starts afresh from the first bit and applies steps 0 to k inclusive, so it must
      // match state after the same number of assignments.
      VexoEncDecodeBack(static_cast<uint32_t>(k), br, back);
      // The bits field is cumulative from the start of the residue: it is the total a decoder has
      // read once step k is done.
      ASSERT_EQ(br.BitsConsumed(), steps[k].bits) << trial << " " << k;
      ASSERT_EQ(0, std::memcmp(back, state, 64)) << trial << " " << k;
    }
    // Only the first 128 steps are replayed. A residue that needs more is still partly refined at
    // this point and cannot be compared with the source.
    if (applied <= 128) {
      ASSERT_EQ(0, std::memcmp(state, res, 64));
    }
  }
}

// The step count against the writer's own steps on the residues that
// stretch it: every value at its largest, -128 (the shift 7), one value at
// each index, full blocks of each top plane, alternating signs.
TEST(ResidueWriter, StepCountOnEdgeResidues) {
  std::vector<std::array<int8_t, 64>> cases;
  // Takes a generic lambda so that each case is a formula of the position. It is called at once,
  // so the loop variables captured by reference below are still alive.
  auto add = [&](auto value) {
    std::array<int8_t, 64> r{};
    for (int i = 0; i < 64; ++i) r[i] = static_cast<int8_t>(value(i));
    cases.push_back(r);
  };
  add([](int) { return 127; });
  add([](int) { return -128; });
  add([](int i) { return i % 2 ? -127 : 127; });
  add([](int i) { return i == 63 ? -128 : 0; });
  // 37 is odd, so i * 37 steps through all remainders of a power of two. Up to top = 6 every value
  // below 2^top appears; at top = 7 the 64 positions get 64 different values.
  for (int top = 1; top <= 7; ++top) add([&](int i) { return (i * 37 + top) % (1 << top); });
  for (int at = 0; at < 64; ++at) add([&](int i) { return i == at ? (at % 2 ? -3 : 5) : 0; });
  // Ones from a given position to the end, from a full block down to a single one at 63.
  for (int at = 0; at < 64; at += 7) add([&](int i) { return i >= at ? 1 : 0; });
  for (const auto &r : cases) {
    uint8_t buf[1024] = {};
    kyr::BitWriter bw(buf, sizeof buf);
    kyr::ResidueStep steps[kyr::kMaxResidueSteps], counted[kyr::kMaxResidueSteps];
    const int applied = VexoEncPutResidue(r.data(), bw, steps);
    // The limits include the exact step count and one less, where an off-by-one in the early stop
    // would show.
    for (int most : {kyr::kMaxResidueSteps, 128, 1, applied, std::max(applied - 1, 0)}) {
      ASSERT_EQ(VexoEncResidueSteps(r.data(), counted, most), std::min(applied, most));
      for (int k = 0; k < std::min(applied, most); ++k) {
        ASSERT_EQ(counted[k].bits, steps[k].bits) << k;
        ASSERT_EQ(counted[k].index, steps[k].index) << k;
        ASSERT_EQ(counted[k].value, steps[k].value) << k;
      }
    }
  }
}

TEST(ResidueWriter, SingleOneAndAllZero) {
  int8_t res[64] = {};
  uint8_t buf[64] = {};
  kyr::BitWriter empty(buf, sizeof buf);
  // An all-zero residue yields no steps and not even a header, so the caller has to signal such a
  // block in some other way.
  EXPECT_EQ(VexoEncPutResidue(res, empty), 0);
  EXPECT_EQ(empty.BitCount(), 0u);
  res[0] = 1;
  kyr::BitWriter bw(buf, sizeof buf);
  EXPECT_EQ(VexoEncPutResidue(res, bw), 1);
  bw.Finish();
  EXPECT_EQ(buf[0] & 7, 0);  // shift 0
  kyr::BitReader br(buf, sizeof buf);
  int8_t back[64];
  // Limit 0 means one step, which is enough: the single value of 1 is complete as soon as it is
  // found.
  VexoEncDecodeBack(0, br, back);
  EXPECT_EQ(0, std::memcmp(back, res, 64));
}

TEST(CopyBits, CopiesAcrossEveryAlignment) {
  std::mt19937 rng(5);
  uint8_t src[64];
  for (auto &b : src) b = static_cast<uint8_t>(rng());
  for (unsigned lead = 0; lead < 32; lead += 3)
    for (uint64_t n : {0ull, 1ull, 7ull, 8ull, 31ull, 32ull, 33ull, 200ull}) {
      // The largest case, 30 lead bits plus 200 copied, is 230 bits and fits well within both
      // buffers.
      uint8_t dst[80] = {};
      kyr::BitWriter bw(dst, sizeof dst);
      // With lead 0 this puts zero bits, which must not move the position; the count below checks
      // that too.
      bw.Put(0, lead);
      kyr::BitReader br(src, sizeof src);
      VexoEncCopyBits(bw, br, n);
      EXPECT_EQ(bw.BitCount(), lead + n);
      bw.Finish();
      kyr::BitReader a(src, sizeof src), b(dst, sizeof dst);
      b.Bits(lead);
      // Compared bit by bit after skipping the lead, since source and copy sit at different
      // offsets within their words.
      for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(a.Bit(), b.Bit());
    }
}

TEST(BitWriter, EndsOnAWordWithoutPaddingAndStopsAtItsCapacity) {
  uint8_t buf[8] = {};
  kyr::BitWriter bw(buf, sizeof buf);
  bw.Put(0xFFFFFFFF, 32);
  bw.Put(1, 32);
  // Two full words fill the buffer exactly. Finish must report 8 bytes and not add an empty word,
  // which would already pass the end.
  EXPECT_EQ(bw.Finish(), 8u);
  EXPECT_FALSE(bw.Overflow());
  bw.Put(3, 32);
  bw.Finish();
  EXPECT_TRUE(bw.Overflow());
}

}  // namespace

namespace {

// Table entries bound the products the vector quantiser takes.
TEST(QuantKernels, TableEntriesStayBelowTheKernelLimit) {
  for (int q = 0; q < 16; ++q)
    for (int p = 0; p < 64; ++p) {
      EXPECT_GT(kyr::ForwardIntraQuant(q)[p], 0);
      EXPECT_LT(kyr::ForwardIntraQuant(q)[p], kyr::kForwardQuantLimit);
      EXPECT_GT(kyr::ForwardInterQuant(q)[p], 0);
      EXPECT_LT(kyr::ForwardInterQuant(q)[p], kyr::kForwardQuantLimit);
    }
}

// SSE4.1 and AVX-512 against plain on real transforms, on extremes of the
// 32-bit range (clamping both ways, rounding of negatives) and on blocks
// with only a DC.
class SimdQuantizer : public testing::TestWithParam<bool (*)(kyr::QuantKernels &)> {};

INSTANTIATE_TEST_SUITE_P(QuantKernels, SimdQuantizer,
                         testing::Values(kyr::QuantKernelsSSE41, kyr::QuantKernelsAVX2,
                                         kyr::QuantKernelsAVX512));

TEST_P(SimdQuantizer, MatchesPlain) {
  kyr::QuantKernels simd;
  // Fills the whole table with plain kernels first; the parameter then installs its SIMD versions,
  // or returns false when the processor lacks them.
  kyr::QuantKernelsInit(simd, kyr::kFlagNoMMX);
  if (!GetParam()(simd)) GTEST_SKIP() << "the processor lacks these kernels";
  std::mt19937 rng(11);
  for (int trial = 0; trial < 400; ++trial) {
    int32_t in[64];
    if (trial % 4 == 0) {
      uint8_t pixels[64];
      // Pixel trials alternate between full-range noise and values of 0 to 3, whose small
      // coefficients mostly test rounding near zero.
      for (auto &v : pixels) v = static_cast<uint8_t>(rng() % (trial % 8 ? 256 : 4));
      VexoEncForwardDCT(pixels, in);
    } else if (trial % 4 == 1) {
      int8_t residual[64];
      for (auto &v : residual) v = static_cast<int8_t>(rng());
      VexoEncForwardDCTResidual(residual, in);
    } else {
      // The shift keeps the sign and spreads the magnitudes over all bit lengths, from full 32-bit
      // values down to 0 and -1.
      for (auto &v : in) v = static_cast<int32_t>(rng()) >> (rng() % 32);
      if (trial % 16 == 2) std::fill(in + 1, in + 64, 0);
      if (trial % 16 == 3) in[rng() % 64] = trial & 1 ? INT32_MIN : INT32_MAX;
    }
    for (int q = 0; q < 16; ++q)
      for (bool intra : {true, false}) {
        int16_t a[64], b[64];
        kyr::QuantKernels plain;
        kyr::QuantKernelsInit(plain, kyr::kFlagNoMMX);
        const bool ac_a = intra ? kyr::QuantizeIntra(plain, q, a, in) : kyr::QuantizeInter(plain, q, a, in);
        const bool ac_b = intra ? kyr::QuantizeIntra(simd, q, b, in) : kyr::QuantizeInter(simd, q, b, in);
        ASSERT_EQ(ac_a, ac_b) << trial << " " << q;
        // Byte equality rather than a tolerance: the choice of processor must not alter the
        // encoded stream.
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << trial << " " << q;
      }
  }
}

// SIMD forward transforms against plain: the extreme blocks, random
// full-swing ones (the largest sums and products) and noise.
TEST_P(SimdQuantizer, ForwardMatchesPlain) {
  kyr::QuantKernels simd;
  kyr::QuantKernelsInit(simd, kyr::kFlagNoMMX);
  if (!GetParam()(simd)) GTEST_SKIP() << "the processor lacks these kernels";
  std::mt19937 rng(17);
  auto blocks = ExtremeBlocks();
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<uint8_t> b(64);
    for (auto &v : b) v = static_cast<uint8_t>(trial % 2 ? rng() : (rng() & 1) * 255);
    blocks.push_back(b);
  }
  for (const auto &b : blocks) {
    int32_t want[64], got[64];
    VexoEncForwardDCT(b.data(), want);
    simd.forward(b.data(), got);
    ASSERT_EQ(0, std::memcmp(want, got, sizeof want));
    int8_t r[64], swing[64];
    for (int i = 0; i < 64; ++i) {
      // Reinterprets the byte as signed, so 200 becomes -56, while swing pushes the same block to
      // the two ends of the range.
      r[i] = static_cast<int8_t>(b[i]);
      swing[i] = static_cast<int8_t>(b[i] > 127 ? 127 : -128);
    }
    for (const int8_t *residual : {r, swing}) {
      VexoEncForwardDCTResidual(residual, want);
      simd.forward_residual(residual, got);
      ASSERT_EQ(0, std::memcmp(want, got, sizeof want));
    }
  }
}

// SIMD group statistics against plain: every bit length up to the full
// 16-bit range, sparse and dense blocks, a lone DC (which the counts leave
// out) and real quantised transforms.
TEST_P(SimdQuantizer, GroupStatsMatchPlain) {
  kyr::QuantKernels simd;
  kyr::QuantKernelsInit(simd, kyr::kFlagNoMMX);
  if (!GetParam()(simd)) GTEST_SKIP() << "the processor lacks these kernels";
  std::mt19937 rng(13);
  for (int trial = 0; trial < 2000; ++trial) {
    int16_t c[64] = {};
    if (trial % 5 == 4) {
      uint8_t pixels[64];
      for (auto &v : pixels) v = static_cast<uint8_t>(rng());
      int32_t t[64];
      VexoEncForwardDCT(pixels, t);
      VexoEncQuantizeIntra(trial % 16, c, t);
    } else {
      const int density = trial % 3 == 0 ? 64 : static_cast<int>(rng() % 64);
      for (auto &v : c)
        if (static_cast<int>(rng() % 64) < density) v = static_cast<int16_t>(rng() >> (rng() % 17));
      // INT16_MIN is the hard case: its magnitude, 32768, does not fit a signed 16-bit lane.
      if (trial % 7 == 0) c[rng() % 64] = trial & 1 ? INT16_MIN : INT16_MAX;
      if (trial % 11 == 0) std::fill(c + 1, c + 64, 0);
    }
    uint8_t top_a[16], count_a[16], top_b[16], count_b[16];
    kyr::GroupStatsScalar(c, top_a, count_a);
    simd.group_stats(c, top_b, count_b);
    ASSERT_EQ(0, std::memcmp(top_a, top_b, 16)) << trial;
    ASSERT_EQ(0, std::memcmp(count_a, count_b, 16)) << trial;
    // Checks the cost built from the SIMD statistics against the standalone bit count, which the
    // writer test ties to the bits really written.
    ASSERT_EQ(kyr::DCTBits(simd, c), VexoEncDCTBits(c)) << trial;
  }
}

}  // namespace
