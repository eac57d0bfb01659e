// Output files fed by the graphics input and read back by it: a Vexo movie
// for the 24-bit kinds, an 8-bit FLIC with its own palette for the 8-bit
// kinds, exact for the lossless kinds and above a PSNR floor for JPEG.
#include "kyrgfile.h"
#include "kyroutput.h"
#include "platform/avi/avi.h"
#include "support/movie_fixture.h"
#include "util/kyrfile_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace kyr::avi;
using Frame = std::vector<uint32_t>;  // 0x00RRGGBB, top row first

// Drops every message and answers 0; failures show up here as null pointers, in `error` and in the
// pixels.
uint32_t Quiet(const char *, uint32_t) { return 0; }

GFile *Open(const std::string &name, uint32_t flags) {
  return GFileOpen(name.c_str(), flags, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 65536, 0, 256, 0, 0, 0, nullptr, nullptr,
                   Quiet);
}
// Any nonzero answer of GFileGet counts as a frame read, so the loops below end at the first
// failure.
bool Get(GFile *g) { return GFileGet(g, 0, 0, 0, 100, 1.0f, 0) != 0; }

// The frame just read, as colours.
Frame Colours(const GFile *g) {
  Frame out;
  for (uint32_t y = 0; y < g->output_height; ++y)
    for (uint32_t x = 0; x < g->output_width; ++x) {
      // By now the pitch counts bytes, so it is added to a byte pointer without scaling by the
      // pixel size.
      const uint8_t *row = g->output_buffer + size_t{y} * g->pitch;
      if (g->true_colour) {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        out.push_back(v & 0xFFFFFF);
      } else {
        // Palette entries are three bytes with red first, so index 10 starts at byte 30.
        const uint8_t *c = g->palette + 3 * row[x];
        out.push_back(uint32_t(c[0]) << 16 | c[1] << 8 | c[2]);
      }
    }
  return out;
}

// Every frame of an input, read as true colour.
std::vector<Frame> ReadAll(const std::string &name) {
  std::vector<Frame> frames;
  GFile *g = Open(name, 0);
  // ASSERT_NE needs a function returning void, so the null case is reported here and left by hand
  // on the next line.
  EXPECT_NE(g, nullptr) << name;
  if (!g) return frames;
  // A read that fails early leaves the list short, which Check then reports as a size mismatch.
  for (uint32_t f = 0; f < g->output_frames && Get(g); ++f) frames.push_back(Colours(g));
  GFileClose(g);
  return frames;
}

// Peak signal to noise ratio in dB over the three colour bytes. An error of 8 in every byte gives
// a mean square of 64 and 10 * log10(65025 / 64), about 30.07, just above the JPEG floor of 30.
// `b` must have at least as many pixels as `a`.
double Psnr(const Frame &a, const Frame &b) {
  double e = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int s = 0; s < 24; s += 8) {
      const double d = double(a[i] >> s & 255) - double(b[i] >> s & 255);
      e += d * d;
    }
  e /= double(a.size()) * 3;
  // Equal frames would divide by zero, so they score a fixed 99.
  return e == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / e);
}

class OGFileRoundTrip : public kyrtest::KYRFileTest {
 protected:
  void SetUp() override {
    KYRFileTest::SetUp();
    // Stands in for the compressor dialog. The lambda reads `coding_` when it is called, so a test
    // can change the coding between conversions; it holds `this`, so TearDown has to put the
    // previous chooser back.
    previous_ = SetOptionsChooser([this](AVICOMPRESSOPTIONS *o) {
      o->fccHandler = coding_;
      o->dwQuality = 9500;
      return true;
    });
  }
  void TearDown() override {
    SetOptionsChooser(previous_);
    KYRFileTest::TearDown();
  }

  // The source's frames through an OGFile named `out`; the frames as seen.
  std::vector<Frame> Convert(const std::string &source, uint32_t flags, const std::string &out) {
    std::vector<Frame> seen;
    GFile *g = Open(source, flags);
    EXPECT_NE(g, nullptr);
    if (!g) return seen;
    // Before the first frame the pitch is in pixels.
    OGFile *o = OGFileCreate(nullptr, out.c_str(), g->output_frames, g->output_rate_numerator,
                             g->output_rate_denominator, g->output_width, g->output_height, g->pitch, Quiet,
                             OGFILE_OVERWRITE, flags);
    EXPECT_NE(o, nullptr) << out;
    if (o) {
      for (uint32_t f = 0; f < g->output_frames && Get(g); ++f) {
        // Writing and recording both happen before the next Get, so the expected colours are those
        // of the frame just handed over.
        OGFilePut(o, g->output_buffer, g->palette);
        seen.push_back(Colours(g));
      }
      EXPECT_EQ(o->error, 0u);
      OGFileClose(o);
    }
    GFileClose(g);
    return seen;
  }

