// Every test of this program leaves SDL as it found it: the tests share SDL
// within one process, and a subsystem left running (on a display that is
// gone, or on another driver) breaks the tests after it.
#include <SDL.h>
#include <gtest/gtest.h>

namespace {

class SdlLeftAsFound : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override { before_ = SDL_WasInit(SDL_INIT_EVERYTHING); }
  // Called before the result printer's own (end events go in reverse order),
  // so the failure is the test's.
  void OnTestEnd(const ::testing::TestInfo &) override {
    EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), before_) << "the test left SDL's subsystems changed";
  }
  Uint32 before_ = 0;
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SdlLeftAsFound);
  return true;
}();

}  // namespace
