// Runs the status window and dialog shell tests against each front end
// with windows: the scripted one, and the Qt module under the offscreen
// platform (skipped, saying so, when the module was not built, and under
// ThreadSanitizer, which the system's Qt is not built for).
#pragma once

#include "platform/ui/frontend.h"
#include "platform/ui/scripted_frontend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kyrtest {

class WindowedTest : public ::testing::TestWithParam<std::string> {
 protected:
  using Target = kyr::ui::Driver::Target;

  void SetUp() override {
    if (GetParam() == "fake") {
      fake_ = std::make_unique<kyr::ui::ScriptedFrontEnd>();
      front_end_ = fake_.get();
    } else {
#if defined(__SANITIZE_THREAD__)
      GTEST_SKIP() << "Qt is not built for ThreadSanitizer";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
      GTEST_SKIP() << "Qt is not built for ThreadSanitizer";
#endif
#endif
      QtRuntimeFolder();
      front_end_ = kyr::ui::LoadWindowedModule(KYR_BUILD_DIR "/libkyrqt.so");
      if (!front_end_) GTEST_SKIP() << "the Qt front end (libkyrqt.so) was not built";
      previous_ = kyr::ui::Install(front_end_);
      installed_ = true;
    }
    driver_ = front_end_->TestDriver();
    ASSERT_NE(driver_, nullptr);
    driver_->Script({});
  }
  void TearDown() override {
    if (!driver_) return;
    driver_->StopScript();
    // Qt's warnings about our use of it are faults.
    for (const std::string &w : driver_->Warnings()) ADD_FAILURE() << "Qt warning: " << w;
    if (installed_) kyr::ui::Install(previous_);
  }

  // Waits (polling, without any time assertion) until done() holds; false
  // after a generous while, so a broken test fails instead of hanging.
  static bool Eventually(const std::function<bool()> &done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Qt wants a private runtime folder; one for the whole run.
  static void QtRuntimeFolder() {
    static const std::string folder = [] {
      const char *set = getenv("XDG_RUNTIME_DIR");
      if (set && *set) return std::string(set);
      char pattern[] = "/tmp/kyrqt.XXXXXX";
      const char *made = mkdtemp(pattern);
      if (made) setenv("XDG_RUNTIME_DIR", made, 1);
      return std::string(made ? made : "");
    }();
    (void)folder;
  }

  kyr::ui::FrontEnd *front_end_ = nullptr;
  kyr::ui::Driver *driver_ = nullptr;

 private:
  std::unique_ptr<kyr::ui::ScriptedFrontEnd> fake_;
  kyr::ui::FrontEnd *previous_ = nullptr;
  bool installed_ = false;
};

inline std::string FrontEndName(const ::testing::TestParamInfo<std::string> &info) {
  return info.param;
}

}  // namespace kyrtest
