// The suite's millisecond clock, with injectable time sources for tests.
#pragma once

#include <cstdint>

namespace kyr {

struct TimerSource {
  // High-resolution counter and its ticks per second (0: no counter, the
  // timer then answers the coarse tick as it is).
  uint64_t (*counter)(void *ctx);
  uint64_t frequency;
  // Coarse millisecond tick of the system, the reference the counter is
  // kept within 200 ms of.
  uint32_t (*tick)(void *ctx);
  void *ctx;
};

// The real sources: CLOCK_MONOTONIC in nanoseconds and CLOCK_MONOTONIC_COARSE
// in milliseconds.
TimerSource SystemTimerSource();

// Replaces the sources and restarts the timer as before its first call.
// Tests only; not for use while other threads read the timer.
void TimerSetSource(const TimerSource &source);

}  // namespace kyr
