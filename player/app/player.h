// The player program: one run from the command text to the exit code. Every
// piece of the run's state lives in one Player record, so tests can run one
// scenario after another in a process; what the outside world provides (the
// slot, the command line, the settings, the opener of web pages, the date,
// the logo) comes in through PlayerEnvironment.
#pragma once

#include "platform/update/version_check.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct Vexo;
struct VexoDisplay;

namespace kyr::player {

using update::LocalDate;
using update::Today;

// What a test hook sees of a running player, once per idle pass.
struct PlayerView {
  void *window = nullptr;  // SDL_Window *
  const Vexo *movie = nullptr;
  const VexoDisplay *display = nullptr;
  uint64_t frames_shown = 0;  // by PlayerShowFrame, logo included
  uint32_t movies_opened = 0;
  bool paused = false, focused = false, logo_running = false;
};

struct PlayerEnvironment {
  std::string slot_text;     // the own slot's characters (cut at its first '~')
  std::string command_line;  // CommandText of argv
  std::filesystem::path executable;  // the player's own file
  // The VexoQuickPlay setting; default: read from the settings file.
  std::function<std::string()> quick_play;
  // Opens a web page; default: xdg-open with an argument vector.
  std::function<void(const std::string &url)> open_page;
  std::function<LocalDate()> today = Today;
  // The end logo movie; empty: the built-in one.
  std::vector<uint8_t> logo;
  // Called before every idle pass (tests push events from here).
  std::function<void(const PlayerView &)> on_idle;
  // Called with every frame just copied into the display (tests compare it).
  std::function<void(const PlayerView &)> on_frame;
};

// The program: answers the exit code.
int PlayerMain(const PlayerEnvironment &environment);

// Update prompt pieces (shared with the launcher).
using update::DateText;
using update::OneWeekBefore;
using update::TwoMonthsBefore;
// Whether the launcher's program lies beside the player.
bool PlayerHasLauncher(const std::filesystem::path &executable);
// The build date the prompt compares with.
inline const char *PlayerBuildDate() { return update::BuildDate(); }

// The maker's pages.
std::string HomePageAddress();
std::string VersionPageAddress();
}  // namespace kyr::player
