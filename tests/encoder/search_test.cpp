// Motion search against brute force, SIMD kernels against plain ones, and
// the candidates of the block search against what the writer really makes.
#include "codec/cpu.h"
#include "codec/plane/quant.h"
#include "encoder/alloc/alloc.h"
#include "encoder/search/blocks.h"
#include "encoder/search/search.h"
#include "encoder/search/workers.h"
#include "encoder_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using kyr::VexoEncBlockRecord;
using kyr::VexoEncCandidate;

namespace {

// The luma defaults with a fixed colour cost. That cost is set after the update, so the update
// neither sees it nor overwrites it.
kyr::VexoMakeRateModel Model() {
  kyr::VexoMakeRateModel m;
  kyr::VexoMakeRateModelDefaults(m, kyr::kPlaneY);
  VexoMakeUpdateRateModel(m);
  m.colour_cost = 1000;
  return m;
}

// Builds the kernel set for the given flags; the tests pass 0 or kFlagNoMMX and expect the same
// results from both.
kyr::EncKernels Kernels(uint32_t flags = 0) {
  kyr::EncKernels k;
  kyr::EncKernelsInit(k, flags);
  return k;
}

// The first offset in search order with the smallest SAD.
void BruteForce(const kyr::PlaneView &p, uint32_t x, uint32_t y, int &bdx, int &bdy) {
  // Zero and the positive offsets come first, then the negative ones from the lowest up: -2 to 3
  // gives 0, 1, 2, 3, -2, -1. This order decides which of several equal matches wins.
  auto order = [](int lo, int hi) {
    std::vector<int> o;
    for (int d = 0; d <= hi; ++d) o.push_back(d);
    for (int d = lo; d < 0; ++d) o.push_back(d);
    return o;
  };
  const int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
  // The window is cut so that the whole 8x8 block stays in the reference. In a plane 40 high, a
  // block at y = 32 may move from -15 up to 40 - 32 - 8 = 0.
  const auto ys = order(std::max(-15, -int(y)), std::min(15, h - int(y) - 8));
  const auto xs = order(std::max(-15, -int(x)), std::min(15, w - int(x) - 8));
  uint64_t best = ~0ull;
  bdx = bdy = 0;
  for (int dy : ys)
    for (int dx : xs) {
      uint64_t s = 0;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
          s += std::abs(p.source[(y + r) * p.width + x + c] -
                        p.reference[(y + r + dy) * p.width + x + c + dx]);
      // The strict comparison keeps the first of equal offsets, the rule the search is held to.
      if (s < best) {
        best = s;
        bdx = dx;
        bdy = dy;
      }
    }
}

// Builds a source as a shifted copy of the reference and compares the search with the brute force
// for each block, under both kernel flags.
TEST(MotionSearch, MatchesBruteForce) {
  std::mt19937 rng(4);
  // The last trials: planes so narrow or low that the window is cut to a
  // few offsets.
  const uint32_t sizes[9][2] = {{64, 48}, {64, 48}, {64, 48}, {64, 48}, {64, 48},
                                {64, 48}, {8, 24},  {16, 16}, {24, 8}};
  for (int trial = 0; trial < 9; ++trial) {
    const uint32_t w = sizes[trial][0], h = sizes[trial][1];
    auto ref = enctest::NoisePlane(w, h, rng, trial % 2 ? 30 : 3);
    if (trial == 5)  // flat areas give many equal SADs: the first must win
      for (auto &v : ref) v = static_cast<uint8_t>(v / 64 * 64);
    std::vector<uint8_t> src(ref.size());
    // The shift is between -4 and 4 both ways, well inside the search range. Places that fall
    // outside the reference take its nearest edge pixel.
    const int sx = static_cast<int>(rng() % 9) - 4, sy = static_cast<int>(rng() % 9) - 4;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const int rx = std::clamp(int(x) + sx, 0, int(w) - 1), ry = std::clamp(int(y) + sy, 0, int(h) - 1);
        // Trial 3 adds 0 to 4 to each pixel, so the best match there need not be an exact one.
        src[y * w + x] = static_cast<uint8_t>(ref[ry * w + rx] + (trial == 3 ? rng() % 5 : 0));
      }
    kyr::PlaneView p{src.data(), ref.data(), w, h};
    for (uint32_t flags : {0u, kyr::kFlagNoMMX}) {
      const kyr::EncKernels k = Kernels(flags);
      // Planes are whole numbers of blocks. In the one 8 wide the horizontal window is just 0, and
      // in the one 8 high the vertical window is.
      for (uint32_t y = 0; y < h; y += 8)
        for (uint32_t x = 0; x < w; x += 8) {
          int8_t dx, dy;
          VexoEncMotionSearch(p, x, y, 15, k.sad, dx, dy);
          int bx, by;
          BruteForce(p, x, y, bx, by);
          ASSERT_EQ(dx, bx) << trial << " " << x << "," << y;
          ASSERT_EQ(dy, by) << trial << " " << x << "," << y;
        }
    }
  }
}