  // Callers must have at least two frames in `want`, since the second is compared with the first;
  // both tests assert three beforehand. Without that difference, an output repeating one frame
  // could pass.
  void Check(const std::vector<Frame> &want, const std::vector<Frame> &got, double psnr) {
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(want.empty());
    EXPECT_GT(want[0].size(), 100u);
    EXPECT_NE(want[0], want[1]) << "the frames should differ";
    for (size_t f = 0; f < want.size(); ++f)
      if (psnr == 0)
        EXPECT_EQ(got[f], want[f]) << "frame " << f;
      else
        EXPECT_GE(Psnr(got[f], want[f]), psnr) << "frame " << f;
  }

  uint32_t coding_ = kCodingFullFrames;
  OptionsChooser previous_;
};

struct Case {
  const char *extension;
  uint32_t coding;
  double psnr;  // 0: exact
};

TEST_F(OGFileRoundTrip, VexoMovieToEveryTrueColourKind) {
  kyrtest::FixtureOptions vo;
  vo.width = 40, vo.height = 24, vo.frames = 3, vo.rate_numerator = 15;
  const std::string movie = Path("movie.vxo");
  const std::vector<uint8_t> bytes = kyrtest::MakeFixtureMovie(vo).bytes;
  std::ofstream(movie, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  const Case cases[] = {
      {".bmp", 0, 0}, {".png", 0, 0}, {".tga", 0, 0}, {".jpg", 0, 30}, {".avi", kCodingFullFrames, 0},
      {".avi", kCodingMotionJpeg, 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.extension << " " << std::hex << c.coding);
    coding_ = c.coding;
    // Both AVI cases write out.avi; the overwrite flag in Convert lets the second replace the
    // first without a question.
    const std::vector<Frame> want = Convert(movie, 0, Path(std::string("out") + c.extension));
    ASSERT_EQ(want.size(), 3u);
    std::vector<Frame> got;
    if (std::string(c.extension) == ".avi") {
      got = ReadAll(Path("out.avi"));
    } else {
      // Three frames take one digit, so the stills are out0 to out2. A still that cannot be read
      // adds nothing, and the count in Check fails.
      for (int f = 0; f < 3; ++f) {
        const std::vector<Frame> one = ReadAll(Path("out" + std::to_string(f) + c.extension));
        if (!one.empty()) got.push_back(one[0]);
      }
    }
    Check(want, got, c.psnr);
  }
}

TEST_F(OGFileRoundTrip, PaletteFlicToEveryEightBitKind) {
  // Three frames of 18x10 (a FLIC 20 wide) with a palette of their own.
  std::vector<uint8_t> palette(768);
  // Red equals the index, so all 256 colours differ and a wrong index cannot pass for the right
  // one. The other channels wrap: index 100 has green 300 - 256 = 44.
  for (int i = 0; i < 256; ++i)
    palette[3 * i] = uint8_t(i), palette[3 * i + 1] = uint8_t(i * 3), palette[3 * i + 2] = uint8_t(255 - i);
  const std::string flic = Path("in.flc");
  KYROFlic *w = KYROFlicCreate(flic.c_str(), 20, 10, -6667);
  ASSERT_NE(w, nullptr);
  for (uint32_t f = 0; f < 3; ++f) {
    std::vector<uint8_t> px(200);
    // Steps of 7 modulo 256 give 200 different indexes in a frame, and the offset of 29 changes
    // every pixel from one frame to the next.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + f * 29);
    KYROFlicPutNext(w, px.data(), palette.data());
  }
  KYROFlicClose(w);
  const Case cases[] = {
      {".bmp", 0, 0}, {".png", 0, 0}, {".tga", 0, 0}, {".pcx", 0, 0}, {".gif", 0, 0}, {".flc", 0, 0},
      {".avi", kCodingFullFrames, 0}, {".avi", kCodingRunLength, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.extension << " " << std::hex << c.coding);
    coding_ = c.coding;
    const std::string out = Path(std::string("out") + c.extension);
    // Flag 1 selects 8-bit frames for both the input and the output. ReadAll uses flag 0, so the
    // comparison is between colours and a reordered palette would not matter.
    const std::vector<Frame> want = Convert(flic, 1, out);
    ASSERT_EQ(want.size(), 3u);
    std::vector<Frame> got;
    // These two kinds hold all frames in one file; the rest are numbered stills.
    if (std::string(c.extension) == ".avi" || std::string(c.extension) == ".flc") {
      got = ReadAll(out);
    } else {
      for (int f = 0; f < 3; ++f) {
        const std::vector<Frame> one = ReadAll(Path("out" + std::to_string(f) + c.extension));
        if (!one.empty()) got.push_back(one[0]);
      }
    }
    Check(want, got, c.psnr);
  }
}

}  // namespace
