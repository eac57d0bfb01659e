// The dialog shell: the tool's dialog on the caller's thread (the front
// end's GUI thread), its work on a second thread. What the work thread asks
// of the dialog is handed to the GUI thread.
#include "kyrstatus.h"
#include "util/status.h"

#include <atomic>
#include <memory>
#include <thread>

namespace {

using kyr::ui::FrontEnd;

// The atomics may be used from either thread. argument and command are plain because KYRDialogInit
// sets them before it starts the work thread.
struct Shell final : kyr::ui::WindowEvents {
  void *argument = nullptr;
  KYRDialogCommand command = nullptr;
  std::atomic<bool> running{false};
  std::atomic<bool> auto_close{false};
  std::atomic<bool> finished{true};
  // The filter and the timer function are not reset between dialogs: each stays until it is
  // replaced.
  std::atomic<KYRDialogFilter> filter{nullptr};
  std::atomic<KYRDialogTimer> timer{nullptr};
  std::atomic<FrontEnd *> front_end{nullptr};
  // GUI thread only.
  std::unique_ptr<kyr::ui::Window> dialog;
  std::string caption;

  // Outside a dialog front_end is null, and calls such as KYRDialogAsk go to the current front end
  // instead.
  FrontEnd &Front() {
    FrontEnd *f = front_end.load();
    return f ? *f : kyr::ui::Current();
  }
  void *Handle() const { return dialog ? dialog->Handle() : nullptr; }

  // A nonzero answer from the filter uses the message up, and the event handler stops there. The
  // pointer is loaded once, so the filter tested is the one called.
  bool Filtered(uint32_t message, uintptr_t wparam) {
    const KYRDialogFilter f = filter.load();
    return f && f(Handle(), message, wparam, 0) != 0;
  }

  void Command(int id) override {
    if (Filtered(KYR_WM_COMMAND, static_cast<uintptr_t>(id))) return;
    if (!command || command(id, Handle()) == 0) dialog.reset();
  }
  // While the work runs the tool decides; after it the dialog closes.
  void CloseAsked() override {
    if (Filtered(KYR_WM_CLOSE, 0)) return;
    if (finished.load()) {
      dialog.reset();
    } else if (command) {
      // The tool's answer is ignored here, unlike in Command(), where 0 closes the dialog.
      command(KYR_IDCANCEL, Handle());
    }
  }
  void Timer() override {
    if (Filtered(KYR_WM_TIMER, 1)) return;
    if (const KYRDialogTimer t = timer.load()) t(Handle());
  }
  void Done(void *which) {
    if (Filtered(KYR_DIALOG_DONE_MESSAGE, reinterpret_cast<uintptr_t>(which))) return;
    // With no user to wait for, the dialog must close by itself: left open, it would keep the loop
    // in KYRDialogInit running.
    if (auto_close.load() || !Front().WaitsForUser()) {
      dialog.reset();
    } else if (dialog) {
      dialog->Activate();
    }
  }

  // On the work thread.
  void Work(KYRDialogWork work, void *handle, int32_t *result) {
    const int32_t r = work ? work(argument, handle) : 0;
    *result = r;
    // The window belongs to the GUI thread, so the ending is posted there. This happens before
    // finished is set, so it is already queued when KYRDialogInit pumps for the last time.
    Front().Post([this, r, handle] {
      if (!dialog) return;
      if (r) {
        auto_close.store(true);
      } else {
        dialog->SetButtonLabel(kyr::ui::kCancelId, "&Done");
        dialog->SetTitle(caption + " - Done!");
      }
      Done(handle);
    });
    finished.store(true);
    // Must follow the store: woken earlier, the loop could still read finished as false and go
    // back to waiting.
    Front().Post([] {});  // wakes the loop to see the work has ended
  }

  // Reads dialog and caption, so it must run on the GUI thread. Without a dialog the box has no
  // owner and carries the last dialog's caption, if there was one.
  kyr::ui::Box MakeBox(const char *text, kyr::ui::Icon icon) {
    kyr::ui::Box box;
    box.text = text ? text : "";
    box.caption = caption;
    box.icon = icon;
    box.owner = dialog.get();
    return box;
  }
};

Shell &TheShell() {
  static Shell *const shell = new Shell;  // lives as long as its calls may come
  return *shell;
}

// The lambdas passed in capture by reference and return a value, so they rely on this call lasting
// until they have run.
template <class F>
auto OnGui(F &&f) {
  return kyr::OnGuiThread(TheShell().Front(), std::forward<F>(f));
}

kyr::ui::ShowAs ShowFor(int32_t show) {
  switch (show) {
    case 0: return kyr::ui::ShowAs::kHidden;
    case 2: case 6: case 7: return kyr::ui::ShowAs::kMinimised;
    case 3: return kyr::ui::ShowAs::kMaximised;
    default: return kyr::ui::ShowAs::kNormal;
  }
}

void CannotCreate(FrontEnd &front_end) {
  kyr::ui::Box box;
  box.text = "Couldn't create window.";
  box.icon = kyr::ui::Icon::kInformation;
  front_end.Show(box);
}

}  // namespace

