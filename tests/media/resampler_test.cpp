// The resampler bit for bit against a slow direct transcription of its
// rules (contributors recomputed for every pixel, one column at a time), and
// the edge cases of the contributor lists.
#include "media/resampler/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace kyr::media;

// Two separate paths compute the same picture, and most tests compare them pixel for pixel.
// DirectTerms lists the weighted source pixels behind one output pixel; DirectResample applies
// such lists across, then down, and rounds with Byte. Resample takes the Resampler through create,
// run and free, with FetchWhole copying four-byte source pixels to it unchanged. Results must be
// equal, not just close, so the order of floating-point steps in the direct path matters.
void FetchWhole(const void *, const uint8_t *row, uint32_t first, uint32_t count, uint32_t *out) {
  std::memcpy(out, row + uint64_t{first} * 4, uint64_t{count} * 4);
}

struct Term {
  double weight;
  int64_t index;
};

// The contributors of output pixel i, straight from the rules.
std::vector<Term> DirectTerms(uint32_t i, uint32_t n, uint32_t m, uint32_t filter) {
  const double s = filter == 0 ? 2.0 : filter == 1 ? 1.0 : 0.5;
  auto f = [filter](double x) {
    const double a = std::fabs(x);
    if (filter == 0) {
      if (a < 1.0) return (7.0 / 6.0) * a * a * a - 2.0 * x * x + 8.0 / 9.0;
      if (a < 2.0) return -(7.0 / 18.0) * a * a * a + 2.0 * x * x - (10.0 / 3.0) * a + 16.0 / 9.0;
      return 0.0;
    }
    if (filter == 1) return a < 1.0 ? 1.0 - a : 0.0;
    // Half open, so a centre midway between two pixels takes just one: c = 2.5 gives x = 0.5 for
    // pixel 2, which counts, and -0.5 for pixel 3, which does not.
    return x > -0.5 && x <= 0.5 ? 1.0 : 0.0;
  };
  // End pixels map onto end pixels: 9 to 5 gives 4 / 8 = 0.5, so output i is centred on source 2i.
  // With a single pixel on either side that formula would give a zero divisor or a zero scale,
  // hence the plain ratio.
  const double g = (n == 1 || m == 1) ? double(n) / m : double(n - 1) / (m - 1);
  const double c = i / g;
  std::vector<Term> terms;
  // Shrinking stretches the filter: the triangle at g = 0.5 reaches 1 / 0.5 = 2 pixels each way,
  // which makes five terms.
  const double w = g < 1.0 ? s / g : s;
  for (int64_t j = int64_t(std::ceil(c - w)); j <= int64_t(std::floor(c + w)); ++j) {
    const double weight = g < 1.0 ? g * f(g * (c - j)) : f(c - j);
    int64_t k = j;
    // Indexes outside the source are mirrored about the edge pixel without repeating it: with m =
    // 9, -1 becomes 1 and 9 becomes 9 - 1 - 1 = 7. The remainder keeps distant ones in range, and
    // with m = 1 they all become 0.
    if (k < 0) k = -k % m;
    if (k >= m) k = m - ((k - m + 1) % m) - 1;
    terms.push_back({weight, k});
  }
  double sum = 0;
  for (const Term &t : terms) sum += t.weight;
  // Dividing each weight can differ in the last bit from multiplying by 1 / sum, so keep the
  // division. A zero sum leaves the weights alone.
  if (sum != 0)
    for (Term &t : terms) t.weight = t.weight / sum;
  return terms;
}

uint32_t Byte(double v) {
  // Written as a negation so that NaN, which fails the comparison, gives 0 and does not reach the
  // cast.
  if (!(v > 0)) return 0;
  if (v >= 254.5) return 255;
  return uint32_t(std::floor(v + 0.5));
}

