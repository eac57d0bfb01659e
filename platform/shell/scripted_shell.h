// A shell for tests: pickers answered from queues, every request recorded,
// the clipboard and the modifier keys as plain fields.
#pragma once

#include "platform/shell/shell.h"

#include <deque>

namespace kyr::shell {

class ScriptedShell : public Shell {
 public:
  std::optional<Chosen> OpenFiles(const PickFiles &asked) override;
  std::optional<std::string> SaveFile(const PickFiles &asked) override;
  std::optional<std::string> PickFolder(const std::string &title, const std::string &folder) override;
  int PopupMenu(const std::vector<std::string> &items) override;
  bool SetClipboard(const std::string &text) override;
  bool ShiftOrControlHeld() override { return modifier_held; }
  void SetBusy(bool busy) override;

  // Answers for the coming pickers (nullopt: cancelled); an empty queue
  // cancels.
  std::deque<std::optional<Chosen>> open_answers;
  std::deque<std::optional<std::string>> save_answers, folder_answers;
  std::deque<int> menu_answers;

  bool modifier_held = false;
  bool clipboard_works = true;
  std::optional<std::string> clipboard;

  std::vector<PickFiles> asked;  // open and save requests, in order
  std::vector<std::string> folder_titles;
  int busy = 0;        // current depth
  int busy_shown = 0;  // times the wait cursor came on
};

}  // namespace kyr::shell
