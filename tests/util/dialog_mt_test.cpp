// The dialog shell's two threads and the status calls handed between them,
// against the scripted front end (the ThreadSanitizer build runs these).
#include "kyrstatus.h"

#include "platform/ui/scripted_frontend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using kyr::ui::Answer;
using Target = kyr::ui::Driver::Target;

std::atomic<int> g_timers{0};
std::atomic<bool> g_release{false};
void OnTimer(KYRDialog) { g_timers.fetch_add(1); }
int32_t MakeForm(void *, void *) { return 1; }
int32_t Command(int32_t id, KYRDialog) { return id == 600 ? 0 : 1; }

int32_t Work(void *argument, KYRDialog) {
  const int round = *static_cast<int *>(argument);
  int32_t yes = 0;
  for (int i = 0; i < 20; ++i) {
    yes += KYRDialogAsk("Replace?", 32) == KYR_ASK_YES;
    StatusAsk("Go on?", 1);
    StatusSet("Frame");
  }
  // Without a dialog (destroyed mid-work) there is no timer to wait for; the
  // user may also destroy it just after the timer started, so the wait is
  // bounded.
  if (KYRDialogSetTimer(OnTimer, 1)) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_timers.load() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  }
  while (!g_release.load()) std::this_thread::yield();
  return round % 2 ? yes : 0;
}

TEST(DialogThreads, WorkThreadCallsAreServedOnTheGuiThread) {
  for (int round = 0; round < 6; ++round) {
    kyr::ui::ScriptedFrontEnd ui;
    ui.Script(std::vector<Answer>(40, Answer::kYes));  // both kinds of question
    g_timers = 0;
    g_release = false;
    StatusInit(nullptr, 0, 0);
    ASSERT_EQ(StatusOpen("Convert", "File1", nullptr), 1);
    // A user who presses on while the work runs: Done at the end, or a
    // command that destroys the dialog mid-work.
    std::thread user([&] {
      while (!ui.Look(Target::kDialog).visible) std::this_thread::yield();
      ui.Press(Target::kDialog, round % 3 == 2 ? 600 : 620);
      ui.Close(Target::kDialog);
      g_release = true;
      if (round % 2 == 0 && round % 3 != 2) {
        while (ui.Look(Target::kDialog).cancel_label != "&Done") std::this_thread::yield();
        ui.Press(Target::kDialog, 600);
      }
    });
    const KYRModule module = {"Compress", MakeForm, nullptr};
    int arg = round;
    const int32_t result = KYRDialogInit(&module, 0, &arg, KYR_SW_SHOWNORMAL, 0, Work, Command);
    user.join();
    EXPECT_EQ(result, round % 2 ? 20 : 0);
    EXPECT_EQ(StatusClose(0), 1);
  }
}

}  // namespace