TEST(MotionSearch, StaysInsideThePlaneAtTheCorners) {
  // Blocks whose only match lies at the far corner of their window: the
  // window is cut at the plane's edges, and the corner is inside it.
  const uint32_t w = 40, h = 40;
  std::vector<uint8_t> ref(w * h), src(w * h, 0);
  // Modulo 256 a pixel is 27y + 7x. A second exact match in either window would need 27a + 7b to
  // be 256 for some a and b from 0 to 15 (the sum cannot reach 512), and no such pair exists, so
  // each corner is the sole answer.
  for (uint32_t i = 0; i < ref.size(); ++i) ref[i] = static_cast<uint8_t>(i * 7 + (i / w) * 3);
  // Bottom-right block copies the reference 15 up and 15 left; top-left 15 down and right.
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < 8; ++c) {
      src[(32 + r) * w + 32 + c] = ref[(17 + r) * w + 17 + c];
      src[r * w + c] = ref[(15 + r) * w + 15 + c];
    }
  kyr::PlaneView p{src.data(), ref.data(), w, h};
  const kyr::EncKernels k = Kernels();
  int8_t dx, dy;
  // At 32 in a plane of 40 the window reaches from -15 to 0, so the match sits at its lowest
  // offsets; for the block at 0 it reaches from 0 to 15 and the match sits at its highest.
  VexoEncMotionSearch(p, 32, 32, 15, k.sad, dx, dy);
  EXPECT_EQ(dx, -15);
  EXPECT_EQ(dy, -15);
  VexoEncMotionSearch(p, 0, 0, 15, k.sad, dx, dy);
  EXPECT_EQ(dx, 15);
  EXPECT_EQ(dy, 15);
}

struct NamedSadKernels {
  const char *name;
  kyr::SadKernels k;
};

// Answers just the SIMD sets that report themselves usable, so the list may be empty; the plain
// set is left for the caller to add.
std::vector<NamedSadKernels> SimdSadKernels() {
  kyr::SadKernels plain;
  kyr::SadKernelsScalar(plain);
  std::vector<NamedSadKernels> all;
  NamedSadKernels sse2{"sse2", plain};
  if (kyr::SadKernelsSSE2(sse2.k)) all.push_back(sse2);
  NamedSadKernels avx2{"avx2", plain};
  if (kyr::SadKernelsAVX2(avx2.k)) all.push_back(avx2);
  NamedSadKernels avx512{"avx512", plain};
  if (kyr::SadKernelsAVX512(avx512.k)) all.push_back(avx512);
  return all;
}

