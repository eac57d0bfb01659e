// Output files: kinds and refusals, still-image names, the overwrite
// question, frames to every kind read back by the kit's loaders, KYRFlic and
// the AVI reader, AVI sound amounts and their read-back, and the crash
// guards on fake streams.
#include "kyroutput.h"
#include "kyrsound.h"
#include "kyrstatus.h"
#include "platform/avi/avi.h"
#include "platform/imaging/imaging.h"
#include "platform/ui/scripted_frontend.h"
#include "util/kyrfile_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <stdexcept>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kyr::avi;
using Bytes = std::vector<uint8_t>;
using kyr::ui::Answer;
using kyr::ui::ScriptedFrontEnd;

// Messages in the order they came. Tests clear the list between cases so that Said cannot match an
// earlier one.
std::vector<std::pair<std::string, uint32_t>> g_messages;
uint32_t Record(const char *text, uint32_t code) {
  g_messages.push_back({text, code});
  return 0;
}

// Width and pitch differ, so code that mixes them up shears the picture. The odd width also makes
// bitmap rows need padding: 21 pixels of 24 bits are 63 bytes, stored as 64.
constexpr uint32_t kW = 21, kH = 13, kPitch = 24;

// 24-bit frames: 0x00RRGGBB at the pitch; 8-bit frames: indexes.
std::vector<uint32_t> TrueColourFrame(uint32_t f) {
  std::vector<uint32_t> p(kPitch * kH);
  // Inside the width, red peaks at 20 * 12 + 2 * 7 = 254 in frame 2, so no channel spills into the
  // next for frames 0 to 2, the ones whose pixels are compared. The columns from 21 on are padding
  // and may spill.
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kPitch; ++x)
      p[y * kPitch + x] = (x * 12 + f * 7) << 16 | (y * 19 + f) << 8 | ((x + y) * 5 + 3 * f) % 256;
  return p;
}
// Indexes stay within 30 to 229. At x 20, y 12 the sum is 197 in frame 1, giving 227, and 202 in
// frame 2, which wraps to 2 and gives 32.
Bytes IndexFrame(uint32_t f) {
  Bytes p(kPitch * kH);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kPitch; ++x) p[y * kPitch + x] = uint8_t((x * 3 + y * 11 + f * 5) % 200 + 30);
  return p;
}
// Red moves with the frame number, so a writer that kept the first frame's palette would show
// wrong colours later. Green falls by one per index, which keeps all 256 entries different.
Bytes Palette(uint32_t f) {
  Bytes pal(768);
  for (int i = 0; i < 256; ++i) pal[3 * i] = uint8_t(i + f), pal[3 * i + 1] = uint8_t(255 - i), pal[3 * i + 2] = uint8_t(i * 7);
  return pal;
}

// What the frame shows, as 0x00RRGGBB per pixel of the output's width.
std::vector<uint32_t> Expected(bool true_colour, uint32_t f) {
  // Packed at the width, without the three padding pixels that end each source row.
  std::vector<uint32_t> out(kW * kH);
  const std::vector<uint32_t> t = TrueColourFrame(f);
  const Bytes i = IndexFrame(f), pal = Palette(f);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const uint8_t *c = &pal[3 * i[y * kPitch + x]];
      out[y * kW + x] = true_colour ? t[y * kPitch + x] : uint32_t(c[0]) << 16 | c[1] << 8 | c[2];
    }
  return out;
}

// A kit image as 0x00RRGGBB per pixel, top row first.
std::vector<uint32_t> Pixels(const ImageDescriptor &im) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < im.height; ++y) {
    // Rows are stored bottom first: in an image 13 high, the top row is the stored row 12.
    const uint8_t *row = im.bits + size_t(im.height - 1 - y) * im.rowbytes;
    for (int32_t x = 0; x < im.width; ++x) {
      // Palette entries take four bytes and direct pixels three, but both start with blue, so
      // `p[2]` is red either way.
      const uint8_t *p = im.depth == 8 ? &im.palette[4 * row[x]] : row + 3 * x;
      out.push_back(uint32_t(p[2]) << 16 | p[1] << 8 | p[0]);
    }
  }
  return out;
}

// A packed bitmap from the AVI reader as 0x00RRGGBB, top row first.
std::vector<uint32_t> Pixels(const void *packed) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, packed, sizeof h);
  const auto *table = static_cast<const uint8_t *>(packed) + h.biSize;
  // A colour count of 0 means a full table, 256 entries at 8 bits. Above 8 bits no table is
  // expected and the pixels follow the header directly.
  const uint32_t colours = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : 1u << h.biBitCount) : 0;
  const uint8_t *bits = table + 4 * colours;
  // Rows are padded to 32 bits: 21 pixels at 24 bits give (504 + 31) / 32 = 16 words, or 64 bytes,
  // and at 8 bits 6 words, or 24 bytes.
  const size_t row_bytes = (size_t(h.biBitCount) * h.biWidth + 31) / 32 * 4;
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < std::abs(h.biHeight); ++y) {
    // A positive height means the bottom row comes first, a negative one the top row.
    const uint8_t *row = bits + (h.biHeight > 0 ? size_t(h.biHeight - 1 - y) : size_t(y)) * row_bytes;
    for (int32_t x = 0; x < h.biWidth; ++x) {
      const uint8_t *p = h.biBitCount == 8 ? table + 4 * row[x] : row + x * (h.biBitCount / 8);
      out.push_back(uint32_t(p[2]) << 16 | p[1] << 8 | p[0]);
    }
  }
  return out;
}

