// The analysis threads: the caller's thread plus up to 31 kept workers.
// A pass hands every thread the same body; the body takes block numbers
// from one shared atomic counter.
#pragma once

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

  // Runs body(i) for i in [0, n), blocks taken through one atomic counter.
  void ForEach(uint32_t n, const std::function<void(uint32_t)> &body);

 private:
  void Loop();

  int count_ = 1;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void()> *body_ = nullptr;
  uint64_t generation_ = 0;
  int wanted_ = 0;   // workers that take part in the current pass
  int joined_ = 0;   // workers that took their part so far
  int running_ = 0;  // workers still inside the body
  bool quit_ = false;
};

}  // namespace kyr
