#include "platform/ui/frontend.h"

#include "platform/ui/terminal_frontend.h"

#include <atomic>

namespace kyr::ui {

int ButtonCount(Buttons buttons) {
  switch (buttons) {
    case Buttons::kOk: return 1;
    case Buttons::kOkCancel: return 2;
    case Buttons::kYesNo: return 2;
    case Buttons::kYesNoCancel: return 3;
  }
  return 1;
}

Answer ButtonAnswer(Buttons buttons, int index) {
  static constexpr Answer kOkCancel[] = {Answer::kOk, Answer::kCancel};
  static constexpr Answer kYesNoCancel[] = {Answer::kYes, Answer::kNo, Answer::kCancel};
  if (index < 0 || index >= ButtonCount(buttons)) index = 0;
  return buttons == Buttons::kOk || buttons == Buttons::kOkCancel ? kOkCancel[index]
                                                                  : kYesNoCancel[index];
}

Answer DefaultAnswer(const Box &box) { return ButtonAnswer(box.buttons, box.default_button); }

namespace {
std::atomic<FrontEnd *> g_installed{nullptr};
}

// The windowed front end, a module of its own so that command-line tools
// never need it, installs itself here when it loads with a display.
FrontEnd &Current() {
  if (FrontEnd *f = g_installed.load(std::memory_order_acquire)) return *f;
  static TerminalFrontEnd terminal;
  return terminal;
}

FrontEnd *Install(FrontEnd *front_end) { return g_installed.exchange(front_end); }

}  // namespace kyr::ui