// The result is in dB. A floor of 30 allows a root mean square error of about 8 per colour byte,
// and a floor of 15 about 45. Both frames must be the same size.
double Psnr(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  double e = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int s = 0; s < 24; s += 8) {
      const double d = double(a[i] >> s & 255) - double(b[i] >> s & 255);
      e += d * d;
    }
  e /= double(a.size()) * 3;
  // Avoids dividing by zero when the frames are equal.
  return e == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / e);
}

// A file that cannot be opened gives an empty result, not an error.
Bytes FileBytes(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OGFileTest : public kyrtest::KYRFileTest {
 protected:
  // The base fixture goes first because Path is used right after it. KYR_WIN_INI points the
  // settings at the test's own folder, so the settings of the machine do not count.
  void SetUp() override {
    KYRFileTest::SetUp();
    g_messages.clear();
    setenv("KYR_WIN_INI", Path("win.ini").c_str(), 1);
    // Answers in place of the compressor dialog; returning false is the user cancelling. Both
    // members are read at the time of the call, so a test sets them before it creates an AVI.
    previous_ = SetOptionsChooser([this](AVICOMPRESSOPTIONS *o) {
      o->fccHandler = coding_;
      o->dwQuality = 9000;
      return accept_;
    });
  }
  // The chooser holds a pointer to this fixture, so it is taken out before the fixture goes away.
  void TearDown() override {
    SetOptionsChooser(previous_);
    unsetenv("KYR_WIN_INI");
    KYRFileTest::TearDown();
  }
  // The last argument of OGFileCreate is 1 for 8-bit frames and 0 for true colour. With the
  // default of two frames, still images get numbered names.
  OGFile *Create(const std::string &name, bool true_colour, uint32_t frames = 2, uint32_t flags = OGFILE_OVERWRITE,
                 uint32_t num = 15, uint32_t den = 1) {
    return OGFileCreate(nullptr, name.c_str(), frames, num, den, kW, kH, kPitch, Record, flags, true_colour ? 0 : 1);
  }
  // The pixels and palette live only until this returns, so the output has to be done with the
  // pointers by the end of OGFilePut.
  static void Put(OGFile *o, bool true_colour, uint32_t f) {
    const std::vector<uint32_t> t = TrueColourFrame(f);
    const Bytes i = IndexFrame(f), pal = Palette(f);
    if (true_colour)
      OGFilePut(o, t.data(), pal.data());
    else
      OGFilePut(o, i.data(), pal.data());
  }
  // Looks for an exact match of text and code at any place in the list; tests that care about the
  // order compare the whole list instead.
  bool Said(const std::string &text, uint32_t code) const {
    for (const auto &m : g_messages)
      if (m.first == text && m.second == code) return true;
    return false;
  }

  uint32_t coding_ = kCodingFullFrames;
  bool accept_ = true;
  OptionsChooser previous_;
};

// The extension is matched without regard to case, and a name without one means a FLIC. FLIC, PCX
// and GIF take 8-bit frames only.
TEST_F(OGFileTest, KindsByExtensionAndDepth) {
  struct Case {
    const char *name;
    bool true_colour;
    uint32_t kind;  // ~0u: refused
    uint32_t depth;
  } cases[] = {
      {"movie", false, OGFILE_FLIC, 8}, {"movie", true, ~0u, 0},          {"m.FLC", false, OGFILE_FLIC, 8},
      {"m.flc", true, ~0u, 0},          {"a.Bmp", true, OGFILE_BMP, 24},  {"a.bmp", false, OGFILE_BMP, 8},
      {"a.JPG", true, OGFILE_JPEG, 24}, {"a.tga", false, OGFILE_TGA, 24}, {"a.tif", false, OGFILE_TIFF, 8},
      {"a.pcx", false, OGFILE_PCX, 8},  {"a.pcx", true, ~0u, 0},          {"a.gif", false, OGFILE_GIF, 8},
      {"a.GIF", true, ~0u, 0},          {"a.png", true, OGFILE_PNG, 24},  {"a.avi", true, OGFILE_AVI, 24},
      {"a.AVI", false, OGFILE_AVI, 8},  {"a.xyz", false, ~0u, 0},         {"a.jpeg", true, ~0u, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << (c.true_colour ? " 24-bit" : " 8-bit"));
    g_messages.clear();
    OGFile *o = Create(Path(c.name), c.true_colour);
    if (c.kind == ~0u) {
      EXPECT_EQ(o, nullptr);
      EXPECT_TRUE(Said("Unsupported output file type or color depth.", 2));
      // Inside the dialog shell the refusal is not reported.
      g_messages.clear();
      // The same request is made again with the dialog flag: still a null result, but no message.
      EXPECT_EQ(Create(Path(c.name), c.true_colour, 2, OGFILE_OVERWRITE | OGFILE_IN_DIALOG), nullptr);
      EXPECT_TRUE(g_messages.empty());
      continue;
    }
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->kind, c.kind);
    // The depth is that of the file and `true_colour` that of the frames handed in. They part for
    // TGA, which stores 8-bit frames at 24 bits.
    EXPECT_EQ(o->depth, c.depth);
    EXPECT_EQ(o->true_colour, c.true_colour ? 1u : 0u);
    OGFileClose(o);
  }
}

