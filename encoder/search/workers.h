// The analysis threads: the caller's thread plus up to 31 kept workers.
// A pass hands every thread the same body; the body takes block numbers
// from one shared atomic counter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kyr {

constexpr int kMaxWorkers = 32;

class VexoEncWorkers {
 public:
  explicit VexoEncWorkers(int count = 1) { SetCount(count); }
  ~VexoEncWorkers();
  VexoEncWorkers(const VexoEncWorkers &) = delete;
  VexoEncWorkers &operator=(const VexoEncWorkers &) = delete;

  // Threads used by the next pass, the caller's included (1 to 32).
  void SetCount(int count) { count_ = count < 1 ? 1 : count > kMaxWorkers ? kMaxWorkers : count; }
  int Count() const { return count_; }
  // Threads started so far (for tests: one worker starts none).
  int Started() const { return static_cast<int>(threads_.size()); }

  // Runs body on this thread and Count() - 1 workers; returns when all are done.
  void Run(const std::function<void()> &body);

  // Seconds of the passes so far during which two or more threads were in
  // the body: the rest of an encode's time had one thread at work.
  double SharedSeconds();

  // Runs body(i) for i in [0, n), blocks taken through one atomic counter.
  template <typename Body>
  void ForEach(uint32_t n, Body &&body) {
    // A line of its own: every taking of a block writes it.
    struct alignas(64) Counter {
      std::atomic<uint32_t> next{0};
    } counter;
    Run([&] {
      for (;;) {
        const uint32_t i = counter.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= n) return;
        body(i);
      }
    });
  }

 private:
  void Loop();

  int count_ = 1;
  std::vector<std::thread> threads_;
  // A pass: body_ and running_ are set, then pass_ gets the next pass
  // number (high half) with Count() - 1 places (low half). The threads spin
  // a little before they sleep, as passes follow one another closely.
  bool TakePlace(uint32_t pass);
  std::atomic<const std::function<void()> *> body_{nullptr};
  std::atomic<uint64_t> pass_{0};
  std::atomic<int> running_{0};  // places not yet done
  std::atomic<bool> quit_{false};
  std::mutex mutex_;  // for the sleeps only
  std::condition_variable wake_, done_;
  // Threads in the body, and since when two or more have been.
  void Enter();
  void Leave();
  std::mutex busy_mutex_;
  int busy_ = 0;
  std::chrono::steady_clock::time_point shared_from_;
  std::chrono::steady_clock::duration shared_{};
};

}  // namespace kyr
