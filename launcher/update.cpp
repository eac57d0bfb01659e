/*
 * Decides when to offer the version page, and opens it on a Yes. The prompt made at show time
 * obeys the stored check date, while the menu's question ignores it. Both end in the same opening
 * routine, which stamps the date and then closes the frame.
 */
#include "launcher/update.h"

#include <chrono>
#include <thread>

namespace kyr::launcher {

namespace {

bool AskToLook(LauncherState &state, const std::string &text) {
  return LauncherAsk(state, text, update::kQuestionCaption, ui::Icon::kQuestion, ui::Buttons::kYesNo) ==
         ui::Answer::kYes;
}

}  // namespace

std::string LauncherVersionPageAddress() { return "https://www.kyrvideo.net/vexo/version/?from=kyrvideo&ver=1.0"; }

bool LauncherCheckVersion(LauncherState &state) {
  if (!update::CheckDue(state.today(), update::ReadCheckDate())) return false;
  // Stamped before asking, so that a No also waits a week.
  LauncherStampCheckDate(state);
  if (!AskToLook(state, std::string(update::kQuestionLead) + update::kQuestion)) return false;
  LauncherOpenVersionPage(state);
  return true;
}

void LauncherAskVersionCheck(LauncherState &state) {
  // A No here leaves the stored date alone, so the weekly prompt keeps its schedule.
  if (AskToLook(state, update::kQuestion)) LauncherOpenVersionPage(state);
}

void LauncherOpenVersionPage(LauncherState &state) {
  LauncherSpawner(state).Open(LauncherVersionPageAddress(), state.current_folder, [](bool) {});
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  LauncherStampCheckDate(state);
  // The callback may be unset; the page is then opened and the date stamped without closing
  // anything.
  if (state.close_frame) state.close_frame();
}

void LauncherStampCheckDate(LauncherState &state) { update::StampCheckDate(state.today()); }

}  // namespace kyr::launcher
