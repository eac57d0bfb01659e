// Palette building: histogram rows and saturation, the reduction and the
// matching bit for bit against the plain transcription, cancels, the
// system colours' entries.
#include "media/palette/palette.h"
#include "media/palette_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using kyr::kHistogramCells;

// Fills exactly `cells` distinct cells with nonzero counts, so that many must exist in the cube. A
// fixed generator state makes the result repeatable within a build.
std::vector<uint32_t> RandomHistogram(std::mt19937 &rng, uint32_t cells, uint32_t spread) {
  std::vector<uint32_t> h(kHistogramCells, 0);
  // A few clusters make boxes worth splitting; some cells carry huge counts.
  std::vector<uint32_t> centres(1 + rng() % 6);
  for (uint32_t &c : centres) c = rng() % kHistogramCells;
  for (uint32_t placed = 0, misses = 0; placed < cells;) {
    const uint32_t centre = centres[rng() % centres.size()];
    auto near = [&](uint32_t v) {
      // Shifts a channel by -spread to +spread and clamps it to 6 bits. The signed casts matter,
      // since the sum can drop below 0.
      return static_cast<uint32_t>(std::clamp<int>(static_cast<int>(v) + static_cast<int>(rng() % (2 * spread + 1)) - static_cast<int>(spread), 0, 63));
    };
    // A tight cluster can fill up: with spread 1 it has at most 27 cells. After more than 50
    // misses in a row the cell is drawn from the whole cube, so the loop does not hang.
    const uint32_t cell = spread >= 32 || misses > 50
                              ? rng() % kHistogramCells
                              : near(centre >> 12) << 12 | near(centre >> 6 & 63) << 6 | near(centre & 63);
    if (h[cell]) {
      ++misses;
      continue;
    }
    misses = 0;
    const uint32_t kind = rng() % 16;
    // One kind in sixteen is within 1000 of the 32-bit maximum, which tests the 64-bit sums; three
    // in sixteen are single pixels.
    h[cell] = kind == 0 ? UINT32_MAX - rng() % 1000 : kind < 4 ? 1 : 1 + rng() % 5000;
    ++placed;
  }
  return h;
}

// Draws 256 entries from a small pool. The repeats give equal distances, which the tie rules then
// have to settle. The pool must not be empty.
std::vector<uint8_t> RandomPalette(std::mt19937 &rng, uint32_t distinct) {
  std::vector<uint8_t> p(768);
  std::vector<uint8_t> pool(3 * distinct);
  for (uint8_t &v : pool) v = static_cast<uint8_t>(rng());
  for (uint32_t i = 0; i < 256; ++i) std::memcpy(&p[3 * i], &pool[3 * (rng() % distinct)], 3);
  return p;
}

// Kind 0 leaves every entry unused, kind 1 uses counts 0 to 3 so that costs often tie, and kind 2
// mixes large counts with about a third zeros.
std::vector<uint32_t> RandomUsage(std::mt19937 &rng, int kind) {
  std::vector<uint32_t> u(256, 0);
  if (kind == 0) return u;  // no previous frame used the range
  for (uint32_t &v : u) v = kind == 1 ? rng() % 4 : (rng() % 3 ? rng() % 100000 : 0);
  return u;
}

// Inputs of one build: the histogram's size and clustering, the palette range, its reserved
// entries at both ends, and the kind of usage for RandomUsage.
struct BuildCase {
  uint32_t cells, spread, first, count, low, high;
  int usage;
};

