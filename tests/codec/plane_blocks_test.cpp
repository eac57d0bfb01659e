// One row per block type and sub-type: exact pixels and change-map bytes.
#include "idct_oracle.h"
#include "plane_harness.h"
#include "support/plane_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using kyrtest::PlaneWriter;
using kyrtest::RunOp;

// The value wraps at 256 and changes by 7 per column and 13 per row, so a copy that is off by one
// pixel either way gives a different result.
uint8_t PrevPixel(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 7 + y * 13 + 1); }

// The position must be a multiple of 8 and must not fall inside an earlier block's span, or Build
// never reaches it and the block is silently left out.
struct Placement {
  uint32_t x, y;
  std::function<void(PlaneWriter &)> write;
  uint32_t span = 8;  // pixels of the row it takes
};

// The map set is complete: a byte not listed must be 0. The flags go to both the writer and the
// decoder, which have to agree on the stream form.
struct BlockCase {
  std::string name;
  int kind;
  uint32_t width, height;
  std::vector<Placement> blocks;  // every other position is a skip block
  // Expected pixel at (x, y) inside the plane, or -1 for the previous plane's.
  std::function<int(uint32_t x, uint32_t y)> expect;
  std::set<uint32_t> map;  // change-map bytes set to 1
  uint32_t flags = 0;
};

// Blocks go out in raster order whatever order the case lists them in, since the walk over
// positions decides when each callback runs.
std::vector<uint8_t> Build(const BlockCase &c) {
  PlaneWriter w(c.width, (c.flags & 0x8000) != 0);
  for (uint32_t y = 0; y < c.height; y += 8) {
    w.BeginRow();
    for (uint32_t x = 0; x < c.width;) {
      const Placement *p = nullptr;
      for (const Placement &b : c.blocks)
        if (b.x == x && b.y == y) p = &b;
      if (p) {
        p->write(w);
        // A scaled block takes two columns with one code, so the walk moves on by 16. In the last
        // column this steps past the width and ends the row, with nothing written for the half
        // outside.
        x += p->span;
      } else {
        w.Skip();
        x += 8;
      }
    }
  }
  return w.Finish();
}

// Sample grids as functions of the position inside a block.
using Grid = std::function<uint8_t(uint32_t i)>;  // i = row * 8 + column

// Builds the expectation for a square of n pixels, 8 or 16. At 16 each sample covers 2x2 pixels:
// with the block at (16, 0), pixel (19, 2) maps to row 1, column 1, so sample 9. Pixels outside go
// to rest, which lets several blocks be chained, or give -1.
std::function<int(uint32_t, uint32_t)> In(uint32_t bx, uint32_t by, uint32_t n, Grid g,
                                          std::function<int(uint32_t, uint32_t)> rest = {}) {
  // Captured by value, because the returned function is called long after the arguments are gone.
  return [=](uint32_t x, uint32_t y) -> int {
    if (x >= bx && x < bx + n && y >= by && y < by + n) {
      const uint32_t scale = n / 8;
      return g(((y - by) / scale) * 8 + (x - bx) / scale);
    }
    return rest ? rest(x, y) : -1;
  };
}

const uint8_t kPattern[8] = {0x01, 0x80, 0xFF, 0x00, 0x0F, 0xF0, 0x55, 0xAA};

// Each pattern byte is one row with bit 0 at the left: 0x01 puts c1 in the leftmost pixel only,
// and 0x80 in the rightmost only.
uint8_t PatternPixel(uint32_t i, uint8_t c0, uint8_t c1) {
  return (kPattern[i / 8] >> (i % 8)) & 1 ? c1 : c0;
}

