// A private X server for screenshot tests: Xvfb on a free display number,
// keeping its screen in a file (-fbdir) that the test reads back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kyrtest {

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
  // Starts a 1024x768x24 screen on the first free display number from
  // `first_number` on; false when Xvfb is missing or did not come up.
  bool Start(const std::string &xvfb, int first_number);
  const std::string &display() const { return display_; }  // ":N"
  std::string ScreenFile() const { return (folder_ / "Xvfb_screen0").string(); }

 private:
  pid_t server_ = 0;
  std::filesystem::path folder_;
  std::string display_;
};

}  // namespace kyrtest
