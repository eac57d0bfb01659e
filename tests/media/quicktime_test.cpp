// QuickTime reading on movies from the test builder: layouts of the movie
// atom, frame timing, every picture and sound coding, and damage.
#include "kyrqt.h"
#include "platform/quicktime/qt_movie.h"
#include "support/movie_fixture.h"
#include "support/qt_builder.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kyrtest::QtMoviePlan;
using kyrtest::QtTrackPlan;
using Bytes = std::vector<uint8_t>;

// A w x h raw 24-bit frame (red, green, blue) whose pixels depend on seed.
Bytes RgbFrame(uint32_t w, uint32_t h, uint32_t seed) {
  // Values wrap at 256. Seeds stay distinct for 32 frames, since 40 x 32 = 1280 is a multiple of
  // 256. A longer movie would repeat its pictures.
  Bytes b;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < 3; ++c) b.push_back(uint8_t(seed * 40 + x * 7 + y * 13 + c * 50));
  return b;
}

// What QTFile shows for an RGB frame: blue, green, red, 255.
Bytes Bgra(const Bytes &rgb) {
  Bytes b;
  for (size_t i = 0; i < rgb.size(); i += 3) b.insert(b.end(), {rgb[i + 2], rgb[i + 1], rgb[i], 255});
  return b;
}

// Display and coded size start out equal, and tests change one afterwards to force scaling.
// Samples and durations are filled in step, so a test that replaces one must keep the counts
// equal.
QtTrackPlan VideoTrack(uint32_t w, uint32_t h, uint32_t frames, uint32_t duration = 20) {
  QtTrackPlan t;
  t.width = t.header_width = w;
  t.height = t.header_height = h;
  for (uint32_t f = 0; f < frames; ++f) {
    t.samples.push_back(RgbFrame(w, h, f));
    t.durations.push_back(duration);
  }
  return t;
}

// Keeps the path of each temporary file a test writes and deletes those left over when it ends,
// also after a failed assertion.
class QuickTimeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string &p : paths_) std::remove(p.c_str());
  }
  std::string Write(const Bytes &bytes) {
    // The number of paths held goes into the name, so files alive in the same test don't overwrite
    // each other.
    paths_.push_back(kyrtest::WriteTempFile(bytes, "qt" + std::to_string(paths_.size()) + ".mov"));
    return paths_.back();
  }
  // Every frame's pixels, in order.
  std::vector<Bytes> Frames(QTFile *q) {
    std::vector<Bytes> out;
    // Each QTFileGet delivers one frame and moves on, so the pixels are copied before the next
    // call. Afterwards the movie stands past its last frame.
    for (uint32_t f = 0; f < q->frames; ++f) {
      EXPECT_EQ(QTFileGet(q), 0);
      out.emplace_back(q->pixels, q->pixels + size_t{q->row_bytes} * q->height);
    }
    return out;
  }
  // Opens the bytes both ways and reads all there is.
  void ReadEverything(const Bytes &bytes) {
    const std::string path = Write(bytes);
    // A null result is fine here: damaged bytes may be refused, and just what does open gets read.
    if (QTFile *q = QTFileOpen(path.c_str(), 0, 0)) {
      // Seven reads run past the end of the five-frame movie the damage test uses.
      for (int i = 0; i < 7; ++i) QTFileGet(q);
      QTFileClose(q);
    }
    if (QTSFile *s = QTSFileOpen(path.c_str(), 0)) {
      // The limit ends the loop even if a damaged size makes the sound seem endless.
      for (int i = 0; i < 1000; ++i) {
        uint8_t piece[1000];
        if (QTSFileGet(s, piece, sizeof piece) == 0) break;
      }
      QTSFileClose(s);
    }
    // Deleted at once, since the damage test calls this for very many variants. Dropping the path
    // makes the next Write use the same name again, and it relies on that path being the last one
    // added.
    std::remove(path.c_str());
    paths_.pop_back();
  }
  std::vector<std::string> paths_;
};

