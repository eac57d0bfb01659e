// The status window's questions and messages. They go through the
// process-wide front end (terminal, windowed, or a test's script).
#include "kyrstatus.h"

#include "platform/ui/frontend.h"

namespace {
// The caption of boxes the status window owns: its title, once it has one.
const char *StatusCaption() { return ""; }
}  // namespace

KYR_API int32_t StatusAsk(const char *question, int32_t default_no) {
  kyr::ui::Box box;
  box.text = question ? question : "";
  box.caption = StatusCaption();
  box.icon = kyr::ui::Icon::kQuestion;
  box.buttons = kyr::ui::Buttons::kYesNo;
  box.default_button = default_no ? 1 : 0;
  return kyr::ui::Current().Show(box) == kyr::ui::Answer::kYes;
}

KYR_API int32_t StatusMessage(const char *text, int32_t error) {
  kyr::ui::Box box;
  box.text = text ? text : "";
  box.caption = StatusCaption();
  box.icon = error ? kyr::ui::Icon::kError : kyr::ui::Icon::kInformation;
  box.buttons = kyr::ui::Buttons::kOk;
  kyr::ui::Current().Show(box);
  return 0;  // no window whose quit message could have ended it
}
