// The status window: one per process, its state kept here and its look in
// the front end. Every call runs on the front end's GUI thread.
#include "kyrstatus.h"
#include "util/status.h"

#include "platform/copydata/copydata.h"

#include <unistd.h>

#include <atomic>
#include <memory>

namespace {

using kyr::ui::Answer;
using kyr::ui::FrontEnd;

// Button, close and restore events come in through WindowEvents, so they can run while Pump or
// Show is still on the stack. Code that goes on using window after such a call has to test it
// again.
struct StatusWindow final : kyr::ui::WindowEvents {
  const KYRModule *module = nullptr;
  KYRWindow parent = 0;
  bool auto_close = false;
  KYRStatusCancel cancel = nullptr;
  // StatusOpen does not clear this, so once it is set DoCancel answers 1 in a later window too,
  // without a question.
  std::atomic<bool> cancelled{false};
  // Counts DoCancel calls, asked or not. StatusClose only compares it for a change, so wrapping
  // from 255 to 0 does no harm.
  std::atomic<uint8_t> cancel_requests{0};
  std::string title, text, second_line;
  std::atomic<FrontEnd *> front_end{nullptr};  // the open window's
  std::unique_ptr<kyr::ui::Window> window;
  bool opened = false;
  bool quit = false;  // the window ended; the next check answers it

  // An open window stays with the front end that made it; with none open, the current one is
  // looked up anew on each call.
  FrontEnd &Front() {
    FrontEnd *f = front_end.load();
    return f ? *f : kyr::ui::Current();
  }
  bool Shown() const { return window && window->Visible(); }

  // Leaves opened set: the caller still has to call StatusClose before StatusOpen will make
  // another window.
  void Destroy() {
    window.reset();
    quit = true;
  }

  // The pump comes first because it may run CloseAsked, which sets quit. Reading clears quit, so
  // the end of a window is answered once.
  int32_t Check() {
    if (window) Front().Pump(false);
    const bool ended = quit;
    quit = false;
    return ended;
  }

  // The text is kept even without a window, since Report sends it to the parent later.
  void SetText(std::string_view line) {
    text = kyr::ShortenText(line, KYR_STATUS_TEXT_MAX);
    if (window) window->SetText(text);
  }

  // A null caption means the window's title, while an empty one stays empty. A hidden or missing
  // window cannot own the box, which then has no owner.
  kyr::ui::Box MakeBox(const char *body, const char *caption, kyr::ui::Icon icon) {
    kyr::ui::Box box;
    box.text = body ? body : "";
    box.caption = caption ? caption : title;
    box.icon = icon;
    box.owner = Shown() ? window.get() : nullptr;
    return box;
  }

  // The question goes on the status line too, with the answer after it.
  bool Ask(const char *question, bool default_no) {
    const std::string_view q = question ? question : "";
    SetText(q);
    kyr::ui::Box box = MakeBox(question, nullptr, kyr::ui::Icon::kQuestion);
    box.buttons = kyr::ui::Buttons::kYesNo;
    box.default_button = default_no ? 1 : 0;
    const bool yes = Front().Show(box) == Answer::kYes;
    const std::string_view answer = yes ? " Yes." : " No.";
    // The question is shortened first to leave room for the answer: with " Yes." it gets
    // KYR_STATUS_TEXT_MAX - 5 bytes, so SetText never cuts the answer off.
    SetText(kyr::ShortenText(q, KYR_STATUS_TEXT_MAX - answer.size()) + std::string(answer));
    if (Shown()) window->Activate();
    Check();
    return yes;
  }

  // Answers 1 when cancelled, now or earlier. The count goes up before the flag is tested, because
  // StatusClose sets the flag itself and then waits for the count to change.
  int32_t DoCancel() {
    cancel_requests.fetch_add(1);
    if (cancelled.load()) return 1;
    if (!Ask("Do you want to cancel?", true)) return 0;
    // Set before the callback, so a cancel that comes back into DoCancel gets 1 instead of a
    // second question.
    cancelled.store(true);
    if (cancel) cancel();
    return 1;
  }

  int32_t Message(const char *body, const char *caption, bool error) {
    Front().Show(MakeBox(body, caption, error ? kyr::ui::Icon::kError : kyr::ui::Icon::kInformation));
    if (Shown()) window->Activate();
    return Check();
  }

  // The process id stands for the window, the same value Report gives as sender.
  KYRWindow Handle() const { return Shown() ? static_cast<KYRWindow>(::getpid()) : parent; }

  // The parent gets "title - second line\r\n  status text" and the nul.
  void Report() {
    const std::string report = title + " - " + second_line + "\r\n  " + text;
    kyr::copydata::Send(parent, static_cast<KYRWindow>(::getpid()), KYR_STATUS_REPORT_TAG,
                        report.c_str(), static_cast<uint32_t>(report.size() + 1));
  }

