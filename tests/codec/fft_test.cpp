/*
 * Tests RealFFT and FastDCT on power-of-two lengths up to 4096. Reproducible noise goes through a
 * transform together with a pair of work tables, and the result is compared with direct long
 * double sums, with the scaled input after a round trip, or with a run on other tables. The first
 * call fills the tables and later calls share them, so the order of calls matters. The last test
 * goes below the public functions and compares the SSE2 stages with the scalar ones.
 */
#include "codec/fft/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

enum class Kind { kFFTForward, kFFTInverse, kDCTForward, kDCTInverse };
const Kind kKinds[] = {Kind::kFFTForward, Kind::kFFTInverse, Kind::kDCTForward, Kind::kDCTInverse};
const char *Name(Kind k) {
  switch (k) {
    case Kind::kFFTForward: return "RealFFT forward";
    case Kind::kFFTInverse: return "RealFFT inverse";
    case Kind::kDCTForward: return "FastDCT forward";
    case Kind::kDCTInverse: return "FastDCT inverse";
  }
  return "";
}
bool IsDCT(Kind k) { return k == Kind::kDCTForward || k == Kind::kDCTInverse; }

// A linear congruential sequence, so equal seeds give equal input on every run. The top 24 bits
// less 2^23 lie between -2^23 and 2^23 - 1 and fit a float exactly, which puts the samples in [-1,
// 1) without rounding.
std::vector<float> Noise(int n, uint32_t seed) {
  std::vector<float> v(n);
  for (float &x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
  }
  return v;
}

// The transforms by their definitions, in long double. Every angle is a
// multiple of 2 pi / (4n), so one table of 4n cosines serves all of them.
std::vector<long double> Naive(Kind kind, const std::vector<float> &a) {
  const int n = static_cast<int>(a.size());
  const int64_t period = 4 * int64_t{n};
  std::vector<long double> cosine(period);
  for (int64_t i = 0; i < period; ++i) cosine[i] = std::cos(2 * kPi * i / period);
  auto cos_of = [&](int64_t i) { return cosine[i % period]; };           // cos(2 pi i / 4n)
  auto sin_of = [&](int64_t i) { return cosine[(i + 3 * n) % period]; };  // sin = cos(x - pi/2)
  std::vector<long double> out(n, 0);
  switch (kind) {
    case Kind::kFFTForward:
      for (int k = 0; k <= n / 2; ++k) {
        long double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
          re += a[j] * cos_of(4 * int64_t{j} * k);
          im += a[j] * sin_of(4 * int64_t{j} * k);
        }
        // Bins 0 and n/2 have no imaginary part, so their real parts share the first two slots;
        // for n = 8, bin 3 goes to out[6] and out[7].
        if (k == 0) out[0] = re;
        else if (k == n / 2) out[1] = re;
        else out[2 * k] = re, out[2 * k + 1] = im;
      }
      break;
    case Kind::kFFTInverse:
      for (int j = 0; j < n; ++j) {
        // The two packed end bins count half and the others fully, which makes forward then
        // inverse come to n/2 times the input. Bin n/2 alternates in sign from sample to sample.
        long double s = (a[0] + a[1] * ((j % 2) ? -1.0L : 1.0L)) / 2;
        for (int k = 1; k < n / 2; ++k)
          s += a[2 * k] * cos_of(4 * int64_t{j} * k) + a[2 * k + 1] * sin_of(4 * int64_t{j} * k);
        out[j] = s;
      }
      break;
    case Kind::kDCTForward:  // cos(pi (j + 1/2) k / n) = cos(2 pi (2j + 1) k / 4n)
      for (int k = 0; k < n; ++k) {
        long double s = 0;
        for (int j = 0; j < n; ++j) s += a[j] * cos_of((2 * int64_t{j} + 1) * k);
        out[k] = s;
      }
      break;
    case Kind::kDCTInverse:
      for (int k = 0; k < n; ++k) {
        long double s = 0;
        // a[0] enters with full weight here, unlike in an exact inverse; the round-trip test
        // halves it for that reason.
        for (int j = 0; j < n; ++j) s += a[j] * cos_of(int64_t{j} * (2 * k + 1));
        out[k] = s;
      }
      break;
  }
  return out;
}

