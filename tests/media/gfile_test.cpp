// The graphics input end to end: which reader takes which file, what the
// open measures, the frames GFileGet delivers against expectations worked
// out here independently, lists, reset, borders and the crash guards.
#include "kyrgfile.h"
#include "kyrflic.h"
#include "media/graphics/gfile_internal.h"
#include "media/resampler/resampler.h"
#include "platform/exeslot/exeslot.h"
#include "platform/imaging/imaging.h"
#include "support/avi_builder.h"
#include "support/media_builders.h"
#include "support/morla_file.h"
#include "support/movie_fixture.h"
#include "support/qt_builder.h"
#include "support/wav_writer.h"
#include "util/kyrfile_fixture.h"
#include "vexo.h"
#include "vexoblit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kyrtest::MediaBytes;

// What the callback has heard, in order of arrival. Tests clear it between opens so that Said
// answers for the latest open alone.
std::vector<std::pair<std::string, uint32_t>> g_messages;
uint32_t g_cancel_answer = 0;
// A null text is stored as an empty string, since building a std::string from null is undefined.
// Messages of code 0 get g_cancel_answer back and the others get 0, so setting it cannot disturb
// errors or warnings.
uint32_t Collect(const char *text, uint32_t code) {
  g_messages.emplace_back(text ? text : "", code);
  return code == 0 ? g_cancel_answer : 0;
}

// The hook is told just a kind and a stage, so the fault to raise is chosen through these two
// globals. SetUp leaves them alone: with the hook removed, old values have no effect.
uint32_t g_fault_kind = 0;
bool g_fault_at_open = false;
// Other kinds pass through untouched, so detection can still try other readers while the chosen
// one throws.
void ThrowingReader(uint32_t kind, bool at_open) {
  if (kind == g_fault_kind && at_open == g_fault_at_open) throw std::runtime_error("reader fault");
}

// Pixel (x, y) is pixels[y * width + x], with no padding between rows, so one running index
// compares directly with x = i % width, y = i / width in the output.
struct Picture {
  uint32_t width, height;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB (or 0xAARRGGBB), top row first
};

// The sequence of mt19937 is fixed by the standard, so a seed gives the same picture on each run.
// The top byte is masked off because 32-bit output without kept alpha has zero there and is
// compared as a whole word.
Picture Noise(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Picture p{w, h, std::vector<uint32_t>(uint64_t{w} * h)};
  for (uint32_t &v : p.pixels) v = rng() & 0xFFFFFF;
  return p;
}

class GFileTest : public kyrtest::KYRFileTest {
 protected:
  void SetUp() override {
    KYRFileTest::SetUp();
    g_messages.clear();
    g_cancel_answer = 0;
    kyr::media::SetReaderFaultHook(nullptr);
  }
  // Runs even after a failed ASSERT has left the test early, so a throwing hook cannot leak into
  // the next test.
  void TearDown() override {
    kyr::media::SetReaderFaultHook(nullptr);
    KYRFileTest::TearDown();
  }

  // Returns the full path rather than the short name, so the result can go straight to Open.
  std::string Write(const std::string &name, const MediaBytes &bytes) {
    kyrtest::WriteWholeFile(Path(name), bytes);
    return Path(name);
  }

  // A 24-bit picture through the kit's writer of the format.
  std::string WriteStill(const std::string &name, const Picture &p,
                         int32_t (*writer)(const char *, const ImageDescriptor *, int32_t), int32_t option) {
    ImageDescriptor im{};
    // EXPECT, not ASSERT, because gtest's fatal checks return without a value and so do not
    // compile in a function that returns a string.
    EXPECT_EQ(allocimage(&im, int32_t(p.width), int32_t(p.height), 24), 0);
    for (uint32_t y = 0; y < p.height; ++y)
      for (uint32_t x = 0; x < p.width; ++x) {
        // The descriptor holds the bottom row first: in a picture 12 high, y = 0 goes to stored
        // row 11. Stepping by rowbytes instead of 3 * width allows for padding at the end of a
        // row.
        uint8_t *d = im.bits + (p.height - 1 - y) * uint64_t(im.rowbytes) + 3 * x;
        const uint32_t v = p.pixels[y * p.width + x];
        d[0] = uint8_t(v), d[1] = uint8_t(v >> 8), d[2] = uint8_t(v >> 16);
      }
    EXPECT_EQ(writer(Path(name).c_str(), &im, option), 0) << name;
    freeimage(&im);
    return Path(name);
  }

