// Picture processing steps on small frames with exact pixels: the pixel
// fetch, the resampling plan, de-interlacing, the tone tables, black clamp,
// the median and the halftone pre-pass.
#include "media/processing/processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using kyr::Frame32;
using kyr::FrameView;

// The view borrows the vector's storage, so the vector must outlive it and must not grow while the
// view is in use. Rows are packed without padding, which is why the pitch is exactly 4 bytes a
// pixel.
FrameView View32(const std::vector<uint32_t> &pixels, uint32_t width, uint32_t height) {
  FrameView v;
  v.rows = reinterpret_cast<const uint8_t *>(pixels.data());
  v.pitch = 4 * width;
  v.depth = 32;
  v.width = width, v.height = height;
  return v;
}

// The shift binds tighter than the mask: red of 0x7F80407F is 0x7F80 & 255, which is 0x80.
uint32_t Channel(uint32_t p, int i) { return p >> (24 - 8 * i) & 255; }  // alpha, red, green, blue
template <typename F>
uint32_t PerChannel(uint32_t a, uint32_t b, F f) {
  // Works from alpha down to blue, so four shifts leave each result in the place it came from.
  // Channels are handled apart, and a carry in one can't reach the next.
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) out = out << 8 | (f(Channel(a, i), Channel(b, i)) & 255);
  return out;
}
// Rounds down: 255 and 100 give 355 >> 1 = 177.
uint32_t Avg(uint32_t a, uint32_t b) { return PerChannel(a, b, [](uint32_t x, uint32_t y) { return (x + y) >> 1; }); }
uint32_t Mix(uint32_t kept, uint32_t other) {
  return PerChannel(kept, other, [](uint32_t k, uint32_t o) { return (3 * k + o) >> 2; });
}

TEST(Processing, FetchGivesEveryDepthAs32Bits) {
  std::vector<uint8_t> palette(768);
  // Entry 7 is the sole entry that isn't black, so index 7 must give 0x010203 and index 0 must
  // give 0.
  palette[3 * 7] = 1, palette[3 * 7 + 1] = 2, palette[3 * 7 + 2] = 3;
  // Little-endian words with five bits a channel. A full channel is 31 x 8 = 0xF8, not 255, and
  // the top bit of 0xFFFF must not turn up as alpha.
  const uint8_t rows15[] = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0xFF};  // red, green, blue, all (top bit)
  // Blue comes first in memory, so 255, 0, 128 reads as 0x8000FF.
  const uint8_t rows24[] = {3, 2, 1, 255, 0, 128};
  const uint32_t rows32[] = {0x80112233, 0xFF000001};
  const uint8_t rows8[] = {7, 0};
  struct Case {
    uint32_t depth;
    const void *row;
    uint32_t count;
    std::vector<uint32_t> expect;
  } cases[] = {{16, rows15, 4, {0xF80000, 0x00F800, 0x0000F8, 0xF8F8F8}},
               {24, rows24, 2, {0x010203, 0x8000FF}},
               {32, rows32, 2, {0x80112233, 0xFF000001}},
               {8, rows8, 2, {0x010203, 0}}};
  for (const Case &c : cases) {
    // Rows, pitch and size stay unset because the row pointer and the pixel range go to
    // FetchPixels as arguments.
    FrameView v;
    v.depth = c.depth, v.palette = palette.data();
    std::vector<uint32_t> out(c.count);
    kyr::FetchPixels(v, static_cast<const uint8_t *>(c.row), 0, c.count, out.data());
    EXPECT_EQ(out, c.expect) << c.depth;
    // The start counts in pixels, not bytes: starting at 1 must put the second pixel in out[0] at
    // every depth.
    kyr::FetchPixels(v, static_cast<const uint8_t *>(c.row), 1, 1, out.data());
    EXPECT_EQ(out[0], c.expect[1]) << c.depth;
  }
}