// Runs the fast build and the oracle on equal copies of one random input. Both change histogram
// and palette in place, so the copies are taken before either runs.
void ExpectSameBuild(const BuildCase &c, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> h = RandomHistogram(rng, c.cells, c.spread);
  std::vector<uint8_t> palette = RandomPalette(rng, 1 + rng() % 40);
  // Reserved entries show colours the frames hold, so that clearing counts.
  for (uint32_t i = 0; i < c.low + c.high && i < 8; ++i) {
    uint32_t cell;
    // Ends because each case has at least one filled cell.
    do cell = rng() % kHistogramCells;
    while (!h[cell]);
    // The low reserved entries come first, then the high ones backwards from the end of the range.
    // For first 10, count 236 and high 10, i = 0 gives entry 245 and i = 7 gives 238.
    const uint32_t e = i < c.low ? c.first + i : c.first + c.count - 1 - (i - c.low);
    // The low bits 1, 2 and 3 check that they are ignored when a colour becomes a cell: 50 << 2 |
    // 1 is 201, and 201 >> 2 is 50 again.
    palette[3 * e] = static_cast<uint8_t>((cell >> 12) << 2 | 1);
    palette[3 * e + 1] = static_cast<uint8_t>((cell >> 6 & 63) << 2 | 2);
    palette[3 * e + 2] = static_cast<uint8_t>((cell & 63) << 2 | 3);
  }
  const std::vector<uint32_t> usage = RandomUsage(rng, c.usage);
  std::vector<uint32_t> h2 = h;
  std::vector<uint8_t> p2 = palette;
  const uint32_t fast = kyr::GFileBuildPalette(h.data(), palette.data(), c.first, c.count, c.low, c.high,
                                               usage.data(), nullptr);
  const uint32_t slow = oracle::BuildPalette(h2.data(), p2.data(), c.first, c.count, c.low, c.high, usage.data(), nullptr);
  const std::string where = "cells " + std::to_string(c.cells) + " first " + std::to_string(c.first) + " count " +
                            std::to_string(c.count) + " seed " + std::to_string(seed);
  EXPECT_EQ(fast, slow) << where;
  EXPECT_EQ(palette, p2) << where;
  // Clearing the reserved entries' cells is part of the result, so the histograms must agree too.
  EXPECT_EQ(h, h2) << where;
}

TEST(PaletteBuild, RandomHistogramsMatchTheTranscription) {
  // Besides ordinary sizes, the cases cover fewer cells than entries, a single free entry (count
  // 1), and ranges with none left, such as count 10 with low 10.
  const BuildCase cases[] = {
      {1, 3, 0, 256, 0, 0, 2},         {2, 3, 0, 256, 0, 0, 1},         {3, 1, 0, 256, 0, 0, 0},
      {40, 2, 0, 256, 0, 0, 2},        {300, 4, 0, 256, 10, 10, 2},     {1000, 8, 64, 192, 0, 0, 1},
      {2000, 40, 0, 256, 0, 0, 0},     {500, 6, 10, 236, 0, 10, 2},     {800, 5, 0, 16, 10, 0, 2},
      {600, 40, 100, 2, 0, 0, 2},      {600, 40, 100, 1, 0, 0, 2},      {600, 40, 0, 10, 10, 0, 2},
      {5000, 40, 0, 64, 0, 0, 2},      {20000, 12, 0, 8, 0, 0, 1},      {100000, 40, 0, 2, 0, 0, 2},
      {3000, 10, 246, 10, 0, 10, 2},   {4000, 8, 0, 256, 0, 0, 2},      {250, 40, 5, 3, 3, 0, 1},
  };
  uint32_t seed = 1;
  for (const BuildCase &c : cases) ExpectSameBuild(c, seed++);
}

TEST(PaletteBuild, MatchingMatchesTheTranscription) {
  // Few distinct colours on both sides make every tie rule count.
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    // The first 40 rounds stay within 24 entries; later ones may span the palette. The next two
    // draws keep the range inside 256 entries and n no larger than target.
    const uint32_t target = 1 + rng() % (round < 40 ? 24 : 256);
    const uint32_t first = rng() % (257 - target);
    const uint32_t n = 1 + rng() % target;
    // Rounds divisible by 3 have at most 4 distinct old colours and, through RandomUsage, no usage
    // at all, so all costs are 0 and the later tie rules decide.
    const uint32_t distinct = 1 + rng() % (round % 3 == 0 ? 4 : 60);
    std::vector<uint8_t> palette = RandomPalette(rng, distinct);
    std::vector<uint8_t> colours = RandomPalette(rng, 1 + rng() % (round % 2 ? 3 : 50));
    std::vector<uint32_t> packed(n);
    // MatchColours takes one word per colour with red in bits 16 to 23, while the oracle reads
    // byte triples. Both see the same n colours.
    for (uint32_t s = 0; s < n; ++s) packed[s] = colours[3 * s] << 16 | colours[3 * s + 1] << 8 | colours[3 * s + 2];
    const std::vector<uint32_t> usage = RandomUsage(rng, round % 3);
    std::vector<uint8_t> p2 = palette;
    kyr::MatchColours(packed.data(), n, palette.data(), first, target, usage.data());
    oracle::Match(colours, n, p2.data(), first, target, usage.data());
    ASSERT_EQ(palette, p2) << "round " << round << " n " << n << " target " << target;
  }
}