  // An 8-bit BMP whose pixel (x, y) is index (x + 3y) mod 256 of a palette
  // of distinct colours.
  std::string WriteIndexedBmp(const std::string &name, uint32_t w, uint32_t h, MediaBytes *palette) {
    ImageDescriptor im{};
    EXPECT_EQ(allocimage(&im, int32_t(w), int32_t(h), 8), 0);
    palette->assign(768, 0);
    for (int i = 0; i < 256; ++i) {
      // The factors 7 and 13 are odd, so each channel takes 256 different values modulo 256, and a
      // wrong index shows in all three. Index 1, for example, gives red 7, green 254, blue 18.
      const uint8_t r = uint8_t(i * 7), g = uint8_t(255 - i), b = uint8_t(i * 13 + 5);
      // The descriptor's palette is blue, green, red in steps of four bytes; the copy for the
      // caller is red, green, blue in steps of three, the layout of the raw movie palettes and of
      // the palette in GFile.
      im.palette[i * 4] = b, im.palette[i * 4 + 1] = g, im.palette[i * 4 + 2] = r;
      (*palette)[i * 3] = r, (*palette)[i * 3 + 1] = g, (*palette)[i * 3 + 2] = b;
    }
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) im.bits[(h - 1 - y) * uint64_t(im.rowbytes) + x] = uint8_t(x + 3 * y);
    EXPECT_EQ(writebmp(Path(name).c_str(), &im, 0), 0);
    freeimage(&im);
    return Path(name);
  }

  // A 32-bit TGA with 8 alpha bits, top row first.
  std::string WriteAlphaTga(const std::string &name, const Picture &p, const std::vector<uint8_t> &alpha) {
    MediaBytes b(18, 0);
    b[2] = 2;
    b[12] = uint8_t(p.width), b[13] = uint8_t(p.width >> 8), b[14] = uint8_t(p.height), b[15] = uint8_t(p.height >> 8);
    // 0x28 is 0x20 for a top-left origin plus 8 for the number of alpha bits. Without the 0x20 the
    // rows would count as stored bottom up and the picture would come out upside down.
    b[16] = 32, b[17] = 0x28;
    for (size_t i = 0; i < p.pixels.size(); ++i) {
      const uint32_t v = p.pixels[i];
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), alpha[i]});
    }
    return Write(name, b);
  }

  // A raw movie of frames w x h, each frame f's pixel i = (i + 17 f) mod 256,
  // one palette first.
  std::string WriteRaw(const std::string &name, uint32_t frames, uint32_t w, uint32_t h, const MediaBytes &palette,
                       int32_t duration = -40, uint32_t salt = 0) {
    // A negative duration is a frame time in milliseconds: -40 is expected to open as 1000 / 40 =
    // 25 frames a second, and -100 as 10.
    MediaBytes b = kyrtest::RawHeader(frames, w, h, duration);
    kyrtest::RawPalette(b, palette);
    for (uint32_t f = 0; f < frames; ++f) kyrtest::RawPixels(b, RawFrame(w, h, f, salt));
    return Write(name, b);
  }
  // The expected pixels come from the same function that fills the file. The salt moves the whole
  // pattern by 91, so files of one list can be told apart: with salt 1, frame 1 starts at 17 + 91
  // = 108. Sums past 255 wrap in the cast.
  static MediaBytes RawFrame(uint32_t w, uint32_t h, uint32_t f, uint32_t salt = 0) {
    MediaBytes px(uint64_t{w} * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i + 17 * f + 91 * salt);
    return px;
  }
  // Red alone makes each entry unique, and the channels run differently, so swapped channels or a
  // shifted index change the colour.
  static MediaBytes Ramp() {
    MediaBytes pal(768);
    for (int i = 0; i < 256; ++i) pal[i * 3] = uint8_t(i), pal[i * 3 + 1] = uint8_t(i / 2), pal[i * 3 + 2] = uint8_t(255 - i);
    return pal;
  }

  // Puts the arguments in order of how often the tests need them; the two rates come last here but
  // go near the front of GFileOpen. Flags 0 gives 32-bit output, 1 indexes with the file's own
  // palette and 2 indexes matched to a palette. Frame numbers count from 1, and 0 for first and
  // last takes the whole input.
  GFile *Open(const std::string &name, uint32_t flags = 0, int32_t wcode = 0, int32_t hcode = 0, int32_t x = 0,
              int32_t y = 0, uint32_t w = 0, uint32_t h = 0, uint32_t first = 0, uint32_t last = 0,
              uint32_t index = 0, uint32_t count = 256, uint32_t system = 0, uint32_t rn = 0, uint32_t rd = 0,
              uint32_t on = 0, uint32_t od = 0) {
    return GFileOpen(name.c_str(), flags, rn, rd, on, od, wcode, hcode, x, y, w, h, first, last, 65536, index, count,
                     0, system, 0, nullptr, nullptr, Collect);
  }

  // Fetches the next frame with the same settings throughout. The result is 1 when a frame was
  // delivered, including a repeated one after a read failure, and 0 when the callback cancelled.
  static uint8_t Get(GFile *g) { return GFileGet(g, 0, 0, 0, 100, 1.0f, 0); }
  // The pitch counts bytes here, so it must be read after a Get, not straight after the open.
  // memcpy avoids a misaligned read, and on a little-endian machine the bytes blue, green, red,
  // alpha become 0xAARRGGBB.
  static uint32_t Pixel32(GFile *g, uint32_t x, uint32_t y) {
    uint32_t v;
    std::memcpy(&v, g->output_buffer + uint64_t{y} * g->pitch + 4 * x, 4);
    return v;
  }
  static uint8_t Index(GFile *g, uint32_t x, uint32_t y) { return g->output_buffer[uint64_t{y} * g->pitch + x]; }
  // Looks for an exact match of text and code anywhere since the last clear, so neither the order
  // nor the number of messages is checked.
  bool Said(const std::string &text, uint32_t code) const {
    for (const auto &m : g_messages)
      if (m.first == text && m.second == code) return true;
    return false;
  }
};

// --- Detection ---

