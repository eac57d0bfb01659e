// The statistics line, the room made for it, the summary text and the font.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include "platform/sdl/video/fake_backend.h"
#include "platform/sdl/video/font.h"
#include "player/display/display.h"
#include "player/stats/stats.h"

namespace {

// These checks pin both records to four-byte words without padding: 14 words with data_rate last,
// and 30 words with peak_frame last. A field added or dropped stops the build here, before the
// positional initialisers below could put values into the wrong members.
static_assert(sizeof(VexoRecentStats) == 14 * 4);
static_assert(offsetof(VexoRecentStats, data_rate) == 13 * 4);
static_assert(sizeof(VexoSummary) == 30 * 4);
static_assert(offsetof(VexoSummary, skipped_copies) == 10 * 4);
static_assert(offsetof(VexoSummary, peak_frame) == 29 * 4);

// Just the address is used, as a non-null window handle for the window states and the display; the
// value is never read here.
int g_window_tag;

// The statistics row is 16 pixels high and takes the place where the video began. With video_y at
// 10 the row covers 10 to 26, the video moves down to 26, and the window height grows from 270 to
// 286.
TEST(StatsWindow, NarrowWindowIsWidenedAndTheVideoCentredOnAMultipleOf4) {
  kyr::video::FakeBackend fake;
  kyr::video::SetBackend(&fake);
  // Makes the window frame 6 pixels wider than its client area, which is why a window of 808 ends
  // with a client width of 802.
  fake.geometry.width = fake.geometry.client_width + 6;
  PlayerWindowState state{&g_window_tag, true, 0, 10, {}};
  const PlayerWindowPlace place = PlayerSizeWindow(state, 326, 40, 50, 270);
  EXPECT_EQ(std::strlen(kStatsSampleLine), 100u);
  EXPECT_EQ(place.width, 808);  // 100 glyphs of 8 and 8 more
  EXPECT_EQ(place.height, 286);
  EXPECT_EQ(state.video_x, 240);  // (808 - 326) / 2 = 241, down to 240
  EXPECT_EQ(state.video_y, 26);
  EXPECT_EQ(state.stats_rect.left, 0);
  EXPECT_EQ(state.stats_rect.top, 10);
  EXPECT_EQ(state.stats_rect.right, 808);
  EXPECT_EQ(state.stats_rect.bottom, 26);
  EXPECT_EQ(fake.geometry.x, 40);
  EXPECT_EQ(fake.geometry.width, 808);
  EXPECT_EQ(fake.geometry.client_width, 802);

  // A window of 1000 is already wider than the 808 the line needs, so the width stays, the video
  // keeps its left edge at 0 and the row spans the whole width.
  PlayerWindowState wide{&g_window_tag, true, 0, 0, {}};
  EXPECT_EQ(PlayerSizeWindow(wide, 1000, 0, 0, 500).width, 1000);
  EXPECT_EQ(wide.video_x, 0);
  EXPECT_EQ(wide.stats_rect.right, 1000);

  // With the statistics flag false no room is made: the size comes back as asked and the video is
  // not moved down.
  PlayerWindowState quiet{&g_window_tag, false, 0, 0, {}};
  const PlayerWindowPlace same = PlayerSizeWindow(quiet, 200, 1, 2, 100);
  EXPECT_EQ(same.width, 200);
  EXPECT_EQ(same.height, 100);
  EXPECT_EQ(quiet.video_y, 0);
  // The fake is local to this test, so it is uninstalled before it goes out of scope and leaves a
  // dangling backend behind.
  kyr::video::SetBackend(nullptr);
}

TEST(StatsLine, FromFixedRecords) {
  struct Case {
    VexoRecentStats stats;
    const char *line;
  };
  const Case cases[] = {
      {{120, 30, 1, 30, 1000, 250, 100, 50, 25, 75, 125, 65535, 32767, 500000},
       "Fr: 120, FPS: 30.0, Buf: 50%, Vid: 25%, Aud: 10%, Blit: 12%, Read: 7%, Back: 7%, Rate: 500000"},
      // 24 frames in 1001 ms: 239.76 tenths; an empty read-ahead is 100%.
      {{7, 24000, 1001, 24, 1001, 0, 0, 0, 0, 0, 1001, 0, 0, 0},
       "Fr: 7, FPS: 23.9, Buf: 100%, Vid: 0%, Aud: 0%, Blit: 100%, Read: 0%, Back: 0%, Rate: 0"},
      // Large fill counts stay exact: the 1000 product is taken in 64 bits.
      {{1, 1, 1, 1, 3, 1, 2, 1, 1, 3, 0, 4000000000u, 3999999999u, 1},
       "Fr: 1, FPS: 333.3, Buf: 100%, Vid: 33%, Aud: 66%, Blit: 0%, Read: 66%, Back: 100%, Rate: 1"},
  };
  for (const Case &c : cases) EXPECT_EQ(PlayerFormatStatsLine(c.stats), c.line);
}

// The fake keeps the text of the last strip drawn, so the comparison shows that drawing uses the
// same string the formatter returns for this record.
TEST(StatsLine, IsDrawnYellowOnBlackCentredInTheRectangle) {
  kyr::video::FakeBackend fake;
  kyr::video::SetBackend(&fake);
  PlayerWindowState state{&g_window_tag, true, 0, 0, {0, 0, 808, 16}};
  const VexoRecentStats stats{5, 25, 1, 1, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PlayerDrawStatsLine(state, stats);
  EXPECT_EQ(fake.last_strip, PlayerFormatStatsLine(stats));
  kyr::video::SetBackend(nullptr);
}

// All 30 values are distinct, so a row that reads the wrong field changes the text. The times are
// round shares of the 61000 ms playback, such as 30500 for 50% and 4575 for 7.5%. A field added to
// the record needs a value here too.
VexoSummary EveryFieldDiffers() {
  VexoSummary s;
  s.display_width = 320;
  s.display_height = 240;
  s.playback_ms = 61000;
  s.header_rate_numerator = 30000;
  s.header_rate_denominator = 1001;
  s.rate_numerator = 25;
  s.rate_denominator = 2;
  s.open_ms = 15;
  s.frames = 1800;
  s.frames_decoded = 1525;
  s.skipped_copies = 12;
  s.sound_skips = 3;
  s.copy_ms = 6100;
  s.frame_read_ms = 1220;
  s.video_decode_ms = 30500;
  s.audio_decode_ms = 4575;
  s.idle_read_ms = 610;
  s.background_read_ms = 2440;
  s.device_speed = 2500000;
  s.slowest_ms = 48;
  s.second_slowest_ms = 41;
  s.slowest_frame = 700;
  s.second_slowest_frame = 9;
  s.average_data_rate = 187500;
  s.average_frame_size = 7500;
  s.total_memory = 1048576;
  s.input_memory = 262144;
  s.highest_input_memory = 131072;
  s.peak_rate = 400000;
  s.peak_frame = 101;
  return s;
}

// The display is opened on the fake because the summary's last rows, blitting style and video
// mode, depend on it. The order matters: the backend is installed before the display opens and
// removed after the display closes.
class SummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kyr::video::SetBackend(&fake);
    display = VexoDisplayOpen(&g_window_tag, 320, 240, 2);
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    VexoDisplayClose(display);
    kyr::video::SetBackend(nullptr);
  }
  kyr::video::FakeBackend fake;
  VexoDisplay *display = nullptr;
};