// Cancels at call number g_cancel_at; records every text and code.
int g_calls, g_cancel_at;
std::vector<std::pair<std::string, uint32_t>> g_heard;
// The counter is compared before it advances, so 0 cancels the first call. A g_cancel_at of -1
// matches no call.
uint32_t Listen(const char *text, uint32_t code) {
  g_heard.emplace_back(text, code);
  return g_calls++ == g_cancel_at ? 0x101 : 0x100;  // only the low byte cancels
}

TEST(PaletteBuild, ACancelAtEachCallbackKeepsTheColoursMadeSoFar) {
  std::mt19937 rng(3);
  const std::vector<uint32_t> h0 = RandomHistogram(rng, 400, 40);
  const std::vector<uint32_t> usage = RandomUsage(rng, 2);
  const std::vector<uint8_t> p0 = RandomPalette(rng, 30);
  // Cancels one call later on each pass. The loop ends at 11, where the call is the matching's
  // notice and the cancel has no effect.
  for (g_cancel_at = 0;; ++g_cancel_at) {
    std::vector<uint32_t> h = h0, h2 = h0;
    std::vector<uint8_t> p = p0, p2 = p0;
    g_calls = 0, g_heard.clear();
    const uint32_t fast = kyr::GFileBuildPalette(h.data(), p.data(), 0, 12, 0, 0, usage.data(), Listen);
    // Copied because the oracle's run reuses g_heard.
    const auto heard = g_heard;
    g_calls = 0, g_heard.clear();
    const uint32_t slow = oracle::BuildPalette(h2.data(), p2.data(), 0, 12, 0, 0, usage.data(), Listen);
    EXPECT_EQ(heard, g_heard);
    EXPECT_EQ(fast, slow);
    EXPECT_EQ(p, p2);
    if (g_cancel_at < 11) {
      // Step k starts with k + 1 boxes, so a cancel at call 3 leaves 4 colours.
      EXPECT_EQ(fast, static_cast<uint32_t>(g_cancel_at) + 1);
    } else {
      EXPECT_EQ(fast, 12u);
      break;
    }
  }
  // The texts: the first step opens the phase, then the percentages; the
  // matching's notice is a phase of its own and cannot cancel.
  ASSERT_EQ(g_heard.size(), 12u);
  EXPECT_EQ(g_heard[0], std::make_pair(std::string("Reducing the number of colors (1%)..."), 1u));
  // Step 1 of 12 gives 100 / 12 + 1 = 9, and step 10 gives 1000 / 12 + 1 = 84, both in integer
  // division.
  EXPECT_EQ(g_heard[1], std::make_pair(std::string("Reducing the number of colors (9%)..."), 0u));
  EXPECT_EQ(g_heard[10], std::make_pair(std::string("Reducing the number of colors (84%)..."), 0u));
  EXPECT_EQ(g_heard[11], std::make_pair(std::string("Minimizing palette changes..."), 1u));
}

