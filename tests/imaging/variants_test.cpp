// The BMP, PCX and TGA variants the kit reads, from golden bytes built in the
// tests; every pixel checked against the values the bytes were built from.
#include "platform/imaging/dib_rle.h"
#include "tests/imaging/golden.h"
#include "tests/imaging/image_fixture.h"

#include <functional>

namespace {

using namespace kyrtest;
using golden::Bytes;
using golden::Picture;

// What one stored value must load as: an index, or blue, green, red.
using PixelRule = std::function<void(uint32_t value, uint8_t *out)>;

// Sets one byte only; CheckCase compares as many bytes as the loaded depth has.
PixelRule Index() {
  return [](uint32_t v, uint8_t *out) { out[0] = uint8_t(v); };
}
// Widens one masked field to 0..255, rounding to nearest. With mask 0x7E0 the shift is 5 and max
// is 63, so a field of 32 gives (32 * 255 + 31) / 63 = 130. The mask must be one unbroken group of
// bits.
uint8_t Scale(uint32_t v, uint32_t mask) {
  // Without a set bit the search below would never find its end.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const uint64_t max = mask >> shift;
  // The product by 255 is formed in 32 bits, which holds for fields of up to 24 bits. The widest
  // one used here has 10.
  return uint8_t((((v & mask) >> shift) * 255 + max / 2) / max);
}
PixelRule Masks(uint32_t r, uint32_t g, uint32_t b) {
  // Masks come in as red, green, blue but go out in the kit's order of blue first. They are
  // captured by value, as the rule outlives this call.
  return [=](uint32_t v, uint8_t *out) { out[0] = Scale(v, b), out[1] = Scale(v, g), out[2] = Scale(v, r); };
}
PixelRule Bgr() {
  // Bits 24 to 31 are dropped, so the same rule serves 32-bit values with an alpha or filler byte.
  return [](uint32_t v, uint8_t *out) { out[0] = uint8_t(v), out[1] = uint8_t(v >> 8), out[2] = uint8_t(v >> 16); };
}
// 5-5-5 channels widened by repeating their top bits.
PixelRule Bgr555() {
  return [](uint32_t v, uint8_t *out) {
    for (int c = 0; c < 3; ++c) {
      const uint32_t x = (v >> (5 * c)) & 31;
      // Takes 31 to 255 and 16 to 132. It is not always the rounding of Scale: 3 becomes 24 here
      // but 25 there, so the two rules cannot be swapped.
      out[c] = uint8_t(x << 3 | x >> 2);
    }
  };
}

// One golden file and what must come of it. The picture holds stored values, top row first, and
// the rule turns each into the expected pixel bytes. An empty palette means that the palette is
// not checked.
struct Case {
  // Must start with "bmp" or "pcx" to be loaded as such; CheckCase takes any other name for a TGA.
  std::string name;
  Bytes file;
  Picture picture;
  int32_t depth;
  PixelRule rule;
  Bytes palette;  // 256 entries of blue, green, red, 0 expected (8-bit)
  // What the probe reports, which can differ from the loaded depth: a 1-bit BMP probes as 1 and
  // loads as 8.
  int32_t probe_bits;
};

// Entries as the file stores them (3 or 4 bytes) and as the kit keeps them.
struct Palette {
  Bytes stored, kept = Bytes(1024, 0);
};
// Fills the entries with patterned bytes and copies them to kept in the order they are stored.
// That suits BMP, which stores blue first; PCX stores red first, so its cases build their own kept
// bytes.
Palette MakePalette(uint32_t entries, uint32_t entry_bytes, uint32_t seed) {
  Palette p;
  const Picture noise = golden::Pattern(entries * 3, 1, 8, seed);
  for (uint32_t i = 0; i < entries; ++i) {
    for (uint32_t c = 0; c < 3; ++c) p.stored.push_back(uint8_t(noise.values[i * 3 + c]));
    if (entry_bytes == 4) p.stored.push_back(0);
    // Steps back to the start of the entry just added and leaves out its fourth byte. The kit's
    // palette has no room past 256 entries.
    if (i < 256) std::copy_n(p.stored.end() - entry_bytes, 3, p.kept.begin() + i * 4);
  }
  return p;
}

// Writes the file to a folder of its own, probes and loads it, then checks each pixel through the
// rule. A failed ASSERT leaves this function only, so the caller's loop goes on with the next
// case.
void CheckCase(const Case &c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  const std::string path = dir.File("variant");
  WriteBytes(path, c.file);
  const Format &f = c.name.rfind("bmp", 0) == 0 ? kBmp : c.name.rfind("pcx", 0) == 0 ? kPcx : kTga;
  Loaded got;
  ProbeAndLoad(f, path, got);
  ASSERT_EQ(got.probe, KYRIMAGE_OK);
  EXPECT_EQ(uint32_t(got.info.width), c.picture.width);
  EXPECT_EQ(uint32_t(got.info.height), c.picture.height);
  EXPECT_EQ(got.info.bits, c.probe_bits);
  ASSERT_EQ(got.load, KYRIMAGE_OK);
  // Has to hold before the pixels are compared, because the step along a row is taken from the
  // expected depth.
  ASSERT_EQ(got.image.d.depth, c.depth);
  const int bytes = c.depth / 8;
  for (uint32_t y = 0; y < c.picture.height; ++y)
    for (uint32_t x = 0; x < c.picture.width; ++x) {
      uint8_t want[3] = {};
      c.rule(c.picture.At(x, y), want);
      ASSERT_EQ(std::memcmp(got.image.Row(int32_t(y)) + x * bytes, want, size_t(bytes)), 0)
          << "pixel " << x << "," << y << " value " << c.picture.At(x, y);
    }
  if (!c.palette.empty()) EXPECT_EQ(Bytes(got.image.d.palette, got.image.d.palette + 1024), c.palette);
}

std::vector<Case> BmpCases() {
  std::vector<Case> cases;
  // Makes a palette case: file entries, pixel indices and the 256 entries expected after loading.
  // Any pixel width loads as 8-bit, while the probe still reports the file's own bits.
  auto indexed = [&](std::string name, golden::Bmp b, uint32_t bits, uint32_t w, uint32_t h) {
    // Zero colours used means a full table, as in the BMP format: 1 << 4 gives 16 entries at 4
    // bits.
    const uint32_t entries = b.colours_used ? b.colours_used : 1u << bits;
    // The 12-byte core header goes with three-byte entries, the longer ones with four.
    const Palette pal = MakePalette(entries, b.header == 12 ? 3 : 4, bits);
    b.bits = bits, b.palette = pal.stored;
    const Picture p = golden::Pattern(w, h, bits == 8 && b.colours_used ? 2 : bits, w);  // values below the entries
    cases.push_back({name, golden::BuildBmp(b, p), p, 8, Index(), pal.kept, int32_t(bits)});
  };
  // BMP rows are padded to four bytes, and each width in these cases needs that padding: 37
  // one-bit pixels take 5 bytes and are stored in 8.
  indexed("bmp core 1-bit", {.header = 12}, 1, 37, 5);
  indexed("bmp os2 short 4-bit", {.header = 16}, 4, 9, 4);
  indexed("bmp os2 full 8-bit", {.header = 64}, 8, 5, 3);
  indexed("bmp 2-bit", {}, 2, 11, 3);
  indexed("bmp 4-bit", {}, 4, 7, 6);
  indexed("bmp 8-bit", {}, 8, 33, 17);
  indexed("bmp 8-bit short palette", {.colours_used = 4}, 8, 6, 2);
  // A top-down BMP stores its height as a negative number; the probe must still report 4 and the
  // rows must come out in the same order.
  indexed("bmp 8-bit top-down", {.top_down = true}, 8, 5, 4);
  indexed("bmp v5 8-bit", {.header = 124}, 8, 3, 3);

  // Makes a case without a palette that must load as 24-bit. The rule states how the stored value
  // splits into channels.
  auto deep = [&](std::string name, golden::Bmp b, uint32_t value_bits, PixelRule rule, int32_t probe_bits) {
    const Picture p = golden::Pattern(7, 5, value_bits, b.bits);
    cases.push_back({name, golden::BuildBmp(b, p), p, 24, rule, {}, probe_bits});
  };
  // Uncompressed 16-bit pixels are 5-5-5. The pattern has 16-bit values, so bit 15 may be set and
  // must not change a colour.
  deep("bmp 16-bit 555", {.bits = 16}, 16, Masks(0x7C00, 0x3E0, 0x1F), 16);
  deep("bmp 16-bit 565 fields after header", {.bits = 16, .compression = 3, .masks = {0xF800, 0x7E0, 0x1F}}, 16,
       Masks(0xF800, 0x7E0, 0x1F), 16);
  deep("bmp v2 16-bit 565 fields in header", {.header = 52, .bits = 16, .compression = 3, .masks = {0xF800, 0x7E0, 0x1F}},
       16, Masks(0xF800, 0x7E0, 0x1F), 16);
  // Four bits for each channel: the probe counts 12, the 16 bits of the pixel less the 4 of alpha.
  deep("bmp 16-bit alpha fields", {.bits = 16, .compression = 6, .masks = {0xF00, 0xF0, 0xF, 0xF000}}, 16,
       Masks(0xF00, 0xF0, 0xF), 12);
  // An alpha mask over the colour bits or past the pixel adds no alpha bits.
  deep("bmp 16-bit overlapping alpha mask", {.header = 56, .bits = 16, .compression = 3,
                                             .masks = {0xF800, 0x7E0, 0x1F, 0xFFFFFFFF}},
       16, Masks(0xF800, 0x7E0, 0x1F), 16);
  deep("bmp 24-bit", {.bits = 24}, 24, Bgr(), 24);
  deep("bmp v5 24-bit top-down", {.header = 124, .top_down = true, .bits = 24}, 24, Bgr(), 24);
  // No alpha mask is given, so the fourth byte still counts and the probe says 32. With the mask
  // in the next case it says 24.
  deep("bmp 32-bit", {.bits = 32}, 32, Bgr(), 32);
  deep("bmp v3 32-bit alpha fields", {.header = 56, .bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
       32, Bgr(), 24);
  // Red sits in the low byte here, so a loader that ignores the masks would swap red and blue.
  deep("bmp v4 32-bit swapped fields", {.header = 108, .bits = 32, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000}},
       32, Masks(0xFF, 0xFF00, 0xFF0000), 32);
  // Ten bits have to be scaled down: a field of 512 gives (512 * 255 + 511) / 1023 = 128. The two
  // top bits belong to no mask.
  deep("bmp 32-bit 10-bit fields", {.bits = 32, .compression = 3, .masks = {0x3FF00000, 0xFFC00, 0x3FF}}, 32,
       Masks(0x3FF00000, 0xFFC00, 0x3FF), 32);

  // Run-length codes: runs, an absolute run, end of line, a delta that
  // skips pixels (they stay 0), end of bitmap.
  const Palette pal8 = MakePalette(256, 4, 8);
  // The codes run from the bottom row up. Three 5s and the absolute 1, 2, 3 (with a pad byte to
  // keep it even) fill the last row. Two 7s start the row above; the delta 3, 1 then moves from x
  // 2 to x 5 one row up, where the single 9 lands. After the end of line six 4s fill the top row.
  // The picture given to the builder has a size but no pixels.
  cases.push_back({"bmp rle8",
                   golden::BuildBmp({.bits = 8, .compression = 1, .palette = pal8.stored,
                                     .data = {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 2, 7, 0, 2, 3, 1, 1, 9, 0, 0, 6, 4, 0, 1}},
                                    {6, 4, {}}),
                   {6, 4, {4, 4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 9, 7, 7, 0, 0, 0, 0, 5, 5, 5, 1, 2, 3}},
                   8, Index(), pal8.kept, 8});
  const Palette pal4 = MakePalette(16, 4, 4);
  // The run 5, 0x12 alternates its two halves into 1 2 1 2 1 for the bottom row. The absolute run
  // 0x34, 0x50 gives 3 4 5 and leaves its last half byte unused; two bytes need no padding. The
  // run 2, 0x67 adds 6 7.
  cases.push_back({"bmp rle4",
                   golden::BuildBmp({.bits = 4, .compression = 2, .palette = pal4.stored,
                                     .data = {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 2, 0x67, 0, 1}},
                                    {5, 2, {}}),
                   {5, 2, {3, 4, 5, 6, 7, 1, 2, 1, 2, 1}}, 8, Index(), pal4.kept, 4});
  // With top-down rows the first coded line is the top one, so the 1s come before the 2s.
  cases.push_back({"bmp rle8 top-down",
                   golden::BuildBmp({.top_down = true, .bits = 8, .compression = 1, .palette = pal8.stored,
                                     .data = {2, 1, 0, 0, 2, 2, 0, 1}},
                                    {2, 2, {}}),
                   {2, 2, {1, 1, 2, 2}}, 8, Index(), pal8.kept, 8});
  return cases;
}

TEST(ImageVariants, BmpEveryHeaderDepthAndCoding) {
  for (const Case &c : BmpCases()) CheckCase(c);
}

std::vector<Case> PcxCases() {
  std::vector<Case> cases;
  const Palette header16 = MakePalette(16, 3, 16);
  Bytes header_kept(1024, 0);
  // The header stores red first and the kit keeps blue first, hence 2 - c.
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) header_kept[i * 4 + c] = header16.stored[i * 3 + 2 - c];
  // Makes a case of fewer than 8 bits a pixel. The value bits passed in must equal bits times
  // planes, which is also what the probe reports.
  auto planes = [&](std::string name, golden::Pcx c, uint32_t value_bits, uint32_t w, uint32_t h, Bytes palette) {
    const Picture p = golden::Pattern(w, h, value_bits, w * 7 + h);
    c.header_palette = header16.stored;
    cases.push_back({name, golden::BuildPcx(c, p), p, 8, Index(), palette, int32_t(c.bits * c.planes)});
  };
  // One-bit files load as black and white, although the header carries a palette here too: entry 0
  // stays black and entry 1 becomes white.
  Bytes mono(1024, 0);
  std::fill_n(mono.begin() + 4, 3, 255);
  // Only as many header entries count as the pixels can name: 4 entries are 16 kept bytes, 8 are
  // 32, and the rest stay 0.
  Bytes four(header_kept.begin(), header_kept.begin() + 16);
  four.resize(1024, 0);
  Bytes eight(header_kept.begin(), header_kept.begin() + 32);
  eight.resize(1024, 0);
  planes("pcx 1-bit", {.bits = 1}, 1, 19, 3, mono);
  planes("pcx 2-bit", {.bits = 2}, 2, 9, 4, four);
  planes("pcx 1-bit 3 planes", {.bits = 1, .planes = 3}, 3, 10, 3, eight);
  planes("pcx 1-bit 4 planes", {.bits = 1, .planes = 4}, 4, 17, 5, header_kept);
  planes("pcx 4-bit", {.bits = 4}, 4, 5, 3, header_kept);