TEST_F(GFileTest, DetectionTable) {
  const Picture small = Noise(20, 12, 1);
  const MediaBytes ramp = Ramp();
  MediaBytes pal;
  WriteStill("pic.bmp", small, writebmp, 0);
  WriteIndexedBmp("idx.bmp", 30, 10, &pal);
  // The same bytes under an extension that names no format: the BMP has to be recognised by its
  // content. The JPEG copied to jpeg.mov below is the opposite case and is expected to be refused.
  fs::copy_file(Path("pic.bmp"), Path("bmp.dat"));
  WriteStill("pic.pcx", small, [](const char *n, const ImageDescriptor *i, int32_t) { return writepcx(n, i); }, 0);
  WriteStill("pic.tif", small, writetif, 0);
  WriteStill("lzw.tif", small, writetif, 1);
  WriteStill("pic.jpg", small, writejpg, 90);
  fs::copy_file(Path("pic.jpg"), Path("jpeg.mov"));
  // One picture in two formats: at 5000 pixels wide the table expects the BMP to be refused and
  // the TIFF to be taken, so the width limit belongs to the reader and not to the open as a whole.
  WriteStill("wide.bmp", Noise(5000, 10, 2), writebmp, 0);
  WriteStill("wide.tif", Noise(5000, 10, 2), writetif, 0);
  WriteAlphaTga("alpha.tga", small, std::vector<uint8_t>(small.pixels.size(), 128));
  {
    ImageDescriptor im{};
    allocimage(&im, 16, 8, 8);
    for (int i = 0; i < 256; ++i) im.palette[i * 4] = uint8_t(i);
    writepng(Path("pic.png").c_str(), &im, 0);
    writegif(Path("pic.gif").c_str(), &im);
    freeimage(&im);
  }
  WriteRaw("clip.raw", 6, 16, 8, ramp, -40);
  // 11025 samples at 11025 a second make one second of silence, 128 being the middle of unsigned
  // 8-bit sound. The row for it expects a 4 x 4 stand-by picture and 16 frames at 15 a second.
  Write("tone.wav", kyrtest::WavBytes(11025, 8, 1, MediaBytes(11025, 128)));
  MediaBytes bad_wav = kyrtest::WavBytes(11025, 8, 1, MediaBytes(100, 128));
  bad_wav[22] = 0;  // no channels: the sound input refuses it
  Write("bad.wav", bad_wav);
  {
    // The negative speed is in units of 1/100000 second: 100000 / 5000 gives the 20 frames a
    // second of the table.
    KYROFlic *o = KYROFlicCreate(Path("anim.flc").c_str(), 16, 8, -5000);
    ASSERT_NE(o, nullptr);
    for (uint32_t f = 0; f < 3; ++f) KYROFlicPutNext(o, RawFrame(16, 8, f).data(), ramp.data());
    KYROFlicClose(o);
  }
  kyrtest::FixtureOptions vo;
  vo.width = 40, vo.height = 24, vo.frames = 7, vo.rate_numerator = 25;
  const kyrtest::FixtureMovie movie = kyrtest::MakeFixtureMovie(vo);
  Write("movie.vxo", movie.bytes);
  const std::string exe = Path("player");
  fs::copy_file(KYR_VEXOPLAY, exe);
  // The size has to be taken before the movie is appended, as it is the offset at which the movie
  // will start. It then goes into the slot of the program copy, written as a colon and the number.
  const uint64_t offset = fs::file_size(exe);
  // The stream is a temporary, closed at the end of this statement, so the movie is completely on
  // disk before WriteSlot changes the file.
  std::ofstream(exe, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char *>(movie.bytes.data()), std::streamsize(movie.bytes.size()));
  ASSERT_TRUE(kyr::exeslot::WriteSlot(exe, ":" + std::to_string(offset)));
  {
    kyrtest::QtMoviePlan plan;
    kyrtest::QtTrackPlan t;
    t.width = 8, t.height = 6, t.depth = 24;
    for (int f = 0; f < 4; ++f) t.samples.push_back(MediaBytes(8 * 6 * 3, uint8_t(40 * f))), t.durations.push_back(60);
    plan.tracks = {t};
    Write("movie.mov", kyrtest::BuildQtMovie(plan));
  }
  // The bounds are inclusive: 0 to 2 gives a width of 3 and 0 to 1 a height of 2. Each line has
  // four planes, the last of them the alpha that the row expects to be reported.
  Write("rla.rla", kyrtest::RlaFile({.left = 0, .right = 2, .bottom = 0, .top = 1},
                                    {{kyrtest::RlaPlane({1, 2, 3}), kyrtest::RlaPlane({4, 5, 6}),
                                      kyrtest::RlaPlane({7, 8, 9}), kyrtest::RlaPlane({255, 255, 255})},
                                     {kyrtest::RlaPlane({1, 2, 3}), kyrtest::RlaPlane({4, 5, 6}),
                                      kyrtest::RlaPlane({7, 8, 9}), kyrtest::RlaPlane({255, 255, 255})}}));

  // One file and what its open should report. Where kind is 0 the fields after it are not looked
  // at. Names without an extension test the order in which readers try their own: several files
  // called pic exist, and the BMP must win.
  const struct Row {
    std::string name;
    uint32_t flags;
    uint32_t kind;  // 0: refused
    const char *text;
    uint32_t width, height, depth, frames, rate_n, rate_d, sound, alpha;
  } rows[] = {
      {"pic.bmp", 0, GFILE_BMP, "BMP still image", 20, 12, 24, 1, 15, 1, 0, 0},
      {"pic", 0, GFILE_BMP, "BMP still image", 20, 12, 24, 1, 15, 1, 0, 0},  // .bmp before .pcx
      {"idx.bmp", 0, GFILE_BMP, "BMP still image", 30, 10, 8, 1, 15, 1, 0, 0},
      {"bmp.dat", 0, GFILE_BMP, "BMP still image", 20, 12, 24, 1, 15, 1, 0, 0},
      {"pic.pcx", 0, GFILE_PCX, "PCX still image", 20, 12, 24, 1, 15, 1, 0, 0},
      {"pic.tif", 0, GFILE_TIFF, "TIF still image", 20, 12, 24, 1, 15, 1, 0, 0},
      {"lzw.tif", 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
      {"pic.jpg", 0, GFILE_JPEG, "JPEG still image", 20, 12, 24, 1, 15, 1, 0, 0},
      {"jpeg.mov", 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
      {"wide.bmp", 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
      {"wide.tif", 0, GFILE_TIFF, "TIF still image", 5000, 10, 24, 1, 15, 1, 0, 0},
      {"alpha.tga", GFILE_KEEP_ALPHA, GFILE_TGA, "TGA still image", 20, 12, 24, 1, 15, 1, 0, 1},
      {"pic.png", 0, GFILE_PNG, "PNG still image", 16, 8, 8, 1, 15, 1, 0, 0},
      {"pic.gif", 0, GFILE_GIF, "GIF still image", 16, 8, 8, 1, 15, 1, 0, 0},
      {"clip", 0, GFILE_RAW, "", 16, 8, 8, 6, 25, 1, 0, 0},
      {"tone", 0, GFILE_SOUND_ONLY, "Sound-only", 4, 4, 8, 16, 15, 1, 1, 0},
      {"bad.wav", 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
      {"anim", 0, GFILE_FLIC, "Flic", 16, 8, 8, 3, 20, 1, 0, 0},
      {"movie", 0, GFILE_VEXO, "Vexo", 40, 24, 32, 7, 25, 1, 0, 0},
      {"player", 0, GFILE_VEXO, "Vexo", 40, 24, 32, 7, 25, 1, 0, 0},
      {"movie.mov", 0, GFILE_QUICKTIME, "QuickTime", 8, 6, 32, 4, 10, 1, 0, 0},
      {"rla", 0, GFILE_RLA, "RLA still image", 3, 2, 32, 1, 15, 1, 0, 1},
      {"missing.bmp", 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Row &r : rows) {
    g_messages.clear();
    GFile *g = Open(Path(r.name), r.flags);
    if (!r.kind) {
      EXPECT_EQ(g, nullptr) << r.name << " taken as " << (g ? g->kind_text : "");
      EXPECT_TRUE(Said("Error opening: " + Path(r.name), GFILE_ERROR)) << r.name;
      // Gets null when the row passes, which GFileClose has to accept; a file opened by mistake is
      // closed here too.
      GFileClose(g);
      continue;
    }
    ASSERT_NE(g, nullptr) << r.name;
    EXPECT_EQ(g->kind, r.kind) << r.name;
    EXPECT_STREQ(g->kind_text, r.text) << r.name;
    EXPECT_EQ(g->source_width, r.width) << r.name;
    EXPECT_EQ(g->source_height, r.height) << r.name;
    EXPECT_EQ(g->unscaled_depth, r.depth) << r.name;
    EXPECT_EQ(g->frames, r.frames) << r.name;
    EXPECT_EQ(g->source_rate_numerator, r.rate_n) << r.name;
    EXPECT_EQ(g->source_rate_denominator, r.rate_d) << r.name;
    EXPECT_EQ(g->has_sound, r.sound) << r.name;
    EXPECT_EQ(g->has_alpha, r.alpha) << r.name;
    EXPECT_EQ(g->output_width, r.width) << r.name;
    // Before the first Get the pitch is the width rounded up to a multiple of four, not yet
    // multiplied by the bytes of a pixel: 30 gives 32 and 3 gives 4. After a 32-bit frame it
    // counts bytes.
    EXPECT_EQ(g->pitch, (r.width + 3) & ~3u) << r.name;
    EXPECT_GT(g->file_size, 0u) << r.name;
    // Every input reads through to its end.
    for (uint32_t i = 0; i < g->output_frames; ++i) ASSERT_EQ(Get(g), 1) << r.name << " frame " << i;
    GFileClose(g);
  }
}

TEST_F(GFileTest, BigJpegIsPassedOn) {
  // Noise at full quality: well over 1,500,000 bytes.
  WriteStill("big.jpg", Noise(1100, 1000, 7), writejpg, 100);
  // Has to hold before the refusal means anything: a smaller file could only show that some other
  // rule turned it away.
  ASSERT_GE(fs::file_size(Path("big.jpg")), 1500000u);
  EXPECT_EQ(Open(Path("big.jpg")), nullptr);
}

TEST_F(GFileTest, NamesAndSizesPastTheLimits) {
  // One character past the longest name. The message is expected to carry the first 127
  // characters.
  EXPECT_EQ(Open(std::string(128, 'a')), nullptr);
  EXPECT_TRUE(Said("Error opening: " + std::string(127, 'a'), GFILE_ERROR));
  // A name whose appended extension would pass 127 characters skips that
  // reader: name.bmp is not tried (nor cut short), name.bmp one shorter is.
  const std::string base = Path("");
  for (size_t length : {size_t{124}, size_t{123}}) {
    // Pads the full path, directory included, to the wanted length, so the test directory's path
    // must be shorter than 123 characters or the subtraction wraps. With .bmp added, 124 becomes
    // 128 and is skipped, while 123 becomes 127 and just fits. The file exists in both rounds, so
    // length alone decides.
    const std::string name = base + std::string(length - base.size(), 'n');
    WriteStill(name.substr(base.size()) + ".bmp", Noise(4, 4, 1), writebmp, 0);
    g_messages.clear();
    GFile *g = Open(name);
    EXPECT_EQ(g != nullptr, length == 123) << length;
    if (g) EXPECT_EQ(std::string(g->name), name + ".bmp");
    GFileClose(g);
  }
  // Scaled or window sizes past the size check.
  const std::string pic = WriteStill("p.bmp", Noise(64, 64, 1), writebmp, 0);
  g_messages.clear();
  // A code below -1000 is a scale factor of (-1000 - code) / 1000. This one asks for 400 times the
  // width, 64 * 400 = 25600 pixels, while 0 leaves the height unscaled.
  EXPECT_EQ(Open(pic, 0, -1000 - 400 * 1000, 0), nullptr);
  EXPECT_TRUE(Said("The output frame size is too large.", GFILE_ERROR));
  g_messages.clear();
  EXPECT_EQ(Open(pic, 0, 0, 0, 0, 0, 20000, 10), nullptr);
  EXPECT_TRUE(Said("The output frame size is too large.", GFILE_ERROR));
}

// --- Frames ---

TEST_F(GFileTest, TrueColourFromEachDepth) {
  const Picture p = Noise(9, 5, 3);
  MediaBytes pal;
  const std::string idx = WriteIndexedBmp("idx.bmp", 9, 5, &pal);
  GFile *g = Open(idx);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(Get(g), 1);
  // Nine pixels are padded to twelve, and each takes four bytes.
  EXPECT_EQ(g->pitch, 12u * 4);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 9; ++x) {
      // The palette is red first, so c[0] goes to bits 16 to 23. The index is worked out again by
      // the writer's formula, not read from the file.
      const uint8_t *c = &pal[uint8_t(x + 3 * y) * 3];
      ASSERT_EQ(Pixel32(g, x, y), uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]) << x << "," << y;
    }
  GFileClose(g);
  g = Open(WriteStill("rgb.bmp", p, writebmp, 0));
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(Get(g), 1);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 9; ++x) ASSERT_EQ(Pixel32(g, x, y), p.pixels[y * 9 + x]);
  GFileClose(g);
  // 32-bit with alpha: kept, or cleared.
  std::vector<uint8_t> alpha(p.pixels.size());
  // Runs from 1 to 221 over the 45 pixels without wrapping, so no alpha is zero and a failure to
  // clear it shows at every pixel.
  for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t(i * 5 + 1);
  const std::string tga = WriteAlphaTga("a.tga", p, alpha);
  for (uint32_t keep : {0u, 1u}) {
    g = Open(tga, keep ? GFILE_KEEP_ALPHA : 0);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(Get(g), 1);
    for (uint32_t i = 0; i < 45; ++i)
      ASSERT_EQ(Pixel32(g, i % 9, i / 9), p.pixels[i] | (keep ? uint32_t(alpha[i]) << 24 : 0)) << keep << " " << i;
    GFileClose(g);
  }
  // 15-bit sources have no writer here; the raw movie gives 8-bit indexes.
  const MediaBytes ramp = Ramp();
  g = Open(WriteRaw("m.raw", 3, 7, 3, ramp));
  ASSERT_NE(g, nullptr);
  for (uint32_t f = 0; f < 3; ++f) {
    ASSERT_EQ(Get(g), 1);
    const MediaBytes px = RawFrame(7, 3, f);
    for (uint32_t i = 0; i < 21; ++i) {
      const uint8_t *c = &ramp[px[i] * 3];
      ASSERT_EQ(Pixel32(g, i % 7, i / 7), uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
    }
  }
  GFileClose(g);
}

// Independent remap: for each source colour the range entry with the least
// |i - e| + 256 x distance^2, first found from i (or the range start) upwards.
std::vector<uint8_t> NaiveRemap(const uint8_t *src, const uint8_t *out, uint32_t lo, uint32_t n) {
  std::vector<uint8_t> map(256);
  for (int i = 0; i < 256; ++i) {
    long best = -1;
    uint32_t choice = lo;
    // The search begins at the source index itself if the range holds it. With lo = 50 and n = 60,
    // index 70 starts at offset 20 and tries 70 to 109, then 50 to 69; index 5 lies outside and
    // starts at 50.
    const uint32_t start = uint32_t(i) >= lo && uint32_t(i) < lo + n ? uint32_t(i) - lo : 0;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t e = lo + (start + k) % n;
      long d = std::labs(long(i) - long(e));
      // The weight of 256 puts colour before position: index distance is at most 255, less than
      // one step of difference in one channel, so it decides just between entries equally close in
      // colour.
      for (int c = 0; c < 3; ++c) d += 256L * (out[e * 3 + c] - src[i * 3 + c]) * (out[e * 3 + c] - src[i * 3 + c]);
      // Strictly less, so the first of several equal entries stays. A different search order would
      // pick another index and fail the comparison.
      if (best < 0 || d < best) best = d, choice = e;
    }
    map[i] = uint8_t(choice);
  }
  return map;
}

TEST_F(GFileTest, OwnPaletteStraightAndRemapped) {
  const MediaBytes ramp = Ramp();
  // A frame of 16 x 16 holds each index from 0 to 255 exactly once, so one frame checks the
  // complete map.
  const std::string raw = WriteRaw("m.raw", 2, 16, 16, ramp);
  GFile *g = Open(raw, 1);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(Get(g), 1);
  EXPECT_EQ(0, std::memcmp(g->palette, ramp.data(), 768));
  const MediaBytes px = RawFrame(16, 16, 0);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(Index(g, i % 16, i / 16), px[i]);
  GFileClose(g);
  const struct {
    uint32_t system, index, count;
  } cases[] = {{1, 0, 256}, {0, 10, 256}, {0, 0, 100}, {0, 50, 60}, {0, 250, 100}, {0, 7, 0}};
  for (const auto &c : cases) {
    g = Open(raw, 1, 0, 0, 0, 0, 0, 0, 0, 0, c.index, c.count, c.system);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(Get(g), 1);
    // GFileOpen holds its own arguments to the command line's rules.
    const uint32_t count = c.count ? c.count : 256, lo = std::min(c.index, 256 - count);
    // Built from the palette as it is after the Get, so that changes such as the system colours
    // are part of the expectation.
    const auto map = NaiveRemap(ramp.data(), g->palette, lo, count);
    // The ramp's own entry 249 has red 249, so 255 here cannot have come from the file.
    if (c.system) EXPECT_EQ(g->palette[249 * 3], 255);  // the system colours are in
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(Index(g, i % 16, i / 16), map[px[i]]) << c.index << " " << c.count;
    GFileClose(g);
  }
}

TEST_F(GFileTest, NearestColourCacheAgreesWithANaiveSearch) {
  const Picture p = Noise(40, 30, 11);
  // Index 16 and count 200 allow entries 16 to 215. The naive search below runs over the same
  // range, so a choice outside it would be noticed.
  GFile *g = Open(WriteStill("rgb.bmp", p, writebmp, 0), 2, 0, 0, 0, 0, 0, 0, 0, 0, 16, 200);
  ASSERT_NE(g, nullptr);
  std::mt19937 rng(4);
  // Overwrites the palette before the first Get, so no match has yet been made against the old
  // colours. It must then stay the same for both passes.
  for (auto &b : g->palette) b = uint8_t(rng());
  // The still has one frame and a second Get delivers it again. The answers must be the same once
  // the first pass may have left some in the cache.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(Get(g), 1);
    for (uint32_t i = 0; i < 1200; ++i) {
      const uint32_t v = p.pixels[i];
      // Colours are compared at six bits a channel, so 200 counts as 50 and pixels that differ
      // just in their low two bits share an entry. The palette is shifted the same way below.
      const int r = int(v >> 16) >> 2, gr = int((v >> 8) & 255) >> 2, b = int(v & 255) >> 2;
      int best = -1;
      uint32_t choice = 0;
      for (uint32_t e = 16; e < 216; ++e) {
        const int dr = (g->palette[e * 3] >> 2) - r, dg = (g->palette[e * 3 + 1] >> 2) - gr,
                  db = (g->palette[e * 3 + 2] >> 2) - b;
        const int d = dr * dr + dg * dg + db * db;
        // Among equal distances the lowest entry wins, as the search goes upwards and replaces on
        // a strict improvement.
        if (best < 0 || d < best) best = d, choice = e;
      }
      ASSERT_EQ(Index(g, i % 40, i / 40), choice) << i;
    }
  }
  GFileClose(g);
}

// Row callback for ResamplerRun. The source is already 32-bit, so it is a plain copy; first and
// count are in pixels, hence the factor of four.
void FetchWhole(const void *, const uint8_t *row, uint32_t first, uint32_t count, uint32_t *out) {
  std::memcpy(out, row + uint64_t{first} * 4, uint64_t{count} * 4);
}

TEST_F(GFileTest, OutputAtTwiceAndHalfTheSize) {
  const Picture p = Noise(24, 16, 5);
  const std::string bmp = WriteStill("rgb.bmp", p, writebmp, 0);
  // Factor 2 turns 24 x 16 into 48 x 32, and factor 0.5 turns it into 12 x 8, so each filter is
  // tried both enlarging and reducing.
  for (int32_t code : {-3000, -1500}) {
    for (uint32_t filter : {0u, GFILE_TRIANGLE, GFILE_BOX}) {
      GFile *g = Open(bmp, filter, code, code);
      ASSERT_NE(g, nullptr);
      const uint32_t w = code == -3000 ? 48 : 12, h = code == -3000 ? 32 : 8;
      ASSERT_EQ(g->scaled_width, w);
      ASSERT_EQ(g->scaled_height, h);
      EXPECT_EQ(g->source_depth, 32u);
      ASSERT_EQ(Get(g), 1);
      // Takes the filter the open settled on, so the loop's 0 is compared with whatever was chosen
      // for it. What is tested is that GFileGet feeds the resampler properly, not the resampler's
      // arithmetic.
      auto *r = kyr::media::ResamplerCreate(g->filter, w, h, 24, 16);
      std::vector<uint32_t> want(w * h);
      kyr::media::ResamplerRun(r, reinterpret_cast<uint8_t *>(want.data()), w * 4,
                               reinterpret_cast<const uint8_t *>(p.pixels.data()), 24 * 4, FetchWhole, nullptr);
      kyr::media::ResamplerFree(r);
      for (uint32_t i = 0; i < w * h; ++i) ASSERT_EQ(Pixel32(g, i % w, i / w), want[i] & 0xFFFFFF) << code << " " << i;
      GFileClose(g);
    }
  }
}

TEST_F(GFileTest, BordersStayBlackAndWindowsCrop) {
  const Picture p = Noise(10, 6, 8);
  const std::string bmp = WriteStill("rgb.bmp", p, writebmp, 0);
  // A window that starts left of and above the picture: with an origin of -3, -2, window pixel (3,
  // 2) shows picture pixel (0, 0), and the 10 x 6 picture covers columns 3 to 12 and rows 2 to 7.
  GFile *g = Open(bmp, 0, 0, 0, -3, -2, 20, 12);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(Get(g), 1);
  for (uint32_t y = 0; y < 12; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      const bool inside = x >= 3 && x < 13 && y >= 2 && y < 8;
      ASSERT_EQ(Pixel32(g, x, y), inside ? p.pixels[(y - 2) * 10 + x - 3] : 0u) << x << "," << y;
    }
  GFileClose(g);
  // A window wholly inside the picture: its pixel (0, 0) shows picture pixel (4, 1).
  g = Open(bmp, 0, 0, 0, 4, 1, 3, 2);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(Get(g), 1);
  for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(Pixel32(g, i % 3, i / 3), p.pixels[(1 + i / 3) * 10 + 4 + i % 3]);
  GFileClose(g);
}

TEST_F(GFileTest, RatesStepFramesAndResetStartsAgain) {
  const MediaBytes ramp = Ramp();
  const std::string raw = WriteRaw("m.raw", 6, 4, 2, ramp, -100);  // 10 frames a second
  // The first pixel of frame f is 17 * f, so this one byte tells which source frame was delivered.
  auto first_index = [](GFile *g) { return g->output_buffer[0]; };
  // Twice the rate: every frame twice.
  GFile *g = Open(raw, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, 20, 1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->output_frames, 12u);
  std::vector<uint8_t> got;
  for (int i = 0; i < 12; ++i) { ASSERT_EQ(Get(g), 1); got.push_back(first_index(g)); }
  EXPECT_EQ(got, (std::vector<uint8_t>{0, 0, 17, 17, 34, 34, 51, 51, 68, 68, 85, 85}));
  GFileReset(g);
  got.clear();
  for (int i = 0; i < 4; ++i) { ASSERT_EQ(Get(g), 1); got.push_back(first_index(g)); }
  EXPECT_EQ(got, (std::vector<uint8_t>{0, 0, 17, 17}));
  GFileClose(g);
  // Half the rate: every second frame; a range from frame 2.
  g = Open(raw, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 256, 0, 0, 0, 5, 1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->frames, 5u);
  EXPECT_EQ(g->output_rate_numerator, 5u);
  got.clear();
  for (uint32_t i = 0; i < g->output_frames; ++i) { ASSERT_EQ(Get(g), 1); got.push_back(first_index(g)); }
  EXPECT_EQ(got, (std::vector<uint8_t>{17, 51}));  // 5 frames at half the rate: 2 whole output frames
  GFileClose(g);
}

TEST_F(GFileTest, ProgressCancels) {
  GFile *g = Open(WriteRaw("m.raw", 3, 4, 2, Ramp()), 1);
  ASSERT_NE(g, nullptr);
  // The low byte is 1, so the answer cancels.
  g_cancel_answer = 0x101;
  EXPECT_EQ(Get(g), 0);
  EXPECT_TRUE(Said("Processing frame 1 of 3...", GFILE_PROGRESS));
  // A cancelled Get does not move on, so the next one delivers the same frame.
  EXPECT_EQ(g->current_frame, 0u);
  g_cancel_answer = 0x100;  // only the low byte counts
  EXPECT_EQ(Get(g), 1);
  GFileClose(g);
}

TEST_F(GFileTest, MorlaneFramesSkipAndRepeatFromTheStart) {
  kyrtest::MorlaFilePlan plan;
  plan.frame_rate = -10000;  // 10 frames a second
  for (uint32_t f = 0; f < 4; ++f) {
    kyrtest::MorlaFramePlan frame;
    kyrtest::MorlaRun run;
    // One fill run of a single colour makes up each frame, so any pixel identifies it: 10, 20, 30
    // and 40.
    run.type = kyrtest::kFillRun, run.run_index = 15, run.colour = 10 * (f + 1);
    frame.runs = {run};
    plan.frames.push_back(frame);
  }
  Write("clip.mrl", kyrtest::WriteMorla(plan).bytes);
  GFile *g = Open(Path("clip"), 1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->kind, GFILE_MORLANE);
  EXPECT_STREQ(g->kind_text, "Morlane");
  EXPECT_EQ(g->frames, 4u);
  EXPECT_EQ(g->source_rate_numerator, 10u);
  for (uint32_t f = 0; f < 4; ++f) {
    ASSERT_EQ(Get(g), 1);
    EXPECT_EQ(Index(g, 5, 7), 10 * (f + 1));
  }
  GFileReset(g);
  ASSERT_EQ(Get(g), 1);
  EXPECT_EQ(Index(g, 0, 0), 10);
  GFileClose(g);
  g_messages.clear();
  // Starting at frame 3 makes the reader go through frames 1 and 2 during the first Get. The first
  // of them is reported as a phase and the next as progress.
  g = Open(Path("clip.mrl"), 1, 0, 0, 0, 0, 0, 0, 3, 0);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(Get(g), 1);
  EXPECT_EQ(Index(g, 15, 15), 30);
  EXPECT_TRUE(Said("Skipping frame 1...", GFILE_PHASE));
  EXPECT_TRUE(Said("Skipping frame 2...", GFILE_PROGRESS));
  GFileClose(g);
}

TEST_F(GFileTest, AviFramesOfEightAndFourBits) {
  for (uint16_t bits : {uint16_t(8), uint16_t(4)}) {
    // Rows are padded to whole 32-bit words: five pixels take 40 bits and 8 bytes at 8 bits, or 20
    // bits and 4 bytes at 4 bits.
    const uint32_t w = 5, h = 3, colours = 1u << bits, stride = (w * bits + 31) / 32 * 4;
    std::vector<uint8_t> table;
    for (uint32_t i = 0; i < colours; ++i) table.insert(table.end(), {uint8_t(i * 3), uint8_t(i), uint8_t(200 - i), 0});
    kyrtest::AviStreamPlan video;
    video.format = kyrtest::BitmapFormat(int32_t(w), int32_t(h), bits, 0, table);
    video.rate = 10, video.frame = {0, 0, int16_t(w), int16_t(h)};
    // Depends on the frame as well as the position, so a repeated or swapped frame shows. The
    // modulus keeps it within 16 colours: the last pixel of the last frame is 4 + 8 + 6 = 18,
    // which becomes 2.
    auto index_at = [&](uint32_t f, uint32_t x, uint32_t y) { return uint8_t((x + 4 * y + 3 * f) % colours); };
    for (uint32_t f = 0; f < 3; ++f) {
      std::vector<uint8_t> chunk(stride * h, 0);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          uint8_t &b = chunk[(h - 1 - y) * stride + x * bits / 8];
          // At four bits two pixels share a byte, the even one in the high half, so the value is
          // added with |= and not assigned. Pixel 1 goes to byte 0 with no shift.
          b |= uint8_t(index_at(f, x, y) << (bits == 8 ? 0 : 4 * (1 - x % 2)));
        }
      video.chunks.push_back(chunk);
    }
    kyrtest::AviStreamPlan sound;
    sound.type = "auds", sound.kind = "wb", sound.format = kyrtest::PcmFormat(1, 8000, 8), sound.sample_size = 1;
    // 2400 samples at 8000 a second last 0.3 seconds, exactly as long as three frames at 10 a
    // second.
    sound.chunks = {std::vector<uint8_t>(2400, 128)};
    const std::string name = Write("clip" + std::to_string(bits) + ".avi", kyrtest::BuildAvi({{video, sound}}));
    GFile *g = Open(name);
    ASSERT_NE(g, nullptr) << bits;
    EXPECT_EQ(g->kind, GFILE_AVI);
    EXPECT_STREQ(g->kind_text, "AVI");
    EXPECT_EQ(g->frames, 3u);
    EXPECT_EQ(g->has_sound, 1u);
    EXPECT_EQ(g->source_rate_numerator, 10u);
    for (uint32_t f = 0; f < 3; ++f) {
      ASSERT_EQ(Get(g), 1);
      for (uint32_t i = 0; i < w * h; ++i) {
        const uint8_t *c = &table[index_at(f, i % w, i / w) * 4];
        ASSERT_EQ(Pixel32(g, i % w, i / w), uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | c[0]) << bits << " " << f << " " << i;
      }
      // The size of a frame includes its share of the sound: 24 + 800 = 824 bytes at 8 bits and 12
      // + 800 = 812 at 4 bits.
      EXPECT_EQ(g->frame_bytes, stride * h + 2400 / 3) << bits;
    }
    GFileClose(g);
  }
}

