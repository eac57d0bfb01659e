// xdg-open's end reported from the reaper thread: the notice arrives on the
// launcher's side through the locked notice list. xdg-open is a script
// here, found first on PATH.
#include "launcher/commands.h"
#include "launcher/launcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kyr::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DesktopOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kyrxdg.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    const char *path = getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", (root_ + ":" + old_path_).c_str(), 1);
    state_.current_folder = root_;
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(root_);
  }
  // An xdg-open that notes its argument and working folder, then ends with
  // the code.
  void FakeXdgOpen(int code) {
    const std::string script = root_ + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\necho \"$1 $(pwd)\" >> \"" << root_ << "/opened\"\nexit " << code << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::vector<std::string> WaitForNotices(size_t count) {
    std::vector<std::string> all;
    for (int i = 0; i < 1000 && all.size() < count; ++i) {
      for (std::string &n : state_.notices->Take()) all.push_back(std::move(n));
      if (all.size() < count) std::this_thread::sleep_for(10ms);
    }
    return all;
  }
  std::string Opened() {
    std::ifstream in(root_ + "/opened");
    std::string line;
    std::getline(in, line);
    return line;
  }

  std::string root_, old_path_;
  LauncherState state_;
};

TEST_F(DesktopOpenTest, AFailingOpenPostsItsNoticeLater) {
  FakeXdgOpen(4);
  LauncherOpenWithDesktop(state_, "photo.jpg");
  EXPECT_EQ(WaitForNotices(1), std::vector<std::string>{"Error opening the file."});
  EXPECT_EQ(Opened(), "photo.jpg " + root_);
}

TEST_F(DesktopOpenTest, ASuccessfulOpenPostsNothing) {
  FakeXdgOpen(0);
  LauncherOpenWithDesktop(state_, "photo.jpg");
  for (int i = 0; i < 1000 && !fs::exists(root_ + "/opened"); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);  // room for a wrong notice to arrive
  EXPECT_TRUE(state_.notices->Take().empty());
}

TEST_F(DesktopOpenTest, AnOpenThatCannotStart) {
  setenv("PATH", root_.c_str(), 1);  // no xdg-open at all
  LauncherOpenWithDesktop(state_, "photo.jpg");
  EXPECT_EQ(WaitForNotices(1), std::vector<std::string>{"Error opening the file."});
}

}  // namespace
}  // namespace kyr::launcher