TEST(PaletteBuild, OneColourEndsAtOnce) {
  std::vector<uint32_t> h(kHistogramCells, 0);
  h[kyr::ColourCell(200, 100, 40)] = 640 * 480;
  std::vector<uint8_t> palette(768, 0);
  std::vector<uint32_t> usage(256, 0);
  // Replacing entry 0 would cost 5 times its distance, while the unused entries cost nothing. They
  // are all black and equally far, so the smallest index gap picks entry 1.
  usage[0] = 5;  // the previous frame's black stays; the colour takes the next entry
  g_calls = 0, g_cancel_at = -1, g_heard.clear();
  EXPECT_EQ(kyr::GFileBuildPalette(h.data(), palette.data(), 0, 256, 0, 0, usage.data(), Listen), 1u);
  ASSERT_EQ(g_heard.size(), 2u);  // one reduction step: gain 0
  // The three channels are multiples of 4, so they come back unchanged from their 6-bit cells.
  EXPECT_EQ(palette[3], 200);
  EXPECT_EQ(palette[4], 100);
  EXPECT_EQ(palette[5], 40);
  for (uint32_t e = 0; e < 256; ++e)
    if (e != 1) EXPECT_EQ(palette[3 * e] | palette[3 * e + 1] | palette[3 * e + 2], 0) << e;
}

TEST(PaletteBuild, EmptyHistogramsAndFullyReservedRangesMakeNothing) {
  std::vector<uint32_t> h(kHistogramCells, 0);
  std::vector<uint8_t> palette(768, 9);
  EXPECT_EQ(kyr::GFileBuildPalette(h.data(), palette.data(), 0, 256, 0, 0, nullptr, nullptr), 0u);
  // The palette bytes are all 9, so the reserved entries fall into this very cell. Clearing it
  // empties the histogram and no colour is made.
  h[kyr::ColourCell(9, 9, 9)] = 10;  // only the reserved entries' colour
  EXPECT_EQ(kyr::GFileBuildPalette(h.data(), palette.data(), 0, 256, 10, 10, nullptr, nullptr), 0u);
  EXPECT_EQ(h[kyr::ColourCell(9, 9, 9)], 0u);
  h[kyr::ColourCell(200, 9, 9)] = 10;
  // The histogram has a colour now, but the 10 reserved entries take up the whole range.
  EXPECT_EQ(kyr::GFileBuildPalette(h.data(), palette.data(), 0, 10, 10, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(palette, std::vector<uint8_t>(768, 9));
  // A range past the palette's end is cut at entry 255.
  EXPECT_EQ(kyr::GFileBuildPalette(h.data(), palette.data(), 250, 100, 0, 0, nullptr, nullptr), 1u);
  EXPECT_EQ(kyr::GFileBuildPalette(h.data(), palette.data(), 256, 1, 0, 0, nullptr, nullptr), 0u);
}

TEST(PaletteBuild, SystemColourEntriesOfARange) {
  struct Case {
    uint32_t first, count, low, high;
  } cases[] = {{0, 256, 10, 10}, {0, 16, 10, 0}, {10, 236, 0, 0}, {5, 3, 3, 0},
               {64, 192, 0, 10}, {240, 10, 0, 4}, {248, 8, 0, 8}, {0, 192, 10, 0}};
  // The system colours take entries 0-9 and 246-255, and the counts say how many of each group
  // fall inside the range. First 240 with count 10 reaches 249, so high is 4; first 5 with count 3
  // lies wholly in the low group.
  for (const Case &c : cases) {
    uint32_t low, high;
    kyr::SystemColourEntries(c.first, c.count, &low, &high);
    EXPECT_EQ(low, c.low) << c.first << "+" << c.count;
    EXPECT_EQ(high, c.high) << c.first << "+" << c.count;
  }
  // Q 16, I 0, D 0: entries 0-9 keep the system colours, 6 new from entry 10.
  std::mt19937 rng(11);
  std::vector<uint32_t> h = RandomHistogram(rng, 500, 40);
  std::vector<uint8_t> palette(768, 0);
  kyr::WriteSystemColours(palette.data());
  const std::vector<uint8_t> before = palette;
  uint32_t low, high;
  kyr::SystemColourEntries(0, 16, &low, &high);
  EXPECT_EQ(kyr::GFileBuildPalette(h.data(), palette.data(), 0, 16, low, high, nullptr, nullptr), 6u);
  // Three bytes per entry: bytes 0 to 29 are the system colours, 30 to 47 the six new ones, and
  // from 48 on the palette lies outside the range.
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 30, palette.begin()));
  EXPECT_FALSE(std::equal(before.begin() + 30, before.begin() + 48, palette.begin() + 30));
  EXPECT_TRUE(std::equal(before.begin() + 48, before.end(), palette.begin() + 48));
  EXPECT_EQ(palette[3 * 255], 255);
  EXPECT_EQ(palette[3 * 1], 128);
}