TEST_F(GFileTest, VexoFramesMatchTheCoreAndSkipToTheRange) {
  kyrtest::FixtureOptions vo;
  vo.width = 40, vo.height = 24, vo.frames = 6;
  const std::string name = Write("m.vxo", kyrtest::MakeFixtureMovie(vo).bytes);
  // The frames as the core itself decodes and copies them.
  std::vector<std::vector<uint32_t>> want;
  VexoSelectTracks(0, nullptr);
  Vexo *v = VexoOpen(name.c_str(), 0x8104000);
  ASSERT_NE(v, nullptr);
  for (uint32_t f = 0; f < 6; ++f) {
    std::vector<uint32_t> px(40 * 24);
    // The copy has to come between decoding and advancing, as it takes the frame just decoded. The
    // pitch of 160 is 40 pixels of four bytes.
    VexoDecodeFrame(v);
    VexoBlit(v, reinterpret_cast<uint8_t *>(px.data()), 160, 24, 0, 0, VEXO_SURFACE_32BGRA | 0x80000000u);
    VexoAdvanceFrame(v);
    for (uint32_t &p : px) p &= 0xFFFFFF;
    want.push_back(px);
  }
  VexoClose(v);
  for (uint32_t first : {1u, 4u}) {
    g_messages.clear();
    GFile *g = Open(name, 0, 0, 0, 0, 0, 0, 0, first, 0);
    ASSERT_NE(g, nullptr);
    // The range counts from 1 and the expected frames from 0, so a range from 4 must begin with
    // want[3] and run to the end.
    for (uint32_t f = first - 1; f < 6; ++f) {
      ASSERT_EQ(Get(g), 1);
      for (uint32_t i = 0; i < 40 * 24; ++i) ASSERT_EQ(Pixel32(g, i % 40, i / 40), want[f][i]) << first << " " << f;
      EXPECT_GT(g->frame_bytes, 0u);
    }
    if (first > 1) EXPECT_TRUE(Said("Skipping frame 3...", GFILE_PROGRESS));
    GFileClose(g);
  }
}

