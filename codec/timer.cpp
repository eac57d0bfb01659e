/*
 * Turns a fast counter into elapsed milliseconds and checks each answer against a coarse tick, so
 * that a large disagreement between the two shifts the result. The first read records the starting
 * values and answers 0, and later reads measure from there under one shared lock. Replacing the
 * sources brings that first read back.
 */
#include "codec/timer.h"

#include "kyrcommon.h"

#include <ctime>
#include <mutex>

namespace kyr {
namespace {

uint64_t MonotonicNanoseconds(void *) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

uint32_t CoarseMilliseconds(void *) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

struct TimerState {
  TimerSource source = SystemTimerSource();
  bool first_call = true;
  uint64_t base = 0;
  uint32_t last_result = 0;
  uint32_t last_tick = 0;
  uint32_t correction = 0;  // wraps like every other millisecond value
  std::mutex lock;          // the workers read the timer too
};

TimerState &State() {
  // Never deleted, so threads still reading during process exit find it alive.
  static TimerState *state = new TimerState;
  return *state;
}

// (delta x 1000 / frequency) without overflowing 64 bits after long uptimes.
uint64_t CounterToMilliseconds(uint64_t delta, uint64_t frequency) {
  // The remainder stays below the frequency, keeping its product small: 2500000000 at 1 GHz gives
  // 2000 + 500.
  return delta / frequency * 1000 + delta % frequency * 1000 / frequency;
}

}  // namespace

TimerSource SystemTimerSource() {
  return TimerSource{MonotonicNanoseconds, 1000000000u, CoarseMilliseconds, nullptr};
}

void TimerSetSource(const TimerSource &source) {
  TimerState &s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.source = source;
  s.first_call = true;
  s.base = 0;
  s.last_result = 0;
  s.last_tick = 0;
  s.correction = 0;
}

}  // namespace kyr

KYR_API uint32_t KYRTimerRead(void) {
  kyr::TimerState &s = kyr::State();
  std::lock_guard<std::mutex> guard(s.lock);
  const kyr::TimerSource &src = s.source;
  if (s.first_call) {
    s.first_call = false;
    if (src.frequency == 0) return src.tick(src.ctx);
    s.base = src.counter(src.ctx);
    s.last_result = 0;
    s.last_tick = src.tick(src.ctx);
    return 0;
  }
  if (src.frequency == 0) return src.tick(src.ctx);
  const uint64_t counter = src.counter(src.ctx);
  const uint32_t tick = src.tick(src.ctx);
  uint32_t t = uint32_t(kyr::CounterToMilliseconds(counter - s.base, src.frequency)) + s.correction;
  // How far the tick ran ahead of the counter since the last answer.
  const int32_t drift = int32_t((tick - s.last_tick) - (t - s.last_result));
  // If the tick moved 1000 and the counter 300, the drift of 700 stays in the correction for later
  // reads; negative drift subtracts by wrapping.
  if (drift > 200 || drift < -200) {
    s.correction += uint32_t(drift);
    t += uint32_t(drift);
  }
  // From 5000 to 4990 wraps to 0xFFFFFFF6; the saved pair stays, so the next drift spans both
  // reads.
  if (t - s.last_result > 0xC0000000u) return s.last_result;  // went backwards
  s.last_tick = tick;
  s.last_result = t;
  return t;
}
