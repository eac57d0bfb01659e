/*
 * Opens the help and question pages through the launcher's spawner and shows the about box, with
 * the page addresses built on one site constant.
 */
#include "launcher/pages.h"

namespace kyr::launcher {

namespace {

constexpr const char *kSite = "https://www.kyrvideo.net/";

void OpenQuietly(LauncherState &state, const std::string &address) {
  // The empty callback drops the outcome, so a page that fails to open causes no message.
  LauncherSpawner(state).Open(address, state.current_folder, [](bool) {});
}

}  // namespace

// The topic is added without escaping, so it must already be fit for an address. The dialogs pass
// their table names.
std::string LauncherHelpAddress(const std::string &topic) { return std::string(kSite) + "help/?topic=" + topic; }

std::string LauncherAboutText() {
  return "KYR Video Tools\n\nVexo codec version 1.0\nMorlane codec version 1.0\n\nMade by KYR Video.";
}

void LauncherHelpTopic(LauncherState &state, const std::string &topic) {
  OpenQuietly(state, LauncherHelpAddress(topic));
}

void LauncherVexoFaq(LauncherState &state) { OpenQuietly(state, std::string(kSite) + "vexo/faq/"); }

void LauncherMorlaFaq(LauncherState &state) { OpenQuietly(state, std::string(kSite) + "morlane/faq/"); }

void LauncherAbout(LauncherState &state) {
  LauncherAsk(state, LauncherAboutText(), "About KYR Video Tools...", ui::Icon::kInformation, ui::Buttons::kOk);
}

}  // namespace kyr::launcher
