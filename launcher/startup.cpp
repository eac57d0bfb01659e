/*
 * Converts between the launcher's state and its settings section, and works out the start-up file
 * and window sizes as plain values. Reading changes only what the settings supply, so the state
 * has to hold usable defaults beforehand. Writing goes through the same switch table, so both
 * directions agree on the keys. The remaining functions depend on nothing but their arguments.
 */
#include "launcher/startup.h"

#include "launcher/names.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace kyr::launcher {

namespace {

// GetProfileInt: the value's leading decimal number (0 when it has none).
int32_t ReadNumber(const SettingsFile &settings, const char *key, int32_t fallback) {
  const std::optional<std::string> text = settings.Read(kSettingsSection, key);
  if (!text) return fallback;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would make a good number
  // look too large.
  errno = 0;
  const long long value = std::strtoll(text->c_str(), nullptr, 10);
  // Out-of-range text is clamped by its sign: "3000000000" gives INT32_MAX.
  if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN) return value < 0 ? INT32_MIN : INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace

void LauncherReadSettings(LauncherState &state, const SettingsFile &settings) {
  for (const SwitchDefault &row : kSwitchDefaults)
    state.switches[row.key] = settings.Read(kSettingsSection, row.key).value_or(row.value);
  if (std::optional<std::string> path = settings.Read(kSettingsSection, "Path"); path && !path->empty())
    state.current_folder = *path;
  LauncherState::Placement &p = state.placement;
  p.x = ReadNumber(settings, "X", p.x);
  p.y = ReadNumber(settings, "Y", p.y);
  p.w = ReadNumber(settings, "W", p.w);
  p.h = ReadNumber(settings, "H", p.h);
}

bool LauncherWriteSettings(const LauncherState &state, const SettingsFile &settings) {
  bool ok = settings.Write(kSettingsSection, "Path", state.current_folder.c_str());
  for (const SwitchDefault &row : kSwitchDefaults) {
    const auto found = state.switches.find(row.key);
    // &= does not short-circuit, so the later keys are still written after one has failed.
    ok &= settings.Write(kSettingsSection, row.key, found == state.switches.end() ? row.value : found->second.c_str());
  }
  const LauncherState::Placement &p = state.placement;
  for (auto [key, value] : {std::pair{"X", p.x}, {"Y", p.y}, {"W", p.w}, {"H", p.h}})
    ok &= settings.Write(kSettingsSection, key, std::to_string(value).c_str());
  return ok;
}

std::string LauncherStartupFile(std::string_view command_text, const std::string &start_folder) {
  std::string name = LauncherTrim(command_text);
  // The second quote must be the last character, so "a" "b" keeps its quotes.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"' &&
      name.find('"', 1) == name.size() - 1)
    name = name.substr(1, name.size() - 2);
  // An empty name stays empty; joined to the folder it would become a path.
  if (name.empty() || name.front() == '/') return name;
  return (std::filesystem::path(start_folder) / name).lexically_normal().string();
}

bool LauncherIsListName(std::string_view name) {
  return LauncherSelectionHasExtension(name, ".lst") || LauncherSelectionHasExtension(name, ".list");
}

FrameRect LauncherRestorePlacement(const LauncherState::Placement &saved, FrameRect own) {
  own.x = saved.x;
  own.y = saved.y;
  // If either size is zero the frame keeps both of its own, yet still moves.
  if (saved.w != 0 && saved.h != 0) {
    own.w = saved.w;
    own.h = saved.h;
  }
  return own;
}

int LauncherMinTrackWidth(int group_left, int group_right, int button_left) {
  // A group from 10 to 300 with its button at 20 gives 290 + 40 = 330.
  return group_right - group_left + 4 * (button_left - group_left);
}

}  // namespace kyr::launcher