TEST(Processing, ResamplingPlans) {
  // The low 16 bits of smoothing act across and the high 16 bits down, both in parts of 25600.
  // With a second step, w x h is the size in between: 6400 takes a quarter off, so 64 columns
  // shrink to 64 x 19200 / 25600 = 48 before going back to the target. The cut starts from the
  // scaled size: for 12801 at 32 columns, 32 x 12799 / 25600 rounds down to 15.
  struct Case {
    uint32_t sw, sh, dw, dh, smoothing, mode;
    bool first, second;
    uint32_t w, h;
  } cases[] = {
      {64, 48, 64, 48, 0, 0, false, false, 64, 48},                // same size, no smoothing: nothing
      {64, 48, 32, 24, 0, 0, true, false, 32, 24},                 // one resampler to the scaled size
      {64, 48, 64, 48, 0, 8, true, true, 64, 24},                  // blend alone: half height and back
      {64, 48, 64, 48, 6400 << 16, 8, true, true, 64, 24},         // below 12800 it becomes 12800
      {64, 48, 64, 48, 19200u << 16, 8, true, true, 64, 12},       // above it stays
      {64, 48, 64, 48, 6400u << 16, 9, true, true, 64, 36},        // with a field choice: no rule
      {64, 48, 64, 48, 6400, 0, true, true, 48, 48},               // across only
      {64, 48, 32, 48, 12800, 0, true, false, 32, 48},             // not above the scaling's own 50 %
      {64, 48, 32, 48, 12801, 0, true, true, 15, 48},              // above it
      {64, 48, 64, 48, 25600, 0, true, true, 1, 48},               // 25600 counts as 25599: at least 1
      {640, 480, 640, 480, 0xFFFFFFFFu, 0, true, true, 1, 1},      // 65535 halves: still 1, never wrapped
      {16384, 480, 16384, 480, 25599, 0, true, true, 1, 480},
      {48, 48, 64, 64, 6400 | 6400u << 16, 0, true, false, 64, 64},  // both within the scaling's own change
      {64, 48, 32, 24, 0, 8, true, false, 32, 24},                 // halving the height blends already
      {64, 48, 64, 48, 0, 1, false, false, 64, 48},
  };
  for (const Case &c : cases) {
    const kyr::ResamplePlan p = kyr::PlanResampling(c.sw, c.sh, c.dw, c.dh, c.smoothing, c.mode);
    const std::string where = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) +
                              "x" + std::to_string(c.dh) + " m " + std::to_string(c.smoothing);
    EXPECT_EQ(p.first, c.first) << where;
    EXPECT_EQ(p.second, c.second) << where;
    EXPECT_EQ(p.width, c.w) << where;
    EXPECT_EQ(p.height, c.h) << where;
  }
}

// Lines whose four channels all differ, so every average shows.
uint32_t Line(uint32_t i) { return (255 - 30 * i) << 24 | (10 + 50 * i) << 16 | (200 - 40 * i) << 8 | (7 * i + 1); }

