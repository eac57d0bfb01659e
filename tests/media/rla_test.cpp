// The RLA reader on hand-built files: line order, the matte, every
// auxiliary channel letter, float conversion, refused headers and damaged
// scan lines.
#include "media/rla/rla.h"
#include "support/media_builders.h"
#include "util/kyrfile_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using kyr::RLAFile;
using kyrtest::MediaBytes;
using kyrtest::RlaFields;
using kyrtest::RlaPlane;

// The colour and matte planes of one line: pixel x is (base + x, base + 10 + x, base + 20 + x, 250 - x).
std::vector<MediaBytes> ColourLine(uint32_t width, uint8_t base, bool matte = true) {
  std::vector<MediaBytes> planes(matte ? 4 : 3);
  for (uint32_t x = 0; x < width; ++x) {
    planes[0].push_back(static_cast<uint8_t>(base + x));
    planes[1].push_back(static_cast<uint8_t>(base + 10 + x));
    planes[2].push_back(static_cast<uint8_t>(base + 20 + x));
    if (matte) planes[3].push_back(static_cast<uint8_t>(250 - x));
  }
  std::vector<MediaBytes> coded;
  for (const auto &p : planes) coded.push_back(RlaPlane(p));
  return coded;
}

void AddWordPlanes(std::vector<MediaBytes> &line, const std::vector<uint32_t> &values) {
  for (const auto &p : kyrtest::RlaWordPlanes(values)) line.push_back(RlaPlane(p));
}

void AddFloatPlanes(std::vector<MediaBytes> &line, const std::vector<float> &values) {
  std::vector<uint32_t> bits;
  for (float v : values) bits.push_back(kyrtest::FloatBits(v));
  AddWordPlanes(line, bits);
}

class RlaRead : public kyrtest::KYRFileTest {
 protected:
  RLAFile *Open(const MediaBytes &bytes) {
    kyrtest::WriteWholeFile(Path("a.rla"), bytes);
    return kyr::RLAFileOpen(Path("a.rla").c_str());
  }
  // The decoded image as rows of output-width pixels.
  std::vector<MediaBytes> Decode(const MediaBytes &bytes) {
    RLAFile *rla = Open(bytes);
    if (!rla) return {};
    const uint32_t pitch = rla->output_width * 4 + 8;
    MediaBytes buffer(size_t{pitch} * rla->height, 0xEE);
    kyr::RLAFileGet(rla, buffer.data(), pitch);
    std::vector<MediaBytes> rows;
    for (uint32_t r = 0; r < rla->height; ++r)
      rows.emplace_back(buffer.begin() + size_t{r} * pitch, buffer.begin() + size_t{r} * pitch + rla->output_width * 4);
    kyr::RLAFileClose(&rla);
    EXPECT_EQ(rla, nullptr);
    return rows;
  }
};

MediaBytes Pixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {r, g, b, a}; }
MediaBytes PixelAt(const MediaBytes &row, uint32_t x) { return MediaBytes(row.begin() + 4 * x, row.begin() + 4 * x + 4); }