// The number goes before the last dot and has as many digits as the frame count, not as the last
// index: 100 frames give a000 to a099. A single frame gets no number. Percent signs in the user's
// name must come through as plain text even though the stored pattern uses one of its own.
TEST_F(OGFileTest, StillNamesFromThePattern) {
  struct Case {
    const char *name;
    uint32_t frames;
    const char *pattern, *first, *last;
  } cases[] = {
      {"a.bmp", 1, "a.bmp", "a.bmp", "a.bmp"},
      {"a.bmp", 12, "a%02i.bmp", "a00.bmp", "a11.bmp"},
      {"a.bmp", 100, "a%03i.bmp", "a000.bmp", "a099.bmp"},
      {"name.x.jpg", 3, "name.x%01i.jpg", "name.x0.jpg", "name.x2.jpg"},
      {"b.png.PNG", 2, "b.png%01i.PNG", "b.png0.PNG", "b.png1.PNG"},
      {"100%s%n.bmp", 2, "100%s%n%01i.bmp", "100%s%n0.bmp", "100%s%n1.bmp"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OGFile *o = OGFileCreate(nullptr, Path(c.name).c_str(), c.frames, 15, 1, 4, 4, 4, Record, OGFILE_OVERWRITE, 1);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(std::string(o->name), Path(c.pattern));
    const Bytes frame(16, 3), pal(768, 9);
    for (uint32_t f = 0; f < c.frames; ++f) OGFilePut(o, frame.data(), pal.data());
    EXPECT_TRUE(fs::exists(Path(c.first)));
    EXPECT_TRUE(fs::exists(Path(c.last)));
    // `first_file` and the description leave out the folder, while `name` keeps it.
    EXPECT_EQ(std::string(o->first_file), c.first);
    const std::string description = c.frames == 1 ? c.first : std::string(c.first) + " to " + c.last;
    EXPECT_EQ(std::string(o->description), description);
    EXPECT_EQ(o->error, 0u);
    // Taken before the close, so the stills must already be complete on disk. The settings file
    // may share the folder and is left out of the sum.
    uint64_t sum = 0;
    for (const auto &e : fs::directory_iterator(dir_))
      if (e.path().extension() != ".ini") sum += fs::file_size(e.path());
    EXPECT_EQ(OGFileClose(o), sum);
    // Empties the folder so that the next case's sum counts its own files alone.
    for (const auto &e : fs::directory_iterator(dir_)) fs::remove(e.path());
  }
}

TEST_F(OGFileTest, LongNamesAreRefused) {
  // 127 characters fit the record; a pattern or a still's name past that
  // does not.
  const std::string dir = Path("");
  // Folder and base make 120 characters together, so the folder's path must not be longer than
  // that or the subtraction wraps.
  const std::string base = std::string(120 - dir.size(), 'n');
  OGFile *fits = OGFileCreate(nullptr, (dir + base + ".bmp").c_str(), 1, 15, 1, 4, 4, 4, Record, OGFILE_OVERWRITE, 1);
  EXPECT_NE(fits, nullptr);
  OGFileClose(fits);
  for (uint32_t frames : {12u, 100000u}) {
    g_messages.clear();
    // With 12 frames the name itself is exactly 127 characters, but the four of "%02i" make the
    // pattern 131. With 100000 frames the pattern is 120 + 4 + 4 = 128, and a still's name with
    // its six digits would be 130.
    const std::string name = dir + base + std::string(frames == 12 ? 3 : 0, 'n') + ".bmp";
    EXPECT_EQ(OGFileCreate(nullptr, name.c_str(), frames, 15, 1, 4, 4, 4, Record, OGFILE_OVERWRITE, 1), nullptr);
    EXPECT_TRUE(Said("The output file name is too long.", 2)) << frames;
  }
  g_messages.clear();
  // An AVI has no number pattern, so here the plain name of 204 characters is refused on its own
  // length.
  EXPECT_EQ(Create(std::string(200, 'x') + ".avi", true), nullptr);
  EXPECT_TRUE(Said("The output file name is too long.", 2));
}

TEST_F(OGFileTest, DescriptionIsCutAt255) {
  // Relative names: with five digits the two file parts of 127 characters
  // make "first to latest" 258 long.
  const fs::path before = fs::current_path();
  // A full path would use up part of the 127 characters, so the test works from inside its folder
  // and goes back at the end.
  fs::current_path(dir_);
  const std::string base(118, 'd');
  OGFile *o = OGFileCreate(nullptr, (base + ".bmp").c_str(), 10000, 15, 1, 4, 4, 4, Record, OGFILE_OVERWRITE, 1);
  ASSERT_NE(o, nullptr);
  const Bytes frame(16, 1), pal(768, 2);
  // Two of the 10000 announced frames are enough: the description names the latest still written,
  // not the last one planned.
  for (int f = 0; f < 2; ++f) OGFilePut(o, frame.data(), pal.data());
  EXPECT_EQ(o->error, 0u);
  const std::string full = base + "00000.bmp to " + base + "00001.bmp";
  // The full text is 258 characters, so the cut takes the final "bmp" and leaves the dot.
  EXPECT_EQ(std::string(o->description), full.substr(0, 255));
  OGFileClose(o);
  fs::current_path(before);
}

TEST_F(OGFileTest, OverwriteQuestion) {
  const std::string name = Path("a.bmp");
  std::ofstream(name) << "old";
  {
    ScriptedFrontEnd ui({Answer::kNo});
    EXPECT_EQ(Create(Path("a.bmp"), true, 1, 0), nullptr);
    ASSERT_EQ(ui.Shown().size(), 1u);
    EXPECT_EQ(ui.Shown()[0].text, "File " + name + " exists, overwrite?");
    // A "no" from the user is reported with an empty text and code 3, unlike the refusals with
    // code 2.
    EXPECT_TRUE(Said("", 3));
  }
  EXPECT_EQ(FileBytes(name), Bytes({'o', 'l', 'd'}));
  {
    // The first of a series is what is asked about.
    std::ofstream(Path("s0.bmp")) << "old";
    // s.bmp itself does not exist; the question arises because s0.bmp, the first file the series
    // would write, does.
    ScriptedFrontEnd ui({Answer::kYes});
    OGFile *o = Create(Path("s.bmp"), true, 3, 0);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(ui.Shown().size(), 1u);
    EXPECT_EQ(ui.Shown()[0].text, "File " + Path("s0.bmp") + " exists, overwrite?");
    OGFileClose(o);
  }
  {
    // No answers are scripted, because the overwrite flag must keep the question from being asked
    // at all.
    ScriptedFrontEnd ui;
    for (const char *n : {"a.bmp", "movie.flc", "m.avi"}) {
      std::ofstream(Path(n)) << "old";
      OGFile *o = Create(Path(n), false, 1, OGFILE_OVERWRITE);
      ASSERT_NE(o, nullptr) << n;
      OGFileClose(o);
    }
    EXPECT_TRUE(ui.Shown().empty());
    // This front end takes over while `ui` is still alive, and the two questions below are counted
    // in it. The files they ask about were left by the loop above.
    ScriptedFrontEnd no({Answer::kNo, Answer::kNo});
    EXPECT_EQ(Create(Path("movie.flc"), false, 1, 0), nullptr);
    EXPECT_EQ(Create(Path("m.avi"), false, 1, 0), nullptr);
    EXPECT_EQ(no.Shown().size(), 2u);
  }
}

// Each kind is written by OGFile and read by a separate loader, so an error in the writer is not
// hidden by a matching one in its own reader.
TEST_F(OGFileTest, StillsReadBackByTheKit) {
  struct Case {
    const char *extension;
    bool true_colour;
    int32_t (*load)(const char *, ImageDescriptor *);
    double psnr;  // 0: exact
  } cases[] = {
      {".bmp", true, loadbmp, 0},  {".bmp", false, loadbmp, 0}, {".png", true, loadpng, 0},
      {".png", false, loadpng, 0}, {".tga", true, loadtga, 0},  {".tga", false, loadtga, 0},
      {".pcx", false, loadpcx, 0}, {".gif", false, loadgif, 0}, {".tif", true, loadtif, 0},
      {".tif", false, loadtif, 0}, {".jpg", true, loadjpg, 30}, {".jpg", false, loadjpg, 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.extension << (c.true_colour ? " 24-bit" : " 8-bit"));
    OGFile *o = Create(Path(std::string("s") + c.extension), c.true_colour, 2);
    ASSERT_NE(o, nullptr);
    Put(o, c.true_colour, 0);
    Put(o, c.true_colour, 1);
    EXPECT_EQ(o->error, 0u);
    OGFileClose(o);
    for (uint32_t f = 0; f < 2; ++f) {
      ImageDescriptor im{};
      ASSERT_EQ(allocimage(&im, kW, kH, 24), KYRIMAGE_OK);
      const std::string file = Path("s" + std::to_string(f) + c.extension);
      ImageDescriptor probe{};
      // The descriptor gets the depth the file is stored at: TGA and JPEG hold 24 bits even when
      // the frames were 8-bit.
      ASSERT_EQ(allocimage(&probe, kW, kH, c.true_colour || std::string(c.extension) == ".tga" ||
                                                   std::string(c.extension) == ".jpg" ? 24 : 8),
                KYRIMAGE_OK);
      ASSERT_EQ(c.load(file.c_str(), &probe), KYRIMAGE_OK);
      // Each 8-bit still is judged against the palette of its own frame.
      const std::vector<uint32_t> got = Pixels(probe), want = Expected(c.true_colour, f);
      if (c.psnr == 0)
        EXPECT_EQ(got, want) << "frame " << f;
      else
        EXPECT_GE(Psnr(got, want), c.psnr) << "frame " << f;
      freeimage(&probe);
      freeimage(&im);
    }
  }
}

// The level is read when the output is created, so the settings file has to be written before the
// first create and removed before the second, which then shows the default of 100.
TEST_F(OGFileTest, JpegQualityFromTheSettings) {
  std::ofstream(Path("win.ini")) << "[KYR Video Tools]\nJPEGLevel=20\n";
  OGFile *o = Create(Path("q.jpg"), true, 1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->jpeg_quality, 20u);
  OGFileClose(o);
  fs::remove(Path("win.ini"));
  o = Create(Path("q.jpg"), true, 1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->jpeg_quality, 100u);
  OGFileClose(o);
}

TEST_F(OGFileTest, FlicTakesRowsAtTheSourcePitch) {
  // Width 21 makes a 24-wide FLIC; rows are 22 pixels apart, so column 21
  // comes from the caller's row and columns 22 and 23 are 0.
  const uint32_t pitch = 22;
  OGFile *o = OGFileCreate(nullptr, Path("m.flc").c_str(), 3, 15, 1, kW, kH, pitch, Record, OGFILE_OVERWRITE, 1);
  ASSERT_NE(o, nullptr);
  std::vector<Bytes> frames;
  for (uint32_t f = 0; f < 3; ++f) {
    Bytes p(size_t{pitch} * kH);  // exactly the caller's rows: ASan sees any read past them
    // Neighbouring pixels differ by 7 and frames by 13, so a row taken at the wrong pitch or a
    // repeated frame is noticed.
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7 + f * 13);
    const Bytes pal = Palette(f);
    OGFilePut(o, p.data(), pal.data());
    frames.push_back(p);
  }
  EXPECT_EQ(o->error, 0u);
  const uint64_t bytes = OGFileClose(o);
  EXPECT_EQ(bytes, fs::file_size(Path("m.flc")));
  KYRFlic *flic = KYRFlicOpen(Path("m.flc").c_str());
  ASSERT_NE(flic, nullptr);
  ASSERT_EQ(flic->width, 24u);
  // Sized by the reader's own pitch and rows, which need not equal the caller's 22 by 13.
  Bytes buffer(size_t{flic->pitch} * flic->rows);
  // One buffer serves the whole loop, because a FLIC frame can be stored as changes to the one
  // before it.
  for (uint32_t f = 0; f < 3; ++f) {
    ASSERT_NE(KYRFlicGetNext(flic, buffer.data()), 0);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < 24; ++x)
        ASSERT_EQ(buffer[y * flic->pitch + x], x < pitch ? frames[f][y * pitch + x] : 0) << f << " " << x << "," << y;
    const Bytes pal = Palette(f);
    // The palette changes with every frame, so the file has to carry a new one each time.
    EXPECT_EQ(Bytes(KYRFlicGetPalette(flic), KYRFlicGetPalette(flic) + 768), pal);
  }
  KYRFlicClose(flic);
}

