// A real X window under Xvfb: a converted test frame and the statistics line
// as they appear on the X server's screen. Starts its own Xvfb and reads the
// screen from the framebuffer file Xvfb keeps (-fbdir).
#include <SDL.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player/display/display.h"
#include "player/stats/stats.h"
#include "support/xvfb.h"

namespace {

// A YUV 4:2:0 test frame: eight colour bars over a luma ramp.
struct TestFrame {
  static constexpr int kWidth = 160, kHeight = 120;
  uint8_t y[kHeight][kWidth];
  uint8_t u[kHeight / 2][kWidth / 2], v[kHeight / 2][kWidth / 2];
  TestFrame() {
    static constexpr uint8_t kU[8] = {128, 16, 166, 54, 202, 90, 240, 128};
    static constexpr uint8_t kV[8] = {128, 146, 16, 34, 222, 240, 110, 128};
    for (int r = 0; r < kHeight; ++r)
      for (int c = 0; c < kWidth; ++c) y[r][c] = uint8_t(40 + r + (c / 20) * 8);
    for (int r = 0; r < kHeight / 2; ++r)
      for (int c = 0; c < kWidth / 2; ++c) {
        u[r][c] = kU[c / 10];
        v[r][c] = kV[c / 10];
      }
  }
  // Studio-range BT.601 to 0xRRGGBB.
  uint32_t Rgb(int r, int c) const {
    const int l = 298 * (y[r][c] - 16), cb = u[r / 2][c / 2] - 128, cr = v[r / 2][c / 2] - 128;
    auto clamp = [](int value) { return uint32_t(value < 0 ? 0 : value > 255 ? 255 : value); };
    return clamp((l + 409 * cr + 128) >> 8) << 16 | clamp((l - 100 * cb - 208 * cr + 128) >> 8) << 8 |
           clamp((l + 516 * cb + 128) >> 8);
  }
};

int YellowInStrip(const kyrtest::XScreenshot &shot) {
  int yellow = 0;
  for (int y = 60; y < 76; ++y)
    for (int x = 50; x < 50 + 808; ++x) yellow += shot.Rgb(x, y) == 0xFFFF00;
  return yellow;
}

class XvfbScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xvfb = kyrtest::FindXvfb();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed: the screenshot test is skipped";
    ASSERT_TRUE(server.Start(xvfb, 91)) << "Xvfb did not start";
    sdl.emplace(server);
    ASSERT_TRUE(sdl->VideoWasIdle()) << "an earlier test left SDL's video running";
    ASSERT_TRUE(sdl->StartVideo()) << SDL_GetError();
  }
  void TearDown() override { sdl.reset(); }  // before the server goes
  kyrtest::XvfbServer server;
  std::optional<kyrtest::XvfbSdl> sdl;
};

TEST_F(XvfbScreen, ConvertedFrameAndStatisticsLineOnTheScreen) {
  SDL_Window *window = SDL_CreateWindow("Vexo Video Player", 50, 60, 32, 32, SDL_WINDOW_BORDERLESS);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  std::unique_ptr<SDL_Window, void (*)(SDL_Window *)> window_owner(window, SDL_DestroyWindow);
  const TestFrame frame;
  VexoDisplay *display = VexoDisplayOpen(window, TestFrame::kWidth, TestFrame::kHeight, 0);
  ASSERT_NE(display, nullptr) << VexoDisplayLastError();
  std::unique_ptr<VexoDisplay, void (*)(VexoDisplay *)> display_owner(display, VexoDisplayClose);
  ASSERT_EQ(display->copy_flags & 15, 3u) << "a 24-bit X screen gives 32-bit pixels";

  PlayerWindowState state{window, true, 0, 0, {}};
  const PlayerWindowPlace place =
      PlayerSizeWindow(state, int32_t(display->window_width), 50, 60, int32_t(display->window_height));
  EXPECT_EQ(place.width, 808);
  SDL_ShowWindow(window);
  VexoDisplaySetOffset(state.video_x, display, state.video_y);
  const VexoRecentStats stats{321, 25, 1, 25, 1000, 400, 50, 20, 10, 30, 100, 1000, 500, 250000};

  kyrtest::XScreenshot shot;
  const int left = 50 + state.video_x, top = 60 + state.video_y;
  bool shown = false;
  // The window appears once the server has mapped and sized it; draw until
  // the screen shows the frame.
  for (int attempt = 0; attempt < 100 && !shown; ++attempt) {
    SDL_PumpEvents();
    if (VexoDisplayLock(display)) {
      for (int r = 0; r < TestFrame::kHeight; ++r)
        for (int c = 0; c < TestFrame::kWidth; ++c) {
          const uint32_t p = frame.Rgb(r, c);
          std::memcpy(display->lock_pointer + int64_t{r} * display->lock_pitch + c * 4, &p, 4);
        }
      VexoDisplayUnlock(display);
      VexoDisplayBlitRects(display, nullptr, 1);
      PlayerDrawStatsLine(state, stats);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    shown = shot.Read(server.ScreenFile()) && shot.Rgb(left + 159, top + 119) == frame.Rgb(119, 159) &&
            shot.Rgb(left, top) == frame.Rgb(0, 0) && YellowInStrip(shot) > 0;
  }
  ASSERT_TRUE(shown) << "the frame never reached the screen";
  shot.SavePpm(std::string(KYR_BUILD_DIR) + "/display_xvfb_screenshot.ppm");

  for (int r = 0; r < TestFrame::kHeight; ++r)
    for (int c = 0; c < TestFrame::kWidth; ++c)
      ASSERT_EQ(shot.Rgb(left + c, top + r), frame.Rgb(r, c)) << c << "," << r;
  // The statistics line: yellow glyphs on black across the top strip.
  const int yellow = YellowInStrip(shot);
  int black = 0;
  for (int y = 60; y < 76; ++y)
    for (int x = 50; x < 50 + 808; ++x) black += shot.Rgb(x, y) == 0;
  EXPECT_GT(yellow, 1000);
  EXPECT_EQ(yellow + black, 808 * 16);
  // Glyphs of the first characters, "Fr: 321", centred: the text is 8 pixels a character.
  const std::string line = PlayerFormatStatsLine(stats);
  const int text_left = 50 + 404 - int(line.size()) * 8 / 2;
  int lit_in_f = 0;
  for (int y = 60; y < 76; ++y)
    for (int x = text_left; x < text_left + 8; ++x) lit_in_f += shot.Rgb(x, y) == 0xFFFF00;
  EXPECT_GT(lit_in_f, 10);
  EXPECT_EQ(shot.Rgb(text_left - 1, 63), 0u);
  // Nothing outside the window: the white root shows.
  EXPECT_EQ(shot.Rgb(49, 100), 0xFFFFFFu);
  EXPECT_EQ(shot.Rgb(50 + 808, 100), 0xFFFFFFu);
}

}  // namespace