// Runs along scan 0 that end exactly at 64, and ones that end at 63.
std::vector<RunOp> RunsTo64() {
  // Each op is a repeat flag, a length less one, and its colours: one colour for a repeat, one per
  // pixel otherwise. The lengths are 16 + 4 + 16 + 16 + 12 = 64, so no pixel is left over.
  return {{true, 15, {10}},
          {false, 3, {1, 2, 3, 4}},
          {true, 15, {20}},
          {true, 15, {30}},
          {false, 11, {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51}}};
}
std::vector<uint8_t> RunsTo64Pixels() {
  // The same colours written out one per pixel, in scan order and not in raster order. The cases
  // turn them into positions through the scan table.
  std::vector<uint8_t> v(16, 10);
  for (uint8_t c : {1, 2, 3, 4}) v.push_back(c);
  v.insert(v.end(), 16, 20);
  v.insert(v.end(), 16, 30);
  for (uint8_t c = 40; c <= 51; ++c) v.push_back(c);
  return v;
}
std::vector<RunOp> RunsTo63() {
  // Three repeats of 16 and one of 15 cover 63 pixels. The last one has no op and takes its colour
  // from the extra argument given to the writer.
  return {{true, 15, {10}}, {true, 15, {20}}, {true, 15, {30}}, {true, 14, {40}}};
}
uint8_t RunsTo63Pixel(uint32_t i) { return i < 16 ? 10 : i < 32 ? 20 : i < 48 ? 30 : i < 63 ? 40 : 77; }

// The list holds position and value pairs, and positions not named stay zero. The writer calls
// also take the DC as a separate argument, which must equal c[0], because the oracle reads it from
// there.
struct Coefficients {
  int16_t c[64] = {};
  Coefficients(int dc, std::initializer_list<std::pair<int, int>> ac) {
    c[0] = static_cast<int16_t>(dc);
    for (auto [p, v] : ac) c[p] = static_cast<int16_t>(v);
  }
};