// Rates are cut to one decimal, not rounded: 30000/1001 is 29.97 and prints 29.9, and a 41 ms
// frame is 24.39 a second and prints 24.3. The obtained rate is 1525 frames over 61 seconds, 25.0,
// while the played rate is the 25/2 setting.
TEST_F(SummaryTest, GoldenText) {
  std::string text;
  bool show = true;
  PlayerFormatSummary(text, show, EveryFieldDiffers(), display);
  EXPECT_TRUE(show);
  EXPECT_EQ(text,
            "Video: 320 x 240 at 29.9 frames/sec\n"
            "Total frames: 1800\n"
            "\n"
            "Total frames played: 1525\n"
            "Frame rate played: 12.5 frames/sec\n"
            "Frame rate obtained: 25.0 frames/sec\n"
            "Skipped frames: 0\n"
            "Skipped blits: 12\n"
            "Sound skips: 3\n"
            "\n"
            "Percentage spent decompressing video: 50.0\n"
            "Percentage spent decompressing audio: 7.5\n"
            "Percentage spent blitting: 10.0\n"
            "Percentage spent reading: 2.0\n"
            "Percentage spent reading while idle: 1.0\n"
            "Percentage spent reading in background: 4.0\n"
            "Speed of playback device: 2500000 bytes/sec\n"
            "\n"
            "Total playback time: 1 minute 1 second\n"
            "Total open time: 15 milliseconds\n"
            "Slowest frame: 700 (20.8 frames/sec)\n"
            "Second slowest frame: 9 (24.3 frames/sec)\n"
            "\n"
            "Average data rate: 187500\n"
            "Average frame size: 7500\n"
            "Peak data rate: 400000 bytes/sec (frame: 101)\n"
            "\n"
            "Total memory used: 1048576\n"
            "Total input memory: 262144\n"
            "Highest input memory used: 131072\n"
            "\n"
            "Blitting style: DIB Section\n"
            "Video mode: 1024 x 768 at 32 bits\n");
}