// --- Lists ---

TEST_F(GFileTest, ListsMergeSkipWholeEntriesAndClearBorders) {
  const MediaBytes ramp = Ramp();
  WriteRaw("a.raw", 2, 8, 4, ramp, -40, 1);
  WriteRaw("b.raw", 2, 8, 4, ramp, -40, 2);
  WriteRaw("c.raw", 3, 4, 2, ramp, -40, 3);
  // The temporary stream closes at the end of the statement, so the list is on disk before it is
  // opened.
  std::ofstream(Path("l.lst")) << Path("a.raw") << "\n" << Path("b.raw") << "\n" << Path("c.raw") << "\n";
  GFile *g = Open(Path("l.lst"), 1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->kind, GFILE_LIST);
  EXPECT_STREQ(g->kind_text, "List");
  // The entries add up to 2 + 2 + 3 frames, and the size is that of the larger entries.
  EXPECT_EQ(g->frames, 7u);
  EXPECT_EQ(g->source_width, 8u);
  EXPECT_EQ(g->source_height, 4u);
  EXPECT_EQ(g->source_rate_numerator, 25u);
  std::vector<MediaBytes> frames;
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(Get(g), 1) << i;
    // Copied, because the next Get writes to the same buffer. At a width of 8 the pitch is 8 too,
    // so the four rows lie together in 32 bytes.
    frames.emplace_back(g->output_buffer, g->output_buffer + 8 * 4);
  }
  EXPECT_EQ(frames[1], RawFrame(8, 4, 1, 1));
  EXPECT_EQ(frames[3], RawFrame(8, 4, 1, 2));
  // The small third entry leaves the rest of the window black.
  const MediaBytes c0 = RawFrame(4, 2, 0, 3);
  EXPECT_EQ(MediaBytes(frames[4].begin(), frames[4].begin() + 4), MediaBytes(c0.begin(), c0.begin() + 4));
  // The 4 x 2 entry sits at the top left of the 8 x 4 window: bytes 4 to 7 are the right half of
  // row 0, and bytes 16 to 31 are rows 2 and 3. Pixels left over from the second entry would show
  // there.
  EXPECT_EQ(MediaBytes(frames[4].begin() + 4, frames[4].begin() + 8), MediaBytes(4, 0));
  EXPECT_EQ(MediaBytes(frames[4].begin() + 16, frames[4].end()), MediaBytes(16, 0));
  GFileReset(g);
  ASSERT_EQ(Get(g), 1);
  EXPECT_EQ(MediaBytes(g->output_buffer, g->output_buffer + 32), frames[0]);
  GFileClose(g);
  // A range that starts inside the third entry.
  g = Open(Path("l.lst"), 1, 0, 0, 0, 0, 0, 0, 6, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->frames, 2u);
  ASSERT_EQ(Get(g), 1);
  EXPECT_EQ(MediaBytes(g->output_buffer, g->output_buffer + 32), frames[5]);
  ASSERT_EQ(Get(g), 1);
  EXPECT_EQ(MediaBytes(g->output_buffer, g->output_buffer + 32), frames[6]);
  GFileClose(g);
}