TEST(Processing, DeinterlaceCases) {
  // Line fits its channels only up to i = 4. At 5 the red would be 260 and spill into alpha.
  const uint32_t L0 = Line(0), L1 = Line(1), L2 = Line(2), L3 = Line(3), L4 = Line(4);
  // M and N give the kept line three quarters and its partner one. Kept even lines take the line
  // below, except M4, whose line is the last and so takes the one above. Kept odd lines take the
  // line above.
  const uint32_t M0 = Mix(L0, L1), M2 = Mix(L2, L3), M4 = Mix(L4, L3), N0 = Mix(L1, L0), N2 = Mix(L3, L2);
  const uint32_t E0 = Mix(L0, L1), E2 = Mix(L2, L3);
  struct Case {
    uint32_t mode, height;
    std::vector<uint32_t> rows;
  } cases[] = {
      {1, 5, {L0, Avg(L0, L2), L2, Avg(L2, L4), L4}},
      {2, 5, {L1, Avg(L1, L3), L3, L3, L3}},
      {9, 5, {M0, Avg(M0, M2), M2, Avg(M2, M4), M4}},
      {10, 5, {N0, Avg(N0, N2), N2, N2, N2}},
      {1, 4, {L0, Avg(L0, L2), L2, L2}},
      {2, 4, {L1, Avg(L1, L3), L3, L3}},
      {9, 4, {E0, Avg(E0, E2), E2, E2}},
      {10, 4, {N0, Avg(N0, N2), N2, N2}},
      {1, 3, {L0, Avg(L0, L2), L2}},
      {2, 3, {L1, L1, L1}},
      {9, 3, {M0, Avg(M0, Mix(L2, L1)), Mix(L2, L1)}},
      {1, 2, {L0, L0}},
      {2, 2, {L1, L1}},
      {10, 2, {N0, N0}},
      {5, 4, {L0, Avg(L0, L2), L2, L2}},  // any low value but 2 keeps the even lines
  };
  for (const Case &c : cases) {
    // Two columns, the second one the lines' complement.
    std::vector<uint32_t> in, out(2 * c.height, 0xDEADBEEF);
    for (uint32_t y = 0; y < c.height; ++y) in.push_back(Line(y)), in.push_back(~Line(y));
    // The case must stop here if the mode doesn't apply, since the Deinterlace result would then
    // mean nothing.
    ASSERT_TRUE(kyr::DeinterlaceApplies(c.mode, c.height));
    kyr::Deinterlace(View32(in, 2, c.height), c.mode, Frame32{out.data(), 2, c.height});
    // Just the first column is compared. The complement beside it makes any mixing across columns
    // show there, and the 0xDEADBEEF fill does the same for a row that was never written.
    for (uint32_t y = 0; y < c.height; ++y) EXPECT_EQ(out[2 * y], c.rows[y]) << "mode " << c.mode << " height " << c.height << " row " << y;
  }
  EXPECT_FALSE(kyr::DeinterlaceApplies(8, 480));  // the blend bit alone smooths instead
  EXPECT_FALSE(kyr::DeinterlaceApplies(0, 480));
  EXPECT_FALSE(kyr::DeinterlaceApplies(1, 1));
}

TEST(Processing, DeinterlaceReadsThroughTheFetch) {
  // 24-bit lines, bottom-up (negative pitch): the fetch gives alpha 0.
  const uint8_t bytes[] = {30, 20, 10, 0, 0, 0, 130, 120, 110};  // line 2, 1, 0 in memory
  FrameView v;
  v.rows = bytes + 6, v.pitch = -3, v.depth = 24, v.width = 1, v.height = 3;
  std::vector<uint32_t> out(3);
  kyr::Deinterlace(v, 1, Frame32{out.data(), 1, 3});
  EXPECT_EQ(out, (std::vector<uint32_t>{0x6E7882, 0x3C4650, 0x0A141E}));
}

TEST(Processing, GammaTables) {
  // A gamma very close to 1 counts as no gamma: 0.00005 away is ignored, 0.0002 away is not. NaN
  // doesn't apply either.
  EXPECT_FALSE(kyr::GammaApplies(1.00005f));
  EXPECT_FALSE(kyr::GammaApplies(0.99995f));
  EXPECT_TRUE(kyr::GammaApplies(1.0002f));
  EXPECT_FALSE(kyr::GammaApplies(std::numeric_limits<float>::quiet_NaN()));
  uint8_t t[256];
  // Each entry is 255 x (v / 255) ^ gamma rounded to the nearest: 128 x 128 / 255 = 64.25 gives
  // 64. The entries for 0.5 prove the rounding, as cutting off would give 127 and 15.
  kyr::MakeGammaTable(2.0f, t);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[128], 64);  // 64.25
  EXPECT_EQ(t[255], 255);
  kyr::MakeGammaTable(0.5f, t);
  EXPECT_EQ(t[64], 128);  // 127.75
  EXPECT_EQ(t[1], 16);    // 15.97
  kyr::MakeGammaTable(-1.0f, t);  // 0 ^ -1 is infinite: clamped
  EXPECT_EQ(t[0], 255);
  // 255 x 255 / 128 is about 508, so finite results above the range are clamped as well.
  EXPECT_EQ(t[128], 255);
  // Converting NaN to an integer is undefined in C++, so the table has to give it a fixed value,
  // here 0.
  kyr::MakeGammaTable(std::numeric_limits<float>::quiet_NaN(), t);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[100], 0);
}

