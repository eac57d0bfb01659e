// How kyrutil picks its front end, and the Qt status window on a real X
// server (Xvfb, started here; skipped, saying so, when it is missing).
#include "kyrstatus.h"

#include "platform/ui/frontend.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Handed to posix_spawn, so a child gets whatever an Env in scope has set.
extern char **environ;

// Qt's font cache (fontconfig) and its session-bus link (dbus, under xcb)
// live until the process ends.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace {

const std::string kModule = KYR_BUILD_DIR "/libkyrqt.so";

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Sets variables for a scope (nullopt unsets), then puts them back.
class Env {
 public:
  // The old value is noted before the new one is put in place. An unset variable is kept as
  // nullopt, apart from an empty one, so that it ends up unset again and not empty.
  explicit Env(const std::map<std::string, std::optional<std::string>> &vars) {
    for (const auto &[name, value] : vars) {
      const char *old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      Put(name, value);
    }
  }
  ~Env() {
    for (const auto &[name, value] : saved_) Put(name, value);
  }

 private:
  static void Put(const std::string &name, const std::optional<std::string> &value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Runs one disabled helper test of this program in a process of its own;
// answers its exit status.
int RunChild(const std::string &test) {
  // Running this same program again gives the helper test a process in which no front end has been
  // picked yet. The name filter alone would not run a test marked DISABLED_, hence the extra
  // switch.
  const std::string filter = "--gtest_filter=" + test;
  std::vector<char *> argv = {const_cast<char *>("/proc/self/exe"),
                              const_cast<char *>("--gtest_also_run_disabled_tests"),
                              const_cast<char *>(filter.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that could not be started or was killed by a signal gives -1, so it is not mistaken
  // for success. A skipped test exits with 0 too, so the caller must set the variable the helper
  // looks for.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A listening socket standing in for a display server.
class FakeServer {
 public:
  // Listens but does not accept: the system completes a connection from the queue, which is all a
  // probe for a live server needs.
  explicit FakeServer(const std::string &path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // bind fails on a path that already exists, so a socket file left by an earlier run has to go
    // first.
    unlink(path.c_str());
    ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && listen(fd_, 4) == 0;
  }
  ~FakeServer() {
    close(fd_);
    unlink(path_.c_str());
  }
  bool Ok() const { return ok_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

TEST(QtChoice, WantedWithADisplayThatAnswersOrAnExplicitPlatform) {
  char folder[] = "/tmp/kyrdisplay.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  FakeServer wayland(std::string(folder) + "/wayland-7");
  ASSERT_TRUE(wayland.Ok());
  // The result is ignored because the folder often exists already. If it cannot be used, the bind
  // below fails and Ok() says so.
  mkdir("/tmp/.X11-unix", 01777);
  // Gives a number from 700 to 899, away from the low numbers real displays use. Process 12345,
  // for example, gets 845.
  const std::string x_number = std::to_string(700 + getpid() % 200);
  FakeServer x("/tmp/.X11-unix/X" + x_number);
  using V = std::optional<std::string>;
  const V none = std::nullopt;
  struct {
    // nullopt leaves a variable unset and "" sets it empty; both must count as not there. The two
    // cases on the fake X display expect x.Ok(), so they still hold where its socket could not be
    // made. A display on another host is wanted although nothing was started for it.
    V display, wayland, platform;
    bool wanted;
  } cases[] = {
      {none, none, none, false},
      {V(""), V(""), V(""), false},
      {V(":" + x_number), none, none, x.Ok()},
      {V("unix:" + x_number + ".0"), none, none, x.Ok()},
      {V(":6999"), none, none, false},  // left over: nobody listens
      {V("elsewhere:0"), none, none, true},
      {none, V("wayland-7"), none, true},
      {none, V("wayland-8"), none, false},
      {none, none, V("offscreen"), true},
  };
  for (const auto &c : cases) {
    // The runtime folder is the one that holds the wayland-7 socket, so the bare name leads there,
    // while wayland-8 finds nothing.
    Env env({{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland}, {"QT_QPA_PLATFORM", c.platform},
             {"XDG_RUNTIME_DIR", std::string(folder)}});
    EXPECT_EQ(kyr::ui::WantsWindows(), c.wanted) << c.display.value_or("-") << " " << c.wayland.value_or("-");
  }
  rmdir(folder);
}

TEST(QtChoice, TheModuleIsFoundBesideTheCodeOrWhereTheOverrideSays) {
  {
    Env env({{"KYR_QT_MODULE", std::string("/opt/x/libkyrqt.so")}});
    EXPECT_EQ(kyr::ui::WindowedModulePath(), "/opt/x/libkyrqt.so");
  }
  Env env({{"KYR_QT_MODULE", std::nullopt}});
  char self[4096] = {};
  // readlink adds no closing zero. Reading one byte less than the zeroed buffer holds keeps the
  // string ended.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string folder = self;
  folder.resize(folder.rfind('/'));
  // Here the code that looks for the module is part of this program, so "beside the code" means
  // the folder of the test program.
  EXPECT_EQ(kyr::ui::WindowedModulePath(), folder + "/libkyrqt.so");
  EXPECT_EQ(kyr::ui::LoadWindowedModule("/nonexistent/libkyrqt.so"), nullptr);
  if (!Exists(kModule)) GTEST_SKIP() << "the Qt front end (libkyrqt.so) was not built";
  kyr::ui::FrontEnd *qt = kyr::ui::LoadWindowedModule(kModule);
  ASSERT_NE(qt, nullptr);
  // Loading the same path again must hand back the same front end, not a second one.
  EXPECT_EQ(kyr::ui::LoadWindowedModule(kModule), qt);
}

// In a fresh process: the front end the environment picks.
TEST(QtChoice, DISABLED_Child) {
  const char *expect = getenv("KYR_TEST_EXPECT");
  // Skips when somebody runs the disabled tests by hand without the parent's variables.
  if (!expect) GTEST_SKIP();
  // Only the windowed front end is expected to have a test driver, so a null driver stands for the
  // terminal.
  const bool windowed = kyr::ui::Current().TestDriver() != nullptr;
  EXPECT_EQ(windowed, std::string(expect) == "qt");
}

// In a fresh process: libkyrutil.so loads the module beside it at its first
// window.
TEST(QtChoice, DISABLED_LibraryChild) {
  if (!getenv("KYR_TEST_EXPECT")) GTEST_SKIP();
  void *util = dlopen(KYR_UTIL_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(util, nullptr) << dlerror();
  // RTLD_NOLOAD loads nothing and gives null unless the module is already in the process. This
  // shows that the library alone does not bring Qt in; the same question after the window must
  // find it.
  EXPECT_EQ(dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  // The types come from the header, but the addresses come from the opened library, so the calls
  // run its code and not a copy linked into this program.
  auto init = reinterpret_cast<decltype(&StatusInit)>(dlsym(util, "StatusInit"));
  auto open = reinterpret_cast<decltype(&StatusOpen)>(dlsym(util, "StatusOpen"));
  auto set = reinterpret_cast<decltype(&StatusSet)>(dlsym(util, "StatusSet"));
  auto close = reinterpret_cast<decltype(&StatusClose)>(dlsym(util, "StatusClose"));
  ASSERT_TRUE(init && open && set && close);
  init(nullptr, 0, 1);
  ASSERT_EQ(open("Convert", "File1", nullptr), 1);
  set("Frame 1");
  EXPECT_EQ(close(1), 1);
  EXPECT_NE(dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(QtChoice, QtWithAnExplicitPlatformElseTheTerminal) {
  if (!Exists(kModule)) GTEST_SKIP() << "the Qt front end (libkyrqt.so) was not built";
  {
    Env env({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
             {"QT_QPA_PLATFORM", std::string("offscreen")}, {"KYR_QT_MODULE", kModule},
             {"KYR_TEST_EXPECT", std::string("qt")}});
    EXPECT_EQ(RunChild("QtChoice.DISABLED_Child"), 0);
  }
  {
    char runtime[] = "/tmp/kyrqt.XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    // With the override unset, the library has to find the module by its own place on disk.
    Env env({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
             {"QT_QPA_PLATFORM", std::string("offscreen")}, {"KYR_QT_MODULE", std::nullopt},
             {"XDG_RUNTIME_DIR", std::string(runtime)}, {"KYR_TEST_EXPECT", std::string("qt")}});
    EXPECT_EQ(RunChild("QtChoice.DISABLED_LibraryChild"), 0);
    rmdir(runtime);
  }
  // The test main sets the platform unless it is set: an empty one is "unset".
  Env env({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
           {"QT_QPA_PLATFORM", std::string("")}, {"KYR_QT_MODULE", kModule},
           {"KYR_TEST_EXPECT", std::string("terminal")}});
  // The module is there to be loaded, but with no display and no platform named the terminal must
  // still be picked.
  EXPECT_EQ(RunChild("QtChoice.DISABLED_Child"), 0);
}

// In a fresh process on the X server: the status window's picture.
TEST(QtScreenshot, DISABLED_Child) {
  const char *out = getenv("KYR_TEST_PICTURE");
  if (!out) GTEST_SKIP();
  kyr::ui::Driver *driver = kyr::ui::Current().TestDriver();
  ASSERT_NE(driver, nullptr);
  StatusInit(nullptr, 0, 0);
  ASSERT_EQ(StatusOpen("Convert", "clip.vxo -> clip.flc", nullptr), 1);
  StatusSet("Frame 12 of 40");
  // The picture has to be taken while the window is open, so before StatusClose.
  EXPECT_TRUE(driver->SavePicture(kyr::ui::Driver::Target::kStatus, out));
  StatusClose(0);
  // Each collected warning becomes a failure, which reaches the parent through the exit status.
  for (const std::string &w : driver->Warnings()) ADD_FAILURE() << "Qt warning: " << w;
}

TEST(QtScreenshot, StatusWindowUnderXvfb) {
  const char *xvfb = "/usr/bin/Xvfb";
  if (!Exists(xvfb)) GTEST_SKIP() << "Xvfb is missing: no screenshot taken";
  if (!Exists(kModule)) GTEST_SKIP() << "the Qt front end (libkyrqt.so) was not built";
  // A display number of our own.
  const int display = 90 + getpid() % 500;
  const std::string name = ":" + std::to_string(display);
  // posix_spawn takes pointers to writable characters, so the arguments are arrays and a copied
  // string instead of literals.
  char arg0[] = "Xvfb", screen[] = "-screen", zero[] = "0", size[] = "800x600x24",
       nolisten[] = "-nolisten", tcp[] = "tcp";
  std::string display_arg = name;
  char *argv[] = {arg0, display_arg.data(), screen, zero, size, nolisten, tcp, nullptr};
  pid_t server;
  ASSERT_EQ(posix_spawn(&server, xvfb, nullptr, nullptr, argv, environ), 0);
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The server gives no other sign here that it is up, so its socket file is polled every 20 ms
  // for at most 30 seconds.
  while (!Exists(socket) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string picture = KYR_BUILD_DIR "/status_window.png";
  // Removes the picture of an earlier run, which could otherwise pass the check at the end.
  std::remove(picture.c_str());
  int result = -1;
  // Noted now because the server is stopped before this is asserted. A failed ASSERT returns at
  // once, and asserting here would leave the server running.
  const bool started = Exists(socket);
  char runtime[] = "/tmp/kyrxvfb.XXXXXX";
  ASSERT_NE(mkdtemp(runtime), nullptr);
  if (started) {
    Env env({{"DISPLAY", name}, {"XDG_RUNTIME_DIR", std::string(runtime)}, {"WAYLAND_DISPLAY", std::nullopt},
             {"QT_QPA_PLATFORM", std::string("xcb")}, {"KYR_QT_MODULE", kModule},
             {"KYR_TEST_PICTURE", picture}});
    result = RunChild("QtScreenshot.DISABLED_Child");
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  rmdir(runtime);
  ASSERT_TRUE(started) << "Xvfb did not start";
  EXPECT_EQ(result, 0);
  std::ifstream png(picture, std::ios::binary);
  // Starts as zeros, so a missing or short file fails the comparison with the PNG signature
  // instead of comparing stray memory.
  char magic[8] = {};
  png.read(magic, 8);
  EXPECT_EQ(std::string(magic, 8), "\x89PNG\r\n\x1a\n");
  std::printf("status window picture: %s\n", picture.c_str());
}

}  // namespace
