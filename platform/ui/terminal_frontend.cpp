/*
 * Turns windows into printed lines, questions into typed answers and Ctrl-C into a cancel request.
 * Everything meets in Pump: Post and the SIGINT handler each write a byte to the wake_ pipe, which
 * ends the poll there, and Pump then handles the interrupt, the posted calls and the timers in
 * that order. Open registers a window and Forget removes it; the first one in installs the signal
 * handler and the last one out restores the old one. mutex_ guards only posted_, while windows_
 * and the progress line belong to the GUI thread.
 */
#include "platform/ui/terminal_frontend.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kyr::ui {

namespace {

// Written by the SIGINT handler, read by Pump.
volatile sig_atomic_t g_interrupted = 0;
// The write end of the open front end's pipe, global because a signal handler gets no context; -1
// when there is nothing to wake.
std::atomic<int> g_interrupt_wake{-1};

// Does only what a signal handler may: sets a flag and calls write. The flag comes first, because
// Pump empties the pipe before it reads the flag; the other way round it could swallow the byte,
// miss the flag and sleep on.
void OnInterrupt(int) {
  g_interrupted = 1;
  const int fd = g_interrupt_wake.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
}

// "[Y/n/c]": the default button's letter in upper case.
std::string Choices(const Box &box) {
  static constexpr char kLetters[] = {'o', 'y', 'n', 'c'};  // by Answer
  // kYesNoCancel with default_button 1 gives "[y/N/c] ".
  const Answer fallback = DefaultAnswer(box);
  std::string s = "[";
  for (int i = 0; i < ButtonCount(box.buttons); ++i) {
    const Answer a = ButtonAnswer(box.buttons, i);
    char c = kLetters[static_cast<int>(a)];
    if (a == fallback) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (i) s += '/';
    s += c;
  }
  return s + "] ";
}

// The answer a typed line picks, or false when it picks none.
bool Parse(const Box &box, const char *line, Answer *answer) {
  while (*line == ' ' || *line == '\t') ++line;
  if (*line == '\n' || *line == '\r' || *line == 0) {
    *answer = DefaultAnswer(box);
    return true;
  }
  // Only the first letter counts, so "Yes" and "y" are the same. A letter whose button the box
  // lacks, such as 'c' on kYesNo, picks nothing.
  const int c = std::tolower(static_cast<unsigned char>(*line));
  for (int i = 0; i < ButtonCount(box.buttons); ++i) {
    const Answer a = ButtonAnswer(box.buttons, i);
    if ((c == 'y' && a == Answer::kYes) || (c == 'n' && a == Answer::kNo) ||
        (c == 'c' && a == Answer::kCancel) || (c == 'o' && a == Answer::kOk)) {
      *answer = a;
      return true;
    }
  }
  return false;
}

}  // namespace

class TerminalWindow : public Window {
 public:
  TerminalWindow(TerminalFrontEnd *front_end, bool is_status, std::string title,
                 std::string second_line, WindowEvents *events)
      : front_end_(front_end), is_status_(is_status), title_(std::move(title)),
        second_line_(std::move(second_line)), events_(events) {}
  ~TerminalWindow() override { front_end_->Forget(this); }

  void SetTitle(const std::string &title) override {
    if (title == title_) return;
    title_ = title;
    if (visible_) front_end_->Line(title_);
  }
  std::string Title() const override { return title_; }
  void SetText(const std::string &text) override {
    text_ = text;
    if (visible_) front_end_->Progress(text_);
  }
  void Show(ShowAs how) override {
    // Printed lines cannot be taken back, so hiding does nothing and the heading appears only at
    // the first show.
    if (how == ShowAs::kHidden || visible_) return;
    visible_ = true;
    front_end_->Line(second_line_.empty() ? title_ : title_ + " - " + second_line_);
  }
  bool Visible() const override { return visible_; }
  bool Minimised() const override { return false; }
  void Activate() override {}
  void SetButtonLabel(int, const std::string &) override {}
  bool StartTimer(unsigned milliseconds) override {
    period_ = std::chrono::milliseconds(std::max(1u, milliseconds));
    due_ = TerminalFrontEnd::Clock::now() + period_;
    return true;
  }
  void *Handle() override { return this; }