TEST_F(RlaRead, ColourAndMatteInBothLineOrders) {
  // Bottom below top: the lines are stored bottom first and come out top first.
  RlaFields fields{.left = 5, .right = 7, .bottom = 0, .top = 1};
  auto rows = Decode(kyrtest::RlaFile(fields, {ColourLine(3, 100), ColourLine(3, 50)}));
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 12u);
  EXPECT_EQ(PixelAt(rows[0], 0), Pixel(50, 60, 70, 250));
  EXPECT_EQ(PixelAt(rows[0], 2), Pixel(52, 62, 72, 248));
  EXPECT_EQ(PixelAt(rows[1], 1), Pixel(101, 111, 121, 249));
  // Bottom above top keeps the stored order.
  fields.bottom = 1, fields.top = 0;
  rows = Decode(kyrtest::RlaFile(fields, {ColourLine(3, 100), ColourLine(3, 50)}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(PixelAt(rows[0], 0), Pixel(100, 110, 120, 250));
  // Without a matte byte 3 is 0.
  fields.matte_channels = 0;
  rows = Decode(kyrtest::RlaFile(fields, {ColourLine(3, 100, false), ColourLine(3, 50, false)}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(PixelAt(rows[1], 2), Pixel(52, 62, 72, 0));
}

TEST_F(RlaRead, DepthAndTextureCoordinatesMakeThreePanels) {
  std::vector<MediaBytes> line = ColourLine(3, 10);
  AddFloatPlanes(line, {-500.0f, 1.0f, -2000.0f});  // Z
  AddFloatPlanes(line, {0.5f, 1.5f, -1.0f});        // U
  AddFloatPlanes(line, {0.25f, 0.0f, 1.0f});        // V
  RlaFields fields{.right = 2, .program = "renderer (ZU)"};
  auto rows = Decode(kyrtest::RlaFile(fields, {line}));
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 4u * 3 * 4);
  const MediaBytes depth = {128, 0, 255}, u = {128, 255, 0}, v = {64, 0, 255};
  for (uint32_t x = 0; x < 3; ++x) {
    EXPECT_EQ(PixelAt(rows[0], x), Pixel(10 + x, 20 + x, 30 + x, 250 - x));
    EXPECT_EQ(PixelAt(rows[0], 3 + x), Pixel(0, 0, 0, depth[x])) << x;
    EXPECT_EQ(PixelAt(rows[0], 6 + x), Pixel(0, 0, 0, v[x])) << x;
    EXPECT_EQ(PixelAt(rows[0], 9 + x), Pixel(0, 0, 0, u[x])) << x;
  }
}

TEST_F(RlaRead, NormalsShowAsGreyInThreePanels) {
  const std::vector<uint32_t> normals = {0xFFFFFFFF, 0x12345678, (200u << 22) | (100u << 12) | (50u << 2)};
  std::vector<MediaBytes> line = ColourLine(3, 10);
  AddWordPlanes(line, normals);
  auto rows = Decode(kyrtest::RlaFile({.right = 2, .program = "(N"}, {line}));
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 4u * 3 * 4);
  for (uint32_t x = 0; x < 3; ++x)
    for (uint32_t k = 0; k < 3; ++k) {
      const auto grey = static_cast<uint8_t>(normals[x] >> (22 - 10 * k));
      EXPECT_EQ(PixelAt(rows[0], 3 * (k + 1) + x), Pixel(grey, grey, grey, 0)) << x << " panel " << k + 1;
    }
  EXPECT_EQ(PixelAt(rows[0], 11), Pixel(50, 50, 50, 0));
}

// Every letter: its planes are stepped over (or shown), and the panels are
// as many as the letter asks for. Letters before N are followed by N, whose
// panels only come out right when the letter's planes were stepped exactly.
TEST_F(RlaRead, EveryAuxiliaryLetter) {
  const uint32_t panels[14] = {1, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint32_t normal = (7u << 22) | (8u << 12) | (9u << 2);
  for (uint32_t bit = 0; bit < 14; ++bit) {
    const char letter = kyr::kRLAAuxLetters[bit];
    const bool with_normal = bit < 4;
    std::vector<MediaBytes> line = ColourLine(2, 10);
    for (uint32_t k = 0; k < kyr::kRLAAuxPlanes[bit]; ++k) line.push_back(RlaPlane({0x3C, 0x3C}));
    if (with_normal) AddWordPlanes(line, {normal, normal});
    std::string program = std::string("x(") + letter + (with_normal ? "N" : "") + "q";
    auto rows = Decode(kyrtest::RlaFile({.right = 1, .program = program}, {line}));
    ASSERT_EQ(rows.size(), 1u) << letter;
    const uint32_t want_panels = with_normal ? 3 : panels[bit];
    ASSERT_EQ(rows[0].size(), 4u * 2 * (1 + want_panels)) << letter;
    EXPECT_EQ(PixelAt(rows[0], 1), Pixel(11, 21, 31, 249)) << letter;
    if (with_normal) {
      // Z and U also write byte 3 of their panels; N owns bytes 0 to 2.
      EXPECT_EQ(MediaBytes(rows[0].begin() + 8, rows[0].begin() + 11), (MediaBytes{7, 7, 7})) << letter;
      EXPECT_EQ(MediaBytes(rows[0].begin() + 16, rows[0].begin() + 19), (MediaBytes{8, 8, 8})) << letter;
      EXPECT_EQ(MediaBytes(rows[0].begin() + 24, rows[0].begin() + 27), (MediaBytes{9, 9, 9})) << letter;
    }
  }
  // Letters before the first '(' and lower-case ones do not count.
  auto rows = Decode(kyrtest::RlaFile({.right = 1, .program = "ZUN(zun)"}, {ColourLine(2, 10)}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size(), 8u);
}

TEST_F(RlaRead, OnlyTheLetterEShowsNothingExtra) {
  std::vector<MediaBytes> line = ColourLine(3, 10);
  line.push_back(RlaPlane({1, 2, 3}));
  auto rows = Decode(kyrtest::RlaFile({.right = 2, .program = "(E)"}, {line}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size(), 12u);
  EXPECT_EQ(PixelAt(rows[0], 2), Pixel(12, 22, 32, 248));
}

TEST(RlaFloatToByte, RangesBothWaysRoundingAndNaN) {
  struct Case {
    float v, lo, hi;
    uint8_t want;
  } cases[] = {
      {-500, 0, -1000, 128}, {1, 0, -1000, 0},  {-2000, 0, -1000, 255}, {0, 0, -1000, 0},  {-1000, 0, -1000, 255},
      {0.5f, 0, 1, 128},     {1, 0, 1, 255},    {-0.1f, 0, 1, 0},       {2, 0, 255, 2},    {3, 0, 255, 4},  // ties to even
      {NAN, 0, -1000, 0},    {NAN, 0, 1, 0},    {INFINITY, 0, 1, 255},  {-INFINITY, 0, -1000, 255},
  };
  for (const Case &c : cases) {
    uint8_t out[3] = {7, 7, 7};
    kyr::RLAFloatToByte(&c.v, out, 2, 1, c.lo, c.hi);
    EXPECT_EQ(out[0], c.want) << c.v << " over " << c.lo << ".." << c.hi;
    EXPECT_EQ(out[1], 7);
  }
}

TEST_F(RlaRead, RefusedHeaders) {
  const RlaFields good{.right = 1};
  std::vector<std::vector<MediaBytes>> lines = {ColourLine(2, 1)};
  ASSERT_NE(Decode(kyrtest::RlaFile(good, lines)).size(), 0u);
  RlaFields bad[] = {good, good, good, good, good, good, good, good};
  bad[0].colour_channels = 4;
  bad[1].revision = -1;
  bad[2].colour_bits = 16;
  bad[3].matte_bits = 16;
  bad[4].right = 4096;   // 4097 wide
  bad[5].top = -4096;    // 4097 high
  bad[6].revision = -3;  // accepted, as the control
  bad[7].left = -1;      // 3 wide: also accepted
  for (int i = 0; i < 6; ++i) {
    RLAFile *rla = Open(kyrtest::RlaFile(bad[i], lines));
    EXPECT_EQ(rla, nullptr) << i;
    kyr::RLAFileClose(&rla);
  }
  for (int i = 6; i < 8; ++i) {
    RLAFile *rla = Open(kyrtest::RlaFile(bad[i], lines));
    EXPECT_NE(rla, nullptr) << i;
    kyr::RLAFileClose(&rla);
  }
  MediaBytes whole = kyrtest::RlaFile(good, lines);
  EXPECT_EQ(Open(MediaBytes(whole.begin(), whole.begin() + 739)), nullptr);
  RlaFields tall = good;
  tall.top = 9;  // ten table entries; the file ends before the tenth
  MediaBytes short_table = kyrtest::RlaFile(tall, lines);
  ASSERT_LT(short_table.size(), 740u + 40);
  EXPECT_EQ(Open(short_table), nullptr);
  EXPECT_EQ(kyr::RLAFileOpen(Path("missing.rla").c_str()), nullptr);
  EXPECT_EQ(kyr::RLAFileOpen(nullptr), nullptr);
}

TEST_F(RlaRead, TheRecordAndItsTableAreOneBlockAndClosingTwiceIsHarmless) {
  RLAFile *rla = Open(kyrtest::RlaFile({.right = 1, .top = 2}, {ColourLine(2, 1), ColourLine(2, 2), ColourLine(2, 3)}));
  ASSERT_NE(rla, nullptr);
  const auto *record = reinterpret_cast<const uint8_t *>(rla), *table = reinterpret_cast<const uint8_t *>(rla->table);
  EXPECT_GE(table, record + sizeof(RLAFile));
  EXPECT_LT(table, record + sizeof(RLAFile) + 1024 + 32);
  EXPECT_EQ(rla->data_start, 740u + 12);
  EXPECT_EQ(rla->width, 2u);
  EXPECT_EQ(rla->height, 3u);
  EXPECT_EQ(rla->has_matte, 1u);
  kyr::RLAFileClose(&rla);
  EXPECT_EQ(rla, nullptr);
  kyr::RLAFileClose(&rla);
  kyr::RLAFileClose(nullptr);
  kyr::RLAFileGet(nullptr, nullptr, 0);
}

TEST_F(RlaRead, DamagedLinesStayInsideTheirDataAndTheirRow) {
  RlaFields fields{.right = 3, .top = 2};
  std::vector<MediaBytes> overlong = ColourLine(4, 1);
  overlong[0] = {0x00, 0x06, 0x7F, 9, 0x7F, 9, 0x7F, 9};  // 128-value runs into a 4-wide row
  std::vector<MediaBytes> lying = ColourLine(4, 2);
  lying[1] = {0xFF, 0xFF, 0x83};  // a count and a literal far past the data
  MediaBytes bytes = kyrtest::RlaFile(fields, {ColourLine(4, 3), overlong, lying});
  // Stored bottom first: the first stored line is row 2; point it past the data.
  bytes[740] = 0x7F;
  auto rows = Decode(bytes);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], MediaBytes(16, 0)) << "a line past the data is left clear";
  EXPECT_EQ(PixelAt(rows[1], 3), Pixel(9, 14, 24, 247)) << "runs stop at the row's width";
  // The lying green plane takes what data there is; nothing is left for blue and the matte.
  EXPECT_EQ(rows[0][0], 2);
  EXPECT_EQ(rows[0][2], 0);
  EXPECT_EQ(rows[0][3], 0);
}

}  // namespace