std::vector<uint32_t> DirectResample(const std::vector<uint32_t> &src, uint32_t sw, uint32_t sh, uint32_t dw,
                                     uint32_t dh, uint32_t filter) {
  std::vector<uint32_t> out(uint64_t{dw} * dh);
  for (uint32_t x = 0; x < dw; ++x) {
    // Sums across stay unrounded, so values below 0 or above 255 carry into the pass down and
    // clipping happens once, in Byte.
    std::vector<double> column(uint64_t{sh} * 4);
    const auto across = DirectTerms(x, dw, sw, filter);
    for (uint32_t y = 0; y < sh; ++y)
      for (int ch = 0; ch < 4; ++ch) {
        double sum = 0;
        for (const Term &t : across) sum += t.weight * double((src[y * sw + t.index] >> (24 - 8 * ch)) & 0xFF);
        column[y * 4 + ch] = sum;
      }
    for (uint32_t y = 0; y < dh; ++y) {
      const auto down = DirectTerms(y, dh, sh, filter);
      uint32_t pixel = 0;
      for (int ch = 0; ch < 4; ++ch) {
        double sum = 0;
        for (const Term &t : down) sum += t.weight * column[t.index * 4 + ch];
        pixel |= Byte(sum) << (24 - 8 * ch);
      }
      out[uint64_t{y} * dw + x] = pixel;
    }
  }
  return out;
}

std::vector<uint32_t> Resample(const std::vector<uint32_t> &src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh,
                          uint32_t filter) {
  Resampler *r = ResamplerCreate(filter, dw, dh, sw, sh);
  // A fatal ASSERT needs a function that returns void, so this one carries on and checks for null
  // itself.
  EXPECT_NE(r, nullptr);
  std::vector<uint32_t> out(uint64_t{dw} * dh, 0xDEADBEEF);
  if (r) {
    ResamplerRun(r, reinterpret_cast<uint8_t *>(out.data()), int64_t{dw} * 4,
                 reinterpret_cast<const uint8_t *>(src.data()), int64_t{sw} * 4, FetchWhole, nullptr);
    ResamplerFree(r);
  }
  return out;
}

std::vector<uint32_t> Noise(uint32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> v(count);
  for (uint32_t &p : v) p = rng();
  return v;
}

TEST(Resampler, MatchesTheDirectTranscriptionForEverySizeUpTo40BothWays) {
  for (uint32_t filter = 0; filter < 3; ++filter)
    for (uint32_t from = 1; from <= 40; ++from)
      for (uint32_t to = 1; to <= 40; ++to) {
        // Widths vary with the heights fixed and the other way round, so
        // both directions meet every pair.
        const uint32_t other = 1 + (from * 7 + to) % 5;
        const auto wide = Noise(from * other, from * 100 + to);
        ASSERT_EQ(Resample(wide, from, other, to, other + 1, filter), DirectResample(wide, from, other, to, other + 1, filter))
            << "filter " << filter << " width " << from << " -> " << to;
        ASSERT_EQ(Resample(wide, other, from, other + 2, to, filter), DirectResample(wide, other, from, other + 2, to, filter))
            << "filter " << filter << " height " << from << " -> " << to;
      }
}

TEST(Resampler, WideFramesCrossTheStripsUnchanged) {
  const auto src = Noise(333 * 7, 5);
  for (uint32_t filter = 0; filter < 3; ++filter) {
    EXPECT_EQ(Resample(src, 333, 7, 97, 11, filter), DirectResample(src, 333, 7, 97, 11, filter));
    EXPECT_EQ(Resample(src, 333, 7, 700, 3, filter), DirectResample(src, 333, 7, 700, 3, filter));
  }
}

TEST(Resampler, BoxAtTheSameSizeCopiesTheFrame) {
  ResamplerList list;
  // At equal sizes the scale is 1 and the reach 0.5, so ceil(i - 0.5) and floor(i + 0.5) are both
  // i: one term.
  ASSERT_TRUE(ResamplerWeights(&list, 17, 17, kFilterBox));
  for (uint32_t i = 0; i < 17; ++i) {
    ASSERT_EQ(list.counts[i], 1u);
    EXPECT_EQ(double(list.entries[i * list.slots].weight), 1.0);
    EXPECT_EQ(int32_t(list.entries[i * list.slots].index), int32_t(i));
  }
  ResamplerListFree(&list);
  const auto src = Noise(17 * 9, 3);
  EXPECT_EQ(Resample(src, 17, 9, 17, 9, kFilterBox), src);
}

