#include "player/app/stop_signals.h"

#include <signal.h>

#include <atomic>

#include "codec/reader/reader.h"

namespace kyr::player {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

std::atomic<int> g_signal{0};
std::atomic<int> g_boxes{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
struct sigaction g_old[2];

void OnStopSignal(int sig) {
  if (g_signal.load() != 0 || g_boxes.load() != 0) {
    // Nothing will look at the request: end now, as the signal itself would.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  g_signal.store(sig);
  ReaderStopThrottling(true);
}

}  // namespace

StopSignals::StopSignals() {
  g_signal.store(0);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 2; ++i) {
    sigaction(kSignals[i], nullptr, &g_old[i]);
    // An ignored signal stays ignored (a background job's SIGINT).
    if (g_old[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
  }
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &g_old[i], nullptr);
  ReaderStopThrottling(false);
}

int StopSignal() { return g_signal.load(); }

BoxWait::BoxWait() { g_boxes.fetch_add(1); }
BoxWait::~BoxWait() { g_boxes.fetch_sub(1); }

}  // namespace kyr::player
