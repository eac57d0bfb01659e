// The player under a real X server (Xvfb): a frame in the middle of a
// movie as it appears on the screen, compared with the frame the player
// converted. Skipped, saying so, when Xvfb is not installed.
#include <SDL.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

extern char **environ;

namespace {

namespace fs = std::filesystem;

std::string FindXvfb() {
  const char *path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = rest.find(':', start);
    const std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

// The screen as the XWD file of -fbdir holds it.
struct Screenshot {
  uint32_t width = 0, height = 0, bytes_per_line = 0, bits_per_pixel = 0;
  uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
  std::vector<uint8_t> pixels;
  bool Read(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 100) return false;
    auto word = [&](size_t i) {
      return uint32_t(data[i * 4]) << 24 | uint32_t(data[i * 4 + 1]) << 16 | uint32_t(data[i * 4 + 2]) << 8 |
             data[i * 4 + 3];
    };
    const uint64_t header = word(0), byte_order = word(7), ncolors = word(19);
    width = word(4);
    height = word(5);
    bits_per_pixel = word(11);
    bytes_per_line = word(12);
    red_mask = word(14);
    green_mask = word(15);
    blue_mask = word(16);
    const uint64_t start = header + ncolors * 12;
    const uint64_t size = uint64_t{bytes_per_line} * height;
    if (byte_order != 0 || bits_per_pixel != 32 || start + size > data.size()) return false;
    pixels.assign(data.begin() + int64_t(start), data.begin() + int64_t(start + size));
    return true;
  }
  uint32_t Rgb(uint32_t x, uint32_t y) const {
    uint32_t p;
    std::memcpy(&p, &pixels[size_t(y) * bytes_per_line + size_t(x) * 4], 4);
    return p & 0xFFFFFF;  // red 0xFF0000, green 0xFF00, blue 0xFF at depth 24
  }
  void SavePpm(const std::string &file) const {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t p = Rgb(x, y);
        const char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
        out.write(rgb, 3);
      }
  }
};

TEST(PlayerXvfb, AFrameMidPlayOnTheScreenIsTheConvertedFrame) {
  const std::string xvfb = FindXvfb();
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed: the player screenshot test is skipped";
  int number = -1;
  for (int n = 121; n < 160 && number < 0; ++n)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      number = n;
  ASSERT_GE(number, 0) << "no free X display number";
  const fs::path folder = fs::temp_directory_path() / ("kyr-player-xvfb-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string display = ":" + std::to_string(number);
  std::vector<std::string> args = {xvfb, display, "-screen", "0", "1024x768x24", "-fbdir", folder.string(),
                                   "-nolisten", "tcp", "-noreset"};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t server = 0;
  ASSERT_EQ(posix_spawn(&server, xvfb.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
  for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  kyrtest::FixtureOptions o;
  o.frames = 20;
  o.width = 96;
  o.height = 64;
  const std::string movie = kyrtest::WriteTempFile(kyrtest::MakeFixtureMovie(o).bytes, "xvfb.vxo");
  bool compared = false, same = false;
  int code = -1;
  if (fs::exists(socket)) {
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
      Screenshot shot;
      const VexoDisplay *d = v.display;
      if (++paused_passes % 5 == 0 && shot.Read((folder / "Xvfb_screen0").string())) {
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
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  fs::remove_all(folder);
  std::remove(movie.c_str());
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(compared) << "no screenshot was read";
  EXPECT_TRUE(same) << "the screen never showed the converted frame";
}

}  // namespace
