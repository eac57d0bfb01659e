// The tests' main: headless defaults for every program, then GoogleTest.
#include <gtest/gtest.h>

#include <cstdlib>

extern "C" const char *__asan_default_options() { return "detect_leaks=1:abort_on_error=1"; }
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
extern "C" const char *__tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }

int main(int argc, char **argv) {
  // No test needs a display or a sound card.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
