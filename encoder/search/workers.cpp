#include "encoder/search/workers.h"

#include <atomic>

namespace kyr {

VexoEncWorkers::~VexoEncWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread &t : threads_) t.join();
}

void VexoEncWorkers::Loop() {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || (generation_ != seen && joined_ < wanted_); });
    if (quit_) return;
    seen = generation_;
    ++joined_;
    ++running_;
    const std::function<void()> *body = body_;
    lock.unlock();
    (*body)();
    lock.lock();
    if (--running_ == 0 && joined_ == wanted_) done_.notify_all();
  }
}

void VexoEncWorkers::Run(const std::function<void()> &body) {
  const int helpers = count_ - 1;
  if (helpers > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (static_cast<int>(threads_.size()) < helpers) threads_.emplace_back([this] { Loop(); });
    body_ = &body;
    wanted_ = helpers;
    joined_ = 0;
    running_ = 0;
    ++generation_;
  }
  if (helpers > 0) wake_.notify_all();
  body();
  if (helpers > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return joined_ == wanted_ && running_ == 0; });
    body_ = nullptr;
    wanted_ = 0;
  }
}

void VexoEncWorkers::ForEach(uint32_t n, const std::function<void(uint32_t)> &body) {
  std::atomic<uint32_t> next{0};
  Run([&] {
    for (;;) {
      const uint32_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      body(i);
    }
  });
}

}  // namespace kyr
