/*
 * Keeps a pool of threads that run one shared body per pass, with the calling thread taking part.
 * Run publishes the body and the number of places, then raises the pass number; Loop sees the new
 * number, claims a place through TakePlace and runs the body. The helper that brings running_ to
 * zero wakes the caller, so the body need only live as long as the call to Run.
 */
#include "encoder/search/workers.h"

#include <chrono>
#include <thread>

namespace kyr {
namespace {

// Spins up to about 50 us for ready() to hold; answers whether it did.
// Yields now and then, so that a spinning thread on a busy processor lets
// the threads with work run.
template <typename Ready>
bool SpinFor(Ready &&ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  for (int i = 1;; ++i) {
    if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (i % 64 == 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
  }
}

}  // namespace

VexoEncWorkers::~VexoEncWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_.store(true);
  }
  wake_.notify_all();
  for (std::thread &t : threads_) t.join();
}

// Pass 5 with three helpers starts as 5 << 32 | 3, and each claim lowers the low half by one. A
// failed exchange reloads now, so a later pass number or an empty low half ends the loop.
bool VexoEncWorkers::TakePlace(uint32_t pass) {
  uint64_t now = pass_.load();
  while (now >> 32 == pass && (now & 0xffffffffu) != 0)
    if (pass_.compare_exchange_weak(now, now - 1)) return true;
  return false;
}

void VexoEncWorkers::Loop() {
  uint32_t seen = 0;
  for (;;) {
    auto ready = [&] { return quit_.load() || pass_.load() >> 32 != seen; };
    if (!SpinFor(ready)) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, ready);
    }
    if (quit_.load()) return;
    seen = static_cast<uint32_t>(pass_.load() >> 32);
    if (!TakePlace(seen)) continue;  // full, or already followed by the next
    Enter();
    (*body_.load())();
    Leave();
    if (running_.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_all();
    }
  }
}

void VexoEncWorkers::Run(const std::function<void()> &body) {
  const int helpers = count_ - 1;
  if (helpers > 0) {
    while (static_cast<int>(threads_.size()) < helpers) threads_.emplace_back([this] { Loop(); });
    body_.store(&body);
    running_.store(helpers);
    {
      // The mutex keeps the new pass from falling between a thread's last check and its sleep,
      // where the wake would be lost.
      std::lock_guard<std::mutex> lock(mutex_);
      const uint64_t next = (pass_.load() >> 32) + 1;
      pass_.store(next << 32 | static_cast<uint32_t>(helpers));
    }
    wake_.notify_all();
  }
  Enter();
  body();
  Leave();
  if (helpers > 0) {
    auto done = [&] { return running_.load() == 0; };
    if (!SpinFor(done)) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, done);
    }
    body_.store(nullptr);
  }
}

void VexoEncWorkers::Enter() {
  std::lock_guard<std::mutex> lock(busy_mutex_);
  // Time counts from the second thread's entry until Leave brings the number back to one.
  if (++busy_ == 2) shared_from_ = std::chrono::steady_clock::now();
}

void VexoEncWorkers::Leave() {
  std::lock_guard<std::mutex> lock(busy_mutex_);
  if (busy_-- == 2) shared_ += std::chrono::steady_clock::now() - shared_from_;
}

double VexoEncWorkers::SharedSeconds() {
  std::lock_guard<std::mutex> lock(busy_mutex_);
  return std::chrono::duration<double>(shared_).count();
}

}  // namespace kyr
