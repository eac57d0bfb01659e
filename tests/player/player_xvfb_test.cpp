// The player under a real X server (Xvfb): a frame in the middle of a movie
// as it appears on the screen, against the fixture's frame converted by the
// tests' own conversion model; and where the window lands. Skipped, saying
// so, when Xvfb is not installed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "codec/movie/sound.h"
#include "platform/ui/scripted_frontend.h"
#include "player/app/player.h"
#include "player/display/display.h"
#include "support/movie_fixture.h"
#include "support/xvfb.h"
#include "tests/codec/convert_model.h"
#include "vexo.h"

namespace {

constexpr uint32_t kScreenWidth = 1024, kScreenHeight = 768;

// The fixture's frame (counted from 1) as the model converts it for a
// 32-bit surface (code 3), 0xRRGGBB a pixel. Each pixel may come from the
// plain or the SIMD routine, whose luma arithmetic differs: both answers
// are kept.
struct ExpectedFrame {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> plain, simd;

  ExpectedFrame(const kyrtest::FixtureMovie &movie, uint32_t frame, uint32_t w, uint32_t h) : width(w), height(h) {
    const int pw = int(movie.luma_width), ph = int(movie.luma_height);
    convmodel::Frame f(pw, ph, 0);
    const auto &luma = movie.luma[frame - 1], &first = movie.chroma1[frame - 1], &second = movie.chroma2[frame - 1];
    std::copy(luma.begin(), luma.end(), f.planes.begin());
    std::copy(first.begin(), first.end(), f.planes.begin() + pw * ph);
    std::copy(second.begin(), second.end(), f.planes.begin() + pw * ph + pw * ph / 4);
    for (const bool use_simd : {false, true})
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const int cx = int(x) / 2, cy = int(y) / 2;
          const convmodel::PixelBytes p =
              convmodel::Pixel(3, false, false, false, use_simd, f.Y(int(x), int(y)), f.U(cx, cy), f.V(cx, cy), 0);
          (use_simd ? simd : plain).push_back(uint32_t(p.b[2]) << 16 | uint32_t(p.b[1]) << 8 | p.b[0]);
        }
  }
  // Whether the screen shows the frame with its top-left pixel at left, top.
  bool On(const kyrtest::XScreenshot &shot, int64_t left, int64_t top) const {
    if (left < 0 || top < 0 || left + width > shot.width || top + height > shot.height) return false;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t p = shot.Rgb(uint32_t(left + x), uint32_t(top + y));
        const size_t i = size_t(y) * width + x;
        if (p != plain[i] && p != simd[i]) return false;
      }
    return true;
  }
};

// Every pixel of the screen outside the rectangle is black.
bool BlackAround(const kyrtest::XScreenshot &shot, int64_t left, int64_t top, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < shot.height; ++y)
    for (uint32_t x = 0; x < shot.width; ++x) {
      const bool inside = x >= left && x < left + width && y >= top && y < top + height;
      if (!inside && shot.Rgb(x, y) != 0) return false;
    }
  return true;
}

class PlayerXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xvfb = kyrtest::FindXvfb();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed: the player's screen tests are skipped";
    ASSERT_TRUE(server_.Start(xvfb, 121)) << "Xvfb did not start";
    kyrtest::FixtureOptions o;
    o.frames = 20;
    o.width = 96;
    o.height = 64;
    movie_ = kyrtest::MakeFixtureMovie(o);
    path_ = kyrtest::WriteTempFile(movie_.bytes, "player_xvfb.vxo");
    kyr::ResetSoundProvider();
  }
  void TearDown() override {
    kyr::ResetSoundProvider();
    if (!path_.empty()) std::remove(path_.c_str());
  }

  // Plays the movie endlessly with the switches, pauses it after a few
  // frames and hands screenshots to `shows` until it answers true (or gives
  // up). Answers whether it did; the exit code goes to *code.
  using Check = std::function<bool(const kyrtest::XScreenshot &, const ExpectedFrame &, const VexoDisplay &)>;
  bool PlayUntil(const std::string &switches, const Check &shows, int *code) {
    kyrtest::XvfbSdl sdl(server_);
    EXPECT_TRUE(sdl.VideoWasIdle()) << "an earlier test left SDL's video running";
    kyr::ui::ScriptedFrontEnd boxes;
    kyr::player::PlayerEnvironment env;
    env.command_line = "\"" + path_ + "\" /L /F " + switches;
    int paused_passes = 0;
    bool pause_sent = false, seen = false;
    env.on_idle = [&](const kyr::player::PlayerView &v) {
      if (!pause_sent && v.frames_shown >= 7) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_SPACE;
        SDL_PushEvent(&e);
        pause_sent = true;
        return;
      }
      if (!v.paused || !v.display || !v.movie) return;
      // The server shows the window once it has mapped it: look until the
      // frame is there, or give up.
      kyrtest::XScreenshot shot;
      if (++paused_passes % 5 == 0 && shot.Read(server_.ScreenFile())) {
        const ExpectedFrame frame(movie_, uint32_t(v.movie->previous_frame), v.display->source_width,
                                  v.display->source_height);
        seen = shows(shot, frame, *v.display);
        if (seen) shot.SavePpm(std::string(KYR_BUILD_DIR) + "/player_xvfb_screenshot.ppm");
      }
      if (seen || paused_passes > 400) {
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
      }
    };
    *code = kyr::player::PlayerMain(env);
    return seen;
  }

  kyrtest::XvfbServer server_;
  kyrtest::FixtureMovie movie_;
  std::string path_;
};

TEST_F(PlayerXvfb, AFrameMidPlayOnTheScreenIsTheModelsConversionOfIt) {
  int code = -1;
  // The DIB section, borderless at 48, 40.
  const bool shown = PlayUntil("/B2 /I2 /X48 /Y40", [](const kyrtest::XScreenshot &shot, const ExpectedFrame &frame,
                                                       const VexoDisplay &) { return frame.On(shot, 48, 40); },
                               &code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(shown) << "the screen never showed the frame as the model converts it";
}

// /R covers the screen with the window's black and puts the video where the
// display's offset says; /X0 /Y0 put the window's corner on the screen's.
TEST_F(PlayerXvfb, TheWindowCoversTheScreenForRAndSitsAtTheCornerForX0Y0) {
  struct Case {
    const char *switches;
    bool fill_screen;
  } cases[] = {
      {"/R /B2", true},           // DIB section
      {"/R /B1", true},           // straight into the window surface
      {"/R /B9", true},           // an RGB texture on the renderer
      {"/I2 /X0 /Y0 /B2", false},
      {"/I1 /X0 /Y0 /B1", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.switches);
    int code = -1;
    const bool placed = PlayUntil(
        c.switches,
        [&](const kyrtest::XScreenshot &shot, const ExpectedFrame &frame, const VexoDisplay &d) {
          if (!c.fill_screen) return frame.On(shot, 0, 0);
          return shot.width == kScreenWidth && shot.height == kScreenHeight &&
                 frame.On(shot, d.offset_x, d.offset_y) &&
                 BlackAround(shot, d.offset_x, d.offset_y, frame.width, frame.height);
        },
        &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(placed) << (c.fill_screen ? "the window did not cover the screen with the video at its offset"
                                          : "the video did not start at the screen's corner");
  }
}

}  // namespace
