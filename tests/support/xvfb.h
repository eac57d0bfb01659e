// A private X server for screenshot tests: Xvfb on a free display number,
// keeping its screen in a file (-fbdir) that the test reads back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

namespace kyrtest {

// A program on PATH, or empty when it is not installed.
std::string FindProgram(const std::string &name);
// Xvfb on PATH, or empty when it is not installed.
std::string FindXvfb();

// The screen as the XWD file of -fbdir holds it (32 bits a pixel).
struct XScreenshot {
  uint32_t width = 0, height = 0, bytes_per_line = 0, bits_per_pixel = 0;
  uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
  std::vector<uint8_t> pixels;
  bool Read(const std::string &file);
  uint32_t Rgb(uint32_t x, uint32_t y) const;  // 0xRRGGBB at depth 24
  void SavePpm(const std::string &file) const;
};

class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer &) = delete;
  XvfbServer &operator=(const XvfbServer &) = delete;
  ~XvfbServer();
  // Starts a 1024x768x24 screen with a white root window (so that black
  // windows show) on the first free display number from
  // `first_number` on; false when Xvfb is missing or did not come up.
  bool Start(const std::string &xvfb, int first_number);
  const std::string &display() const { return display_; }  // ":N"
  std::string ScreenFile() const { return (folder_ / "Xvfb_screen0").string(); }

 private:
  pid_t server_ = 0;
  std::filesystem::path folder_;
  std::string display_;
};

// SDL's video on the server for the life of the object: DISPLAY and
// SDL_VIDEODRIVER point at it, and what was started on it is shut down
// before the server goes, leaving SDL as it was found. (A video subsystem
// left bound to a server that is gone dies with "XIO: fatal IO error" at
// the next SDL start in the process.)
class XvfbSdl {
 public:
  explicit XvfbSdl(const XvfbServer &server);
  XvfbSdl(const XvfbSdl &) = delete;
  XvfbSdl &operator=(const XvfbSdl &) = delete;
  ~XvfbSdl();
  // False when SDL's video was already running here (on another driver).
  bool VideoWasIdle() const { return video_was_idle_; }
  // Starts SDL's video subsystem on the server; false with SDL's reason in
  // SDL_GetError.
  bool StartVideo();

 private:
  std::optional<std::string> old_display_, old_driver_;
  bool sdl_was_idle_ = false, video_was_idle_ = false, video_started_ = false;
};

}  // namespace kyrtest