  const Palette vga = MakePalette(256, 3, 256);
  Bytes vga_kept(1024, 0);
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) vga_kept[i * 4 + c] = vga.stored[i * 3 + 2 - c];
  auto eight_bit = [&](std::string name, golden::Pcx c, uint32_t w, uint32_t h, const Bytes &kept) {
    const Picture p = golden::Pattern(w, h, 8, w);
    cases.push_back({name, golden::BuildPcx(c, p), p, 8, Index(), kept, 8});
  };
  eight_bit("pcx 8-bit", {.palette = vga.stored}, 33, 17, vga_kept);
  eight_bit("pcx 8-bit plain", {.encoding = 0, .palette = vga.stored}, 7, 3, vga_kept);
  // Width and height come from the difference of the window's corners, so an origin of 10, 20 must
  // still probe as 5x4. The extra bytes at the end of each line must not reach the next row.
  eight_bit("pcx 8-bit padded lines", {.extra_line_bytes = 4, .palette = vga.stored, .xmin = 10, .ymin = 20}, 5, 4, vga_kept);
  // Without a palette in the file the loader has to supply this grey ramp.
  Bytes grey(1024, 0);
  for (int i = 0; i < 256; ++i) std::fill_n(grey.begin() + i * 4, 3, uint8_t(i));
  eight_bit("pcx 8-bit version 3 without palette", {.version = 3}, 6, 2, grey);
  // Runs that go on into the next line.
  {
    Picture p{4, 2, std::vector<uint32_t>(8, 0x11)};
    // Built for its header alone: the next line cuts the file to the 128 header bytes, and the
    // pixel codes are then written by hand.
    Bytes file = golden::BuildPcx({.palette = vga.stored}, p);
    file.resize(128);
    // 0xC8 is the run mark 0xC0 plus a count of 8, which covers both lines of four pixels at once.
    for (uint8_t b : {0xC8, 0x11}) file.push_back(b);
    // Marks the 768 palette bytes that end the file.
    file.push_back(0x0C);
    file.insert(file.end(), vga.stored.begin(), vga.stored.end());
    cases.push_back({"pcx 8-bit run across lines", file, p, 8, Index(), vga_kept, 8});
  }
  auto rgb = [&](std::string name, uint32_t planes, uint32_t w, uint32_t h) {
    // The values have 32 bits even for three planes; Bgr ignores the top byte, so both layouts
    // expect 24-bit colour.
    const Picture p = golden::Pattern(w, h, 32, w);
    cases.push_back({name, golden::BuildPcx({.planes = planes}, p), p, 24, Bgr(), {}, 24});
  };
  rgb("pcx 24-bit", 3, 9, 5);
  rgb("pcx 32-bit", 4, 4, 3);
  return cases;
}

