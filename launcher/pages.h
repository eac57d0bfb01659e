// The maker's pages and the about box.
#pragma once

#include "launcher/launcher.h"

#include <string>

namespace kyr::launcher {

// Each dialog's Help passes its own topic word; failures are not reported.
void LauncherHelpTopic(LauncherState &state, const std::string &topic);
void LauncherVexoFaq(LauncherState &state);
void LauncherMorlaFaq(LauncherState &state);
void LauncherAbout(LauncherState &state);

std::string LauncherHelpAddress(const std::string &topic);
std::string LauncherAboutText();

}  // namespace kyr::launcher
