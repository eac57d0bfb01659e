// The graphics input's arithmetic: command texts to the 26 results, size
// codes, ranges, window placement and rates, edge cases included.
#include "kyrgfile.h"
#include "media/graphics/geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

using namespace kyr::media;

// Each field starts at 77, and the palette name at "unset". A result the parser leaves unwritten
// then shows up, which a start value of 0 would hide wherever 0 is the default.
struct Results {
  uint32_t flags = 77, rn = 77, rd = 77, on = 77, od = 77, denoise = 77, smoothing = 77, contrast = 77,
           brightness = 77;
  float gamma = 77;
  uint32_t clamp = 77;
  int32_t wcode = 77, hcode = 77, x = 77, y = 77;
  uint32_t w = 77, h = 77, first = 77, last = 77, per_palette = 77, index = 77, count = 77, rotation = 77;
  uint8_t system = 77, halftone = 77;
  char palette[128] = "unset";
};

Results Parse(const std::string &text, std::string *left = nullptr) {
  Results r;
  std::string line = text;
  // The parser edits the line in place. The 64 added zero bytes end the text and give it spare
  // room behind the last character.
  line.resize(text.size() + 64);
  GFileCommandLine(line.data(), &r.flags, &r.rn, &r.rd, &r.on, &r.od, &r.denoise, &r.smoothing, &r.contrast,
                   &r.brightness, &r.gamma, &r.clamp, &r.wcode, &r.hcode, &r.x, &r.y, &r.w, &r.h, &r.first,
                   &r.last, &r.per_palette, &r.index, &r.count, &r.rotation, &r.system, &r.halftone, r.palette);
  if (left) {
    // Removed switches leave their blanks.
    *left = line.c_str();
    // If nothing but blanks is left, the search returns `npos`; adding 1 wraps it to 0 and the
    // whole text is erased.
    left->erase(left->find_last_not_of(' ') + 1);
  }
  return r;
}

TEST(GFileCommandLine, DefaultsForAnEmptyLine) {
  std::string left;
  const Results r = Parse("in.bmp out.vxo", &left);
  EXPECT_EQ(left, "in.bmp out.vxo");
  EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(r.rn, 0u);
  EXPECT_EQ(r.rd, 0u);
  EXPECT_EQ(r.on, 0u);
  EXPECT_EQ(r.od, 0u);
  EXPECT_EQ(r.denoise, 0u);
  EXPECT_EQ(r.smoothing, 0u);
  EXPECT_EQ(r.contrast, 0u);
  EXPECT_EQ(r.brightness, 100u);
  EXPECT_EQ(r.gamma, 1.0f);
  EXPECT_EQ(r.clamp, 0u);
  EXPECT_EQ(r.wcode, 0);
  EXPECT_EQ(r.hcode, 0);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.w, 0u);
  EXPECT_EQ(r.h, 0u);
  EXPECT_EQ(r.first, 0u);
  EXPECT_EQ(r.last, 0u);
  // Three defaults are not 0: brightness 100 percent, 65536 frames per palette, and all 256
  // colours.
  EXPECT_EQ(r.per_palette, 65536u);
  EXPECT_EQ(r.index, 0u);
  EXPECT_EQ(r.count, 256u);
  EXPECT_EQ(r.rotation, 0u);
  EXPECT_EQ(r.system, 0);
  EXPECT_EQ(r.halftone, 0);
  EXPECT_STREQ(r.palette, "");
}