TEST(SadKernels, SimdMatchesPlain) {
  kyr::SadKernels plain;
  kyr::SadKernelsScalar(plain);
  const auto sets = SimdSadKernels();
  if (sets.empty()) GTEST_SKIP() << "no SIMD build";
  std::mt19937 rng(8);
  // 48 x 48 leaves room for 16 rows of 16 pixels from any of the starting places used below, 0 to
  // 16.
  std::vector<uint8_t> a(48 * 48), b(48 * 48);
  for (const auto &[name, simd] : sets)
    for (int trial = 0; trial < 2000; ++trial) {
      // A range of 16 keeps the values of a close together; on odd trials they are moved up to 232
      // to 247, near the top of a byte.
      const int range = trial % 3 == 0 ? 256 : 16;
      for (auto &v : a) v = static_cast<uint8_t>(rng() % range + (trial % 2 ? 240 - range / 2 : 0));
      for (auto &v : b) v = static_cast<uint8_t>(rng() % 256);
      // Starting places from 0 to 16 give the kernels unaligned addresses as well.
      const uint8_t *pa = a.data() + rng() % 17, *pb = b.data() + rng() % 17;
      const uint8_t c = static_cast<uint8_t>(rng());
      ASSERT_EQ(plain.sad8(pa, 48, pb, 48), simd.sad8(pa, 48, pb, 48)) << name;
      ASSERT_EQ(plain.sad8(pa, 8, pb, 8), simd.sad8(pa, 8, pb, 8)) << name;  // whole blocks
      ASSERT_EQ(plain.sad8_colour(pa, 48, c), simd.sad8_colour(pa, 48, c)) << name;
      ASSERT_EQ(plain.sad16_colour(pa, 48, c), simd.sad16_colour(pa, 48, c)) << name;
      ASSERT_EQ(plain.sad_doubled(pb, pa, 48), simd.sad_doubled(pb, pa, 48)) << name;
      ASSERT_EQ(VexoEncSad8(pa, 48, pb, 48, ~0u), plain.sad8(pa, 48, pb, 48));
    }
}

// Every row width the search can ask for, each row of the reference ending
// where its last block does (the sanitizer build catches a read past it).
TEST(SadKernels, RowMatchesOneBlockAtATime) {
  kyr::SadKernels plain;
  kyr::SadKernelsScalar(plain);
  auto sets = SimdSadKernels();
  // The plain set takes part too, since its row kernel has to agree with its own single-block
  // kernel.
  sets.insert(sets.begin(), NamedSadKernels{"plain", plain});
  std::mt19937 rng(12);
  for (const auto &[name, k] : sets)
    for (int n = 1; n <= 32; ++n)
      for (int trial = 0; trial < 20; ++trial) {
        // n offsets of an 8-pixel block touch n + 7 bytes of a row, so 32 offsets need 39. The
        // pitch is that or up to 2 more, and b ends with the last byte the last row needs.
        const ptrdiff_t pitch = n + 7 + static_cast<ptrdiff_t>(rng() % 3);
        std::vector<uint8_t> a(8 * 8), b(static_cast<size_t>(7 * pitch + n + 7));
        const int range = trial % 2 ? 256 : 4;
        for (auto &v : a) v = static_cast<uint8_t>(rng() % range);
        for (auto &v : b) v = static_cast<uint8_t>(trial % 4 == 3 ? 255 - rng() % range : rng() % range);
        // The largest sum is 64 * 255 = 16320, which fits in 16 bits.
        uint16_t out[32];
        const uint32_t low = k.sad8_row(a.data(), 8, b.data(), pitch, n, out, ~0u);
        uint32_t want_low = ~0u;
        for (int i = 0; i < n; ++i) {
          const uint32_t want = plain.sad8(a.data(), 8, b.data() + i, pitch);
          ASSERT_EQ(out[i], want) << name << " n " << n << " offset " << i;
          want_low = std::min(want_low, want);
        }
        ASSERT_EQ(low, want_low) << name << " n " << n;
        // With a limit: the same row when it beats the limit, else any
        // answer at or above it.
        for (const uint32_t limit : {want_low, want_low + 1, want_low / 2 + 1, 0u}) {
          uint16_t bounded[32];
          const uint32_t got = k.sad8_row(a.data(), 8, b.data(), pitch, n, bounded, limit);
          if (want_low < limit) {
            ASSERT_EQ(got, want_low) << name << " n " << n << " limit " << limit;
            ASSERT_TRUE(std::equal(out, out + n, bounded)) << name << " n " << n;
          } else {
            // When the limit is not beaten, only the answer is checked; what the kernel left in
            // `bounded` may differ between sets.
            ASSERT_GE(got, limit) << name << " n " << n << " limit " << limit;
          }
        }
      }
}

