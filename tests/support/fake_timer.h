// A scripted time source for KYRTimerRead: the test moves the counter and the
// coarse tick by hand.
#pragma once

#include "codec/timer.h"

#include <atomic>
#include <cstdint>

namespace kyrtest {

class FakeTimer {
 public:
  // The counter counts microseconds unless told otherwise.
  explicit FakeTimer(uint64_t frequency = 1000000) : frequency_(frequency) { Install(); }
  ~FakeTimer() { kyr::TimerSetSource(kyr::SystemTimerSource()); }

  void Install() {
    kyr::TimerSetSource(kyr::TimerSource{&Counter, frequency_, &Tick, this});
  }
  // Moves both clocks on by ms.
  void Advance(uint32_t ms) {
    counter_ += uint64_t{ms} * frequency_ / 1000;
    tick_ += ms;
  }
  void AdvanceCounter(int64_t counts) { counter_ += static_cast<uint64_t>(counts); }
  void AdvanceTick(uint32_t ms) { tick_ += ms; }

 private:
  static uint64_t Counter(void *self) { return static_cast<FakeTimer *>(self)->counter_.load(); }
  static uint32_t Tick(void *self) { return static_cast<FakeTimer *>(self)->tick_.load(); }
  uint64_t frequency_;
  std::atomic<uint64_t> counter_{123456789};
  std::atomic<uint32_t> tick_{4000000000u};  // wraps during the tests
};

}  // namespace kyrtest
