// The launcher's state: its folders, the number its window goes by, the
// selection, what the last file typing left, the saved switch strings, and
// the stand-ins it works through (boxes, desktop shell, program starts, the
// dialogs). The window fills it at start; tests fill it with fakes.
#pragma once

#include "platform/shell/shell.h"
#include "platform/spawn/spawn.h"
#include "platform/ui/frontend.h"
#include "platform/update/version_check.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kyr::launcher {

enum class Codec { kVexo, kMorlane };

// The dialogs that the launcher's actions open; they come with the window.
class DialogOpener {
 public:
  virtual ~DialogOpener() = default;
  // The player option dialog of the codec for a file list; it reads and
  // saves the state's switch string of that player.
  virtual void PlayerOptions(Codec codec, const std::string &files) = 0;
  virtual void ListEditor(const std::string &selection) = 0;
  virtual void Mixer(Codec codec, const std::string &selection) = 0;
  virtual void Compressor(Codec codec, const std::string &selection) = 0;
  virtual void Converter(const std::string &selection) = 0;
};

// Failure texts posted for the window to show later in "Notice..." boxes.
// Any thread: a failing xdg-open reports from its reaper.
class Notices {
 public:
  void Post(std::string text);
  std::vector<std::string> Take();

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// The saved switch strings' names (keys of the settings section).
inline constexpr const char *kVexoPlaySwitches = "VexoPlay";
inline constexpr const char *kMorlaPlaySwitches = "MorlaPlay";

struct LauncherState {
  std::string program_folder;  // ends in '/'; every program comes from here
  std::string current_folder;  // the folder the window shows
  uint32_t frame = 0;          // what /# carries: the launcher's process id
  std::string selection;       // the file-name field's text

  // Left by LauncherFileKind for the last file it typed.
  uint64_t embedded_offset = 0;
  std::string embedded_switches;

  std::map<std::string, std::string, std::less<>> switches;

  // The frame's normal position and size, as kept in the settings.
  struct Placement {
    int32_t x = 100, y = 100, w = 0, h = 0;
  } placement;
  std::string startup_file;  // absolute, or empty

  // The window's services: ending it (the update prompt) and the date.
  std::function<void()> close_frame;
  std::function<update::LocalDate()> today = update::Today;

  ui::FrontEnd *front_end = nullptr;  // null: the process-wide one
  shell::Shell *shell = nullptr;
  spawn::Spawner *spawner = nullptr;  // null: the real one
  DialogOpener *dialogs = nullptr;
  std::shared_ptr<Notices> notices = std::make_shared<Notices>();

  // The batch scheduler hand-off.
  std::chrono::milliseconds batch_search_limit{1000};
  std::chrono::milliseconds batch_send_limit{1000};
  std::chrono::milliseconds batch_start_wait{10000};
  std::chrono::milliseconds batch_round_pause{10};
};

// The program folder (that of /proc/self/exe, with its '/'), the current
// folder, this process's id as the frame and the real spawner.
LauncherState DefaultLauncherState();

// Boxes owned by the frame.
ui::Answer LauncherAsk(LauncherState &state, const std::string &text, const std::string &caption,
                       ui::Icon icon, ui::Buttons buttons);
// "Notice..." with the error icon.
void LauncherNoticeBox(LauncherState &state, const std::string &text);
spawn::Spawner &LauncherSpawner(LauncherState &state);

// Makes the current folder the process's current directory again.
void LauncherBackToCurrentFolder(const LauncherState &state);

// Shows the box and answers false for the first name that cannot travel in
// a command text (a double quote inside).
bool LauncherNamesCarriable(LauncherState &state, const std::vector<std::string> &names);

}  // namespace kyr::launcher