TEST_F(QuickTimeTest, EveryLayoutOfTheMovieAtomGivesTheSameFrames) {
  struct Layout {
    const char *name;
    bool movie_first, co64, compressed, large_data;
    uint32_t per_chunk;
  };
  const Layout layouts[] = {
      {"movie after data", false, false, false, false, 1}, {"movie first", true, false, false, false, 1},
      {"64-bit offsets", false, true, false, false, 2},    {"compressed movie atom", false, false, true, false, 3},
      {"64-bit data atom", true, false, false, true, 1},
  };
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.name);
    QtMoviePlan plan;
    plan.tracks = {VideoTrack(5, 3, 4)};
    // Three samples a chunk with four frames leave a short last chunk, so the chunk table needs
    // more than one even step.
    plan.tracks[0].samples_per_chunk = l.per_chunk;
    plan.movie_first = l.movie_first;
    plan.co64 = l.co64;
    plan.compressed = l.compressed;
    plan.large_data = l.large_data;
    QTFile *q = QTFileOpen(Write(kyrtest::BuildQtMovie(plan)).c_str(), 0, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->width, 5u);
    EXPECT_EQ(q->height, 3u);
    // 5 pixels of 4 bytes: rows come without padding.
    EXPECT_EQ(q->row_bytes, 20u);
    EXPECT_EQ(q->depth, 32u);
    EXPECT_EQ(q->frames, 4u);
    const std::vector<Bytes> frames = Frames(q);
    for (uint32_t f = 0; f < 4; ++f) EXPECT_EQ(frames[f], Bgra(RgbFrame(5, 3, f))) << f;
    // Back to the start.
    QTFileGoto(q, 2);
    // QTFileGoto picks the frame and the next QTFileGet delivers it, so frame 2 must appear
    // although the movie had been read to its end.
    QTFileGet(q);
    EXPECT_EQ(Bytes(q->pixels, q->pixels + 60), Bgra(RgbFrame(5, 3, 2)));
    QTFileClose(q);
  }
}

TEST_F(QuickTimeTest, RateAndFrameTiming) {
  // 30 samples over 1800 units at 600 a second: 10 frames a second, as given.
  QtMoviePlan plan;
  plan.tracks = {VideoTrack(2, 2, 30, 60)};
  QTFile *q = QTFileOpen(Write(kyrtest::BuildQtMovie(plan)).c_str(), 0, 0);
  ASSERT_NE(q, nullptr);
  // The rate is an unreduced fraction: 30 samples x 600 units a second over a duration of 1800.
  EXPECT_EQ(q->rate_numerator, 18000u);
  EXPECT_EQ(q->rate_denominator, 1800u);
  EXPECT_EQ(q->duration, 1800u);
  QTFileClose(q);

  // Uneven sample durations: frame f shows the sample at f x D / N.
  QtMoviePlan uneven;
  uneven.tracks = {VideoTrack(2, 2, 3)};
  // The samples start at 0, 10 and 40 and the frames are due at 0, 20 and 40. Frame 1 falls inside
  // the long second sample, so each sample still shows once.
  uneven.tracks[0].durations = {10, 30, 20};
  q = QTFileOpen(Write(kyrtest::BuildQtMovie(uneven)).c_str(), 0, 0);
  ASSERT_NE(q, nullptr);
  const std::vector<Bytes> frames = Frames(q);
  for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(frames[f], Bgra(RgbFrame(2, 2, f))) << f;
  // This is the time of the frame last delivered, not of the one to come.
  EXPECT_EQ(q->current_time, 40u);
  // Past the last sample the walk stops on it.
  QTFileGet(q);
  EXPECT_EQ(Bytes(q->pixels, q->pixels + 16), Bgra(RgbFrame(2, 2, 2)));
  QTFileClose(q);
}