KYR_API int32_t KYRDialogInit(const KYRModule *module, KYRWindow parent, void *argument,
                              int32_t show, int32_t auto_close, KYRDialogWork work,
                              KYRDialogCommand command) {
  (void)parent;  // the parent's place on screen is not known here
  Shell &s = TheShell();
  FrontEnd &front_end = kyr::ui::Current();
  // The dialog lives on the GUI thread, and there is one at a time.
  if (!front_end.OnGuiThread()) return 0;
  // The exchange tests and claims in one step. A refused call, perhaps made from an event the loop
  // below is serving, leaves the running dialog's state untouched.
  if (s.running.exchange(true)) {
    CannotCreate(front_end);
    return 0;
  }
  s.argument = argument;
  s.command = command;
  s.auto_close.store(auto_close != 0);
  s.front_end.store(&front_end);
  kyr::ui::DialogSpec asked;
  asked.title = module && module->dialog_title ? module->dialog_title : "";
  if (module && module->make_dialog) {
    asked.make = [module](void *dialog) { return module->make_dialog(dialog, module->context) != 0; };
    s.dialog = front_end.OpenDialog(asked, &s);
  }
  int32_t result = 0;
  if (s.dialog) {
    s.caption = kyr::ShortenText(s.dialog->Title(), KYR_DIALOG_CAPTION_MAX);
    s.dialog->Show(ShowFor(show));
    s.dialog->Activate();
    // Must precede the thread: set afterwards, it could overwrite the true of a worker that was
    // already done, and the loop would not end.
    s.finished.store(false);
    void *handle = s.dialog->Handle();
    std::thread worker([&s, work, handle, &result] { s.Work(work, handle, &result); });
    // The work may outlive the dialog: serve events until both are gone.
    while (s.dialog || !s.finished.load()) front_end.Pump(true);
    // Joining first makes result final and ensures that everything the worker posted is queued for
    // the last pump.
    worker.join();
    front_end.Pump(false);  // what the work thread posted last
  } else {
    CannotCreate(front_end);
  }
  // Cleared while running is still set, so it cannot wipe out the front end of the next dialog.
  s.front_end.store(nullptr);
  s.running.store(false);
  return result;
}

KYR_API int32_t KYRDialogAsk(const char *text, int32_t flags) {
  const uint32_t f = static_cast<uint32_t>(flags);
  return OnGui([&]() -> int32_t {
    kyr::ui::Box box = TheShell().MakeBox(text, kyr::ui::Icon::kQuestion);
    box.buttons = f >= 32 && f < 64 ? kyr::ui::Buttons::kYesNoCancel : kyr::ui::Buttons::kYesNo;
    // The flags hold two choices: the range 32 to 63 adds a cancel button, and the remainder by 32
    // picks the default. So 34 asks yes, no or cancel with default_button 2, while 32 gives 1.
    box.default_button = f % 32 == 0 ? 1 : f % 32 == 2 ? 2 : 0;
    switch (TheShell().Front().Show(box)) {
      case kyr::ui::Answer::kYes: return KYR_ASK_YES;
      case kyr::ui::Answer::kNo: return KYR_ASK_NO;
      default: return KYR_ASK_CANCEL;
    }
  });
}

KYR_API int32_t KYRDialogMessage(const char *text, int32_t flags) {
  const uint32_t f = static_cast<uint32_t>(flags);
  return OnGui([&]() -> int32_t {
    kyr::ui::Box box = TheShell().MakeBox(text, kyr::ui::Icon::kInformation);
    box.buttons = f >= 32 && f < 64 ? kyr::ui::Buttons::kOkCancel : kyr::ui::Buttons::kOk;
    box.default_button = f % 32 == 2 ? 1 : 0;
    return TheShell().Front().Show(box) == kyr::ui::Answer::kOk ? 0 : 2;
  });
}

// Returns the filter just set, not the previous one.
KYR_API KYRDialogFilter KYRDialogSetFilter(KYRDialogFilter filter) {
  TheShell().filter.store(filter);
  return filter;
}

KYR_API uint32_t KYRDialogSetTimer(KYRDialogTimer timer, uint32_t milliseconds) {
  // Stored before the timer starts, so the first tick finds it. It is kept even when no dialog is
  // open and the call returns 0.
  TheShell().timer.store(timer);
  return OnGui([&]() -> uint32_t {
    Shell &s = TheShell();
    return s.dialog && s.dialog->StartTimer(milliseconds) ? 1u : 0u;
  });
}