  // Ctrl-C: the status window's Cancel, a dialog's close box.
  void Interrupt() {
    if (is_status_) {
      events_->Command(kCancelId);
    } else {
      events_->CloseAsked();
    }
  }
  bool TimerDue(TerminalFrontEnd::Clock::time_point now) const {
    return period_.count() > 0 && now >= due_;
  }
  void FireTimer() {
    // Set before the handler runs, because Timer may restart the timer or delete this window.
    due_ = TerminalFrontEnd::Clock::now() + period_;
    events_->Timer();
  }
  std::chrono::milliseconds Period() const { return period_; }
  TerminalFrontEnd::Clock::time_point Due() const { return due_; }

 private:
  TerminalFrontEnd *front_end_;
  bool is_status_;
  std::string title_, second_line_, text_;
  WindowEvents *events_;
  bool visible_ = false;
  std::chrono::milliseconds period_{0};
  TerminalFrontEnd::Clock::time_point due_{};
};

TerminalFrontEnd::TerminalFrontEnd(std::string terminal, std::FILE *output)
    : terminal_(std::move(terminal)), output_(output),
      output_is_terminal_(output && ::isatty(::fileno(output))) {
  // Non-blocking, so that draining stops at an empty pipe and a full one never holds up the signal
  // handler. After a failure both ends are -1, which the other methods take as no pipe.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

// Forgetting the windows first restores the old SIGINT handler before the pipe it writes to is
// closed.
TerminalFrontEnd::~TerminalFrontEnd() {
  while (!windows_.empty()) Forget(windows_.back());
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void TerminalFrontEnd::Line(const std::string &text) {
  EndProgress();
  std::fprintf(output_, "%s\n", text.c_str());
  std::fflush(output_);
}

void TerminalFrontEnd::Progress(const std::string &text) {
  if (!output_is_terminal_) {
    Line(text);
    return;
  }
  // Blanks over what is left of a longer earlier text.
  const size_t pad = progress_width_ > text.size() ? progress_width_ - text.size() : 0;
  // After a 10-byte text, a 7-byte one gets 3 blanks; it is then written again so that the cursor
  // ends right behind it.
  std::fprintf(output_, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
  if (pad) std::fprintf(output_, "\r%s", text.c_str());
  std::fflush(output_);
  // At least 1, so that an empty text still counts as a line for EndProgress to end.
  progress_width_ = std::max<size_t>(text.size(), 1);
}

void TerminalFrontEnd::EndProgress() {
  if (!progress_width_) return;
  std::fputc('\n', output_);
  std::fflush(output_);
  progress_width_ = 0;
}

Answer TerminalFrontEnd::Show(const Box &box) {
  EndProgress();
  const std::string head = box.caption.empty() ? box.text : box.caption + ": " + box.text;
  if (box.buttons == Buttons::kOk) {
    std::fprintf(output_, "%s%s\n", box.icon == Icon::kError ? "error: " : "", head.c_str());
    std::fflush(output_);
    return Answer::kOk;
  }
  // Never made our controlling terminal by asking on it.
  const int fd = ::open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // From here the stream owns fd, so fclose closes both; only a failed fdopen leaves fd to be
  // closed by hand.
  std::FILE *tty = fd >= 0 ? ::fdopen(fd, "r+") : nullptr;
  if (!tty) {
    if (fd >= 0) ::close(fd);
    return DefaultAnswer(box);
  }
  Answer answer = DefaultAnswer(box);
  // Parse sets answer only when it succeeds, so three unusable lines leave the default.
  for (int tries = 0; tries < 3; ++tries) {
    std::fprintf(tty, "%s %s", head.c_str(), Choices(box).c_str());
    std::fflush(tty);
    char line[64];
    if (!std::fgets(line, sizeof line, tty)) break;  // end of input: the default
    if (Parse(box, line, &answer)) break;
    // A line longer than the buffer: drop the rest before asking again.
    while (!std::strchr(line, '\n') && std::fgets(line, sizeof line, tty)) {
    }
  }
  std::fclose(tty);
  return answer;
}

std::unique_ptr<Window> TerminalFrontEnd::Open(bool is_status, const std::string &title,
                                               const std::string &second_line,
                                               WindowEvents *events) {
  gui_.store(std::this_thread::get_id());
  auto window = std::make_unique<TerminalWindow>(this, is_status, title, second_line, events);
  // Only for the first window: a second sigaction would save our own handler in previous_sigint_
  // and lose the one to restore.
  if (windows_.empty() && wake_[1] >= 0) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the tool's own reads go on
    g_interrupted = 0;
    // The flag and the descriptor are ready before the handler goes in, so the first Ctrl-C
    // already finds them.
    g_interrupt_wake.store(wake_[1]);
    ::sigaction(SIGINT, &action, &previous_sigint_);
  }
  windows_.push_back(window.get());
  return window;
}

std::unique_ptr<Window> TerminalFrontEnd::OpenStatus(const StatusSpec &asked, WindowEvents *events) {
  return Open(true, asked.title, asked.second_line, events);
}

std::unique_ptr<Window> TerminalFrontEnd::OpenDialog(const DialogSpec &asked, WindowEvents *events) {
  if (!asked.make) return nullptr;
  return Open(false, asked.title, "", events);
}

void TerminalFrontEnd::Forget(TerminalWindow *window) {
  // A window can come here twice, from the front end's destructor and from its own; the second
  // time it is not found.
  auto it = std::find(windows_.begin(), windows_.end(), window);
  if (it == windows_.end()) return;
  windows_.erase(it);
  if (windows_.empty()) {
    EndProgress();
    if (wake_[1] >= 0) {
      ::sigaction(SIGINT, &previous_sigint_, nullptr);
      g_interrupt_wake.store(-1);
      g_interrupted = 0;
    }
  }
}

bool TerminalFrontEnd::HandleTimers() {
  const Clock::time_point now = Clock::now();
  std::vector<TerminalWindow *> due;
  for (TerminalWindow *w : windows_) {
    if (w->TimerDue(now)) due.push_back(w);
  }
  for (TerminalWindow *w : due) {
    // An earlier timer's handler may have closed it.
    if (std::find(windows_.begin(), windows_.end(), w) != windows_.end()) w->FireTimer();
  }
  return !due.empty();
}

void TerminalFrontEnd::Pump(bool wait) {
  for (;;) {
    char drain[64];
    // Emptied before the flag and the queue are looked at: a byte that arrives later stays in the
    // pipe and ends the poll at once. Draining after them could lose a wake-up.
    while (wake_[0] >= 0 && ::read(wake_[0], drain, sizeof drain) > 0) {
    }
    bool handled = false;
    if (g_interrupted) {
      g_interrupted = 0;
      if (!windows_.empty()) {
        // The newest window gets the Ctrl-C.
        windows_.back()->Interrupt();
        handled = true;
      }
    }
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard lock(mutex_);
      calls.swap(posted_);
    }
    for (auto &call : calls) call();
    // HandleTimers stands first so that the short-circuit cannot skip it when something else was
    // handled.
    handled = HandleTimers() || handled || !calls.empty();
    if (handled || !wait) return;

    // -1 waits without limit when no timer runs; otherwise the nearest one counts, so 250 ms and
    // 40 ms left give 40. The cap below keeps the value within int, and waking early only goes
    // round the loop again.
    int timeout = -1;
    const Clock::time_point now = Clock::now();
    for (TerminalWindow *w : windows_) {
      if (w->Period().count() <= 0) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w->Due() - now).count();
      const int ms = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    pollfd p{wake_[0], POLLIN, 0};
    ::poll(&p, wake_[0] >= 0 ? 1 : 0, timeout);
  }
}

void TerminalFrontEnd::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  const char byte = 0;
  if (wake_[1] >= 0) {
    [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &byte, 1);
  }
}

bool TerminalFrontEnd::OnGuiThread() const {
  // No id is stored until the first window opens, and until then every thread passes.
  const std::thread::id gui = gui_.load();
  return gui == std::thread::id() || gui == std::this_thread::get_id();
}

}  // namespace kyr::ui