TEST_F(QuickTimeTest, AnEmptyEditDelaysTheTrack) {
  QtMoviePlan plan;
  plan.tracks = {VideoTrack(2, 2, 3)};
  plan.tracks[0].empty_edit = 20;  // one frame's time of nothing first
  // The movie lasts the empty 20 units plus three samples of 20.
  plan.duration = 80;
  QTFile *q = QTFileOpen(Write(kyrtest::BuildQtMovie(plan)).c_str(), 0, 0);
  ASSERT_NE(q, nullptr);
  const std::vector<Bytes> frames = Frames(q);
  // Time 0 lies in the empty stretch, so the first sample can't show before frame 1. What frame 0
  // holds isn't checked.
  EXPECT_EQ(frames[1], Bgra(RgbFrame(2, 2, 0)));
  EXPECT_EQ(frames[2], Bgra(RgbFrame(2, 2, 1)));
  QTFileClose(q);
}


Bytes EncodePngRgba(const Bytes &rgba, uint32_t w, uint32_t h) {
  png_image image;
  // libpng wants the structure cleared and its version set before use.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer this call just reports the size needed. The second call does the writing and
  // stores the count of bytes written, to which the vector is then cut.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  Bytes b(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, b.data(), &size, 0, rgba.data(), 0, nullptr));
  b.resize(size);
  return b;
}

// Largest difference of any channel.
int MaxDifference(const Bytes &a, const Bytes &b) {
  int worst = 0;
  // The bytes are promoted to int before the subtraction, so the difference can be negative and
  // abs works.
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  // A wrong size gives 999, more than bytes can differ, so it fails under every tolerance.
  return a.size() == b.size() ? worst : 999;
}

// A smooth picture, so that JPEG stays close to it.
Bytes SmoothRgb(uint32_t w, uint32_t h) {
  Bytes b;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) b.insert(b.end(), {uint8_t(60 + x * 4), uint8_t(90 + y * 3), uint8_t(120)});
  return b;
}