// The write and expect functions run after this function has returned. The tables they use are
// therefore static, or captured by value like to64 and the scan pointers; a plain local array used
// by reference would be gone by then.
std::vector<BlockCase> Cases() {
  std::vector<BlockCase> cases;
  const auto *scan0 = kyr::kBlockScans[0];
  const auto *scan9 = kyr::kBlockScans[9];

  // A skip does write pixels, but it leaves the change map at 0.
  cases.push_back({"skip copies the previous block", 1, 32, 32, {}, [](uint32_t, uint32_t) { return -1; }, {}});

  cases.push_back({"motion", 1, 32, 32,
                   {{8, 8, [](PlaneWriter &w) { w.Motion(3, -2); }}},
                   In(8, 8, 8, [](uint32_t i) { return PrevPixel(8 + i % 8 + 3, 8 + i / 8 - 2); }),
                   {0}});
  // The source block slides back inside as a whole; its pixels are not clamped one by one. From
  // (24, 24) the vector asks for x = 39 and gets 24, the last position where 8 columns fit in 32.
  // From (16, 0) it asks for (28, -3) and gets (24, 0).
  cases.push_back({"motion clamped into the plane", 1, 32, 32,
                   {{24, 24, [](PlaneWriter &w) { w.Motion(15, 15); }},
                    {16, 0, [](PlaneWriter &w) { w.Motion(12, -3); }}},
                   In(24, 24, 8, [](uint32_t i) { return PrevPixel(24 + i % 8, 24 + i / 8); },
                      In(16, 0, 8, [](uint32_t i) { return PrevPixel(24 + i % 8, i / 8); })),
                   {3, 1}});

  const auto to64 = RunsTo64Pixels();
  cases.push_back({"run ending at 64", 1, 16, 8,
                   {{8, 0, [](PlaneWriter &w) { w.Run(0, RunsTo64()); }}},
                   In(8, 0, 8, [=](uint32_t i) {
                     // Finds the place k in the scan that lands on pixel i. The scan is a
                     // permutation, so one k always matches and the return after the loop is never
                     // reached.
                     for (int k = 0; k < 64; ++k)
                       if (scan0[k] == i) return to64[k];
                     return uint8_t(0);
                   }),
                   {0}});
  cases.push_back({"run ending at 63 takes one more colour", 1, 16, 8,
                   {{0, 0, [](PlaneWriter &w) { w.Run(9, RunsTo63(), 77); }}},
                   In(0, 0, 8, [=](uint32_t i) {
                     for (int k = 0; k < 64; ++k)
                       if (scan9[k] == i) return RunsTo63Pixel(k);
                     return uint8_t(0);
                   }),
                   {0}});

  // The array is indexed by coding index, not by pixel, so the expectation looks each pixel up
  // through kCoeffOrder. Index 2 is pixel 8, the start of the second row: its source is (7, 7)
  // with value 141, and 141 - 3 gives 138.
  static int8_t residue[64] = {};
  residue[0] = 5;
  residue[2] = -3;   // position 8
  residue[63] = 60;  // position 63
  residue[17] = -64;  // position 21
  cases.push_back({"residue", 1, 16, 16,
                   {{8, 8,
                     [](PlaneWriter &w) {
                       // The count field is one less than the number of sign applications, so the
                       // reader stops right after the last one.
                       w.Residue(-1, -2, 6, kyrtest::ResidueApplications(residue, 6) - 1, residue);
                     }}},
                   In(8, 8, 8, [](uint32_t i) {
                     int r = 0;
                     for (int k = 0; k < 64; ++k)
                       if (kyr::kCoeffOrder[k] == i) r = residue[k];
                     return static_cast<uint8_t>(PrevPixel(8 + i % 8 - 1, 8 + i / 8 - 2) + r);
                   }),
                   {0}});

  cases.push_back({"intra DC only", 1, 16, 8,
                   {{0, 0, [](PlaneWriter &w) {
                      // With no AC values the block is flat: 1024 / 8 = 128 at quantiser row 0.
                      const Coefficients k(1024, {});
                      w.Intra(1024, k.c, 0, kyr::kCoeffOrder);
                    }}},
                   In(0, 0, 8, [](uint32_t) { return uint8_t(128); }),
                   {0}});

  static const Coefficients intra(700, {{1, -40}, {8, 25}, {9, 3}, {63, 1}, {20, -7}});
  static uint8_t intra_pixels[64];
  kyrtest::OracleIdct(intra.c, kyr::IntraQuant(5), intra_pixels);
  cases.push_back({"intra", 1, 16, 8,
                   {{8, 0, [](PlaneWriter &w) { w.Intra(700, intra.c, 5, kyr::kCoeffOrder); }}},
                   In(8, 0, 8, [](uint32_t i) { return intra_pixels[i]; }), {0}});

  cases.push_back({"fill", 1, 16, 8, {{0, 0, [](PlaneWriter &w) { w.Fill(201); }}},
                   In(0, 0, 8, [](uint32_t) { return uint8_t(201); }), {0}});

  static const Coefficients inter(-40, {{2, 9}, {16, -12}, {45, 2}});
  static uint8_t inter_pixels[64];
  kyrtest::OracleIdct(inter.c, kyr::InterQuant(7), inter_pixels);
  // The plane is 24 high so that the source rows 11 to 18 lie inside it. At height 16 the vector
  // would be clamped and the case would test something else.
  cases.push_back({"inter", 1, 16, 24,
                   {{8, 8, [](PlaneWriter &w) { w.Inter(-2, 3, -40, inter.c, 7, kyr::kCoeffOrder); }}},
                   In(8, 8, 8, [](uint32_t i) {
                     // The transform output is held in unsigned bytes and the sum wraps at 256, so
                     // a stored 251 acts as -5.
                     return static_cast<uint8_t>(PrevPixel(6 + i % 8, 11 + i / 8) + inter_pixels[i]);
                   }),
                   {0}});

  cases.push_back({"pattern, bit 0 leftmost", 1, 16, 8,
                   {{8, 0, [](PlaneWriter &w) { w.Pattern(10, 250, kPattern); }}},
                   In(8, 0, 8, [](uint32_t i) { return PatternPixel(i, 10, 250); }), {0}});

  static uint8_t raw[64];
  // The values run from 2 to 191 without wrapping, so no two pixels match and any misplaced one
  // shows.
  for (int i = 0; i < 64; ++i) raw[i] = static_cast<uint8_t>(i * 3 + 2);
  cases.push_back({"raw", 1, 16, 8, {{0, 0, [](PlaneWriter &w) { w.Raw(raw); }}},
                   In(0, 0, 8, [](uint32_t i) { return raw[i]; }), {0}});

  // Writing nothing differs from a skip: the destination keeps its 0xEE fill where a skip would
  // bring in the previous plane, and the change map stays clear.
  cases.push_back({"types 10 and 11 write nothing", 1, 32, 8,
                   {{8, 0, [](PlaneWriter &w) { w.Type(10); }}, {24, 0, [](PlaneWriter &w) { w.Type(11); }}},
                   [](uint32_t x, uint32_t) { return (x >= 8 && x < 16) || x >= 24 ? 0xEE : -1; },
                   {}});

  // Scaled blocks: the even row codes them, the odd row marks them.
  auto scaled = [&](std::string name, std::function<void(PlaneWriter &)> write, Grid g) {
    // At x = 16 the 16x16 area falls within a single change-map byte, number 1. The row at y = 8
    // still needs its own code for the block, or the stream would lose step there.
    cases.push_back({"scaled " + name, 1, 32, 16,
                     {{16, 0, write, 16}, {16, 8, [](PlaneWriter &w) { w.ScaledOdd(); }, 16}},
                     In(16, 0, 16, g), {1}});
  };
  scaled("run", [](PlaneWriter &w) { w.ScaledRun(0, RunsTo64()); }, [=](uint32_t i) {
    for (int k = 0; k < 64; ++k)
      if (scan0[k] == i) return to64[k];
    return uint8_t(0);
  });
  // Quantiser row 2 makes these pixels separate from the unscaled intra case. They are used again
  // below for the block clipped at the bottom.
  static uint8_t doubled_intra[64];
  kyrtest::OracleIdct(intra.c, kyr::IntraQuant(2), doubled_intra);
  scaled("intra", [](PlaneWriter &w) { w.ScaledIntra(700, intra.c, 2, kyr::kCoeffOrder); },
         [](uint32_t i) { return doubled_intra[i]; });
  scaled("intra DC only", [](PlaneWriter &w) {
    const Coefficients k(1024, {});
    w.ScaledIntra(1024, k.c, 0, kyr::kCoeffOrder);
  }, [](uint32_t) { return uint8_t(128); });
  scaled("fill", [](PlaneWriter &w) { w.ScaledFill(33); }, [](uint32_t) { return uint8_t(33); });
  scaled("pattern", [](PlaneWriter &w) { w.ScaledPattern(1, 2, kPattern); },
         [](uint32_t i) { return PatternPixel(i, 1, 2); });
  scaled("raw", [](PlaneWriter &w) { w.ScaledRaw(raw); }, [](uint32_t i) { return raw[i]; });
  // No pixel is written, yet the change-map byte is still set, unlike for types 10 and 11.
  scaled("with another sub-type writes nothing", [](PlaneWriter &w) { w.ScaledSub(7); },
         [](uint32_t) { return uint8_t(0xEE); });

  // The block covers x = 8 to 23 and so crosses the column boundary at 16; a decoder that marked
  // only its starting column would miss byte 1.
  cases.push_back({"scaled at x = 8 marks both change-map columns", 1, 32, 16,
                   {{8, 0, [](PlaneWriter &w) { w.ScaledFill(9); }, 16},
                    {8, 8, [](PlaneWriter &w) { w.ScaledOdd(); }, 16}},
                   In(8, 0, 16, [](uint32_t) { return uint8_t(9); }), {0, 1}});
  // Width 24 in a pitch of 32: the last column's scaled block keeps to x < 24.
  cases.push_back({"scaled in the last column is clipped", 1, 24, 16,
                   {{16, 0, [](PlaneWriter &w) { w.ScaledFill(9); }, 16},
                    {16, 8, [](PlaneWriter &w) { w.ScaledOdd(); }, 16}},
                   In(16, 0, 16, [](uint32_t) { return uint8_t(9); }), {1}});
  // Height 24: a scaled block in the last (even) block row keeps to y < 24.
  cases.push_back({"scaled in the last even row is clipped", 1, 16, 24,
                   {{0, 16, [](PlaneWriter &w) { w.ScaledIntra(700, intra.c, 2, kyr::kCoeffOrder); }, 16}},
                   In(0, 16, 16, [](uint32_t i) { return doubled_intra[i]; }), {1}});
  // Luma uses one map byte for 16x16 pixels. This plane is one byte wide, so both fills land in
  // row 16 / 16 = 24 / 16 = 1, which is byte 1.
  cases.push_back({"luma rows 16 and 24 share a change-map row", 1, 16, 32,
                   {{0, 16, [](PlaneWriter &w) { w.Fill(1); }}, {8, 24, [](PlaneWriter &w) { w.Fill(2); }}},
                   In(0, 16, 8, [](uint32_t) { return uint8_t(1); },
                      In(8, 24, 8, [](uint32_t) { return uint8_t(2); })),
                   {1}});
  // Here one map byte covers 8x8 pixels and the map is two bytes wide, so block (8, 8) is 1 * 2 +
  // 1 = 3.
  cases.push_back({"chroma blocks mark column x / 8 and row y / 8", 2, 16, 16,
                   {{8, 8, [](PlaneWriter &w) { w.Fill(5); }}},
                   In(8, 8, 8, [](uint32_t) { return uint8_t(5); }), {3}});
  // Chroma planes have no padding: the last column's half is dropped.
  cases.push_back({"chroma scaled in the last column", 2, 16, 16,
                   {{8, 0, [](PlaneWriter &w) { w.ScaledFill(6); }, 16},
                    {8, 8, [](PlaneWriter &w) { w.ScaledOdd(); }, 16}},
                   In(8, 0, 16, [](uint32_t) { return uint8_t(6); }), {1, 3}});
  // Only eight pixel rows exist, so the doubled samples of rows 0 to 3 appear and rows 4 to 7 are
  // dropped. There is no odd block row to code.
  cases.push_back({"chroma scaled in the last even row", 2, 16, 8,
                   {{0, 0, [](PlaneWriter &w) { w.ScaledRaw(raw); }, 16}},
                   In(0, 0, 16, [](uint32_t i) { return raw[i]; }), {0, 1}});
  // Flag 0x8000 makes Build choose the writer's other colour form and is also given to the
  // decoder. With it on one side only, the colours would not match.
  cases.push_back({"older colour form", 1, 32, 8,
                   {{0, 0, [](PlaneWriter &w) { w.Fill(1); }},
                    {8, 0, [](PlaneWriter &w) { w.Fill(255); }},
                    {16, 0, [](PlaneWriter &w) { w.Pattern(128, 100, kPattern); }}},
                   [](uint32_t x, uint32_t y) -> int {
                     if (x < 8) return 1;
                     if (x < 16) return 255;
                     if (x < 24) return PatternPixel(y * 8 + x - 16, 128, 100);
                     return -1;
                   },
                   {0, 1}, 0x8000});
  return cases;
}