TEST(Processing, ContrastTables) {
  uint8_t t[256];
  kyr::MakeContrastTable(0, t);
  for (uint32_t v = 0; v < 256; ++v) EXPECT_EQ(t[v], v);
  // The amount is cut from both ends and the rest stretched over the full range: (v - 1) x 255 /
  // 253, rounded down. For 253 that is 253.99, hence 253.
  kyr::MakeContrastTable(1, t);
  EXPECT_EQ(t[1], 0);
  EXPECT_EQ(t[2], 1);      // 255 / 253
  EXPECT_EQ(t[128], 128);  // 127 x 255 / 253
  EXPECT_EQ(t[253], 253);
  EXPECT_EQ(t[254], 255);
  // At 127 the span left is 255 - 254 = 1, so one step from 127 to 128 covers the full range. From
  // 128 on the span would be negative, and the table becomes a plain step at 127 that no longer
  // moves with the amount.
  for (uint32_t c : {127u, 128u, 200u}) {
    kyr::MakeContrastTable(c, t);
    const uint32_t edge = c == 127 ? 128 : 127;
    for (uint32_t v = 0; v < 256; ++v) EXPECT_EQ(t[v], v >= edge ? 255 : 0) << c << " " << v;
  }
}

TEST(Processing, BrightnessSaturatesAndLeavesAlpha) {
  uint8_t t[256];
  // The amount is a percentage: 127 doubles to 254, while 128 would reach 256 and stops at 255.
  kyr::MakeBrightnessTable(200, t);
  EXPECT_EQ(t[100], 200);
  EXPECT_EQ(t[127], 254);
  EXPECT_EQ(t[128], 255);
  EXPECT_EQ(t[255], 255);
  std::vector<uint32_t> in = {0x7F80407F, 0x01010203}, out(2);
  // Must run before the table is rebuilt below, as the expected pixels need the 200 % entries. Red
  // 0x80 saturates to 0xFF, while the alpha 0x7F passes through without the table.
  kyr::ApplyChannelTable(View32(in, 2, 1), t, Frame32{out.data(), 2, 1});
  EXPECT_EQ(out, (std::vector<uint32_t>{0x7FFF80FE, 0x01020406}));
  kyr::MakeBrightnessTable(50, t);
  // 255 x 50 / 100 is 127.5, rounded down.
  EXPECT_EQ(t[255], 127);
  // 128 x 2^25 is 2^32: a 32-bit product would wrap to 0.
  kyr::MakeBrightnessTable(1u << 25, t);
  EXPECT_EQ(t[128], 255);
  EXPECT_EQ(t[0], 0);
  kyr::MakeBrightnessTable(static_cast<uint32_t>(-1), t);  // unsigned: as large as it gets
  EXPECT_EQ(t[1], 255);
}

TEST(Processing, BlackClampTakesAllThreeChannels) {
  std::vector<uint32_t> in = {0xFF0A0A0A, 0x800B0000, 0x00000A05, 0x12000000}, out(4);
  // The limit is inclusive and red, green and blue must all be within it: 10, 10, 10 turns black,
  // but one red of 11 keeps the whole pixel. Alpha survives in both cases.
  kyr::BlackClamp(View32(in, 4, 1), 10, Frame32{out.data(), 4, 1});
  EXPECT_EQ(out, (std::vector<uint32_t>{0xFF000000, 0x800B0000, 0x00000000, 0x12000000}));
}

TEST(Processing, MedianOfEachByteAgainstASortOfNine) {
  // The fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::mt19937 rng(9);
  const uint32_t width = 9, height = 7;
  std::vector<uint32_t> in(width * height), out(width * height);
  for (uint32_t &p : in) p = rng() & 0x3F7FFFFF;  // narrow ranges make ties
  kyr::Denoise(View32(in, width, height), Frame32{out.data(), width, height});
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Border pixels lack a full 3 x 3 neighbourhood and must come out unchanged.
      uint32_t expect = in[y * width + x];
      if (y > 0 && x > 0 && y + 1 < height && x + 1 < width) {
        expect = 0;
        for (int i = 0; i < 4; ++i) {
          std::vector<uint32_t> nine;
          // y and x are unsigned, so adding -1 wraps and comes back to the right index. That holds
          // because the border test above ensures both are at least 1.
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) nine.push_back(Channel(in[(y + dy) * width + x + dx], i));
          std::sort(nine.begin(), nine.end());
          // The fifth of nine sorted values is the median. Each byte has its own, so the result
          // can be a colour that none of the nine pixels has.
          expect = expect << 8 | nine[4];
        }
      }
      EXPECT_EQ(out[y * width + x], expect) << x << "," << y;
    }
  // Two rows, or two columns, are all border.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{9, 2}, {2, 7}, {1, 1}}) {
    // Reuses the first w x h pixels in a new shape. The largest needs 18 of the 63.
    std::vector<uint32_t> small(in.begin(), in.begin() + w * h), result(w * h);
    kyr::Denoise(View32(small, w, h), Frame32{result.data(), w, h});
    EXPECT_EQ(result, small) << w << "x" << h;
  }
}