// The block equals both its motion match and the block at its own place, with no residual, so
// skipping is exact and nothing dearer may be offered. Its rate is the type cost alone.
TEST(BlockCandidates, IdenticalBlockIsOnlySkip) {
  const auto m = Model();
  const auto k = Kernels();
  uint8_t src[64];
  int8_t res[64] = {};
  for (int i = 0; i < 64; ++i) src[i] = static_cast<uint8_t>(i * 3);
  VexoEncCandidate list[kyr::kCandidateScratch];
  const int n = VexoEncBlockCandidates(list, src, res, src, src, false, m, k);
  ASSERT_EQ(n, 1);
  VexoEncBlockRecord r;
  VexoEncStoreCandidates(r, list, n, m);
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.types[0], kyr::kTypeSkip);
  EXPECT_EQ(r.rates[0], m.type_cost);
}

// The block is handed in as its own references, yet with the key flag set the single candidate is
// a fill and not a skip.
TEST(BlockCandidates, FlatKeyBlockIsOnlyFill) {
  const auto m = Model();
  const auto k = Kernels();
  uint8_t src[64];
  std::memset(src, 77, 64);
  int8_t res[64] = {};
  VexoEncCandidate list[kyr::kCandidateScratch];
  ASSERT_EQ(VexoEncBlockCandidates(list, src, res, src, src, true, m, k), 1);
  EXPECT_EQ(list[0].type, kyr::kTypeFill);
  EXPECT_EQ(list[0].param, 77);
  EXPECT_EQ(list[0].distortion, 0u);
}

TEST(BlockCandidates, NoResidueCandidateForAFullSwingResidual) {
  const auto m = Model();
  const auto k = Kernels();
  std::mt19937 rng(3);
  uint8_t src[64], mot[64], col[64];
  int8_t res[64];
  for (int i = 0; i < 64; ++i) {
    src[i] = static_cast<uint8_t>(rng());
    // Position 5 is off by 128 modulo 256, which becomes -128 in the signed residual. The other
    // places differ by 0 to 2, and a wrap past 0 in mot cancels out when res is cast.
    mot[i] = static_cast<uint8_t>(src[i] - (i == 5 ? 128 : rng() % 3));
    col[i] = static_cast<uint8_t>(rng());
    res[i] = static_cast<int8_t>(src[i] - mot[i]);
  }
  VexoEncCandidate list[kyr::kCandidateScratch];
  const int n = VexoEncBlockCandidates(list, src, res, mot, col, false, m, k);
  for (int i = 0; i < n; ++i) EXPECT_NE(list[i].type, kyr::kTypeResidue);
  // With that one place matched, the residual is small all over and the candidate has to appear.
  // This shows that the single full swing was what kept it out before.
  res[5] = 0;
  mot[5] = src[5];
  const int n2 = VexoEncBlockCandidates(list, src, res, mot, col, false, m, k);
  bool residue = false;
  for (int i = 0; i < n2; ++i) residue |= list[i].type == kyr::kTypeResidue;
  EXPECT_TRUE(residue);
}

