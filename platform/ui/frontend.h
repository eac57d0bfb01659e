// The front end that shows the suite's windows, questions and message boxes.
// One process-wide front end serves them all: the windowed one (a module of
// its own, loaded at first use when there is a display) or the terminal one,
// unless a test installs another.
//
// Threads: windows, boxes and Pump belong to the front end's GUI thread.
// Callers on other threads hand their work over with RunOnGuiThread. This
// header is all the windowed module shares with kyrutil, so what it needs
// is inline here.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kyr::ui {

enum class Icon { kInformation, kQuestion, kError };
enum class Buttons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class Answer { kOk, kYes, kNo, kCancel };

class Window;

struct Box {
  std::string text;
  std::string caption;
  Icon icon = Icon::kInformation;
  Buttons buttons = Buttons::kOk;
  // Index of the default button; one beyond the buttons means the first.
  int default_button = 0;
  // The window the box belongs to; null for none of ours.
  Window *owner = nullptr;
};

// How many buttons a box has, and which answer each gives.
inline int ButtonCount(Buttons buttons) {
  switch (buttons) {
    case Buttons::kOk: return 1;
    case Buttons::kOkCancel: return 2;
    case Buttons::kYesNo: return 2;
    case Buttons::kYesNoCancel: return 3;
  }
  return 1;
}
inline Answer ButtonAnswer(Buttons buttons, int index) {
  static constexpr Answer kOkCancel[] = {Answer::kOk, Answer::kCancel};
  static constexpr Answer kYesNoCancel[] = {Answer::kYes, Answer::kNo, Answer::kCancel};
  if (index < 0 || index >= ButtonCount(buttons)) index = 0;
  return buttons == Buttons::kOk || buttons == Buttons::kOkCancel ? kOkCancel[index]
                                                                  : kYesNoCancel[index];
}
// The answer of the box's default button (the first when out of range).
inline Answer DefaultAnswer(const Box &box) { return ButtonAnswer(box.buttons, box.default_button); }

// The id of the Cancel button (the status window's one button, and the
// dialogs' Cancel that becomes Done).
constexpr int kCancelId = 2;

// What a window tells its owner, on the GUI thread (from within Pump or a
// box's wait).
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // A control was pressed; the status window's button is kCancelId.
  virtual void Command(int id) = 0;
  // The close box; Ctrl-C on the terminal.
  virtual void CloseAsked() = 0;
  virtual void Minimised() {}
  virtual void Restored() {}
  virtual void Timer() {}
};

enum class ShowAs { kHidden, kNormal, kMinimised, kMaximised };

// A status window or a tool's dialog. GUI thread only; deleting it destroys
// the window.
class Window {
 public:
  virtual ~Window() = default;
  virtual void SetTitle(const std::string &title) = 0;
  virtual std::string Title() const = 0;
  // The status window's status line (the second line is fixed at opening).
  virtual void SetText(const std::string &text) = 0;
  virtual void Show(ShowAs how) = 0;
  virtual bool Visible() const = 0;
  virtual bool Minimised() const = 0;
  // Brings the window forward, focuses its default button and repaints it.
  virtual void Activate() = 0;
  virtual void SetButtonLabel(int id, const std::string &label) = 0;
  // Starts (or restarts) the window's timer; false when it cannot.
  virtual bool StartTimer(unsigned milliseconds) = 0;
  // What tools see of the window: the dialog widget under Qt, a token else.
  virtual void *Handle() = 0;
};

struct StatusSpec {
  std::string title;
  std::string second_line;
  std::string class_name;  // names the window for the desktop
};

struct DialogSpec {
  std::string title;
  // Fills the dialog (the windowed front end passes its QDialog *); false
  // when the form cannot be made. The terminal front end has no widgets and
  // does not call it.
  std::function<bool(void *dialog)> make;
};

class Driver;

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Shows the box and waits for a button. Without anyone to ask, the
  // default button's answer. GUI thread.
  virtual Answer Show(const Box &box) = 0;
  // Null when the window cannot be made. GUI thread; the thread that opens
  // the first window becomes the GUI thread where the front end has none.
  virtual std::unique_ptr<Window> OpenStatus(const StatusSpec &asked, WindowEvents *events) = 0;
  virtual std::unique_ptr<Window> OpenDialog(const DialogSpec &asked, WindowEvents *events) = 0;
  // Handles every waiting event and posted call; with wait, waits for one
  // first. GUI thread.
  virtual void Pump(bool wait) = 0;
  // Runs fn on the GUI thread at its next Pump and wakes a waiting Pump.
  // Any thread.
  virtual void Post(std::function<void()> fn) = 0;
  // True on the GUI thread, and before there is one.
  virtual bool OnGuiThread() const = 0;
  // Whether windows wait for the user's Done (the terminal skips it).
  virtual bool WaitsForUser() const { return true; }
  // The driver that works this front end's windows in tests, if it has one.
  virtual Driver *TestDriver() { return nullptr; }
};

// Runs fn on the GUI thread and waits for it (directly when already there).
inline void RunOnGuiThread(FrontEnd &front_end, const std::function<void()> &fn) {
  if (front_end.OnGuiThread()) {
    fn();
    return;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  front_end.Post([&] {
    fn();
    done.set_value();
  });
  finished.wait();
}

// The process-wide front end: the installed one, else the windowed module
// when it is wanted and loads, else the terminal one.
FrontEnd &Current();
// Installs front_end (null: back to the automatic choice); answers the
// previous one. The caller keeps front_end alive while it is installed. Not
// for use while another thread shows a box.
FrontEnd *Install(FrontEnd *front_end);

// The windowed front end is wanted when there is a display that answers,
// or when QT_QPA_PLATFORM is set explicitly.
bool WantsWindows();
// Where the module is: $KYR_QT_MODULE, else libkyrqt.so beside the library
// (or program) that carries this code.
std::string WindowedModulePath();
// Loads the module at path once and answers its front end; null when it
// cannot be loaded.
FrontEnd *LoadWindowedModule(const std::string &path);

// What tests do to a front end's windows, as a user would. Any thread (the
// calls are handed to the GUI thread and wait for it, at most a while).
class Driver {
 public:
  enum class Target { kStatus, kDialog };
  struct State {
    bool exists = false;
    bool visible = false;
    std::string title;
    std::string text;         // the status line
    std::string second_line;
    std::string cancel_label;  // the label of the kCancelId button
  };
  virtual ~Driver() = default;
  virtual State Look(Target target) = 0;
  // Whether the window is on screen now, without the GUI thread's help (it
  // may be busy, say sending the report).
  virtual bool ShownNow(Target target) = 0;
  virtual void Press(Target target, int id) = 0;
  virtual void Close(Target target) = 0;
  virtual void Minimise(Target target) = 0;
  virtual void Restore(Target target) = 0;
  // Answers for the coming boxes; past them each box's default button.
  // Boxes are answered by the driver only while a script is set.
  virtual void Script(std::vector<Answer> answers) = 0;
  virtual void StopScript() = 0;
  // The boxes shown since the script was set, as the user saw them.
  virtual std::vector<Box> Boxes() = 0;
  // Warnings the front end's toolkit gave about our use of it.
  virtual std::vector<std::string> Warnings() = 0;
  // Fills a dialog given to a module's form with the test form: the
  // buttons 2 "&Cancel", 600 "&Defaults" and 620 "Ba&tch".
  virtual bool MakeTestForm(void *dialog) = 0;
  // Saves a picture of the window as a PNG file; false when it cannot.
  virtual bool SavePicture(Target target, const std::string &path) = 0;
};

}  // namespace kyr::ui