// A rate is numerator over denominator, so a 0 in either place gives no usable frame time: 0
// frames a second or a division by zero.
TEST_F(OGFileTest, ZeroRatesAreRefused) {
  for (auto [num, den] : {std::pair{0u, 1u}, std::pair{15u, 0u}}) {
    g_messages.clear();
    EXPECT_EQ(Create(Path("m.flc"), false, 2, OGFILE_OVERWRITE, num, den), nullptr);
    EXPECT_TRUE(Said("Error creating the output flic.", 2));
    EXPECT_EQ(Create(Path("m.avi"), true, 2, OGFILE_OVERWRITE, num, den), nullptr);
    EXPECT_TRUE(Said("Error creating the output AVI file.", 2));
    // The refusal must come without leaving an empty file behind.
    EXPECT_FALSE(fs::exists(Path("m.avi")));
  }
}

TEST_F(OGFileTest, AviFramesReadBack) {
  struct Case {
    uint32_t coding;
    bool true_colour;
    double psnr;
  } cases[] = {
      {kCodingFullFrames, true, 0},
      {kCodingFullFrames, false, 0},
      {kCodingRunLength, false, 0},
      {kCodingMotionJpeg, true, 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.coding << (c.true_colour ? " 24-bit" : " 8-bit"));
    // The coding is chosen during the create, so it has to be set before that.
    coding_ = c.coding;
    const std::string name = Path("m.avi");
    OGFile *o = Create(name, c.true_colour, 3);
    ASSERT_NE(o, nullptr);
    for (uint32_t f = 0; f < 3; ++f) Put(o, c.true_colour, f);
    EXPECT_EQ(o->error, 0u);
    EXPECT_EQ(o->frame_number, 3u);
    EXPECT_EQ(OGFileClose(o), fs::file_size(name));
    // No side file under this name may remain once the output is closed.
    EXPECT_FALSE(fs::exists(name + ".kyrpart"));
    PAVISTREAM s = nullptr;
    ASSERT_EQ(AVIStreamOpenFromFileA(&s, name.c_str(), streamtypeVIDEO, 0, OF_READ, nullptr), AVIERR_OK);
    AVISTREAMINFOA info{};
    ASSERT_EQ(AVIStreamInfoA(s, &info, sizeof info), AVIERR_OK);
    // The stream's rate over its scale is the frame rate, 15 / 1 here as passed to Create.
    EXPECT_EQ(info.dwRate, 15u);
    EXPECT_EQ(info.dwScale, 1u);
    EXPECT_EQ(info.dwLength, 3u);
    PGETFRAME g = AVIStreamGetFrameOpen(s, nullptr);
    ASSERT_NE(g, nullptr);
    for (uint32_t f = 0; f < 3; ++f) {
      const void *frame = AVIStreamGetFrame(g, int32_t(f));
      ASSERT_NE(frame, nullptr);
      // The frame is unpacked before the next one is requested, since the frame getter may reuse
      // its memory.
      const std::vector<uint32_t> got = Pixels(frame), want = Expected(c.true_colour, f);
      if (c.psnr == 0)
        EXPECT_EQ(got, want) << "frame " << f;
      else
        EXPECT_GE(Psnr(got, want), c.psnr) << "frame " << f;
    }
    // The frame getter works on the stream, so it is closed before the stream is released.
    AVIStreamGetFrameClose(g);
    AVIStreamRelease(s);
  }
}

