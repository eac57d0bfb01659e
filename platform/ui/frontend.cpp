#include "platform/ui/frontend.h"

#include "platform/ui/terminal_frontend.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace kyr::ui {

namespace {

std::atomic<FrontEnd *> g_installed{nullptr};

bool Set(const char *name) {
  const char *v = std::getenv(name);
  return v && *v;
}

FrontEnd &Automatic() {
  static FrontEnd *const chosen = [] {
    FrontEnd *windowed = WantsWindows() ? LoadWindowedModule(WindowedModulePath()) : nullptr;
    return windowed ? windowed : static_cast<FrontEnd *>(new TerminalFrontEnd());
  }();
  return *chosen;
}

}  // namespace

namespace {

bool Listening(const std::string &path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Qt ends the process when its display cannot be reached, so a display
// left over in the environment (a closed X session, ssh without X) must
// not pick it. Local X displays and Wayland are looked at; a display on
// another host is taken on trust.
bool DisplayReachable() {
  if (Set("WAYLAND_DISPLAY")) {
    const std::string name = std::getenv("WAYLAND_DISPLAY");
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (name[0] == '/' ? Listening(name) : runtime && Listening(std::string(runtime) + '/' + name)) {
      return true;
    }
  }
  if (!Set("DISPLAY")) return false;
  std::string display = std::getenv("DISPLAY");
  if (display.rfind("unix:", 0) == 0) display.erase(0, 4);
  if (display[0] != ':') return true;
  const std::string number = display.substr(1, display.find('.') - 1);
  return Listening("/tmp/.X11-unix/X" + number);
}

}  // namespace

bool WantsWindows() { return Set("QT_QPA_PLATFORM") || DisplayReachable(); }

std::string WindowedModulePath() {
  if (Set("KYR_QT_MODULE")) return std::getenv("KYR_QT_MODULE");
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void *>(&WindowedModulePath), &info) || !info.dli_fname) return {};
  // Absolute, whatever way the program was started.
  char *real = ::realpath(info.dli_fname, nullptr);
  std::string path = real ? real : info.dli_fname;
  std::free(real);
  const size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/libkyrqt.so";
}

FrontEnd *LoadWindowedModule(const std::string &path) {
  // Loaded modules stay for the process's life: their windows may outlive
  // any caller.
  static std::mutex mutex;
  static std::map<std::string, FrontEnd *> loaded;
  std::lock_guard lock(mutex);
  if (path.empty()) return nullptr;
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  FrontEnd *front_end = nullptr;
  if (void *module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    using Entry = FrontEnd *(*)();
    if (auto entry = reinterpret_cast<Entry>(::dlsym(module, "kyr_qt_front_end"))) front_end = entry();
  }
  loaded[path] = front_end;
  return front_end;
}

FrontEnd &Current() {
  if (FrontEnd *f = g_installed.load(std::memory_order_acquire)) return *f;
  return Automatic();
}

FrontEnd *Install(FrontEnd *front_end) { return g_installed.exchange(front_end); }

}  // namespace kyr::ui
