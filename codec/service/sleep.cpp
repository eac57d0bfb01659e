#include "codec/service/sleep.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kyr {
namespace {

struct SleepHook {
  SleepFunc fn;
  void *ctx;
  const SleepHook *previous;
};

void RealSleep(uint32_t ms, void *) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Published as one pair, so a sleeping thread never sees one hook's
// function with another's context. Old pairs stay reachable through
// `previous` and are never freed: a sleeper may hold one.
std::atomic<const SleepHook *> g_hook{nullptr};

}  // namespace

void ServiceSleep(uint32_t ms) {
  const SleepHook *hook = g_hook.load(std::memory_order_acquire);
  if (hook && hook->fn)
    hook->fn(ms, hook->ctx);
  else
    RealSleep(ms, nullptr);
}

void ServiceSetSleep(SleepFunc fn, void *ctx) {
  auto *hook = new SleepHook{fn, ctx, g_hook.load(std::memory_order_acquire)};
  while (!g_hook.compare_exchange_weak(hook->previous, hook, std::memory_order_acq_rel)) {
  }
}

}  // namespace kyr