TEST_F(GFileTest, AListEntryThatVanishesKeepsThePreviousFrame) {
  const MediaBytes ramp = Ramp();
  WriteRaw("a.raw", 2, 8, 4, ramp, -40, 1);
  WriteRaw("b.raw", 2, 8, 4, ramp, -40, 2);
  std::ofstream(Path("l.lst")) << Path("a.raw") << "\n" << Path("b.raw") << "\n";
  GFile *g = Open(Path("l.lst"), 1);
  ASSERT_NE(g, nullptr);
  // Removed after the open, which has already measured every entry. The error is therefore
  // expected when the list reaches this file, at the third Get.
  fs::remove(Path("b.raw"));
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Get(g), 1);
  const MediaBytes last(g->output_buffer, g->output_buffer + 32);
  EXPECT_EQ(last, RawFrame(8, 4, 1, 1));
  ASSERT_EQ(Get(g), 1);
  EXPECT_EQ(MediaBytes(g->output_buffer, g->output_buffer + 32), last);
  EXPECT_TRUE(Said("Error opening: " + Path("b.raw"), GFILE_ERROR));
  // Reading on starts the list over.
  ASSERT_EQ(Get(g), 1);
  EXPECT_EQ(MediaBytes(g->output_buffer, g->output_buffer + 32), RawFrame(8, 4, 0, 1));
  GFileClose(g);
}