TEST(PlaneBlocks, EveryTypeGivesExactPixelsAndChangeMap) {
  for (const BlockCase &c : Cases()) {
    SCOPED_TRACE(c.name);
    kyrtest::PlaneHarness h(c.width, c.height, c.kind);
    // The buffer can be larger than the plane, so rows and pitch come from the buffer. The checks
    // then cover the padding too.
    const uint32_t rows = static_cast<uint32_t>(h.dst.size() / h.pitch);
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < h.pitch; ++x) h.prev[y * h.pitch + x] = PrevPixel(x, y);
    const auto bits = Build(c);
    const auto r = h.Decode(bits, c.flags);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.overrun);
    // Ending exactly at the stream's size shows that each block used its own data and left none
    // behind, which correct pixels alone would not prove.
    EXPECT_EQ(r.end, bits.size());
    for (uint32_t y = 0; y < rows; ++y) {
      for (uint32_t x = 0; x < h.pitch; ++x) {
        // 0xEE is the fill the destination holds before decoding. It must survive wherever the
        // plane does not reach, such as columns 24 to 31 of a plane 24 wide.
        int want = 0xEE;  // outside the plane nothing is written
        if (x < c.width && y < c.height) {
          want = c.expect(x, y);
          if (want < 0) want = PrevPixel(x, y);
        }
        // Stops at the first wrong pixel, which also ends the whole test, so the cases after it do
        // not run.
        ASSERT_EQ(h.At(x, y), want) << "at " << x << "," << y;
      }
    }
    // Bytes expected to be 0 are checked as well, so marking too much fails just like marking too
    // little.
    for (uint32_t i = 0; i < h.map.size(); ++i)
      EXPECT_EQ(h.map[i], c.map.count(i) ? 1 : 0) << "change-map byte " << i;
  }
}

}  // namespace
