// The main window's actions that start programs without a tool dialog of
// their own.
#pragma once

#include "launcher/launcher.h"

#include <optional>
#include <string>

namespace kyr::launcher {

// The selection text of play and advanced play: the given name, or the
// state's selection.
void LauncherPlaySelection(LauncherState &state, const std::optional<std::string> &file = std::nullopt);
void LauncherAdvancedPlay(LauncherState &state, const std::optional<std::string> &file = std::nullopt);
void LauncherAnalyze(LauncherState &state);
void LauncherFileInfo(LauncherState &state);
void LauncherSystemInfo(LauncherState &state);
// True for the Vexo mixer, false for the Morlane mixer.
bool LauncherChooseMixer(LauncherState &state, const std::string &selection);
void LauncherMix(LauncherState &state);

}  // namespace kyr::launcher