TEST_F(QuickTimeTest, PictureCodings) {
  const uint32_t w = 16, h = 8;
  const Bytes rgb = SmoothRgb(w, h);
  // One row of the table: the stored sample, the BGRA it must decode to and the difference
  // allowed. The defaults at the end are a display size equal to the coded size and no colour
  // table.
  struct Coding {
    const char *format;
    uint32_t depth;
    Bytes sample;
    Bytes want;  // BGRA
    int tolerance;
    uint32_t header_width = 16, header_height = 8;
    std::vector<std::array<uint8_t, 3>> table = {};
  };
  std::vector<Coding> codings;
  codings.push_back({"raw ", 24, rgb, Bgra(rgb), 0});
  {
    Bytes argb, want;
    for (size_t i = 0; i < rgb.size(); i += 3) {
      // Alpha is stored first but delivered last. It varies from pixel to pixel, so a constant 255
      // would fail.
      argb.insert(argb.end(), {uint8_t(i), rgb[i], rgb[i + 1], rgb[i + 2]});
      want.insert(want.end(), {rgb[i + 2], rgb[i + 1], rgb[i], uint8_t(i)});
    }
    codings.push_back({"raw ", 32, argb, want, 0});
  }
  {
    Bytes b16, want;
    for (size_t i = 0; i < rgb.size(); i += 3) {
      // Red, green and blue take five bits each below an unused top bit, and the word is stored
      // high byte first.
      const uint32_t v = (rgb[i] >> 3) << 10 | (rgb[i + 1] >> 3) << 5 | (rgb[i + 2] >> 3);
      b16.insert(b16.end(), {uint8_t(v >> 8), uint8_t(v)});
      // The top three of the five bits are repeated at the bottom, so 31 becomes 255. A value of
      // 120 becomes 15, then 120 + 3 = 123.
      auto five = [](uint8_t c) { return uint8_t((c >> 3) << 3 | (c >> 3) >> 2); };
      want.insert(want.end(), {five(rgb[i + 2]), five(rgb[i + 1]), five(rgb[i]), 255});
    }
    codings.push_back({"raw ", 16, b16, want, 0});
  }
  {
    Bytes indexes, want;
    std::vector<std::array<uint8_t, 3>> table;
    for (uint32_t i = 0; i < 256; ++i) table.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    for (uint32_t i = 0; i < w * h; ++i) {
      // The index wraps after 85 pixels, and the % 256 below follows it.
      indexes.push_back(uint8_t(i * 3));
      want.insert(want.end(), {table[i * 3 % 256][2], table[i * 3 % 256][1], table[i * 3 % 256][0], 255});
    }
    codings.push_back({"raw ", 8, indexes, want, 0, 16, 8, table});
  }
  {
    // 2vuy: u y0 v y1 of grey with a known chroma; BT.601 studio range.
    Bytes uyvy, want;
    // Chroma 128 is neutral, so just luma counts: 16 is black and 235 is white. Each four bytes
    // make two pixels.
    for (uint32_t i = 0; i < w * h / 2; ++i) uyvy.insert(uyvy.end(), {128, 16, 128, 235});
    for (uint32_t i = 0; i < w * h / 2; ++i) want.insert(want.end(), {0, 0, 0, 255, 255, 255, 255, 255});
    codings.push_back({"2vuy", 24, uyvy, want, 1});
  }
  // JPEG loses detail, so this case allows a difference of 12 where the uncompressed pictures
  // allow none or 1.
  codings.push_back({"jpeg", 24, kyrtest::EncodeJpegRgb(rgb, w, h, 95), Bgra(rgb), 12});
  {
    Bytes rgba, want;
    for (size_t i = 0; i < rgb.size(); i += 3) {
      // Alpha is the pixel's number, 0 to 127. The colours are expected unchanged, so they must
      // not be multiplied by alpha.
      rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], uint8_t(i / 3)});
      want.insert(want.end(), {rgb[i + 2], rgb[i + 1], rgb[i], uint8_t(i / 3)});
    }
    codings.push_back({"png ", 32, EncodePngRgba(rgba, w, h), want, 0});
  }
  {
    // Two fields of half height: even rows from the first.
    Bytes top, bottom, want;
    for (uint32_t y = 0; y < h; ++y) {
      // Odd rows go to the second field, leaving each with half the rows.
      Bytes &field = y % 2 ? bottom : top;
      field.insert(field.end(), rgb.begin() + long(y * w * 3), rgb.begin() + long((y + 1) * w * 3));
    }
    Bytes sample = kyrtest::EncodeJpegRgb(top, w, h / 2, 95);
    const Bytes second = kyrtest::EncodeJpegRgb(bottom, w, h / 2, 95);
    // The sample is two complete JPEG pictures back to back, and the reader has to find where the
    // second begins.
    sample.insert(sample.end(), second.begin(), second.end());
    codings.push_back({"mjpa", 24, sample, Bgra(rgb), 12});
  }
  {
    // A coded size that is not the display size is scaled by the nearest pixel.
    Bytes want;
    const Bytes bgra = Bgra(rgb);
    for (uint32_t y = 0; y < 2 * h; ++y)
      for (uint32_t x = 0; x < 2 * w; ++x)
        want.insert(want.end(), bgra.begin() + long(((y / 2) * w + x / 2) * 4), bgra.begin() + long(((y / 2) * w + x / 2) * 4 + 4));
    // The coded picture stays 16 x 8 and the track header asks for 32 x 16, so each stored pixel
    // covers a 2 x 2 block.
    codings.push_back({"raw ", 24, rgb, want, 0, 32, 16});
  }
  for (const Coding &c : codings) {
    SCOPED_TRACE(std::string(c.format) + " depth " + std::to_string(c.depth));
    QtMoviePlan plan;
    // One frame gives the track one duration, which still fits after its sample is replaced below.
    QtTrackPlan t = VideoTrack(w, h, 1);
    t.format = c.format;
    t.depth = c.depth;
    t.samples = {c.sample};
    t.color_table = c.table;
    t.header_width = c.header_width;
    t.header_height = c.header_height;
    plan.tracks = {t};
    QTFile *q = QTFileOpen(Write(kyrtest::BuildQtMovie(plan)).c_str(), 0, 0);
    ASSERT_NE(q, nullptr);
    // Alpha follows from the declared depth, not from the format: 'raw ' has it at 32 bits and
    // lacks it at 24.
    EXPECT_EQ(q->has_alpha, c.depth == 32 ? 1u : 0u);
    QTFileGet(q);
    EXPECT_LE(MaxDifference(Bytes(q->pixels, q->pixels + size_t{q->row_bytes} * q->height), c.want), c.tolerance);
    QTFileClose(q);
  }
}