TEST(ImageVariants, PcxEveryDepthAndPlaneLayout) {
  for (const Case &c : PcxCases()) CheckCase(c);
}

std::vector<Case> TgaCases() {
  std::vector<Case> cases;
  // Type 2 is plain true colour and type 10 its run-length form, so each layout below is tried
  // both ways.
  for (uint32_t type : {2u, 10u}) {
    const std::string coded = type == 10 ? " rle" : "";
    auto deep = [&](std::string name, golden::Tga t, uint32_t value_bits, PixelRule rule, int32_t probe_bits) {
      t.type = type;
      Picture p = golden::Pattern(9, 4, value_bits, t.depth);
      // Pixels 2 to 8 of the nine in the first row become equal, a run of seven up to the row's
      // end. The other pixels keep their pattern.
      for (uint32_t i = 3; i < 9; ++i) p.values[i] = p.values[2];  // a run to code
      cases.push_back({name + coded, golden::BuildTga(t, p), p, 24, rule, {}, probe_bits});
    };
    deep("tga 15-bit", {.depth = 15}, 15, Bgr555(), 15);
    // The single alpha bit is not counted as colour, so the probe reports 15.
    deep("tga 16-bit", {.depth = 16, .alpha_bits = 1}, 16, Bgr555(), 15);
    deep("tga 24-bit", {.depth = 24}, 24, Bgr(), 24);
    deep("tga 24-bit top-down", {.depth = 24, .top_down = true}, 24, Bgr(), 24);
    // The storage order must not show in the result: the expected picture still reads from left to
    // right.
    deep("tga 24-bit right-to-left", {.depth = 24, .right_to_left = true}, 24, Bgr(), 24);
    deep("tga 32-bit", {.depth = 32, .alpha_bits = 8}, 32, Bgr(), 24);
    // The id lies between the header and the pixels; a loader that does not skip its 40 bytes
    // reads them as colours.
    deep("tga 24-bit with id", {.depth = 24, .id = Bytes(40, 'x')}, 24, Bgr(), 24);
  }
  for (uint32_t type : {1u, 9u}) {
    const std::string coded = type == 9 ? " rle" : "";
    // A map of 5 entries starting at index 3; pixels index 3..7.
    for (uint32_t bits : {24u, 32u, 16u}) {
      const uint32_t entry = (bits + 7) / 8;
      const Picture noise = golden::Pattern(5, 1, bits, bits);
      Bytes map, kept(1024, 0);
      for (uint32_t i = 0; i < 5; ++i) {
        golden::Le(map, noise.values[i], int(entry));
        uint8_t bgr[3];
        (bits == 16 ? Bgr555() : Bgr())(noise.values[i], bgr);
        // Map entry 0 belongs to pixel index 3, so it must land at byte 12 of the kept palette,
        // with the entries before it left 0.
        std::copy_n(bgr, 3, kept.begin() + (3 + i) * 4);
      }
      Picture p = golden::Pattern(6, 3, 16, bits);
      // Folds the pattern into the indices the map covers: 14 becomes 3 + 4 = 7, the last one.
      for (uint32_t &v : p.values) v = 3 + v % 5;
      cases.push_back({"tga mapped " + std::to_string(bits) + "-bit entries" + coded,
                       golden::BuildTga({.type = type, .depth = 8, .map_first = 3, .map_bits = bits, .map = map, .map_length = 5}, p),
                       p, 8, Index(), kept, 8});
    }
  }
  Bytes grey(1024, 0);
  for (int i = 0; i < 256; ++i) std::fill_n(grey.begin() + i * 4, 3, uint8_t(i));
  // Type 3 is plain grey and type 11 its run-length form; both get a grey ramp as palette.
  for (uint32_t type : {3u, 11u}) {
    const Picture p = golden::Pattern(5, 5, 8, type);
    cases.push_back({"tga grey type " + std::to_string(type), golden::BuildTga({.type = type, .depth = 8}, p), p, 8, Index(),
                     grey, 8});
  }
  return cases;
}