TEST_F(OGFileTest, CancelledCompressorLeavesTheOldFile) {
  const std::string name = Path("old.avi");
  const Bytes old = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 5};
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char *>(old.data()), std::streamsize(old.size()));
  // Makes the chooser return false, as if the user had cancelled the dialog.
  accept_ = false;
  EXPECT_EQ(Create(name, true), nullptr);
  EXPECT_TRUE(Said("Error creating the output AVI file.", 2));
  EXPECT_EQ(FileBytes(name), old);
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
  // The listing must hold the old file alone, so any partly written file would fail the test.
  EXPECT_EQ(left, std::vector<std::string>{"old.avi"});
  // A frame size the layer cannot take: refused, the old file kept.
  accept_ = true;
  g_messages.clear();
  EXPECT_EQ(OGFileCreate(nullptr, name.c_str(), 2, 15, 1, 20000, 10, 20000, Record, OGFILE_OVERWRITE, 0), nullptr);
  EXPECT_TRUE(Said("Error creating the output AVI file.", 2));
  EXPECT_EQ(FileBytes(name), old);
  // A folder that cannot take the file: no stub either.
  g_messages.clear();
  accept_ = true;
  EXPECT_EQ(Create(Path("missing/new.avi"), true), nullptr);
  EXPECT_TRUE(Said("Error creating the output AVI file.", 2));
}

