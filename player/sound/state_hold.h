// An output's state stays alive while a slot call is inside it. The sound
// worker may be between reading the state pointer and taking the state's
// own mutex when the player's thread closes the output, so Close detaches
// the pointer first and frees the state only once no call holds it.
#pragma once

#include "include/vexo.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kyr::sound {

// Taken only to look a state up, count a hold or drop one: never held
// across a slot's work.
inline std::mutex &HoldLock() {
  static std::mutex lock;
  return lock;
}
inline std::condition_variable &HoldReleased() {
  static std::condition_variable released;
  return released;
}

// `State` has a `uint32_t holds` counter, touched only under HoldLock().
template <typename State>
class StateHold {
 public:
  explicit StateHold(VexoSoundOutput *out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(HoldLock());
    state_ = static_cast<State *>(out->output_state);
    if (state_) ++state_->holds;
  }
  ~StateHold() {
    if (!state_) return;
    std::lock_guard<std::mutex> lock(HoldLock());
    if (--state_->holds == 0) HoldReleased().notify_all();
  }
  StateHold(const StateHold &) = delete;
  StateHold &operator=(const StateHold &) = delete;
  State *get() const { return state_; }

  // Takes the state away from `out`: calls that start later find none.
  static State *Detach(VexoSoundOutput *out) {
    if (!out) return nullptr;
    std::lock_guard<std::mutex> lock(HoldLock());
    auto *s = static_cast<State *>(out->output_state);
    out->output_state = nullptr;
    return s;
  }
  // Returns once no call holds a detached state any more.
  static void AwaitRelease(State *s) {
    std::unique_lock<std::mutex> lock(HoldLock());
    HoldReleased().wait(lock, [s] { return s->holds == 0; });
  }

 private:
  State *state_ = nullptr;
};

}  // namespace kyr::sound