TEST_F(GFileTest, ListsThatNestInThemselvesFail) {
  // The list's single entry is the list itself. The open has to end in a refusal instead of
  // recursing without end.
  std::ofstream(Path("self.lst")) << Path("self.lst") << "\n";
  EXPECT_EQ(Open(Path("self.lst")), nullptr);
  EXPECT_TRUE(Said("Error opening: " + Path("self.lst"), GFILE_ERROR));
  // An empty line is not an entry, so this list has its own message.
  std::ofstream(Path("empty.lst")) << "\n";
  g_messages.clear();
  EXPECT_EQ(Open(Path("empty.lst")), nullptr);
  EXPECT_TRUE(Said("No files in the list file.", GFILE_ERROR));
}

TEST_F(GFileTest, SequencesOpenAsLists) {
  const MediaBytes ramp = Ramp();
  for (int i = 1; i <= 3; ++i) WriteRaw("s00" + std::to_string(i) + ".raw", 1, 4, 2, ramp, -40, uint32_t(i));
  // Each question mark stands for one character of the number. The files must come in ascending
  // order, which the salts show: they start with 91, 182 and 273 - 256 = 17.
  GFile *g = Open(Path("s???.raw"), 1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->kind, GFILE_LIST);
  EXPECT_EQ(g->frames, 3u);
  for (uint32_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(Get(g), 1);
    EXPECT_EQ(g->output_buffer[0], RawFrame(4, 2, 0, i)[0]);
  }
  GFileClose(g);
}