// 15 fps video with 22050 Hz 16-bit stereo from a sound input.
TEST_F(OGFileTest, AviSoundInterleavesAndReadsBack) {
  const uint32_t frames = 30;
  // 22050 samples of two channels at two bytes each are 88200 bytes a second.
  Bytes pcm(22050 * 4 * 3);  // three seconds: more than the video's two
  // The i / 4 term makes the pattern repeat after 1024 bytes instead of 256, so a shifted or
  // dropped block is easier to catch.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 31 + i / 4);
  const std::string name = Path("m.avi");
  OGFile *o = Create(name, true, frames);
  ASSERT_NE(o, nullptr);
  // The first request opens the sound stream and asks for sound ahead of the video: 66160 bytes,
  // about three quarters of a second.
  EXPECT_EQ(OGFilePutSoundAmount(o, 22050, 16, 2), 0u + 66160);
  EXPECT_EQ(o->preload_bytes, 66160u);
  // The total follows the video's length: 30 frames at 15 a second are two seconds.
  EXPECT_EQ(o->sound_total, 2u * 88200);
  size_t at = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    Put(o, true, f);
    const uint32_t n = OGFilePutSoundAmount(o, 22050, 16, 2);
    // Once the lead has been delivered, a frame needs one frame's worth, 88200 / 15 = 5880 bytes.
    if (f == 1) EXPECT_EQ(n, 5880u);
    // Checked before the pointer is used, so an excessive request stops the test instead of
    // reading past the buffer.
    ASSERT_LE(at + n, pcm.size());
    OGFilePutSound(o, pcm.data() + at, n);
    at += n;
  }
  EXPECT_EQ(at, 2u * 88200);  // no longer than the video
  EXPECT_EQ(OGFilePutSoundAmount(o, 22050, 16, 2), 0u);
  EXPECT_EQ(o->sound_remaining, 0u);
  EXPECT_EQ(o->error, 0u);
  OGFileClose(o);
  SFile *s = SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, Record);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->rate, 22050u);
  Bytes back;
  Bytes buffer(10000);
  while (uint32_t n = SFileGet(s, buffer.data(), uint32_t(buffer.size()))) back.insert(back.end(), buffer.begin(), buffer.begin() + n);
  SFileClose(s);
  // Only the first `at` bytes were handed over; the third second of the input must not appear in
  // the file.
  EXPECT_EQ(back, Bytes(pcm.begin(), pcm.begin() + long(at)));
}