// The halftone pre-pass as written: one pixel at a time, a fetch per kind.
std::vector<uint8_t> DirectHalftone(const FrameView &f) {
  // The index has six bits: the upper three count along a row and the lower three count rows.
  static const uint8_t table[64] = {0, 11, 3, 14, 1, 12, 3, 15, 8, 4, 11, 7, 8, 5, 11, 7, 2, 13, 1, 12, 2, 14,
                                    2, 13, 9, 6, 8, 5, 10, 6, 9, 5, 0, 12, 3, 15, 0, 12, 3, 14, 8, 4, 11, 7,
                                    8, 4, 11, 7, 2, 14, 1, 13, 2, 14, 1, 13, 10, 6, 9, 5, 10, 6, 9, 5};
  auto rgb = [&](uint32_t x, uint32_t y, int ch) -> uint32_t {
    // The cast keeps the product signed, as a bottom-up view has a negative pitch.
    const uint8_t *row = f.rows + static_cast<ptrdiff_t>(y) * f.pitch;
    if (f.depth == 16) {
      const uint32_t v = row[2 * x] | row[2 * x + 1] << 8;
      // Channel 0 is red, in the top five bits below the unused one. Multiplying by 8 leaves the
      // low three bits clear, as the pixel fetch does.
      return (v >> (10 - 5 * ch) & 31) * 8;
    }
    if (f.depth == 24) return row[3 * x + 2 - ch];
    if (f.depth == 32) return row[4 * x + 2 - ch];
    return f.palette[3 * row[x] + ch];
  };
  std::vector<uint8_t> out(3 * f.width * f.height);
  // The output is packed blue, green, red with no padding between rows, whatever the pitch of the
  // source.
  auto put = [&](uint32_t x, uint32_t y, int ch, uint32_t v) { out[3 * (y * f.width + x) + 2 - ch] = static_cast<uint8_t>(v); };
  // The whole picture is copied first, so the border and every pixel skipped below keep their
  // source colour.
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x)
      for (int ch = 0; ch < 3; ++ch) put(x, y, ch, rgb(x, y, ch));
  // 56 is a row counter of 0 and a column counter of 7. Both step down before use, so the first
  // inner pixel has row counter 7 and column counter 6.
  int index = 56;
  for (uint32_t y = 1; y + 1 < f.height; ++y) {
    index = (index & 0x38) | ((index & 7) == 0 ? 7 : (index & 7) - 1);
    for (uint32_t x = 1; x + 1 < f.width; ++x) {
      // The column counter isn't reset between rows. At width 23 each row uses 21 steps, so the
      // next row begins 5 places further on in the cycle of 8. Resetting it would change the
      // pattern.
      index = ((index >> 3) == 0 ? 7 << 3 : ((index >> 3) - 1) << 3) | (index & 7);
      // Ranges are taken from the source, not from out, so pixels already dithered can't influence
      // their neighbours.
      uint32_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0}, sum = 0;
      bool bright = false;
      for (int ch = 0; ch < 3; ++ch) {
        for (uint32_t yy = y - 1; yy <= y + 1; ++yy)
          for (uint32_t xx = x - 1; xx <= x + 1; ++xx) lo[ch] = std::min(lo[ch], rgb(xx, yy, ch)), hi[ch] = std::max(hi[ch], rgb(xx, yy, ch));
        bright = bright || hi[ch] >= 32;
        sum += hi[ch] - lo[ch];
      }
      // The three channel ranges are added up and only sums from 5 to 15 are dithered. Flatter
      // areas, edges and neighbourhoods with every channel below 32 stay as copied.
      if (!bright || sum <= 4 || sum >= 16) continue;
      for (int ch = 0; ch < 3; ++ch) {
        const uint32_t c = rgb(x, y, ch);
        // With c = 0x69 the low part is 9: a threshold of 5 rounds up to 7 x 16 = 112, a threshold
        // of 9 rounds down to 96. From 0xF0 up, rounding up would give 256, hence the limit.
        put(x, y, ch, std::min(255u, (table[index] < (c & 15) ? (c >> 4) + 1 : c >> 4) * 16));
      }
    }
  }
  return out;
}

