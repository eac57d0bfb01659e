/*
 * Plays the user's part from answers queued beforehand: a picker call first records its request,
 * then takes the front answer off its queue.
 */
#include "platform/shell/scripted_shell.h"

namespace kyr::shell {

namespace {

// none is the answer once the queue has run out: nullopt for the pickers, -1 for the menu.
template <typename T>
T Next(std::deque<T> &queue, T none) {
  if (queue.empty()) return none;
  T answer = std::move(queue.front());
  queue.pop_front();
  return answer;
}

}  // namespace

std::optional<Chosen> ScriptedShell::OpenFiles(const PickFiles &request) {
  asked.push_back(request);
  return Next<std::optional<Chosen>>(open_answers, std::nullopt);
}

std::optional<std::string> ScriptedShell::SaveFile(const PickFiles &request) {
  asked.push_back(request);
  return Next<std::optional<std::string>>(save_answers, std::nullopt);
}

std::optional<std::string> ScriptedShell::PickFolder(const std::string &title, const std::string &) {
  folder_titles.push_back(title);
  return Next<std::optional<std::string>>(folder_answers, std::nullopt);
}

int ScriptedShell::PopupMenu(const std::vector<std::string> &) { return Next(menu_answers, -1); }

bool ScriptedShell::SetClipboard(const std::string &text) {
  // A refused copy leaves the earlier text in place.
  if (!clipboard_works) return false;
  clipboard = text;
  return true;
}

void ScriptedShell::SetBusy(bool on) {
  if (on) {
    ++busy;
    // Nested switch-ons count here too, and switching off never lowers it.
    ++busy_shown;
  } else if (busy > 0) {
    --busy;
  }
}

}  // namespace kyr::shell