TEST(GFileCommandLine, EverySwitchToItsResult) {
  std::string left;
  const Results r = Parse(
      "a /S5 /E9 /X-3 /Y4 /W320 /H240 /(640 /)-2 /:300 /{40 /}16 /[120 /~1 /]2 /Z1102 /;9 /Q64 /I10 /U30 /F-40 "
      "/A25 /$4 /T1 /D1 /&pal.bmp",
      &left);
  EXPECT_EQ(left, "a");
  EXPECT_EQ(r.first, 5u);
  EXPECT_EQ(r.last, 9u);
  EXPECT_EQ(r.x, -3);
  EXPECT_EQ(r.y, 4);
  EXPECT_EQ(r.w, 320u);
  EXPECT_EQ(r.h, 240u);
  EXPECT_EQ(r.wcode, 640);
  // A negative size is a factor: -2 means twice the size and is coded as -(1000 + 2 * 1000) =
  // -3000, while a positive size such as 640 passes through unchanged.
  EXPECT_EQ(r.hcode, -3000);
  EXPECT_EQ(r.smoothing, 300u);
  EXPECT_EQ(r.contrast, 40u);
  EXPECT_EQ(r.clamp, 16u);
  EXPECT_EQ(r.brightness, 120u);
  EXPECT_EQ(r.denoise, 1u);
  // The gamma switch is inverted, so 2 gives 1/2.
  EXPECT_EQ(r.gamma, 0.5f);
  // 1102: alpha, then 102 is triangle with mode 2; /;9 is even lines and blending.
  EXPECT_EQ(r.flags, 0x100u | 0x4000u | 2u | 0x800u | 0x2000u);
  EXPECT_EQ(r.count, 64u);
  EXPECT_EQ(r.index, 10u);
  EXPECT_EQ(r.per_palette, 30u);
  EXPECT_EQ(r.rn, 25u);  // 40 ms a frame
  EXPECT_EQ(r.rd, 1u);
  EXPECT_EQ(r.on, 25u);
  EXPECT_EQ(r.od, 1u);
  EXPECT_EQ(r.rotation, 4u);
  EXPECT_EQ(r.halftone, 1);
  EXPECT_EQ(r.system, 1);
  EXPECT_STREQ(r.palette, "pal.bmp");
}

TEST(GFileCommandLine, CountIndexAndPaletteRules) {
  // Without an index the range is centred: 100 colours start at (256 - 100) / 2 = 78. An index too
  // high for the count is pulled back: 200 + 100 passes 256, so 156 is used, and -1 with one
  // colour ends at 255. A count of 0 or above 256 falls back to 256, and an interval outside 1 to
  // 65535 gives 65536.
  const struct {
    const char *text;
    uint32_t count, index, per_palette;
  } cases[] = {
      {"/Q0", 256, 0, 65536},         {"/Q300", 256, 0, 65536},  {"/Q100", 100, 78, 65536},
      {"/Q100 /I200", 100, 156, 65536}, {"/Q1 /I-1", 1, 255, 65536}, {"/U0", 256, 0, 65536},
      {"/U70000", 256, 0, 65536},     {"/U-5", 256, 0, 65536},   {"/U65536", 256, 0, 65536},
      {"/U7", 256, 0, 7},
  };
  for (const auto &c : cases) {
    const Results r = Parse(c.text);
    EXPECT_EQ(r.count, c.count) << c.text;
    EXPECT_EQ(r.index, c.index) << c.text;
    EXPECT_EQ(r.per_palette, c.per_palette) << c.text;
  }
}

TEST(GFileCommandLine, FlagWords) {
  const struct {
    const char *text;
    uint32_t flags;
  } cases[] = {{"/Z1", 1},          {"/Z1000", 0x100},   {"/Z201", 0x8001},   {"/Z299", 0x8000 | (99 & 7)},
               {"/Z150", 0x4000 | (50 & 7)}, {"/Z3 /;1", 0x803}, {"/Z3 /;2", 0x1003}, {"/Z /;8", 0x2000},
               {"/Z1209", 0x100 | 0x8000 | 1}};
  // The number after /Z is read in decimal parts: 1000 sets 0x100, 100 sets 0x4000, 200 sets
  // 0x8000, and the rest is cut to three bits. For 1209 that is 0x100, 0x8000 and 9 & 7 = 1. With
  // 299 the rest is 99, which leaves 3.
  for (const auto &c : cases) EXPECT_EQ(Parse(c.text).flags, c.flags) << c.text;
}

