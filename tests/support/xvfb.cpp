/*
 * Runs a private Xvfb, reads its screen file and points SDL at it. XvfbServer::Start must succeed
 * before an XvfbSdl is built, since that copies the server's display name into the environment.
 * The XvfbSdl must also be destroyed first, so that SDL closes its connection while the server
 * still runs. XScreenshot works on the file named by ScreenFile, which lives in a folder that goes
 * away with the server.
 */
#include "support/xvfb.h"

#include <SDL.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The Clang test is
// nested because a preprocessor without __has_feature could not parse it in the same condition.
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

namespace kyrtest {

namespace fs = std::filesystem;

std::string FindProgram(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The <= lets an empty last entry count: "/bin:" is searched as "/bin" and then as ".", since an
  // empty entry means the current folder.
  while (start <= rest.size()) {
    const size_t end = rest.find(':', start);
    const std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

std::string FindXvfb() { return FindProgram("Xvfb"); }

bool XScreenshot::Read(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 100) return false;
  auto word = [&](size_t i) {
    return uint32_t(data[i * 4]) << 24 | uint32_t(data[i * 4 + 1]) << 16 | uint32_t(data[i * 4 + 2]) << 8 |
           data[i * 4 + 3];
  };
  // Header words are big-endian whatever the pixel order. The pixels follow the header and 12
  // bytes per colour entry: a 160-byte header with 256 colours puts them at 3232.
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
  // Rgb copies four bytes straight into an integer, so only 32-bit pixels stored low byte first
  // are taken. On false the size fields have already changed, but the pixels have not.
  if (byte_order != 0 || bits_per_pixel != 32 || start + size > data.size()) return false;
  pixels.assign(data.begin() + int64_t(start), data.begin() + int64_t(start + size));
  return true;
}

uint32_t XScreenshot::Rgb(uint32_t x, uint32_t y) const {
  uint32_t p;
  std::memcpy(&p, &pixels[size_t(y) * bytes_per_line + size_t(x) * 4], 4);
  return p & 0xFFFFFF;
}

void XScreenshot::SavePpm(const std::string &file) const {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t p = Rgb(x, y);
      const char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
      out.write(rgb, 3);
    }
}

namespace {

// The pid in a server's lock file, 0 when there is none.
pid_t LockOwner(int number) {
  std::ifstream in("/tmp/.X" + std::to_string(number) + "-lock");
  long pid = 0;
  return in >> pid ? pid_t(pid) : 0;
}

}  // namespace

bool XvfbServer::Start(const std::string &xvfb, int first_number) {
  if (xvfb.empty()) return false;
  // Tests run in parallel: a server that lost its number to another one
  // ends at once, and the next number is tried.
  for (int number = first_number; number < first_number + 40; ++number) {
    if (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
        fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
      continue;
    folder_ = fs::temp_directory_path() / ("kyr-xvfb-" + std::to_string(getpid()) + "-" + std::to_string(number));
    fs::create_directories(folder_);
    display_ = ":" + std::to_string(number);
    std::vector<std::string> args = {xvfb, display_, "-screen", "0", "1024x768x24", "-fbdir", folder_.string(),
                                     "-nolisten", "tcp", "-noreset", "-wr"};
    // These pointers lead into the strings of args, which must not change or go away before the
    // spawn.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&server_, xvfb.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      server_ = 0;
      return false;
    }
    // Ready when its socket appears and the number's lock is its own.
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    for (int i = 0; i < 200; ++i) {
      // A server that has ended is reaped here, and its pid is cleared so that neither the code
      // below nor the destructor signals a process that is no longer ours.
      if (waitpid(server_, nullptr, WNOHANG) == server_) {
        server_ = 0;
        break;
      }
      // The socket alone could belong to another server that took the number in the meantime, so
      // the lock must name our child too. The wait lasts about 10 seconds: 200 rounds of 50 ms.
      if (fs::exists(socket) && LockOwner(number) == server_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (server_ > 0) {  // never came up
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
      server_ = 0;
    }
    fs::remove_all(folder_);
    folder_.clear();
  }
  return false;
}

XvfbServer::~XvfbServer() {
  if (server_ > 0) {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
  if (!folder_.empty()) fs::remove_all(folder_);
}

namespace {

std::optional<std::string> GetEnv(const char *name) {
  const char *value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void RestoreEnv(const char *name, const std::optional<std::string> &value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

}  // namespace

XvfbSdl::XvfbSdl(const XvfbServer &server)
    : old_display_(GetEnv("DISPLAY")), old_driver_(GetEnv("SDL_VIDEODRIVER")) {
  // Both states are read before StartVideo can change them; the destructor uses the first to
  // decide whether all of SDL may be shut down.
  sdl_was_idle_ = SDL_WasInit(SDL_INIT_EVERYTHING) == 0;
  video_was_idle_ = SDL_WasInit(SDL_INIT_VIDEO) == 0;
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
#ifdef KYR_HAVE_LSAN_INTERFACE
  // libdbus, which SDL's X11 driver opens, keeps a buffer for the life of
  // the process: not ours to report.
  __lsan_disable();
#endif
}

bool XvfbSdl::StartVideo() {
  if (video_started_) return true;
  // SDL counts subsystem starts, so one successful start here is matched by one quit in the
  // destructor.
  video_started_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  return video_started_;
}

XvfbSdl::~XvfbSdl() {
  if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // Only the whole of SDL lets the X11 driver's D-Bus link go.
  if (sdl_was_idle_) SDL_Quit();
#ifdef KYR_HAVE_LSAN_INTERFACE
  __lsan_enable();
#endif
  // The variables go back last, after SDL has shut down. One that was unset before is removed
  // again, not left empty.
  RestoreEnv("DISPLAY", old_display_);
  RestoreEnv("SDL_VIDEODRIVER", old_driver_);
}

}  // namespace kyrtest
