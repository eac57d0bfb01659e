/*
 * Turns the main window's selection into started programs or opened dialogs. The file actions
 * split the selection text into names, give up when LauncherNamesCarriable refuses them, sort them
 * with LauncherFileKind, and pass a built command to LauncherStart or the text to state.dialogs.
 * Mixing skips the name check and only picks the codec for its dialog.
 */
#include "launcher/actions.h"

#include "launcher/commands.h"
#include "launcher/names.h"
#include "launcher/typing.h"

namespace kyr::launcher {

namespace {

constexpr const char *kNothingHighlighted = "You haven't highlighted a file.";
constexpr const char *kOnlyOne =
    "You must only highlight a single file. If you want to process all of the selected files into one output file, "
    "then create a list file first.";

// A given file wins even when it is an empty string; only nullopt falls back to the state's
// selection.
std::string Selection(const LauncherState &state, const std::optional<std::string> &file) {
  return file ? *file : state.selection;
}

std::string QuotedEntry(const std::string &name) { return " \"" + name + '"'; }

bool IsListFile(const std::string &selection) {
  return LauncherSelectionHasExtension(selection, ".lst") || LauncherSelectionHasExtension(selection, ".list");
}

}  // namespace

// A list file goes to the editor as the whole selection text, before any splitting. Otherwise
// names are grouped by kind, so one selection can start both players and open further files with
// the desktop.
void LauncherPlaySelection(LauncherState &state, const std::optional<std::string> &file) {
  const std::string selection = Selection(state, file);
  if (IsListFile(selection)) {
    if (state.dialogs) state.dialogs->ListEditor(selection);
    return;
  }
  const std::vector<std::string> names = LauncherSelectionNames(selection);
  if (!LauncherNamesCarriable(state, names)) return;
  std::string vexo, morlane;
  for (const std::string &name : names) {
    switch (LauncherFileKind(state, name, false)) {
      case kKindVexo: vexo += QuotedEntry(name); break;
      case kKindMorlane: morlane += QuotedEntry(name); break;
      default: LauncherOpenWithDesktop(state, name); break;
    }
  }
  // The players start after the loop so that each gets all its files in one command. A failed Vexo
  // start does not hold back the Morlane one.
  if (!vexo.empty()) LauncherStart(state, PlayCommand(state, Codec::kVexo, vexo), "Error loading the Vexo player.");
  if (!morlane.empty())
    LauncherStart(state, PlayCommand(state, Codec::kMorlane, morlane), "Error loading the Morlane player.");
}

void LauncherAdvancedPlay(LauncherState &state, const std::optional<std::string> &file) {
  const std::vector<std::string> names = LauncherSelectionNames(Selection(state, file));
  if (!LauncherNamesCarriable(state, names)) return;
  std::string list;
  int first_kind = kKindOther;
  for (const std::string &name : names) {
    const int kind = LauncherFileKind(state, name, true);
    if (kind == kKindOldVexo) return;
    if (kind != kKindVexo && kind != kKindMorlane) {
      LauncherNoticeBox(state, "Advanced playback options are only available for Vexo and Morlane files.");
      return;
    }
    // kKindOther can mark that no name was seen yet, because a name of that kind has already
    // returned above.
    if (first_kind == kKindOther) first_kind = kind;
    if (kind != first_kind) {
      LauncherNoticeBox(state, "To play multiple files at once, highlight all Vexo files or all Morlane files.");
      return;
    }
    // With an offset of 4096 the name movie goes in as "movie|4096", inside one pair of quotes;
    // offset 0 adds no suffix.
    list += state.embedded_offset ? QuotedEntry(name + '|' + std::to_string(state.embedded_offset))
                                  : QuotedEntry(name);
  }
  if (list.empty()) {
    LauncherNoticeBox(state, kNothingHighlighted);
    return;
  }
  list.erase(0, 1);  // the leading blank
  const Codec codec = first_kind == kKindVexo ? Codec::kVexo : Codec::kMorlane;
  if (!state.dialogs) return;
  if (state.embedded_offset == 0) {
    state.dialogs->PlayerOptions(codec, list);
    return;
  }
  // The dialog shows the executable's own switches; what it saves meanwhile
  // is dropped.
  const std::string key = codec == Codec::kVexo ? kVexoPlaySwitches : kMorlaPlaySwitches;
  // A copy, because the next line overwrites the entry and the old switches must come back after
  // the dialog.
  const std::string saved = state.switches[key];
  state.switches[key] = state.embedded_switches;
  state.dialogs->PlayerOptions(codec, list);
  state.switches[key] = saved;
}

void LauncherAnalyze(LauncherState &state) {
  const std::vector<std::string> names = LauncherSelectionNames(state.selection);
  if (names.size() > 1) return LauncherNoticeBox(state, kOnlyOne);
  if (names.empty()) return LauncherNoticeBox(state, kNothingHighlighted);
  if (!LauncherNamesCarriable(state, names)) return;
  const int kind = LauncherFileKind(state, names[0], true);
  if (kind == kKindOldVexo) return;
  if (kind == kKindOther) return LauncherNoticeBox(state, "You can only analyze Vexo or Morlane video files.");
  LauncherStart(state, AnalysisCommand(state, names[0], state.embedded_offset), "Error loading KYRAna.");
}

void LauncherFileInfo(LauncherState &state) {
  const std::vector<std::string> names = LauncherSelectionNames(state.selection);
  if (names.empty()) return LauncherNoticeBox(state, kNothingHighlighted);
  if (!LauncherNamesCarriable(state, names)) return;
  // One program runs per file. Stopping at the first failed start keeps a missing program from
  // posting a notice for each file.
  for (const std::string &name : names)
    if (!LauncherStart(state, FileInfoCommand(state, name), "Error loading KYRInfo.")) break;
}

void LauncherSystemInfo(LauncherState &state) {
  LauncherStart(state, SystemInfoCommand(state), "Error loading KYR system info.");
}

// The answer is Vexo when no Morlane file is selected, which covers an empty selection and files
// of neither kind. Only a mix of both asks, and then any answer but Yes means Morlane.
bool LauncherChooseMixer(LauncherState &state, const std::string &selection) {
  bool any_vexo = false, any_morlane = false;
  for (const std::string &name : LauncherSelectionNames(selection)) {
    const int kind = LauncherFileKind(state, name, true);
    any_vexo |= kind == kKindVexo;
    any_morlane |= kind == kKindMorlane;
  }
  if (!any_morlane) return true;
  if (!any_vexo) return false;
  return LauncherAsk(state, "Do you want to use the Vexo mixer (hit No for the Morlane Mixer)?",
                     "Vexo or Morlane Mixer", ui::Icon::kQuestion, ui::Buttons::kYesNo) == ui::Answer::kYes;
}

void LauncherMix(LauncherState &state) {
  // The copy keeps the mixer choice and the dialog on the same text should state.selection change
  // while the question is open.
  const std::string selection = state.selection;
  const Codec codec = LauncherChooseMixer(state, selection) ? Codec::kVexo : Codec::kMorlane;
  if (state.dialogs) state.dialogs->Mixer(codec, selection);
}

}  // namespace kyr::launcher