// Every stored candidate's distortion is what the writer's reconstruction
// of that choice leaves, and the lists are hulls.
TEST(BlockCandidates, DistortionsAreTheWritersAndListsAreHulls) {
  // Analyses small planes, then has the writer make every stored choice and measures the error.
  // Trial 0 is a key plane, the others have a reference.
  std::mt19937 rng(21);
  const uint32_t w = 48, h = 48;
  const auto m = Model();
  kyr::VexoEncWorkers workers(1);
  for (int trial = 0; trial < 4; ++trial) {
    const bool key = trial == 0;
    const auto ref = enctest::NoisePlane(w, h, rng, 8);
    auto src = enctest::NoisePlane(w, h, rng, trial == 3 ? 0 : 4);
    // The second row of blocks is the reference moved by one pixel, so an offset of +1 across
    // matches exactly except in the last column, where i + 1 is the first pixel of the next line.
    for (uint32_t i = w * 8; i < w * 16; ++i) src[i] = ref[i + 1];  // a row of near matches
    const kyr::EncKernels k = Kernels(trial % 2 ? kyr::kFlagNoMMX : 0);
    kyr::PlaneView view{src.data(), key ? nullptr : ref.data(), w, h};
    std::vector<VexoEncBlockRecord> records((w / 8) * (h / 8));
    VexoEncAnalysePlane(view, records.data(), key, m, k, workers);
    for (size_t b = 0; b < records.size(); ++b) {
      const VexoEncBlockRecord &r = records[b];
      ASSERT_GE(r.count, 1);
      // Along a list the rate must rise and the distortion fall, both strictly, so no choice costs
      // as much as a better one.
      for (int c = 1; c < r.count; ++c) {
        EXPECT_GT(r.rates[c], r.rates[c - 1]);
        EXPECT_LT(r.distortions[c], r.distortions[c - 1]);
      }
      for (int c = 0; c < r.count; ++c) {
        std::vector<VexoEncBlockRecord> plan(records.size());
        for (size_t i = 0; i < plan.size(); ++i) {
          // The whole record is copied, so whatever the analysis stored beside the candidates
          // reaches the writer as well. All blocks but b get a plain choice, and the error is
          // summed inside b alone.
          plan[i] = records[i];
          plan[i].chosen_type = key ? kyr::kTypeFill : kyr::kTypeSkip;
          plan[i].chosen_param = 0;
        }
        plan[b].chosen_type = r.types[c];
        plan[b].chosen_param = r.params[c];
        const auto out = enctest::WritePlane(plan, src, ref, w, h, key);
        // Records lie row by row, six to a row in a plane 48 wide: b = 7 is the block at x = 8, y
        // = 8.
        const uint32_t x = (b % (w / 8)) * 8, y = (b / (w / 8)) * 8;
        uint32_t d = 0;
        for (uint32_t yy = 0; yy < 8; ++yy)
          for (uint32_t xx = 0; xx < 8; ++xx) {
            const size_t i = (y + yy) * w + x + xx;
            d += static_cast<uint32_t>(std::abs(out.reconstruction[i] - src[i]));
          }
        ASSERT_EQ(d, r.distortions[c]) << "block " << b << " type " << int(r.types[c]);
      }
    }
  }
}

