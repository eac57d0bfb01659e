/*
 * Races six threads that read the timer against one that moves its fake clocks, and counts the
 * readings older than the same thread's last one.
 */
#include "kyrcommon.h"
#include "support/fake_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(TimerThreads, ManyReadersNeverSeeTimeGoBack) {
  kyrtest::FakeTimer clock;
  KYRTimerRead();
  std::atomic<bool> stop{false};
  std::atomic<int> backwards{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      uint32_t last = KYRTimerRead();
      while (!stop.load()) {
        const uint32_t now = KYRTimerRead();
        // Unsigned subtraction wraps: a step back of 1 ms gives 0xFFFFFFFF, above the bound.
        if (now - last > 0xC0000000u) backwards++;
        last = now;
      }
    });
  }
  for (int i = 0; i < 20000; ++i) {
    clock.Advance(1);
    if (i % 1000 == 0) clock.AdvanceTick(400);  // drift corrections race too
  }
  stop = true;
  for (auto &t : readers) t.join();
  EXPECT_EQ(backwards.load(), 0);
}

}  // namespace
