/*
 * Wraps the desktop shell's file and folder dialogs for the launcher. Each picker fills in a
 * request, waits for the answer, restores the current folder and then looks at the result. The
 * caller's string changes only on success, so a cancelled dialog or a missing shell leaves it as
 * it was.
 */
#include "launcher/pickers.h"

#include "launcher/names.h"

namespace kyr::launcher {

namespace {

// Both sides get a trailing slash, so "/films" and "/films/" match.
bool SameFolder(std::string_view a, std::string_view b) { return LauncherAddSlash(a) == LauncherAddSlash(b); }

std::vector<shell::Filter> ShellFilters(std::span<const FileFilter> filters) {
  std::vector<shell::Filter> out;
  for (const FileFilter &f : filters) out.push_back({std::string(f.description), std::string(f.patterns)});
  return out;
}

}  // namespace

bool LauncherSaveDialog(LauncherState &state, std::string *name, LauncherKind kind, const std::string &title) {
  if (!state.shell) return false;
  std::string suggested = LauncherSetExtension(*name, KindExtension(kind));
  // The suggestion would otherwise name the file the caller started from.
  if (LauncherEqualNoCase(suggested, *name)) suggested = LauncherNewPrefix(suggested);
  shell::PickFiles asked;
  asked.title = title;
  asked.folder = state.current_folder;
  asked.file_name = suggested;
  asked.filters = ShellFilters(KindFilters(kind));
  asked.default_extension = std::string(KindExtension(kind));
  const std::optional<std::string> chosen = state.shell->SaveFile(asked);
  // Done before the cancel test, so that a cancelled dialog restores the folder too.
  LauncherBackToCurrentFolder(state);
  if (!chosen) return false;
  *name = *chosen;
  return true;
}

bool LauncherPickFolder(LauncherState &state, std::string *folder, const std::string &title) {
  if (!state.shell) return false;
  const std::optional<std::string> chosen = state.shell->PickFolder(title, *folder);
  LauncherBackToCurrentFolder(state);
  if (!chosen || chosen->empty()) return false;
  *folder = *chosen;
  return true;
}

bool LauncherOpenDialog(LauncherState &state, uint32_t filter, std::string *out, const std::string &title) {
  if (!state.shell) return false;
  const uint32_t index = filter & ~kSeveralFiles;
  shell::PickFiles asked;
  asked.title = title;
  asked.folder = state.current_folder;
  asked.filters = ShellFilters(MediaFilters());
  // Media filters count from 1 and the shell's from 0. Index 0 or one past the list selects the
  // first filter.
  asked.filter_index = index >= 1 && index <= asked.filters.size() ? static_cast<int>(index) - 1 : 0;
  asked.default_extension = "vxo";
  asked.several = (filter & kSeveralFiles) != 0;
  const std::optional<shell::Chosen> chosen = state.shell->OpenFiles(asked);
  LauncherBackToCurrentFolder(state);
  if (!chosen || chosen->names.empty()) return false;
  // A single name comes back bare, without quotes, and loses its folder when that is the current
  // one. Several names come back as quoted selection text.
  if (chosen->names.size() == 1)
    *out = LauncherStripFolder(LauncherAddSlash(chosen->folder) + chosen->names[0], state.current_folder);
  else
    *out = LauncherSelectionList(state, *chosen);
  return true;
}

std::string LauncherSelectionList(const LauncherState &state, const shell::Chosen &chosen) {
  const std::string folder = SameFolder(chosen.folder, state.current_folder) ? "" : LauncherAddSlash(chosen.folder);
  std::string out;
  for (const std::string &name : chosen.names) out += '"' + folder + name + "\" ";
  return out;
}

}  // namespace kyr::launcher