TEST_F(OGFileTest, SoundRefusalsAndOtherKinds) {
  OGFile *bmp = Create(Path("s.bmp"), true, 1);
  ASSERT_NE(bmp, nullptr);
  // Kinds without sound ask for 0 bytes and accept none, so a caller can run the same loop for
  // every kind.
  EXPECT_EQ(OGFilePutSoundAmount(bmp, 22050, 16, 2), 0u);
  EXPECT_EQ(OGFilePutSound(bmp, "abcd", 4), 0u);
  OGFileClose(bmp);
  struct Case {
    uint32_t rate, bits, channels;
  } bad[] = {{0, 16, 2}, {22050, 12, 2}, {22050, 16, 3}, {22050, 16, 0}, {22050, 0, 1}};
  // The formats fail on a rate of 0, on sample sizes of 12 or 0 bits, and on three channels or
  // none.
  for (const Case &c : bad) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.bits << " " << c.channels);
    g_messages.clear();
    OGFile *o = Create(Path("m.avi"), true, 10);
    ASSERT_NE(o, nullptr);
    const uint8_t sound[8] = {};
    // The sound stream is made by OGFilePutSoundAmount, so that call has to precede any sound.
    OGFilePutSound(o, sound, 8);  // before any stream: ignored
    EXPECT_EQ(o->sound_calls, 0u);
    EXPECT_EQ(o->bytes_written, 0u);
    EXPECT_EQ(OGFilePutSoundAmount(o, c.rate, c.bits, c.channels), 0u);
    EXPECT_TRUE(Said("Error creating the output sound track.", 2));
    EXPECT_EQ(o->sound_stream, nullptr);
    OGFileClose(o);
  }
}

// At -1 the count moves away from 0, so no allocation is made to fail.
int g_allocations_left = -1;
// Fails exactly one allocation, the one reached with the count at 0. Starting from 2, the first
// two calls answer null, the third fails and those after it answer null again; a null answer does
// not count as a failure.
void *Countdown(uint32_t) { return g_allocations_left-- == 0 ? KYR_ALLOC_FAIL : nullptr; }
void NoFree(void *) {}

TEST_F(OGFileTest, FailedAllocationsFailTheCreateAndLeakNothing) {
  for (const char *n : {"s.bmp", "m.avi", "m.flc"}) {
    SCOPED_TRACE(n);
    int refused = 0;
    // Each round lets one more allocation through before the failure. The loop ends at the first
    // create that succeeds, after one frame and a close show that the output works.
    for (int fail_at = 0; fail_at < 100; ++fail_at) {
      g_allocations_left = fail_at;
      KYRSetMemory(Countdown, NoFree);
      OGFile *o = Create(Path(n), false, 2);
      // The hooks come off at once, so the frame and the close run with ordinary memory.
      KYRSetMemory(nullptr, nullptr);
      if (!o) {
        ++refused;
        continue;
      }
      Put(o, false, 0);
      OGFileClose(o);
      break;
    }
    // At least one refusal proves that the create really went through the hook.
    EXPECT_GE(refused, 1);
  }
}

// A stream that takes what it is given, or throws.
class FakeStream final : public AviStream {
 public:
  explicit FakeStream(uint32_t type, bool throws = false) : type_(type), throws_(throws) {}
  // Everything but the stream type stays zero.
  HRESULT Info(AVISTREAMINFOA *info) override {
    *info = {};
    info->fccType = type_;
    return AVIERR_OK;
  }
  // The fake is only written to, so the reading side answers that it is unsupported.
  HRESULT ReadFormat(int32_t, void *, int32_t *) override { return AVIERR_UNSUPPORTED; }
  HRESULT Read(int32_t, int32_t, void *, int32_t, int32_t *, int32_t *) override { return AVIERR_UNSUPPORTED; }
  const void *Frame(int32_t) override { return nullptr; }
  bool HasFrames() override { return false; }
  HRESULT SetFormat(int32_t, const void *, int32_t) override { return AVIERR_OK; }
  HRESULT Write(int32_t start, int32_t samples, const void *, int32_t size, uint32_t, int32_t *, int32_t *bytes) override {
    // Thrown before any counter changes, so a failed write leaves no trace in the fake.
    if (throws_) throw std::runtime_error("broken codec");
    // Each write has to start at the sample where the last one ended; one gap or overlap clears
    // the flag for good.
    if (start != int32_t(next_)) ordered_ = false;
    next_ += uint32_t(samples);
    total_ += uint64_t(size);
    if (bytes) *bytes = size;
    return AVIERR_OK;
  }
  uint32_t type_;
  bool throws_;
  // Counts bytes, while `next_` counts samples; a 16-bit stereo sample is four bytes.
  uint64_t total_ = 0;
  uint32_t next_ = 0;
  bool ordered_ = true;
};