TEST(GFileCommandLine, NullAddressesLeaveTheirSwitches) {
  char line[128] = "x /S3 /Q20 /I5 /&name /Z2";
  uint32_t count = 0;
  // The count is the one address given, so /Q20 is the one switch taken out.
  GFileCommandLine(line, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(count, 20u);
  // The removed switch leaves the blanks on both sides of it, hence two in a row. The others stay
  // in the text, where a later parser can still find them.
  EXPECT_STREQ(line, "x /S3  /I5 /&name /Z2");
}

TEST(GFileCommandLine, ALongPaletteNameFillsAtMost128Bytes) {
  const std::string name(300, 'p');
  // The array is one byte longer than the 128 the name may fill. Byte 128 keeps its 'Z' as long as
  // the 127 characters and their terminator stay inside.
  char out[129];
  std::memset(out, 'Z', sizeof out);
  std::string line = "/&" + name;
  GFileCommandLine(line.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, out);
  EXPECT_EQ(std::strlen(out), 127u);
  EXPECT_EQ(out[128], 'Z');
}

TEST(GFileGeometry, SizeCodes) {
  const struct {
    int32_t n, d, code;
  } cases[] = {{-1, 1, -1}, {-2, 1, -3000}, {-1, 2, -1500}, {320, 1, 320}, {0, 5, 0},  {5, 0, 0},
               {-5, 0, 0},  {1, 2, 0},      {-3, 3, -1},    {INT_MIN, 1, INT_MIN}};
  // A negative ratio -n/d is coded as -(1000 + 1000 * n / d): -1/2 gives -1500. A ratio of exactly
  // 1 is coded as -1, as -3/3 shows. Positive sizes use whole-number division, so 1/2 is 0, and a
  // zero on either side gives 0. INT_MIN comes back as it is, since a thousand times it would not
  // fit.
  for (const auto &c : cases) EXPECT_EQ(SizeCode(c.n, c.d), c.code) << c.n << "/" << c.d;
}

TEST(GFileGeometry, SwitchRates) {
  const struct {
    int32_t n;
    uint32_t d, rn, rd;
  } cases[] = {{30, 1, 30, 1},        {30000, 1001, 30000, 1001}, {-40, 1, 25, 1},  {-1500, 1, 2, 3},
               {-1501, 1, 100000, 1501}, {-6667, 1, 100000, 6667},  {-1, 0, uint32_t(-1), 0},
               {INT_MIN, 1, 3125, 67108864}};
  for (const auto &c : cases) {
    uint32_t n, d;
    // A negative number is a duration. Down to -1500 it counts milliseconds, so -40 is 1000/40 =
    // 25/1 and -1500 is 2/3; from -1501 on it counts hundredths of one. INT_MIN gives 100000 over
    // 2^31, reduced by 32 to 3125/67108864.
    SwitchRate(c.n, c.d, &n, &d);
    EXPECT_EQ(n, c.rn) << c.n;
    EXPECT_EQ(d, c.rd) << c.n;
    // A rate with denominator 0 passes through untouched, so there the numerator may use all 32
    // bits; otherwise it has to fit in 31.
    EXPECT_LE(n, 0x7FFFFFFFu + (c.d == 0 ? 0x80000000u : 0));
  }
}

TEST(GFileGeometry, Ranges) {
  const struct {
    uint32_t first, last, count, skip, frames;
  } cases[] = {{0, 0, 100, 0, 100},  {10, 0, 5, 4, 1},   {3, 7, 10, 2, 5},   {7, 3, 10, 6, 1},
               {0, 50, 10, 0, 10},   {1, 1, 1, 0, 1},    {0, 0, 0, 0, 1},    {0xFFFFFFFF, 2, 10, 9, 1},
               {2, 0xFFFFFFFF, 10, 1, 9}};
  for (const auto &c : cases) {
    // Frames count from 1, and 0 leaves an end open. 3 to 7 of 10 skips 2 and yields 5. A start
    // past the end moves to the last frame, an early `last` still leaves one frame, and even an
    // empty source is given one.
    const FrameRange r = ApplyRange(c.first, c.last, c.count);
    EXPECT_EQ(r.skip, c.skip) << c.first << " " << c.last << " " << c.count;
    EXPECT_EQ(r.frames, c.frames) << c.first << " " << c.last << " " << c.count;
  }
}

TEST(GFileGeometry, ScaledSizes) {
  const struct {
    int32_t wc, hc;
    uint32_t sw, sh, flags;
    bool ok;
    uint32_t w, h;
  } cases[] = {
      {-1, 240, 640, 480, 0, true, 320, 240},  {-1500, 0, 640, 480, 0, true, 320, 480},
      {-1, -1, 640, 480, 0, true, 640, 480},   {320, -1, 640, 480, 0, true, 320, 240},
      {-3000, -2, 100, 50, 0, true, 200, 100}, {0, 0, 640, 480, 0x600, true, 320, 240},
      {0, 0, 1, 1, 0x600, true, 1, 1},         {-1001, -1001, 3, 3, 0, true, 3, 3},
      {20000, 0, 64, 64, 0, false, 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    uint32_t w = 0, h = 0;
    // -1 follows the other side in proportion: height 240 of 480 halves the width 640 to 320.
    // -1500 is a factor of one half. The flags 0x600 halve both sides, but a side of 1 stays 1
    // instead of vanishing.
    EXPECT_EQ(ScaledSize(c.wc, c.hc, c.sw, c.sh, c.flags, &w, &h), c.ok) << i;
    // A refused size has no width or height to compare.
    if (!c.ok) continue;
    EXPECT_EQ(w, c.w) << i;
    EXPECT_EQ(h, c.h) << i;
  }
  uint32_t w, h;
  EXPECT_FALSE(ScaledSize(-1000, 0, 10000, 10, 0, &w, &h));   // ten thousand times: past the size check
  // Three times 8192 is 24576 on each side, too large to accept.
  EXPECT_FALSE(ScaledSize(-4000, -4000, 8192, 8192, 0, &w, &h));
}

TEST(GFileGeometry, WindowPlacement) {
  const struct {
    int32_t x;
    uint32_t w, W;
    int32_t clipped, offset;
    uint32_t border, copied;
  } cases[] = {
      {-10, 100, 320, 0, -10, 0, 90},  {-10, 400, 320, 0, -10, 70, 320}, {-200, 100, 320, 0, -320, 0, 0},
      {10, 100, 320, 10, 0, 0, 100},   {300, 100, 320, 300, 0, 80, 20},  {400, 100, 320, 400, 0, 320, 0},
      {0, 320, 320, 0, 0, 0, 320},     {-100, 100, 320, 0, -100, 0, 0},
  };
  for (const auto &c : cases) {
    // `w` is the width of the window and `W` that of the picture. A window of 400 at -10 has 10
    // empty columns on the left, then all 320 of the picture, then a border of 70. A window wholly
    // outside copies nothing, and the first and sixth cases show the overlap and its absence on
    // opposite sides.
    const Placement p = PlaceWindow(c.x, c.w, c.W);
    EXPECT_EQ(p.clipped, c.clipped) << c.x << " " << c.w;
    EXPECT_EQ(p.offset, c.offset) << c.x << " " << c.w;
    EXPECT_EQ(p.border, c.border) << c.x << " " << c.w;
    EXPECT_EQ(p.copied, c.copied) << c.x << " " << c.w;
  }
}

TEST(GFileGeometry, RatesAndProducts) {
  uint32_t n, d;
  // A zero in either part gives no usable rate, so 15/1 stands in for it.
  NormaliseRate(0, 5, &n, &d);
  EXPECT_EQ(n, 15u);
  EXPECT_EQ(d, 1u);
  NormaliseRate(60, 0, &n, &d);
  EXPECT_EQ(n, 15u);
  // 2^40 does not fit in 31 bits. Both parts must be scaled down together, and the denominator
  // must not reach 0 on the way.
  NormaliseRate(uint64_t{1} << 40, 3, &n, &d);
  EXPECT_LE(n, 0x7FFFFFFFu);
  EXPECT_GE(d, 1u);
  DurationRate(0, &n, &d);
  EXPECT_EQ(n, 15u);
  // Here the sign picks the unit: negative durations are hundredths of a millisecond, giving
  // 100000/6667, and positive ones whole milliseconds, giving 1000/40 = 25/1.
  DurationRate(-6667, &n, &d);
  EXPECT_EQ(n, 100000u);
  EXPECT_EQ(d, 6667u);
  DurationRate(40, &n, &d);
  EXPECT_EQ(n, 25u);
  // Three factors are multiplied and then divided by two divisors. With every value at its maximum
  // the product needs 96 bits although the result fits in 32, so a 64-bit intermediate would
  // overflow. A zero divisor gives 0.
  EXPECT_EQ(Scale3(UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX), uint64_t{UINT32_MAX});
  EXPECT_EQ(Scale3(5, 6, 7, 0, 9), 0u);
}

}  // namespace