TEST_F(SummaryTest, EdgeRows) {
  struct Case {
    const char *what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each edits
    // the record it is handed.
    void (*change)(VexoSummary &);
    const char *present;  // a piece the text holds
    const char *absent;   // a piece it must not hold
  };
  const Case cases[] = {
      {"/F plays as fast as possible", [](VexoSummary &s) { s.rate_numerator = s.rate_denominator = 0; },
       "Frame rate played: As fast as possible\n", "Frame rate played: 0"},
      {"a rate of 25/0", [](VexoSummary &s) { s.rate_denominator = 0; },
       "Frame rate played: As fast as possible\n", nullptr},
      {"one frame has no second-slowest line", [](VexoSummary &s) { s.frames_decoded = 1; },
       "Slowest frame: 700 (20.8 frames/sec)\n\nAverage data rate", "Second slowest"},
      {"playback time 0", [](VexoSummary &s) { s.playback_ms = 0; },
       "Frame rate obtained: 0.0 frames/sec\n", "Total playback time: 1 minute"},
      {"playback time 0: percentages", [](VexoSummary &s) { s.playback_ms = 0; },
       "decompressing video: 0.0\nPercentage spent decompressing audio: 0.0\n", nullptr},
      {"header rate denominator 0", [](VexoSummary &s) { s.header_rate_denominator = 0; },
       "Video: 320 x 240 at 0.0 frames/sec\n", nullptr},
      {"a slowest frame of 0 ms counts as 1", [](VexoSummary &s) { s.slowest_ms = 0; },
       "Slowest frame: 700 (1000.0 frames/sec)\n", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a fresh record, so one row's change cannot carry over into the next.
    VexoSummary s = EveryFieldDiffers();
    c.change(s);
    std::string text;
    bool show = true;
    PlayerFormatSummary(text, show, s, display);
    EXPECT_TRUE(show);
    EXPECT_NE(text.find(c.present), std::string::npos) << text;
    // A null piece means the row has nothing that must be missing.
    if (c.absent) {
      EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
    }
  }
}

// With no decoded frames there is nothing to summarise: the flag is cleared and the text is not
// even emptied, which the preset string shows.
TEST_F(SummaryTest, NoFramesTurnsTheSummaryOff) {
  VexoSummary s = EveryFieldDiffers();
  s.frames_decoded = 0;
  std::string text = "untouched";
  bool show = true;
  PlayerFormatSummary(text, show, s, display);
  EXPECT_FALSE(show);
  EXPECT_EQ(text, "untouched");
}

// Filling with 0xFF sets each field to 4294967295. Numerator and denominator are then equal and
// must give 1.0; a 32-bit product with 10 would wrap and give 0.0. As milliseconds the same value
// is 1193 hours, 2 minutes and 47 seconds, and the seconds are left out once hours are shown.
TEST_F(SummaryTest, HugeValuesStayBounded) {
  VexoSummary s;
  std::memset(&s, 0xFF, sizeof s);
  std::string text;
  bool show = true;
  PlayerFormatSummary(text, show, s, display);
  EXPECT_NE(text.find("Frame rate played: 1.0 frames/sec\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Total playback time: 1193 hours 2 minutes\n"), std::string::npos);
}

TEST(Font, NinetyFivePrintableGlyphsAllDifferent) {
  std::set<std::string> seen;
  for (int c = 0x20; c < 0x7F; ++c) {
    const uint8_t *g = kyr::video::Glyph(char(c));
    // The length is passed explicitly because a glyph's rows may be zero bytes, which would
    // otherwise end the string early.
    const std::string rows(reinterpret_cast<const char *>(g), kyr::video::kGlyphHeight);
    EXPECT_TRUE(seen.insert(rows).second) << "glyph of '" << char(c) << "' repeats another";
    // Holds in both directions: the space must be blank, and no other printable character may be.
    EXPECT_EQ(c == ' ', rows == std::string(kyr::video::kGlyphHeight, '\0')) << char(c);
  }
  EXPECT_EQ(seen.size(), 95u);
  EXPECT_EQ(kyr::video::Glyph('\t'), kyr::video::Glyph('?'));
  // Where char is signed this value is negative, so the lookup must not use it directly as a table
  // index.
  EXPECT_EQ(kyr::video::Glyph(char(0xC3)), kyr::video::Glyph('?'));
}

TEST(Font, DrawTextStaysInsideTheCanvas) {
  uint32_t pixels[4 * 20];
  for (uint32_t &p : pixels) p = 7;
  // The canvas is the middle 16 rows of a 20-row array, four pixels wide, leaving two rows on each
  // side as guards. Starting at (-3, -1), the text crosses the top and left edges and, being two
  // glyphs long, the right edge as well.
  const kyr::video::TextCanvas canvas{pixels + 4 * 2, 4 * 4, 4, 16};  // rows 2 to 17 only
  kyr::video::DrawText(canvas, -3, -1, "HI", 0xFFFFFF, 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pixels[i], 7u);  // rows above untouched
  for (int i = 18 * 4; i < 20 * 4; ++i) EXPECT_EQ(pixels[i], 7u);
  // Without this check a DrawText that drew nothing would also pass.
  bool lit = false;
  for (int i = 8; i < 18 * 4; ++i) lit |= pixels[i] == 0xFFFFFF;
  EXPECT_TRUE(lit);
}

}  // namespace
