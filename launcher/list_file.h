// The list-file editor's model: the entries of a list file as records, how
// they load from a selection or a file and how they are saved. The dialog
// (launcher/qt/) shows the records as text and edits them here.
#pragma once

#include "launcher/launcher.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyr::launcher {

// One entry. A comment or a blank line is kept as it stands (`kept` with
// its text in `name`); it takes no switches.
struct ListEntry {
  std::string name;  // without the list folder when it lies there
  std::string start, end, loop;  // the /S, /E and /L values; empty: none
  bool kept = false;
};

struct ListFileModel {
  std::vector<ListEntry> entries;
  std::string list_name;    // full path; empty for an untitled list
  std::string list_folder;  // ends in '/'
  bool changed = false;
};

inline constexpr const char *kListEditorCaption = "List file editor";

// The entry as the list shows it: the name, then " /S", " /E" and " /L"
// with their values.
std::string ListFileEntryText(const ListEntry &entry);
// Appends " /", the letter and the value when the value is not empty.
void ListFileAppendSwitch(char letter, const std::string &value, std::string *text);
// The line written for it: the name with the list folder in front of a
// relative one, in double quotes, then the switches.
std::string ListFileLine(const ListEntry &entry, const std::string &list_folder);
// A line read back, split by the list readers' own rule.
ListEntry ListFileParseLine(std::string_view line, const std::string &list_folder);
// "List file editor - NAME", or "- Untitled.lst" without a name.
std::string ListFileCaption(const ListFileModel &model);

// Fills the model from the selection that opened the editor: a list file
// is read (a file that cannot be read starts an untitled list), other names
// start a new list, asking about numbered image sequences.
void ListFileLoad(ListFileModel &model, LauncherState &state, const std::string &selection);
// Writes the list beside itself and renames it over the old file; the
// reason when that failed (the model stays changed).
std::optional<std::string> ListFileSave(ListFileModel &model);
// Saves, and on failure says "The list file could not be saved." with the
// reason. True when saved.
bool ListFileSaveOrTell(ListFileModel &model, LauncherState &state);
// Asks for a list name; true when one was chosen.
bool ListFileChooseName(ListFileModel &model, LauncherState &state);
// "&Add...": picks files and appends them (sequences asked about).
void ListFileAdd(ListFileModel &model, LauncherState &state);

// Sets the entry's switch values from the three fields (each trimmed, at
// most 31 characters). A kept line or an index out of range is unchanged.
void ListFileUpdateEntry(ListFileModel &model, int index, const std::string &start, const std::string &end,
                         const std::string &loop);
// The editing buttons; each answers the entry to select afterwards (-1:
// none) and sets the changed flag when it changed something.
int ListFileRemove(ListFileModel &model, int index);
int ListFileDuplicate(ListFileModel &model, int index);
int ListFileMoveUp(ListFileModel &model, int index);
int ListFileMoveDown(ListFileModel &model, int index);

// Closing: a changed list asks whether to save it. True when the editor
// may close.
bool ListFileMayClose(ListFileModel &model, LauncherState &state);

// The selection's names sorted (case ignored) and written back each quoted
// with a blank behind, when there are at least `minimum`; else unchanged.
std::string ListFileSortSelection(std::string_view text, size_t minimum);
int ListFileCompareNames(const std::string &a, const std::string &b);

}  // namespace kyr::launcher