TEST(Resampler, OnePixelEnlargedGivesAUniformRow) {
  for (uint32_t filter = 0; filter < 3; ++filter) {
    const std::vector<uint32_t> src = {0x80402010};
    const auto out = Resample(src, 1, 1, 8, 1, filter);
    for (uint32_t p : out) EXPECT_EQ(p, 0x80402010u) << filter;
  }
}

TEST(Resampler, NineToFiveWithTheTriangleCentresOnEveryOtherPixel) {
  ResamplerList list;
  ASSERT_TRUE(ResamplerWeights(&list, 5, 9, kFilterTriangle));
  // The outer two terms weigh 0 but still take a slot.
  ASSERT_EQ(list.slots, 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    ASSERT_EQ(list.counts[i], 5u);
    const ResamplerEntry *e = list.entries + i * list.slots;
    const double weights[5] = {0, 0.25, 0.5, 0.25, 0};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(double(e[k].weight), weights[k]) << i << " " << k;
    EXPECT_EQ(int32_t(e[2].index), int32_t(2 * i));
  }
  EXPECT_EQ(int32_t(list.entries[1].index), 1);                  // left of pixel 0, mirrored
  EXPECT_EQ(int32_t(list.entries[4 * list.slots + 3].index), 7);  // right of pixel 8, mirrored
  ResamplerListFree(&list);
}

TEST(Resampler, MitchellOvershootIsClippedAndAlphaFiltered) {
  // A hard edge rings past 0 and 255 under Mitchell; alpha takes part alike.
  std::vector<uint32_t> src;
  for (int x = 0; x < 8; ++x) src.push_back(x < 4 ? 0x00000000u : 0xFFFFFFFFu);
  const auto out = Resample(src, 8, 1, 29, 1, kFilterMitchell);
  EXPECT_EQ(out, DirectResample(src, 8, 1, 29, 1, kFilterMitchell));
  // Output 0 is centred on source 0 and reaches two pixels, all black even when mirrored, so the
  // edge between pixels 3 and 4 cannot touch it. The white end works the same way.
  EXPECT_EQ(out.front(), 0u);
  EXPECT_EQ(out.back(), 0xFFFFFFFFu);
  for (uint32_t p : out) EXPECT_EQ(p >> 24, p & 0xFF);
}

TEST(Resampler, ChannelBytesRoundAndClip) {
  const struct {
    double v;
    uint32_t byte;
  } cases[] = {{-3, 0}, {0, 0}, {NAN, 0}, {0.49, 0}, {0.5, 1}, {1.5, 2}, {254.49, 254}, {254.5, 255}, {300, 255}};
  for (const auto &c : cases) EXPECT_EQ(ChannelByte(c.v), c.byte) << c.v;
}

TEST(Resampler, NegativeSourcePitchReadsBottomUpRows) {
  const auto src = Noise(6 * 5, 9);
  std::vector<uint32_t> flipped(src.size());
  for (int y = 0; y < 5; ++y) std::memcpy(&flipped[(4 - y) * 6], &src[y * 6], 24);
  Resampler *r = ResamplerCreate(kFilterMitchell, 4, 3, 6, 5);
  ASSERT_NE(r, nullptr);
  std::vector<uint32_t> out(12);
  // The rows lie reversed in memory, so the run starts at the last one, 4 * 6 pixels in, and steps
  // back 6 * 4 = 24 bytes a row.
  ResamplerRun(r, reinterpret_cast<uint8_t *>(out.data()), 16, reinterpret_cast<const uint8_t *>(&flipped[4 * 6]),
               -24, FetchWhole, nullptr);
  ResamplerFree(r);
  EXPECT_EQ(out, DirectResample(src, 6, 5, 4, 3, kFilterMitchell));
}

TEST(Resampler, RefusesEmptySizes) {
  EXPECT_EQ(ResamplerCreate(0, 0, 4, 4, 4), nullptr);
  EXPECT_EQ(ResamplerCreate(0, 4, 4, 4, 0), nullptr);
}

}  // namespace
