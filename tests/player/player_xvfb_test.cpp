// The player under a real X server (Xvfb): a frame in the middle of a
// movie as it appears on the screen, compared with the frame the player
// converted. Skipped, saying so, when Xvfb is not installed.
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
#include <string>
#include <thread>
#include <vector>

#include "codec/movie/sound.h"
#include "platform/ui/scripted_frontend.h"
#include "player/app/player.h"
#include "player/display/display.h"
#include "support/movie_fixture.h"
#include "support/xvfb.h"

#if defined(__SANITIZE_ADDRESS__)
#define KYR_HAVE_LSAN_INTERFACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KYR_HAVE_LSAN_INTERFACE 1
#endif
#endif
#ifdef KYR_HAVE_LSAN_INTERFACE
#include <sanitizer/lsan_interface.h>
#endif

namespace {


TEST(PlayerXvfb, AFrameMidPlayOnTheScreenIsTheConvertedFrame) {
  const std::string xvfb = kyrtest::FindXvfb();
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed: the player screenshot test is skipped";
  kyrtest::XvfbServer server;
  const bool started = server.Start(xvfb, 121);
  const std::string display = server.display();

  kyrtest::FixtureOptions o;
  o.frames = 20;
  o.width = 96;
  o.height = 64;
  const std::string movie = kyrtest::WriteTempFile(kyrtest::MakeFixtureMovie(o).bytes, "xvfb.vxo");
  bool compared = false, same = false;
  int code = -1;
  if (started) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    kyr::ResetSoundProvider();
    kyr::ui::ScriptedFrontEnd boxes;
    kyr::player::PlayerEnvironment env;
    // The DIB section keeps the converted frame in a buffer of ours.
    env.command_line = "\"" + movie + "\" /L /F /B2 /I2 /X48 /Y40";
    int paused_passes = 0;
    bool pause_sent = false;
    env.on_idle = [&](const kyr::player::PlayerView &v) {
      if (!pause_sent && v.frames_shown >= 7) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_SPACE;
        SDL_PushEvent(&e);
        pause_sent = true;
        return;
      }
      if (!v.paused || !v.display) return;
      // The server shows the window once it has mapped it: look until the
      // frame is there, or give up.
      kyrtest::XScreenshot shot;
      const VexoDisplay *d = v.display;
      if (++paused_passes % 5 == 0 && shot.Read(server.ScreenFile())) {
        compared = true;
        same = true;
        for (uint32_t y = 0; y < d->source_height && same; ++y)
          for (uint32_t x = 0; x < d->source_width && same; ++x) {
            uint32_t p;
            std::memcpy(&p, d->buffer + int64_t{y} * d->buffer_pitch + x * 4, 4);
            same = shot.Rgb(48 + x, 40 + y) == (p & 0xFFFFFF);
          }
        if (same) shot.SavePpm(std::string(KYR_BUILD_DIR) + "/player_xvfb_screenshot.ppm");
      }
      if (same || paused_passes > 400) {
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
      }
    };
#ifdef KYR_HAVE_LSAN_INTERFACE
    __lsan_disable();  // libdbus, which SDL's X11 driver opens, keeps a buffer for good
#endif
    code = kyr::player::PlayerMain(env);
    SDL_Quit();
#ifdef KYR_HAVE_LSAN_INTERFACE
    __lsan_enable();
#endif
    kyr::ResetSoundProvider();
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
  }
  std::remove(movie.c_str());
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(compared) << "no screenshot was read";
  EXPECT_TRUE(same) << "the screen never showed the converted frame";
}

}  // namespace