// One caller's table pair, with guard words behind both arrays.
struct Tables {
  static constexpr int32_t kGuardInt = 0x5a5a5a5a;
  static constexpr float kGuardFloat = 1234.5f;
  // Each array gets four elements more than the library asks for. Zero in ip[0] means that no
  // tables are built yet, so the first transform makes them.
  explicit Tables(uint32_t n, bool dct)
      : ints(kyr::FFTWorkAreaInts(n)),
        floats(dct ? kyr::FastDCTTableFloats(n) : kyr::RealFFTTableFloats(n)),
        ip(ints + 4, kGuardInt),
        w(floats + 4, kGuardFloat) {
    ip[0] = 0;
  }
  // Writes that change the elements behind the requested sizes show up here; reads past the end do
  // not.
  bool GuardsIntact() const {
    for (uint32_t i = ints; i < ip.size(); ++i)
      if (ip[i] != kGuardInt) return false;
    for (uint32_t i = floats; i < w.size(); ++i)
      if (w[i] != kGuardFloat) return false;
    return true;
  }
  // These two stay declared ahead of the vectors: members are initialised in declaration order,
  // and the vector sizes are computed from them.
  uint32_t ints, floats;
  std::vector<int32_t> ip;
  std::vector<float> w;
};

// The direction signs are opposite: forward is 1 for RealFFT but -1 for FastDCT.
void Transform(Kind kind, std::vector<float> &a, Tables &t) {
  const int n = static_cast<int>(a.size());
  switch (kind) {
    case Kind::kFFTForward: RealFFT(n, 1, a.data(), t.ip.data(), t.w.data()); break;
    case Kind::kFFTInverse: RealFFT(n, -1, a.data(), t.ip.data(), t.w.data()); break;
    case Kind::kDCTForward: FastDCT(n, -1, a.data(), t.ip.data(), t.w.data()); break;
    case Kind::kDCTInverse: FastDCT(n, 1, a.data(), t.ip.data(), t.w.data()); break;
  }
}

// Gives the error limit a scale, because the sums grow with the length and one absolute limit
// would not suit both 4 and 4096.
double Rms(const std::vector<long double> &v) {
  long double s = 0;
  for (long double x : v) s += x * x;
  return static_cast<double>(std::sqrt(s / v.size()));
}

TEST(FFTTest, MatchesTheDefinitionsForEveryLength) {
  for (Kind kind : kKinds) {
    for (int n = 4; n <= 4096; n *= 2) {
      SCOPED_TRACE(testing::Message() << Name(kind) << " n=" << n);
      const std::vector<float> input = Noise(n, n * 7 + static_cast<int>(kind));
      const std::vector<long double> want = Naive(kind, input);
      Tables t(n, IsDCT(kind));
      std::vector<float> got = input;
      Transform(kind, got, t);
      const double rms = Rms(want);
      double worst = 0;
      for (int i = 0; i < n; ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(got[i] - want[i])));
      EXPECT_LT(worst / rms, 1e-5) << "worst error " << worst << " rms " << rms;
      RecordProperty("worst", std::to_string(worst / rms));
      EXPECT_TRUE(t.GuardsIntact());
    }
  }
}

TEST(FFTTest, RoundTripsScaleByHalfTheLength) {
  for (bool dct : {false, true}) {
    for (int n = 4; n <= 4096; n *= 2) {
      SCOPED_TRACE(testing::Message() << (dct ? "FastDCT" : "RealFFT") << " n=" << n);
      const std::vector<float> input = Noise(n, 99 + n);
      std::vector<float> a = input;
      Tables t(n, dct);
      if (dct) {
        FastDCT(n, -1, a.data(), t.ip.data(), t.w.data());
        // FastDCT's inverse counts a[0] fully, so it must be halved in between. For four samples
        // of 1 the forward sum is a[0] = 4, halved 2, and the inverse gives 2 at each sample,
        // which is 1 x 4 / 2.
        a[0] *= 0.5f;
        FastDCT(n, 1, a.data(), t.ip.data(), t.w.data());
      } else {
        RealFFT(n, 1, a.data(), t.ip.data(), t.w.data());
        RealFFT(n, -1, a.data(), t.ip.data(), t.w.data());
      }
      for (int i = 0; i < n; ++i) ASSERT_NEAR(a[i], input[i] * n / 2, 1e-5 * n) << i;
    }
  }
}

// Tables built for 4096 serve every shorter length exactly as fresh tables
// of that length would, and are not rebuilt by those calls.
TEST(FFTTest, ShorterCallsReuseTheLongTablesBitForBit) {
  for (Kind kind : kKinds) {
    Tables shared(4096, IsDCT(kind));
    std::vector<float> first = Noise(4096, 5);
    Transform(kind, first, shared);
    // After the first call ip[0] and ip[1] hold the lengths of the two parts of w; a rebuild for a
    // shorter length would change them.
    const std::vector<int32_t> ip_built(shared.ip.begin(), shared.ip.begin() + 2);
    const std::vector<float> w_built = shared.w;
    for (int n = 2048; n >= 4; n /= 2) {
      SCOPED_TRACE(testing::Message() << Name(kind) << " n=" << n);
      std::vector<float> reused = Noise(n, n), fresh_out = reused;
      Transform(kind, reused, shared);
      Tables fresh(n, IsDCT(kind));
      Transform(kind, fresh_out, fresh);
      // Compared as bytes, so even a zero of the other sign counts as a difference.
      ASSERT_EQ(0, std::memcmp(reused.data(), fresh_out.data(), n * sizeof(float)));
      EXPECT_EQ(shared.ip[0], ip_built[0]);
      EXPECT_EQ(shared.ip[1], ip_built[1]);
      EXPECT_EQ(0, std::memcmp(shared.w.data(), w_built.data(), w_built.size() * sizeof(float)));
    }
  }
}