  void Command(int) override { DoCancel(); }
  // Answering No to the question keeps the window open.
  void CloseAsked() override {
    if (DoCancel()) Destroy();
  }
  void Restored() override {
    if (parent) kyr::copydata::SendNotice(parent, KYR_STATUS_RESTORE_NOTICE);
  }
};

StatusWindow &Status() {
  static StatusWindow *const status = new StatusWindow;  // lives as long as its calls may come
  return *status;
}

// Front() runs on the caller's thread, before the hop to the GUI thread, which is why front_end is
// atomic.
template <class F>
auto OnGui(F &&f) {
  StatusWindow &s = Status();
  return kyr::OnGuiThread(s.Front(), std::forward<F>(f));
}

}  // namespace

void kyr::ResetStatusCancelled() { Status().cancelled.store(false); }

// Belongs before StatusOpen, which builds the class name from the module's address; a null module
// gives "KYRSTATUSAAAA".
KYR_API const KYRModule *StatusInit(const KYRModule *module, KYRWindow parent, int32_t auto_close) {
  return OnGui([&] {
    StatusWindow &s = Status();
    s.module = module;
    s.parent = parent;
    s.auto_close = auto_close != 0;
    return module;
  });
}

KYR_API int32_t StatusOpen(const char *title, const char *second_line, KYRStatusCancel cancel) {
  return OnGui([&]() -> int32_t {
    StatusWindow &s = Status();
    // Tests opened rather than window: a window the user closed still counts until StatusClose.
    if (s.opened) return 0;  // one status window per process
    s.cancel = cancel;
    s.title = title ? title : "";
    s.second_line = kyr::ShortenText(second_line ? second_line : "", KYR_STATUS_TEXT_MAX);
    s.text.clear();
    kyr::ui::StatusSpec asked;
    asked.title = s.title;
    asked.second_line = s.second_line;
    asked.class_name = kyr::StatusClassName(reinterpret_cast<uintptr_t>(s.module));
    s.window = kyr::ui::Current().OpenStatus(asked, &s);
    // Nothing is marked open yet, so a failed open can simply be tried again.
    if (!s.window) return 0;
    s.front_end.store(&kyr::ui::Current());
    s.opened = true;
    s.quit = false;
    s.SetText("Loading...");
    s.Check();
    return 1;
  });
}

KYR_API void StatusSet(const char *text) {
  OnGui([&] {
    StatusWindow &s = Status();
    if (!s.window) return;
    // A minimised window is left as it is; only a hidden one is brought up.
    if (!s.window->Minimised() && !s.window->Visible()) {
      s.Check();
      // The pump in Check may have let the user close the window.
      if (!s.window) return;
      s.window->Show(kyr::ui::ShowAs::kNormal);
      s.window->Activate();
      s.Check();
    }
    s.SetText(text ? text : "");
    s.Check();
  });
}

KYR_API int32_t StatusCheck(void) {
  return OnGui([] { return Status().Check(); });
}

KYR_API int32_t StatusAsk(const char *question, int32_t default_no) {
  return OnGui([&]() -> int32_t { return Status().Ask(question, default_no != 0); });
}

KYR_API int32_t StatusDoCancel(void) {
  return OnGui([] { return Status().DoCancel(); });
}

KYR_API int32_t StatusMessage(const char *text, int32_t error) {
  return OnGui([&] { return Status().Message(text, nullptr, error != 0); });
}

// A null caption becomes empty here, or MakeBox would put the window's title in its place.
KYR_API int32_t StatusMessageTitle(const char *text, const char *caption, int32_t error) {
  return OnGui([&] { return Status().Message(text, caption ? caption : "", error != 0); });
}

KYR_API KYRWindow StatusGetHWND(void) {
  return OnGui([] { return Status().Handle(); });
}

KYR_API int32_t StatusClose(int32_t wait) {
  return OnGui([&]() -> int32_t {
    StatusWindow &s = Status();
    if (!s.opened) return 0;
    // The parent hears the last texts before the window goes.
    if (s.window && s.parent) s.Report();
    // Waits only if the caller asks for it, auto_close is off, the window is visible and the front
    // end has a user to wait for.
    if (!s.auto_close && wait && s.Shown() && s.Front().WaitsForUser()) {
      // Taken before the pumping starts. The button then ends the wait by raising the count, the
      // close box also by destroying the window.
      const uint8_t asked = s.cancel_requests.load();
      s.cancelled.store(true);  // Done and the close box no longer ask
      s.window->SetButtonLabel(kyr::ui::kCancelId, "&Done");
      while (s.window && s.cancel_requests.load() == asked) s.Front().Pump(true);
    }
    s.window.reset();
    s.quit = false;
    s.opened = false;
    s.front_end.store(nullptr);
    return 1;
  });
}