TEST(HalfResCandidates, DistortionsAreTheWriters) {
  std::mt19937 rng(6);
  const uint32_t w = 32, h = 32;
  const auto m = Model();
  const kyr::EncKernels k = Kernels();
  kyr::VexoEncWorkers workers(1);
  const auto ref = enctest::NoisePlane(w, h, rng, 3);
  const auto src = enctest::NoisePlane(w, h, rng, 2);
  kyr::PlaneView view{src.data(), ref.data(), w, h};
  // A 32 x 32 plane holds four squares of 16 pixels, each with one record, while the writer's plan
  // below has a record for each of the 16 blocks of 8.
  std::vector<VexoEncBlockRecord> r16(4);
  VexoEncAnalyseHalfResPlane(view, r16.data(), false, m, k, workers);
  for (int s = 0; s < 4; ++s) {
    const VexoEncBlockRecord &r = r16[s];
    ASSERT_GE(r.count, 1);
    ASSERT_LE(r.count, 31);
    for (int c = 0; c < r.count; ++c) {
      std::vector<VexoEncBlockRecord> plan(16);
      for (auto &p : plan) {
        std::memset(&p, 0, sizeof p);
      }
      // Square s to its top-left block in a plan four blocks wide: s = 3 gives sx = 2 and sy = 2,
      // which is record 10.
      const uint32_t sx = (s % 2) * 2, sy = (s / 2) * 2;
      // The choice is spread over the square's four records. The first holds the half type and the
      // parameter, its right neighbour holds the type of the halved block, and the lower two just
      // carry the half type.
      plan[sy * 4 + sx].chosen_type = kyr::kTypeHalf;
      plan[sy * 4 + sx].chosen_param = r.params[c];
      plan[sy * 4 + sx + 1].chosen_type = r.types[c];
      plan[(sy + 1) * 4 + sx].chosen_type = kyr::kTypeHalf;
      plan[(sy + 1) * 4 + sx + 1].chosen_type = kyr::kTypeHalf;
      const auto out = enctest::WritePlane(plan, src, ref, w, h, false);
      uint32_t d = 0;
      // The error is taken over the full 16 x 16 square, since one halved block rebuilds all of
      // it.
      for (uint32_t yy = 0; yy < 16; ++yy)
        for (uint32_t xx = 0; xx < 16; ++xx) {
          const size_t i = (sy * 8 + yy) * w + sx * 8 + xx;
          d += static_cast<uint32_t>(std::abs(out.reconstruction[i] - src[i]));
        }
      ASSERT_EQ(d, r.distortions[c]) << s << " type " << int(r.types[c]);
    }
  }
}

TEST(HalfResCandidates, UnchangedSquareGetsNone) {
  const auto m = Model();
  const kyr::EncKernels k = Kernels();
  uint8_t src[256], half[64];
  // Each value fills a 2 x 2 group: i / 32 counts pairs of rows and (i % 16) / 2 pairs of columns.
  // The largest is 63 * 3 = 189, so nothing wraps, and halving loses no detail.
  for (int i = 0; i < 256; ++i) src[i] = static_cast<uint8_t>(((i / 32) * 8 + (i % 16) / 2) * 3);
  VexoEncHalveBlock(src, 16, half);
  VexoEncCandidate list[kyr::kCandidateScratch];
  // Against itself the square has not changed, so no candidate is made. With the flag true and no
  // reference the same square does get some.
  EXPECT_EQ(VexoEncHalfResCandidates(false, src, list, src, 16, half, m, k), 0);
  EXPECT_GT(VexoEncHalfResCandidates(true, nullptr, list, src, 16, half, m, k), 0);
}

TEST(Blocks, HalfMedianAndRuns) {
  EXPECT_EQ(kyr::HalfMedian(10, 20, 30, 40), 25);  // max(min(10,40), min(20,30)) + min(40, 30)
  uint8_t in[64], out[64];
  // The first half cycles through 10, 11 and 12, the second is flat at 100.
  for (int i = 0; i < 64; ++i) in[i] = static_cast<uint8_t>(i < 32 ? 10 + i % 3 : 100);
  kyr::RunTables tables(in);
  const int next = kyr::QuantizeRuns(tables, 0, out);
  // At threshold 0 just equal values share a run, so the block comes back unchanged. The smallest
  // difference that stopped a run is 11 - 10, so the next threshold is 1.
  EXPECT_EQ(next, 1);
  EXPECT_EQ(0, std::memcmp(in, out, 64));
  // At 2 the values 10 to 12 fit in one run, which the 16-value limit ends; the jump to 100 keeps
  // the two halves apart.
  kyr::QuantizeRuns(tables, 2, out);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], out[0]);
  for (int i = 32; i < 64; ++i) EXPECT_EQ(out[i], 100);
}