QtTrackPlan SoundTrack(const char *format, uint32_t channels, uint32_t bits, uint32_t rate, const Bytes &data) {
  QtTrackPlan t;
  t.handler = "soun";
  t.format = format;
  t.channels = channels;
  t.bits = bits;
  t.rate = rate;
  // One media unit for each sound frame, until a test sets another scale together with a matching
  // sound_delta.
  t.media_scale = rate;
  t.sound = data;
  // Longer sound is spread over several chunks, so reading it through has to cross chunk ends.
  t.samples_per_chunk = 700;
  return t;
}

Bytes ReadAllSound(QTSFile *s, uint32_t step) {
  Bytes out;
  for (int guard = 0; guard < 100000; ++guard) {
    Bytes piece(step);
    // The count may be less than asked for, so just n bytes are kept. Zero means the end.
    const uint32_t n = QTSFileGet(s, piece.data(), step);
    if (n == 0) break;
    out.insert(out.end(), piece.begin(), piece.begin() + n);
  }
  return out;
}

TEST_F(QuickTimeTest, SoundCodingsDeliverLittleEndianSignedOrUnsignedBytes) {
  Bytes be16, le16, signed8, unsigned8, want16, want8;
  for (uint32_t i = 0; i < 4000; ++i) {
    const uint16_t v = uint16_t(i * 37);
    be16.insert(be16.end(), {uint8_t(v >> 8), uint8_t(v)});
    le16.insert(le16.end(), {uint8_t(v), uint8_t(v >> 8)});
    want16.insert(want16.end(), {uint8_t(v), uint8_t(v >> 8)});
    // The same samples as unsigned8, lowered by 128: the first is stored as 0x80, which is -128,
    // and must be delivered as 0.
    signed8.push_back(uint8_t(i * 3 - 128));
    unsigned8.push_back(uint8_t(i * 3));
    want8.push_back(uint8_t(i * 3));
  }
  struct Case {
    const char *format;
    uint32_t channels, bits;
    Bytes data, want;
    uint32_t media_scale_factor = 1;
  };
  const Case cases[] = {
      {"twos", 2, 16, be16, want16}, {"NONE", 1, 16, be16, want16},  {"sowt", 2, 16, le16, want16},
      {"twos", 1, 8, signed8, want8}, {"raw ", 1, 8, unsigned8, want8},
      {"sowt", 1, 16, le16, want16, 3},  // a media scale that is not the rate
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.channels) + "x" + std::to_string(c.bits));
    QtMoviePlan plan;
    QtTrackPlan t = SoundTrack(c.format, c.channels, c.bits, 8000, c.data);
    t.media_scale = 8000 * c.media_scale_factor;
    // With a factor of 3 the scale is 24000 and each sound frame lasts 3 units, so the rate must
    // still come out as 8000.
    t.sound_delta = c.media_scale_factor;
    plan.tracks = {VideoTrack(2, 2, 3), t};
    QTSFile *s = QTSFileOpen(Write(kyrtest::BuildQtMovie(plan)).c_str(), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->rate, 8000u);
    EXPECT_EQ(s->channels, c.channels);
    EXPECT_EQ(s->bits, c.bits);
    EXPECT_EQ(s->total_bytes, c.data.size());
    // Three picture frames times the time scale of 600.
    EXPECT_EQ(s->video_frames_x_scale, 3u * 600);
    // 999 is no multiple of the 2 or 4 bytes of a 16-bit sound frame, so reads stop in the middle
    // of frames and must resume there without loss.
    EXPECT_EQ(ReadAllSound(s, 999), c.want);
    QTSFileClose(s);
  }
}