TEST(PaletteHistogram, RowsOfEveryDepthCountTheirCells) {
  std::mt19937 rng(5);
  std::vector<uint8_t> palette(768);
  for (uint8_t &v : palette) v = static_cast<uint8_t>(rng());
  // An odd width makes the 4-bit row end in the middle of a byte.
  const uint32_t width = 37;
  std::vector<uint8_t> row(width * 4);
  for (uint8_t &v : row) v = static_cast<uint8_t>(rng());
  for (uint32_t depth : {4u, 8u, 16u, 24u, 32u}) {
    std::vector<uint32_t> expect(kHistogramCells, 0);
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t r, g, b;
      if (depth == 32 || depth == 24) {
        // Pixels of 24 and 32 bits store blue first and red third.
        const uint8_t *p = &row[x * depth / 8];
        r = p[2], g = p[1], b = p[0];
      } else if (depth == 16) {
        const uint32_t v = row[2 * x] | row[2 * x + 1] << 8;
        r = (v >> 10 & 31) << 3, g = (v >> 5 & 31) << 3, b = (v & 31) << 3;  // x 2 in 6 bits
      } else {
        // At 4 bits the left pixel of a pair is the high half of the byte.
        const uint32_t i = depth == 8 ? row[x] : x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4;
        r = palette[3 * i], g = palette[3 * i + 1], b = palette[3 * i + 2];
      }
      ++expect[kyr::ColourCell(r, g, b)];
    }
    // Counted plainly, and past 2^32 pixels in all with the saturation check.
    for (bool past : {false, true}) {
      kyr::ColourHistogram h;
      std::vector<uint32_t> want = expect;
      // Filling cell 0 pushes the total past 2^32 when the row is added. It must stay at the
      // maximum even if a pixel of the row lands in it.
      if (past) h.Add(0, UINT32_MAX), want[0] = UINT32_MAX;
      h.AddRow(row.data(), width, depth, palette.data());
      EXPECT_TRUE(std::equal(want.begin(), want.end(), h.cells())) << depth << " " << past;
    }
  }
}

TEST(PaletteHistogram, CellsSaturateInsteadOfWrapping) {
  // 65536 frames of 640 x 480 of one colour pass 2^32 pixels.
  kyr::ColourHistogram h;
  const uint32_t cell = kyr::ColourCell(10, 20, 30);
  // The true sum is 20132659200; plain 32-bit addition would leave 2952790016.
  for (int frame = 0; frame < 65536; ++frame) h.Add(cell, 640 * 480);
  EXPECT_EQ(h.cells()[cell], UINT32_MAX);
  kyr::ColourHistogram rows;
  // One below the maximum, so the three pixels of the row would wrap the cell round to 1. The row
  // is 32-bit, which is why no palette is passed.
  rows.Add(cell, UINT32_MAX - 1);
  const uint8_t pixels[12] = {30, 20, 10, 0, 30, 20, 10, 0, 30, 20, 10, 0};
  rows.AddRow(pixels, 3, 32, nullptr);
  EXPECT_EQ(rows.cells()[cell], UINT32_MAX);
  // The amount is 64 bits wide; cut to 32 bits, 2^40 would add 0.
  rows.Add(0, uint64_t{1} << 40);
  EXPECT_EQ(rows.cells()[0], UINT32_MAX);
}

TEST(PaletteMatching, DistancesAreAHundredTimesEuclid) {
  const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255}, a[3] = {3, 4, 0}, b[3] = {1, 1, 1};
  // 255 times the root of 3 is 441.67, hence 44167. The offset 3, 4, 0 has length 5, and 1, 1, 1
  // has 1.732, rounded to 173.
  EXPECT_EQ(kyr::ColourDistance(black, white), 44167);
  EXPECT_EQ(kyr::ColourDistance(black, a), 500);
  EXPECT_EQ(kyr::ColourDistance(black, b), 173);
  EXPECT_EQ(kyr::ColourDistance(a, a), 0);
}

}  // namespace
