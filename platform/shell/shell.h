// The desktop services of the launcher's window: file and folder pickers,
// a popup menu, the clipboard, the modifier keys and the wait cursor. The Qt
// backend (shell/qt/) goes into the launcher program only, so that kyrutil
// and the tools never need Qt; tests use the scripted fake.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kyr::shell {

struct Filter {
  std::string description;  // shown as it stands
  std::string patterns;     // ';'-separated, case ignored; "*.*" is every file
};

struct PickFiles {
  std::string title;
  std::string folder;     // where the picker starts
  std::string file_name;  // suggested name (save) or the field's text
  std::vector<Filter> filters;
  int filter_index = 0;   // from 0
  std::string default_extension;  // without the dot
  bool several = false;   // open: more than one file may be chosen
};

// What an open picker answers: the folder and the chosen names in it.
struct Chosen {
  std::string folder;
  std::vector<std::string> names;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Existing files only; nullopt when cancelled.
  virtual std::optional<Chosen> OpenFiles(const PickFiles &asked) = 0;
  // A path to write; asks before replacing a file; nullopt when cancelled.
  virtual std::optional<std::string> SaveFile(const PickFiles &asked) = 0;
  virtual std::optional<std::string> PickFolder(const std::string &title, const std::string &folder) = 0;
  // The chosen item's index, or -1.
  virtual int PopupMenu(const std::vector<std::string> &items) = 0;
  // False when the clipboard could not be had.
  virtual bool SetClipboard(const std::string &text) = 0;
  // Whether Shift or Control is held down now.
  virtual bool ShiftOrControlHeld() = 0;
  // The wait cursor on (nested calls count) or off.
  virtual void SetBusy(bool busy) = 0;
};

// Shows the wait cursor for a scope.
class BusyScope {
 public:
  explicit BusyScope(Shell &shell) : shell_(shell) { shell_.SetBusy(true); }
  ~BusyScope() { shell_.SetBusy(false); }
  BusyScope(const BusyScope &) = delete;
  BusyScope &operator=(const BusyScope &) = delete;

 private:
  Shell &shell_;
};

}  // namespace kyr::shell
