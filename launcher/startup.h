// The launcher's start and end without the window: its settings section,
// the start-up file, where the frame goes and how narrow it may get.
#pragma once

#include "launcher/launcher.h"
#include "platform/settings/settings.h"

#include <string>
#include <string_view>

namespace kyr::launcher {

inline constexpr const char *kSettingsSection = "KYR Video Tools";

// The saved switch strings in the order they are read, with their defaults.
struct SwitchDefault {
  const char *key;
  const char *value;
};
inline constexpr SwitchDefault kSwitchDefaults[] = {
    {"VexoComp", ""}, {"VexoMix", ""}, {"MorlaComp", "/l104"}, {"MorlaMix", "/l104"},
    {"VexoPlay", ""}, {"MorlaPlay", ""}, {"VexoConv", "/z"},
};

// Reads the switch strings, Path, X, Y, W and H in that order, each value
// whole; a missing key keeps its default (a number: its current value).
void LauncherReadSettings(LauncherState &state, const SettingsFile &settings);
// Writes Path, the seven switch strings, X, Y, W and H in that order; false
// when a write failed.
bool LauncherWriteSettings(const LauncherState &state, const SettingsFile &settings);

// The command text trimmed, its quotes taken off a single quoted name, and
// made absolute against the folder the launcher started in.
std::string LauncherStartupFile(std::string_view command_text, const std::string &start_folder);
// ".lst" or ".list", case ignored, a trailing double quote dropped.
bool LauncherIsListName(std::string_view name);

struct FrameRect {
  int x = 0, y = 0, w = 0, h = 0;
};
// The frame's first placement: X, Y, W, H when W and H are both non-zero,
// else its own size moved to X, Y. (The frame is always sizable here.)
FrameRect LauncherRestorePlacement(const LauncherState::Placement &saved, FrameRect own);
// The narrowest frame: the group box and four times the left margin of the
// first tool button.
int LauncherMinTrackWidth(int group_left, int group_right, int button_left);

}  // namespace kyr::launcher
