#include "codec/cpu.h"

#include <atomic>

namespace kyr {
namespace {

std::atomic<int> g_probe{-1};  // -1 not probed, 0 no, 1 yes
std::atomic<int> g_forced{-1};
std::atomic<bool> g_use_mmx{false};

int Probe() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2") ? 1 : 0;
#else
  return 0;  // other architectures build the plain routines alone
#endif
}

}  // namespace

bool ProcessorHasSIMD() {
  const int forced = g_forced.load(std::memory_order_relaxed);
  if (forced >= 0) return forced != 0;
  int answer = g_probe.load(std::memory_order_acquire);
  if (answer < 0) {
    answer = Probe();
    g_probe.store(answer, std::memory_order_release);
  }
  return answer != 0;
}

bool UseMMX() { return g_use_mmx.load(std::memory_order_relaxed); }

void ForceProcessorSIMD(int has) { g_forced.store(has, std::memory_order_relaxed); }

}  // namespace kyr

int CheckMMX(uint32_t flags) {
  const bool use = kyr::ProcessorHasSIMD() && !(flags & kyr::kFlagNoMMX);
  kyr::g_use_mmx.store(use, std::memory_order_relaxed);
  return use ? 1 : 0;
}
