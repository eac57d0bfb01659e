// A front end for tests: windows that exist only as their state, boxes
// recorded and answered from a script (then with each box's default
// button), and its own driver. Its GUI thread is the thread that made it;
// Pump runs what other threads posted.
#pragma once

#include "platform/ui/frontend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kyr::ui {

class ScriptedWindow;

class ScriptedFrontEnd : public FrontEnd, public Driver {
 public:
  // Installs itself for its lifetime.
  explicit ScriptedFrontEnd(std::vector<Answer> answers = {});
  ~ScriptedFrontEnd() override;
  ScriptedFrontEnd(const ScriptedFrontEnd &) = delete;
  ScriptedFrontEnd &operator=(const ScriptedFrontEnd &) = delete;

  Answer Show(const Box &box) override;
  std::unique_ptr<Window> OpenStatus(const StatusSpec &asked, WindowEvents *events) override;
  std::unique_ptr<Window> OpenDialog(const DialogSpec &asked, WindowEvents *events) override;
  void Pump(bool wait) override;
  void Post(std::function<void()> fn) override;
  bool OnGuiThread() const override;
  Driver *TestDriver() override { return this; }

  State Look(Target target) override;
  bool ShownNow(Target target) override;
  void Press(Target target, int id) override;
  void Close(Target target) override;
  void Minimise(Target target) override;
  void Restore(Target target) override;
  void Script(std::vector<Answer> answers) override;
  void StopScript() override {}
  std::vector<Box> Boxes() override { return Shown(); }
  std::vector<std::string> Warnings() override { return {}; }
  bool MakeTestForm(void *) override { return true; }
  bool SavePicture(Target, const std::string &) override { return false; }

  std::vector<Box> Shown() const;

 private:
  friend class ScriptedWindow;
  using Clock = std::chrono::steady_clock;
  ScriptedWindow *Find(Target target) const;
  std::unique_ptr<Window> Open(Target target, const std::string &title, const std::string &second,
                               WindowEvents *events);

  mutable std::mutex mutex_;
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> posted_;
  std::deque<Answer> answers_;
  std::vector<Box> shown_;
  std::atomic<std::thread::id> gui_{};
  // GUI thread only, but ShownNow reads the flags of the windows' looks.
  std::vector<ScriptedWindow *> windows_;
  std::atomic<bool> status_shown_{false}, dialog_shown_{false};
  FrontEnd *previous_;
};

}  // namespace kyr::ui