// Every length path (insertion, counting with its spill buffer, counting in
// place) and runs longer than one 8-byte store.
TEST(Blocks, SortBytesMatchesStdSort) {
  std::mt19937 rng(9);
  for (int n : {0, 1, 16, 17, 64, 255, 256, 257, 1000})
    for (uint32_t spread : {1u, 3u, 256u}) {
      std::vector<uint8_t> v(static_cast<size_t>(n));
      // A spread of 1 gives equal values and 3 gives 250 to 252. With 256 the sum wraps past 255,
      // so all byte values can occur.
      for (auto &x : v) x = static_cast<uint8_t>(250 + rng() % spread);
      auto want = v;
      std::sort(want.begin(), want.end());
      // For n = 0 the pointer may be null, so the sort must not touch it then.
      VexoEncSortBytes(v.data(), n);
      EXPECT_EQ(v, want) << n << " " << spread;
    }
}

TEST(Workers, OneWorkerStartsNoThreadAndEveryBlockIsTakenOnce) {
  for (int count : {1, 3, 16, 32, 40}) {
    kyr::VexoEncWorkers workers(count);
    std::vector<std::atomic<int>> seen(1000);
    // The calls may run on several threads at once, so the counters are atomic. A block left out
    // shows as 0 and one taken twice as 2.
    workers.ForEach(1000, [&](uint32_t i) { seen[i].fetch_add(1); });
    for (auto &s : seen) ASSERT_EQ(s.load(), 1);
    // The calling thread counts as one worker, so a count of 1 starts none. More than 32 is cut:
    // 40 starts 31.
    EXPECT_EQ(workers.Started(), std::min(count, 32) - 1);
  }
}

}  // namespace

namespace {

// The scan whose steps change least: 1 + |step| + (step != 0) summed along
// it, the first scan winning ties.
int ReferenceScan(const uint8_t block[64]) {
  int best = 0;
  long best_score = -1;
  for (int s = 0; s < 16; ++s) {
    long score = 1;
    for (int i = 1; i < 64; ++i) {
      const int d = block[kyr::kBlockScans[s][i]] - block[kyr::kBlockScans[s][i - 1]];
      // A change costs one more than its size, so steps of 0, 3 and -1 add 0, 4 and 2. A flat
      // block scores 1 on all scans.
      score += std::abs(d) + (d != 0);
    }
    // The -1 marks that nothing has been scored yet, as real scores are at least 1. A later equal
    // score does not replace the first.
    if (best_score < 0 || score < best_score) {
      best_score = score;
      best = s;
    }
  }
  return best;
}

TEST(ChooseScan, MatchesDirectScoring) {
  kyr::RunKernels avx2 = kyr::PlainRunKernels();
  const bool has_avx2 = kyr::RunKernelsAVX2(avx2);
  std::mt19937 rng(21);
  // The four kinds are noise, a ramp across, a ramp down and a checkerboard of 0 and 200; the
  // ramps carry noise of 0 to 2.
  for (int trial = 0; trial < 3000; ++trial) {
    uint8_t block[64];
    const int kind = trial % 4;
    for (int i = 0; i < 64; ++i) {
      const int x = i % 8, y = i / 8;
      const int v = kind == 0   ? static_cast<int>(rng() % 256)
                    : kind == 1 ? x * 30 + static_cast<int>(rng() % 3)
                    : kind == 2 ? y * 30 + static_cast<int>(rng() % 3)
                                : (x + y) % 2 * 200;  // ties between scans
      block[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    if (trial == 3) std::memset(block, 9, 64);  // every scan scores alike
    ASSERT_EQ(kyr::ChooseScan(block), ReferenceScan(block)) << trial;
    // The AVX2 kernel is checked only where the processor has it; ChooseScan is checked on all
    // machines.
    if (has_avx2) ASSERT_EQ(avx2.scan(block), ReferenceScan(block)) << trial;
  }
}

}  // namespace