TEST(ImageVariants, TgaEveryTypeAndDepth) {
  for (const Case &c : TgaCases()) CheckCase(c);
}

// The stored value carries alpha in its top byte, then red, green and blue. The alpha must arrive
// in its own picture, and the probe counts it in alphabits, not in bits.
TEST(ImageVariants, TgaAlphaLoaderDeliversTheAlphaBytes) {
  TempDir dir;
  const Picture p = golden::Pattern(5, 3, 32, 1);
  for (uint32_t type : {2u, 10u}) {
    const std::string path = dir.File("alpha.tga");
    WriteBytes(path, golden::BuildTga({.type = type, .depth = 32, .alpha_bits = 8}, p));
    ImageInfo info;
    ASSERT_EQ(tgainfo(path.c_str(), &info), KYRIMAGE_OK);
    EXPECT_EQ(info.bits, 24);
    EXPECT_EQ(info.alphabits, 8);
    // As the loader fills pictures made by the caller, the colour one may be wider than the file,
    // here 6 against 5.
    Image colour(6, 3, 24), alpha(5, 3, 8);
    ASSERT_EQ(loadtgaalpha(path.c_str(), &colour.d, &alpha.d), KYRIMAGE_OK);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 5; ++x) {
        EXPECT_EQ(alpha.Row(int32_t(y))[x], uint8_t(p.At(x, y) >> 24));
        // Red alone is enough to show the colours are in place; the 32-bit cases above compare all
        // three.
        EXPECT_EQ(colour.Row(int32_t(y))[x * 3 + 2], uint8_t(p.At(x, y) >> 16));
      }
  }
}