TEST_F(QuickTimeTest, SoundSeeksAndTrackChoice) {
  Bytes data(2 * 18000);  // three seconds at 6000 frames a second
  // i * 7 alone repeats every 256 bytes. The second term shifts each block, so a seek that is off
  // by a whole block shows too.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
  QtMoviePlan plan;
  plan.tracks = {SoundTrack("sowt", 1, 16, 6000, data), SoundTrack("ima4", 1, 16, 6000, data),
                 SoundTrack("raw ", 1, 8, 6000, Bytes(6000, 7))};
  const std::string path = Write(kyrtest::BuildQtMovie(plan));
  QTSFile *s = QTSFileOpen(path.c_str(), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->duration, 1800u);
  // The argument is in milliseconds: 1500 is 900 units of the time scale, and at 6000 frames a
  // second it is frame 9000, byte 18000.
  QTSFileGoto(s, 1500);
  EXPECT_EQ(s->position, 900u);  // time scale 600
  EXPECT_EQ(s->remaining, 900u);
  EXPECT_EQ(ReadAllSound(s, 4096), Bytes(data.begin() + 2 * 9000, data.end()));
  QTSFileGoto(s, 5000);  // past the end
  // A seek beyond the sound leaves nothing to read, and the next read returns 0.
  EXPECT_EQ(s->remaining, 0u);
  Bytes buffer(64);
  EXPECT_EQ(QTSFileGet(s, buffer.data(), 64), 0u);
  QTSFileClose(s);
  // The second track we read is the 8-bit one: 'ima4' counts as absent.
  s = QTSFileOpen(path.c_str(), 2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->bits, 8u);
  QTSFileClose(s);
  // Just two of the three tracks count, so there is no third to open.
  EXPECT_EQ(QTSFileOpen(path.c_str(), 3), nullptr);
  EXPECT_EQ(QTFileOpen(path.c_str(), 0, 0), nullptr);  // no picture track
}

TEST_F(QuickTimeTest, DamagedAndTruncatedMoviesNeverCrash) {
  QtMoviePlan plan;
  plan.tracks = {VideoTrack(6, 4, 5), SoundTrack("twos", 2, 16, 8000, Bytes(8000, 3))};
  const Bytes whole = kyrtest::BuildQtMovie(plan);
  // Starts with an empty file. A step of 7 shares no factor with the 4-byte fields, so over the
  // file the cuts fall at every position within them.
  for (size_t cut = 0; cut < whole.size(); cut += 7) {
    ReadEverything(Bytes(whole.begin(), whole.begin() + long(cut)));
  }
  // Flipped bytes in the movie atom.
  for (size_t at = 0; at < whole.size(); at += 3) {
    Bytes damaged = whole;
    // The XOR changes the byte whatever its value. The loop runs over the whole file, so headers,
    // tables and sample data are all hit.
    damaged[at] ^= 0xA5;
    ReadEverything(damaged);
  }
  // A path that doesn't exist and one that is a directory both give null.
  EXPECT_EQ(QTFileOpen("/nonexistent/x.mov", 0, 0), nullptr);
  EXPECT_EQ(QTFileOpen("/tmp", 0, 0), nullptr);
  EXPECT_EQ(KYRQTShutdown(), 0);
}

}  // namespace
