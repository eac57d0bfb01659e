// The dialog shell's question box.
#include "kyrstatus.h"

#include "platform/ui/frontend.h"

namespace {
// The dialog's title, once a dialog is open.
const char *DialogCaption() { return ""; }
}  // namespace

KYR_API int32_t KYRDialogAsk(const char *text, int32_t flags) {
  const uint32_t f = static_cast<uint32_t>(flags);
  kyr::ui::Box box;
  box.text = text ? text : "";
  box.caption = DialogCaption();
  box.icon = kyr::ui::Icon::kQuestion;
  box.buttons = f >= 32 && f < 64 ? kyr::ui::Buttons::kYesNoCancel : kyr::ui::Buttons::kYesNo;
  box.default_button = f % 32 == 0 ? 1 : f % 32 == 2 ? 2 : 0;
  switch (kyr::ui::Current().Show(box)) {
    case kyr::ui::Answer::kYes: return KYR_ASK_YES;
    case kyr::ui::Answer::kNo: return KYR_ASK_NO;
    default: return KYR_ASK_CANCEL;
  }
}