// The RLE decoder paints over what a delta skips, as an AVI delta frame needs.
TEST(DibRle, SkippedPixelsKeepTheirBytesAndPaintStaysInside) {
  // 0xEE is not among the values the codes paint, so an untouched pixel can be told from a painted
  // one.
  std::vector<uint8_t> frame(4 * 3, 0xEE);
  const kyr::imaging::DibRleTarget target{frame.data(), 4, 4, 3};
  // Row 0: two 1s, delta (1, 1); row 1 x 3: 2; end of line; row 2: a run of 9
  // (cut at the edge); end of bitmap.
  const uint8_t codes[] = {2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 9, 3, 0, 1};
  EXPECT_EQ(kyr::imaging::DecodeDibRle(codes, sizeof codes, 8, target), kyr::imaging::DibRleEnd::kEndOfBitmap);
  const std::vector<uint8_t> want = {1, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 2, 3, 3, 3, 3};
  EXPECT_EQ(frame, want);
  // Codes without their end, or cut inside an absolute run, run out.
  EXPECT_EQ(kyr::imaging::DecodeDibRle(codes, 12, 8, target), kyr::imaging::DibRleEnd::kOutOfData);
  // Announces five pixels but holds two. Painting those two would put a 2 into the second pixel,
  // which the last check of the frame would notice.
  const uint8_t cut[] = {0, 5, 1, 2};
  EXPECT_EQ(kyr::imaging::DecodeDibRle(cut, sizeof cut, 8, target), kyr::imaging::DibRleEnd::kOutOfData);
  // Deltas far past the picture paint nothing.
  const uint8_t away[] = {0, 2, 255, 255, 4, 7, 0, 1};
  EXPECT_EQ(kyr::imaging::DecodeDibRle(away, sizeof away, 4, target), kyr::imaging::DibRleEnd::kEndOfBitmap);
  // The frame has not changed since the first decode: the shortened codes repaint the same values,
  // and the other two paint nothing.
  EXPECT_EQ(frame, want);
}

}  // namespace
