#include "platform/ui/frontend.h"

#include "platform/ui/terminal_frontend.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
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

bool WantsWindows() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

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
