/*
 * Keeps windows as plain state in memory and plays the user by calling their WindowEvents
 * directly. Calls from other threads queue in posted_ until the GUI thread enters Pump, which runs
 * them and then fires due timers. Driver calls such as Press take that same path through
 * RunOnGuiThread, so off the GUI thread they return only once a Pump has run them. mutex_ guards
 * the queue, the scripted answers and the recorded boxes; windows_ has no lock and is left to the
 * GUI thread.
 */
#include "platform/ui/scripted_frontend.h"

#include <algorithm>

namespace kyr::ui {

class ScriptedWindow : public Window {
 public:
  ScriptedWindow(ScriptedFrontEnd *front_end, Driver::Target target, std::string title,
                 std::string second_line, WindowEvents *events)
      : front_end_(front_end), target_(target), events_(events) {
    state_.exists = true;
    state_.title = std::move(title);
    state_.second_line = std::move(second_line);
    state_.cancel_label = "&Cancel";
  }
  // Takes the window out of windows_, so Pump and Find cannot reach a deleted one; the front end
  // must therefore outlive its windows.
  ~ScriptedWindow() override {
    auto &w = front_end_->windows_;
    w.erase(std::remove(w.begin(), w.end(), this), w.end());
    Shown().store(false);
  }

  void SetTitle(const std::string &title) override { state_.title = title; }
  std::string Title() const override { return state_.title; }
  void SetText(const std::string &text) override { state_.text = text; }
  void Show(ShowAs how) override {
    // A minimised window still counts as visible: kMinimised sets both flags.
    state_.visible = how != ShowAs::kHidden;
    minimised_ = how == ShowAs::kMinimised;
    Shown().store(state_.visible);
  }
  bool Visible() const override { return state_.visible; }
  bool Minimised() const override { return minimised_; }
  void Activate() override {}
  void SetButtonLabel(int id, const std::string &label) override {
    if (id == kCancelId) state_.cancel_label = label;
  }
  bool StartTimer(unsigned milliseconds) override {
    // At least 1 ms, since a period of zero means no timer: StartTimer(0) gets a period of 1 ms.
    period_ = std::chrono::milliseconds(std::max(1u, milliseconds));
    due_ = ScriptedFrontEnd::Clock::now() + period_;
    return true;
  }
  void *Handle() override { return this; }

  Driver::Target target_kind() const { return target_; }
  const Driver::State &state() const { return state_; }
  WindowEvents *events() const { return events_; }
  void SetMinimised(bool minimised) { minimised_ = minimised; }
  bool TimerDue(ScriptedFrontEnd::Clock::time_point now) const {
    return period_.count() > 0 && now >= due_;
  }
  void FireTimer() {
    // The next time is set before the handler runs, because Timer may restart the timer or delete
    // this window.
    due_ = ScriptedFrontEnd::Clock::now() + period_;
    events_->Timer();
  }