TEST(Processing, HalftoneAgainstADirectTranscription) {
  std::mt19937 rng(4);
  const uint32_t width = 23, height = 19;
  std::vector<uint8_t> palette(768);
  // The palette is a ramp, so neighbouring indexes are neighbouring colours and an 8-bit picture
  // also has small ranges.
  for (uint32_t i = 0; i < 256; ++i) palette[3 * i] = static_cast<uint8_t>(i), palette[3 * i + 1] = static_cast<uint8_t>(255 - i), palette[3 * i + 2] = static_cast<uint8_t>(i / 2 + 40);
  for (uint32_t depth : {8u, 16u, 24u, 32u}) {
    // Gentle ramps with a little noise: most pixels lie in the dithered band.
    std::vector<uint8_t> bytes(4 * width * height + 8);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        // The picture starts 4 bytes into the vector and has at least 4 bytes behind it, so
        // reading one pixel beyond either end stays inside the allocation.
        uint8_t *p = &bytes[4 + (y * width + x) * (depth / 8)];
        // Within 3 x 3 pixels red varies by at most 6, green by 4 and blue by 3. The sum of 13
        // stays below the limit of 16.
        const uint32_t r = 40 + 2 * x + rng() % 3, g = 100 + y + rng() % 3, b = 200 - x - rng() % 2;
        if (depth == 8) *p = static_cast<uint8_t>(90 + x + y / 4 + rng() % 2);
        if (depth == 16) {
          // Five-bit channels move in steps of 8: one channel stepping gives a sum of 8, which is
          // dithered, two give 16, which is not.
          const uint32_t v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
          p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8);
        }
        if (depth >= 24) p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r);
        if (depth == 32) p[3] = static_cast<uint8_t>(rng());
      }
    FrameView v;
    v.rows = bytes.data() + 4, v.pitch = width * (depth / 8), v.depth = depth, v.palette = palette.data();
    v.width = width, v.height = height;
    std::vector<uint8_t> out(3 * width * height);
    kyr::Halftone(v, out.data());
    const std::vector<uint8_t> expect = DirectHalftone(v);
    EXPECT_EQ(out, expect) << depth;
    // The band really is dithered: rounded to steps of 16.
    uint32_t changed = 0;
    // Counts bytes, not pixels, and leaves out the first and last rows, which are border. More
    // than 218 of the 1173 bytes must be multiples of 16.
    for (uint32_t i = 3 * width; i < 3 * width * (height - 1); ++i) changed += out[i] % 16 == 0 && out[i] != 0;
    EXPECT_GT(changed, width * height / 2) << depth;
  }
}

TEST(Processing, HalftoneRuns) {
  // With 0 as the first argument all the other conditions must hold: changing the flag, the depth
  // or the count turns the pass off. With 1 it runs even where those would stop it, and with 2 it
  // stays off.
  EXPECT_TRUE(kyr::HalftoneApplies(0, false, 32, 10));
  EXPECT_FALSE(kyr::HalftoneApplies(0, false, 32, 9));  // a still image is left alone
  EXPECT_FALSE(kyr::HalftoneApplies(0, true, 32, 100));
  EXPECT_FALSE(kyr::HalftoneApplies(0, false, 8, 100));
  EXPECT_TRUE(kyr::HalftoneApplies(1, false, 8, 1));
  EXPECT_TRUE(kyr::HalftoneApplies(1, true, 32, 1));
  EXPECT_FALSE(kyr::HalftoneApplies(2, false, 32, 100));
}

}  // namespace