// --- Guards ---

TEST_F(GFileTest, AReaderThatThrowsAtOpenDeclines) {
  const std::string bmp = WriteStill("rgb.bmp", Noise(4, 4, 1), writebmp, 0);
  g_fault_kind = GFILE_BMP, g_fault_at_open = true;
  kyr::media::SetReaderFaultHook(ThrowingReader);
  // An exception at open counts as the reader declining: it must not reach the caller, and the
  // result is the usual refusal with its message.
  EXPECT_EQ(Open(bmp), nullptr);
  EXPECT_TRUE(Said("Error opening: " + bmp, GFILE_ERROR));
}

TEST_F(GFileTest, AReaderThatThrowsAtReadWarnsOnceAndKeepsThePreviousFrame) {
  const std::string bmp = WriteStill("rgb.bmp", Noise(6, 4, 1), writebmp, 0);
  g_fault_kind = GFILE_BMP, g_fault_at_open = false;
  kyr::media::SetReaderFaultHook(ThrowingReader);
  for (int round = 0; round < 2; ++round) {
    g_messages.clear();
    // Opened at twice the size, so the failed read is followed by scaling and not by a plain copy.
    GFile *g = Open(bmp, 0, -3000, -3000);
    ASSERT_NE(g, nullptr);
    // The frame still counts as delivered in spite of the fault, so a caller's loop goes on.
    ASSERT_EQ(Get(g), 1);
    EXPECT_TRUE(Said("Crash while reading input file...", GFILE_PROGRESS));
    int warnings = 0;
    for (const auto &m : g_messages) warnings += m.second == GFILE_WARNING;
    // The first round expects the warning, so no earlier test in the process may have set it off.
    // A new test that throws at read would have to come after this one.
    EXPECT_EQ(warnings, round == 0 ? 1 : 0);  // once per process
    // There is no earlier frame to keep, so the picture stays black. The 48 pixels are the upper
    // four rows of the 12 x 8 output.
    for (uint32_t i = 0; i < 48; ++i) ASSERT_EQ(Pixel32(g, i % 12, i / 12), 0u);
    GFileClose(g);
  }
}

}  // namespace