TEST_F(OGFileTest, ThirtyThousandSoundCallsAtFortyEightKilohertz) {
  // 48 kHz stereo 16-bit at 15 fps: 12800 bytes a frame for 30,000 frames,
  // past where a 32-bit product of the due amount wraps.
  const uint32_t frames = 30000;
  OGFile *o = Create(Path("m.avi"), true, frames);
  ASSERT_NE(o, nullptr);
  // This request creates the real sound stream, so it must come before the swap. That stream is
  // released here because the fake takes its place.
  ASSERT_GT(OGFilePutSoundAmount(o, 48000, 16, 2), 0u);
  AVIStreamRelease(static_cast<PAVISTREAM>(o->sound_stream));
  auto *fake = new FakeStream(streamtypeAUDIO);
  o->sound_stream = fake;
  // One block serves for every call, so it must be larger than the first amount, which includes
  // the lead, and not just 12800.
  const Bytes sound(200000, 0);
  uint64_t handed = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    const uint32_t n = OGFilePutSoundAmount(o, 48000, 16, 2);
    // The first amount is larger because of the lead, and for the same reason the sound runs out
    // before the video does. The last twelve frames' worth, 153600 bytes, is therefore left out of
    // the check.
    if (f > 0 && handed < o->sound_total - 12800 * 12) ASSERT_EQ(n, 12800u) << "call " << f;
    OGFilePutSound(o, sound.data(), n);
    handed += n;
  }
  // Lead and later amounts together come to the video's length exactly, 384,000,000 bytes.
  EXPECT_EQ(handed, uint64_t{frames} * 12800);
  EXPECT_EQ(fake->total_, handed);
  EXPECT_TRUE(fake->ordered_);
  EXPECT_EQ(o->sound_remaining, 0u);
  EXPECT_EQ(OGFilePutSoundAmount(o, 48000, 16, 2), 0u);
  OGFileClose(o);
}

TEST_F(OGFileTest, CrashGuardsWarnOnce) {
  const std::string frame_text =
      "Windows crashed while compressing this frame of the AVI file.\n\nThis usually means that the codec you chose "
      "is broken somehow.\n\nVexo will skip this compressing this frame, but you might get a corrupted AVI file as a "
      "result.";
  const std::string sound_text =
      "Windows crashed while submitting new audio to the AVI file.\n\nThis usually means that the Windows multimedia "
      "subsystem is broken somehow.\n\nVexo will skip this sound, but you might get a corrupted or out of synch AVI "
      "file as a result.";
  OGFile *o = Create(Path("m.avi"), true, 10);
  ASSERT_NE(o, nullptr);
  // The sound stream has to exist before a throwing one can replace it.
  ASSERT_GT(OGFilePutSoundAmount(o, 22050, 16, 2), 0u);
  AVIStreamRelease(static_cast<PAVISTREAM>(o->sound_stream));
  o->sound_stream = new FakeStream(streamtypeAUDIO, true);
  // The real video stream is kept aside and put back before the close, so that the file can be
  // finished normally.
  PAVISTREAM video = static_cast<PAVISTREAM>(o->video_stream);
  o->video_stream = new FakeStream(streamtypeVIDEO, true);
  g_messages.clear();
  // Two rounds show that the long warnings come once per kind, while the short error comes for
  // every failed write.
  for (int i = 0; i < 2; ++i) {
    Put(o, true, 0);
    const uint8_t sound[400] = {};
    OGFilePutSound(o, sound, 400);
  }
  using M = std::pair<std::string, uint32_t>;
  // Round one gives a warning and an error for the frame, then the same for the sound; round two
  // gives the two errors alone.
  const std::vector<M> want = {{frame_text, 4}, {"Error writing frame...", 0}, {sound_text, 4},
                               {"Error writing frame...", 0}, {"Error writing frame...", 0},
                               {"Error writing frame...", 0}};
  EXPECT_EQ(g_messages, want);
  EXPECT_EQ(o->sound_position, 0u);  // the lost samples count as 0
  // A call counts even when its write failed, whereas the position does not move.
  EXPECT_EQ(o->sound_calls, 2u);
  AVIStreamRelease(static_cast<PAVISTREAM>(o->video_stream));
  o->video_stream = video;
  OGFileClose(o);

  // A compressor that crashes while the options are asked.
  g_messages.clear();
  // The return type is spelled out because a lambda that only throws would be deduced as returning
  // void. The chooser replaced here is the fixture's own, restored at the end so that TearDown
  // finds things as SetUp left them.
  OptionsChooser before = SetOptionsChooser([](AVICOMPRESSOPTIONS *) -> bool { throw std::runtime_error("codec"); });
  EXPECT_EQ(Create(Path("c.avi"), true), nullptr);
  const std::vector<M> codec = {
      {"Windows crashed while creating the output AVI file.\n\nThis usually means that the codec you chose is broken "
       "somehow.\n\nThere isn't anything Vexo can do to work around this problem.",
       2},
      {"Error creating the output AVI file.", 2}};
  // The crash text comes first and the general refusal follows, both with code 2.
  EXPECT_EQ(g_messages, codec);
  EXPECT_FALSE(fs::exists(Path("c.avi")));
  SetOptionsChooser(before);
}

}  // namespace
