// The front end for programs without a display: the status line goes to
// stderr (redrawn with '\r' on a terminal, one line per text otherwise),
// questions are asked on the controlling terminal (the default answer when
// there is none), messages go to stderr. While one of its windows is open,
// Ctrl-C asks to cancel: a SIGINT handler is installed for that time only
// and the previous one restored after. Done waits are skipped.
#pragma once

#include "platform/ui/frontend.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kyr::ui {

class TerminalWindow;

class TerminalFrontEnd : public FrontEnd {
 public:
  // terminal: where questions are asked; progress and messages go to output.
  explicit TerminalFrontEnd(std::string terminal = "/dev/tty", std::FILE *output = stderr);
  ~TerminalFrontEnd() override;
  TerminalFrontEnd(const TerminalFrontEnd &) = delete;
  TerminalFrontEnd &operator=(const TerminalFrontEnd &) = delete;

  Answer Show(const Box &box) override;
  std::unique_ptr<Window> OpenStatus(const StatusSpec &asked, WindowEvents *events) override;
  std::unique_ptr<Window> OpenDialog(const DialogSpec &asked, WindowEvents *events) override;
  void Pump(bool wait) override;
  void Post(std::function<void()> fn) override;
  bool OnGuiThread() const override;
  bool WaitsForUser() const override { return false; }

 private:
  friend class TerminalWindow;
  using Clock = std::chrono::steady_clock;

  std::unique_ptr<Window> Open(bool is_status, const std::string &title,
                               const std::string &second_line, WindowEvents *events);
  void Forget(TerminalWindow *window);
  // A line of its own, after ending a status line that '\r' redraws.
  void Line(const std::string &text);
  void Progress(const std::string &text);
  void EndProgress();
  bool HandleTimers();

  std::string terminal_;
  std::FILE *output_;
  bool output_is_terminal_;
  size_t progress_width_ = 0;  // the '\r' line on screen, 0 when none
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::atomic<std::thread::id> gui_{};
  std::vector<TerminalWindow *> windows_;
  struct sigaction previous_sigint_ {};
};

}  // namespace kyr::ui