// A longer call after a shorter one grows the tables in place.
TEST(FFTTest, LongerCallRebuildsTheTables) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(Name(kind));
    // grown has room for 4096 from the start, since the transform receives bare pointers and
    // cannot enlarge the arrays. Only what the first call writes is short.
    Tables grown(4096, IsDCT(kind)), fresh(4096, IsDCT(kind));
    std::vector<float> small = Noise(512, 1);
    Transform(kind, small, grown);
    std::vector<float> a = Noise(4096, 2), b = a;
    Transform(kind, a, grown);
    Transform(kind, b, fresh);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
    EXPECT_TRUE(grown.GuardsIntact());
  }
}

// The expected figures follow 2 plus the square root of n / 2 rounded up: 4096 gives sqrt(2048) =
// 45.25, so 46 + 2 = 48, while 2048 gives exactly 32 + 2 = 34.
TEST(FFTTest, WorkAreaRoundsTheRootUp) {
  struct Case { uint32_t n, ints; };
  const Case cases[] = {{4, 4}, {8, 4}, {32, 6}, {512, 18}, {2048, 34}, {4096, 48}};
  for (const Case &c : cases) EXPECT_EQ(kyr::FFTWorkAreaInts(c.n), c.ints) << c.n;
}

}  // namespace

namespace {

TEST(FFTTest, SSE2StagesMatchTheScalarOnesBitForBit) {
  const kyr::FFTCoreKernels *simd = kyr::FFTSSE2Kernels();
  if (!simd) GTEST_SKIP() << "no SSE2 stages on this architecture";
  const kyr::FFTCoreKernels &scalar = kyr::FFTScalarKernels();
  auto same = [](const std::vector<float> &x, const std::vector<float> &y) {
    return std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
  };
  for (int n = 2; n <= 4096; n *= 2) {
    // Tables of this length and of a longer one (read with a stride), for
    // both kinds of cosine table.
    for (int table_n : {n, 4096}) {
      for (bool dct : {false, true}) {
        SCOPED_TRACE(testing::Message() << "n=" << n << " tables for " << table_n << (dct ? " DCT" : " FFT"));
        Tables t(table_n, dct);
        std::vector<float> dummy(table_n);
        if (dct)
          FastDCT(table_n, 1, dummy.data(), t.ip.data(), t.w.data());
        else
          RealFFT(table_n, 1, dummy.data(), t.ip.data(), t.w.data());
        const int nw = t.ip[0], nc = t.ip[1];
        // The cosine table starts right behind the nw floats of the core's table.
        const float *c = t.w.data() + nw;
        // Both buffers pass from stage to stage without a reset. Each check stops the test at a
        // difference, so the next stage again starts from equal input.
        std::vector<float> want = Noise(n, n), got = want;
        for (int dir = 0; dir < 2; ++dir) {
          (dir ? scalar.backward : scalar.forward)(n, want.data(), t.ip.data(), nw, t.w.data());
          (dir ? simd->backward : simd->forward)(n, got.data(), t.ip.data(), nw, t.w.data());
          ASSERT_TRUE(same(want, got)) << "core, direction " << dir;
        }
        if (n < 4) continue;
        scalar.real_post(n, want.data(), nc, c);
        simd->real_post(n, got.data(), nc, c);
        ASSERT_TRUE(same(want, got)) << "real post-step";
        scalar.real_pre(n, want.data(), nc, c);
        simd->real_pre(n, got.data(), nc, c);
        ASSERT_TRUE(same(want, got)) << "real pre-step";
        // This step needs the kind of cosine table that FastDCT builds, so it is left out with
        // RealFFT's tables.
        if (dct) {
          scalar.dct_sub_step(n, want.data(), nc, c);
          simd->dct_sub_step(n, got.data(), nc, c);
          ASSERT_TRUE(same(want, got)) << "DCT step";
        }
        scalar.dct_unfold(n, want.data());
        simd->dct_unfold(n, got.data());
        ASSERT_TRUE(same(want, got)) << "DCT unfold";
      }
    }
  }
}

}  // namespace
