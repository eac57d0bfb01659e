/*
 * Sets up the launcher's state and gives the other launcher code its common services: boxes, the
 * process starter, the return to the current folder and a check on file names. Boxes and starts go
 * through the state's pointers when these are set and through the process-wide objects otherwise.
 * Notices is a separate queue under a mutex, filled from any thread and emptied by Take.
 */
#include "launcher/launcher.h"

#include "launcher/names.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace kyr::launcher {

void Notices::Post(std::string text) {
  std::lock_guard lock(mutex_);
  texts_.push_back(std::move(text));
}

std::vector<std::string> Notices::Take() {
  std::lock_guard lock(mutex_);
  // The exchange happens under the lock, so a text is handed out once and none posted meanwhile is
  // lost.
  return std::exchange(texts_, {});
}

LauncherState DefaultLauncherState() {
  LauncherState state;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read the folder stays empty; the call below sets ec afresh.
  if (!ec) state.program_folder = LauncherAddSlash(self.parent_path().string());
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (!ec) state.current_folder = here.string();
  state.frame = static_cast<uint32_t>(::getpid());
  return state;
}

ui::Answer LauncherAsk(LauncherState &state, const std::string &text, const std::string &caption, ui::Icon icon,
                       ui::Buttons buttons) {
  ui::Box box;
  box.text = text;
  box.caption = caption;
  box.icon = icon;
  box.buttons = buttons;
  return (state.front_end ? *state.front_end : ui::Current()).Show(box);
}

void LauncherNoticeBox(LauncherState &state, const std::string &text) {
  LauncherAsk(state, text, "Notice...", ui::Icon::kError, ui::Buttons::kOk);
}

spawn::Spawner &LauncherSpawner(LauncherState &state) {
  return state.spawner ? *state.spawner : spawn::System();
}

void LauncherBackToCurrentFolder(const LauncherState &state) {
  if (state.current_folder.empty()) return;
  // A folder that went away meanwhile shows at the next picker or tool.
  [[maybe_unused]] const int failed = ::chdir(state.current_folder.c_str());
}

bool LauncherNamesCarriable(LauncherState &state, const std::vector<std::string> &names) {
  for (const std::string &name : names) {
    // The first bad name ends the check, so the user sees one box however many names are bad.
    if (LauncherNameCarriable(name)) continue;
    LauncherNoticeBox(state, "This file name holds a double quote, which cannot be passed on to a tool:\n" + name);
    return false;
  }
  return true;
}

}  // namespace kyr::launcher