 private:
  std::atomic<bool> &Shown() {
    return target_ == Driver::Target::kStatus ? front_end_->status_shown_ : front_end_->dialog_shown_;
  }
  ScriptedFrontEnd *front_end_;
  Driver::Target target_;
  WindowEvents *events_;
  Driver::State state_;
  bool minimised_ = false;
  std::chrono::milliseconds period_{0};
  ScriptedFrontEnd::Clock::time_point due_{};
};

// previous_ is declared last, so the other members are ready when Install publishes this object.
// The destructor puts previous_ back, so nested front ends must go in reverse order.
ScriptedFrontEnd::ScriptedFrontEnd(std::vector<Answer> answers)
    : answers_(answers.begin(), answers.end()), gui_(std::this_thread::get_id()),
      previous_(Install(this)) {}

ScriptedFrontEnd::~ScriptedFrontEnd() { Install(previous_); }

Answer ScriptedFrontEnd::Show(const Box &box) {
  std::lock_guard lock(mutex_);
  shown_.push_back(box);
  // With the script {kNo}, the first box gets kNo and a second one, kYesNo with default_button 0,
  // gets kYes.
  if (answers_.empty()) return DefaultAnswer(box);
  const Answer a = answers_.front();
  answers_.pop_front();
  return a;
}

std::vector<Box> ScriptedFrontEnd::Shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void ScriptedFrontEnd::Script(std::vector<Answer> answers) {
  std::lock_guard lock(mutex_);
  answers_.assign(answers.begin(), answers.end());
  shown_.clear();
}

std::unique_ptr<Window> ScriptedFrontEnd::Open(Target target, const std::string &title,
                                               const std::string &second, WindowEvents *events) {
  auto window = std::make_unique<ScriptedWindow>(this, target, title, second, events);
  windows_.push_back(window.get());
  return window;
}

std::unique_ptr<Window> ScriptedFrontEnd::OpenStatus(const StatusSpec &asked, WindowEvents *events) {
  return Open(Target::kStatus, asked.title, asked.second_line, events);
}

std::unique_ptr<Window> ScriptedFrontEnd::OpenDialog(const DialogSpec &asked, WindowEvents *events) {
  // make gets null because there is no widget to fill; if it fails, no window is registered.
  if (!asked.make || !asked.make(nullptr)) return nullptr;
  return Open(Target::kDialog, asked.title, "", events);
}

void ScriptedFrontEnd::Pump(bool wait) {
  for (;;) {
    std::deque<std::function<void()>> calls;
    {
      // The queue is swapped out and run unlocked, since a call may itself use Post or Show, which
      // take mutex_. What it posts waits for a later round.
      std::unique_lock lock(mutex_);
      calls.swap(posted_);
    }
    for (auto &call : calls) call();
    const Clock::time_point now = Clock::now();
    // Due windows are gathered first because a handler may open or close windows and so change
    // windows_; one closed by an earlier handler is skipped.
    std::vector<ScriptedWindow *> due;
    for (ScriptedWindow *w : windows_) {
      if (w->TimerDue(now)) due.push_back(w);
    }
    for (ScriptedWindow *w : due) {
      if (std::find(windows_.begin(), windows_.end(), w) != windows_.end()) w->FireTimer();
    }
    if (!wait || !calls.empty() || !due.empty()) return;
    // The predicate catches a call posted since the swap, whose notify came before this wait.
    std::unique_lock lock(mutex_);
    // Timers are looked at again at least every few milliseconds.
    posted_cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !posted_.empty(); });
  }
}

void ScriptedFrontEnd::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  posted_cv_.notify_all();
}

bool ScriptedFrontEnd::OnGuiThread() const {
  const std::thread::id gui = gui_.load();
  return gui == std::thread::id() || gui == std::this_thread::get_id();
}

ScriptedWindow *ScriptedFrontEnd::Find(Target target) const {
  // Newest first: with two windows of a kind open, the driver works the later one.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if ((*it)->target_kind() == target) return *it;
  }
  return nullptr;
}

Driver::State ScriptedFrontEnd::Look(Target target) {
  State state;
  RunOnGuiThread(*this, [&] {
    if (ScriptedWindow *w = Find(target)) state = w->state();
  });
  return state;
}

bool ScriptedFrontEnd::ShownNow(Target target) {
  return (target == Target::kStatus ? status_shown_ : dialog_shown_).load();
}

void ScriptedFrontEnd::Press(Target target, int id) {
  RunOnGuiThread(*this, [&] {
    if (ScriptedWindow *w = Find(target)) w->events()->Command(id);
  });
}

void ScriptedFrontEnd::Close(Target target) {
  RunOnGuiThread(*this, [&] {
    if (ScriptedWindow *w = Find(target)) w->events()->CloseAsked();
  });
}

void ScriptedFrontEnd::Minimise(Target target) {
  RunOnGuiThread(*this, [&] {
    if (ScriptedWindow *w = Find(target)) {
      // The flag changes before the event, so a handler that asks Minimised() sees the new state.
      w->SetMinimised(true);
      w->events()->Minimised();
    }
  });
}

void ScriptedFrontEnd::Restore(Target target) {
  RunOnGuiThread(*this, [&] {
    if (ScriptedWindow *w = Find(target)) {
      w->SetMinimised(false);
      w->events()->Restored();
    }
  });
}

}  // namespace kyr::ui
