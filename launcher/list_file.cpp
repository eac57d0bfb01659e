/*
 * Loads, edits and saves a list file as a vector of entries. Names are held short, relative to the
 * list's folder where they lie in it, and are made absolute and quoted again when a line is
 * written. Loading either reads an existing list or builds a new one from the selected files, and
 * both paths begin from an empty model. The editing functions take an index, check it themselves
 * and set the changed flag, which ListFileMayClose reads and only a successful save or a fresh
 * load clears.
 */
#include "launcher/list_file.h"

#include "launcher/kinds.h"
#include "launcher/names.h"
#include "launcher/pickers.h"
#include "launcher/typing.h"
#include "media/list/list_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kyr::launcher {

namespace {

namespace fs = std::filesystem;

constexpr size_t kFieldLimit = 31;

// The path is tidied as text, without touching the disk: "../c.avi" in "/a/b/" gives "/a/c.avi".
// An empty name stays empty instead of turning into the folder.
std::string Absolute(const std::string &name, const std::string &folder) {
  if (name.empty() || name.front() == '/') return name;
  return (fs::path(folder) / name).lexically_normal().string();
}

// The cut comes before the trim, so leading blanks use up part of the 31 characters.
std::string FieldValue(const std::string &text) {
  return LauncherTrim(std::string_view(text).substr(0, kFieldLimit));
}

// The name is made absolute first so that it can be compared with the list folder. The changed
// flag is left to the callers.
void Append(ListFileModel &model, const std::string &name) {
  ListEntry entry;
  entry.name = LauncherStripFolder(Absolute(name, model.list_folder), model.list_folder);
  model.entries.push_back(std::move(entry));
}

bool WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written counts as failure too, or the loop could run forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

mode_t ListFileMode(const std::string &path) {
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) return old.st_mode & 07777;
  // umask can only be read by setting it, so it is put back at once. A mask of 022 gives a new
  // list the mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void LoadList(ListFileModel &model, const std::string &name, const std::string &current_folder) {
  model.list_name = Absolute(name, current_folder);
  model.list_folder = LauncherAddSlash(fs::path(model.list_name).parent_path().string());
  std::ifstream in(model.list_name, std::ios::binary);
  if (!in) {
    // Without a name a later save has to ask for one, so the file that could not be read is not
    // overwritten unasked. The folder stays set.
    model.list_name.clear();
    return;
  }
  // Lines are read whole, so a long name or switch string survives a save.
  for (std::string line; std::getline(in, line);) {
    // Saving ends each line with "\r\n", so a '\r' left on a kept line would be doubled at the
    // next save.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    model.entries.push_back(ListFileParseLine(line, model.list_folder));
  }
}

// The names are checked before any question is asked: one with a double quote leaves the list
// empty and unchanged.
void StartNewList(ListFileModel &model, LauncherState &state, const std::string &sorted) {
  model.list_folder = LauncherAddSlash(state.current_folder);
  std::vector<SelectionEntry> rest = LauncherSelectionEntries(sorted);
  std::vector<std::string> names;
  for (const SelectionEntry &e : rest) names.push_back(e.name);
  if (rest.empty() || !LauncherNamesCarriable(state, names)) return;
  std::string first = rest.front().name;
  rest.erase(rest.begin());
  // The question gets both the first name and those behind it, and may alter either, so the loop
  // below works on what it left.
  LauncherAskListSequence(state, &rest, &first);
  Append(model, first);
  for (size_t i = 0; i < rest.size(); ++i) {
    std::string name = rest[i].name;
    // Entries whose name is now empty add nothing to the list.
    if (name.empty()) continue;
    if (!rest[i].neighbour) {
      // The names behind this one go out as a copy, and whatever comes back replaces the old tail.
      // With five entries and i at 1, three go out; if one comes back, rest is three long and the
      // loop goes on at index 2.
      std::vector<SelectionEntry> behind(rest.begin() + static_cast<ptrdiff_t>(i) + 1, rest.end());
      LauncherAskListSequence(state, &behind, &name);
      rest.resize(i + 1);
      rest.insert(rest.end(), behind.begin(), behind.end());
    }
    Append(model, name);
  }
  model.changed = true;
}

}  // namespace

// Also forms the end of the saved line, so the order of the switches is the same on screen and on
// disk: "a.avi" with start 5 and loop 2 gives "a.avi /S5 /L2".
std::string ListFileEntryText(const ListEntry &entry) {
  if (entry.kept) return entry.name;
  std::string text = entry.name;
  ListFileAppendSwitch('S', entry.start, &text);
  ListFileAppendSwitch('E', entry.end, &text);
  ListFileAppendSwitch('L', entry.loop, &text);
  return text;
}

void ListFileAppendSwitch(char letter, const std::string &value, std::string *text) {
  if (value.empty()) return;
  text->append(" /").append(1, letter).append(value);
}

std::string ListFileLine(const ListEntry &entry, const std::string &list_folder) {
  if (entry.kept) return entry.name;
  // Works on a copy, so the model keeps the short name. In "/v/" the entry "a.avi" with start 5 is
  // written as "/v/a.avi" in quotes, then /S5.
  ListEntry written = entry;
  written.name = '"' + Absolute(entry.name, list_folder) + '"';
  return ListFileEntryText(written);
}

ListEntry ListFileParseLine(std::string_view line, const std::string &list_folder) {
  const media::ListLine parsed = media::ParseListLine(line);
  ListEntry entry;
  // Lines that name no file are stored whole, so a save writes them back as they were.
  if (parsed.comment || parsed.name.empty()) {
    entry.kept = true;
    entry.name = std::string(line);
    return entry;
  }
  entry.name = LauncherStripFolder(parsed.name, list_folder);
  // The flags, not the numbers, decide, so a value of 0 is kept as "0" and not taken for an absent
  // switch.
  if (parsed.has_first) entry.start = std::to_string(parsed.first);
  if (parsed.has_last) entry.end = std::to_string(parsed.last);
  if (parsed.has_repeat) entry.loop = std::to_string(parsed.repeat);
  return entry;
}

std::string ListFileCaption(const ListFileModel &model) {
  return std::string(kListEditorCaption) + " - " + (model.list_name.empty() ? "Untitled.lst" : model.list_name);
}

void ListFileLoad(ListFileModel &model, LauncherState &state, const std::string &selection) {
  model = ListFileModel{};
  if (LauncherTrim(selection).empty()) return;
  // One or two names keep the order they were given in; from three on they are sorted, and the
  // first after sorting decides which way the list is loaded.
  const std::string sorted = ListFileSortSelection(selection, 3);
  std::string first;
  LauncherNextToken(sorted, &first);
  if (LauncherSelectionHasExtension(first, ".lst") || LauncherSelectionHasExtension(first, ".list"))
    LoadList(model, first, state.current_folder);
  else
    StartNewList(model, state, sorted);
}

std::optional<std::string> ListFileSave(ListFileModel &model) {
  if (model.list_name.empty()) return "The list has no name.";
  std::string text;
  for (const ListEntry &entry : model.entries) text += ListFileLine(entry, model.list_folder) + "\r\n";
  // A temporary file beside the list, renamed over it: a failure leaves the
  // old list whole.
  std::string temp = model.list_name + ".XXXXXX";
  // mkstemp fills in the X's in temp itself, so the later calls use the real name. The file lies
  // in the list's own folder because rename cannot cross file systems.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::string(std::strerror(errno));
  // mkstemp makes it 0600: the list keeps its old mode, or gets a new file's.
  ::fchmod(fd, ListFileMode(model.list_name));
  // The data is forced to disk before the rename, so that a crash does not put a half-written file
  // in the old list's place.
  const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
  // Taken now because close and unlink can overwrite errno.
  const int write_error = errno;
  // close stands first in the test so that the descriptor is released even when writing failed.
  if (::close(fd) != 0 || !written) {
    ::unlink(temp.c_str());
    return std::string(std::strerror(written ? errno : write_error));
  }
  if (::rename(temp.c_str(), model.list_name.c_str()) != 0) {
    const int rename_error = errno;
    ::unlink(temp.c_str());
    return std::string(std::strerror(rename_error));
  }
  model.changed = false;
  return std::nullopt;
}

bool ListFileSaveOrTell(ListFileModel &model, LauncherState &state) {
  const std::optional<std::string> failure = ListFileSave(model);
  if (!failure) return true;
  LauncherAsk(state, "The list file could not be saved.\n" + model.list_name + ": " + *failure, kListEditorCaption,
              ui::Icon::kError, ui::Buttons::kOk);
  return false;
}

bool ListFileChooseName(ListFileModel &model, LauncherState &state) {
  std::string name = model.list_name;
  if (name.empty()) name = LauncherAddSlash(state.current_folder) + "untitled";
  if (!LauncherSaveDialog(state, &name, LauncherKind::kLst, "Choose the output list filename...")) return false;
  // list_folder is left alone: the entries are still relative to it, and since lines are written
  // with absolute names, a list saved elsewhere points to the same files.
  model.list_name = Absolute(name, state.current_folder);
  return true;
}

void ListFileAdd(ListFileModel &model, LauncherState &state) {
  std::string answer;
  if (!LauncherOpenDialog(state, kMediaAll | kSeveralFiles, &answer, "Choose the files to add...")) return;
  const std::vector<std::string> names = LauncherSelectionNames(ListFileSortSelection(answer, 3));
  // One unusable name refuses the whole choice before anything is appended.
  if (!LauncherNamesCarriable(state, names)) return;
  // A list opened without a selection has no folder yet, and Append needs one to shorten names.
  if (model.list_folder.empty()) model.list_folder = LauncherAddSlash(state.current_folder);
  for (std::string name : names) {
    LauncherAskSequence(state, &name);
    // Picked names are relative to the current folder, which may differ from the list's, so they
    // are made absolute here before Append would resolve them against the wrong one.
    Append(model, Absolute(name, state.current_folder));
  }
  if (!names.empty()) model.changed = true;
}

void ListFileUpdateEntry(ListFileModel &model, int index, const std::string &start, const std::string &end,
                         const std::string &loop) {
  if (index < 0 || static_cast<size_t>(index) >= model.entries.size()) return;
  ListEntry &entry = model.entries[static_cast<size_t>(index)];
  if (entry.kept) return;
  entry.start = FieldValue(start);
  entry.end = FieldValue(end);
  entry.loop = FieldValue(loop);
  model.changed = true;
}

int ListFileRemove(ListFileModel &model, int index) {
  const int count = static_cast<int>(model.entries.size());
  if (index < 0 || index >= count) return index < count ? index : -1;
  model.entries.erase(model.entries.begin() + index);
  model.changed = true;
  // count is the size before the removal. Removing index 2 of 3 selects 1, the new last entry;
  // removing the only one gives -1.
  return std::min(index, count - 2);
}

int ListFileDuplicate(ListFileModel &model, int index) {
  if (index < 0 || static_cast<size_t>(index) >= model.entries.size()) return index;
  // The copy goes in front of the original, so the answered index selects the copy. insert allows
  // an argument that lies in the same vector.
  model.entries.insert(model.entries.begin() + index, model.entries[static_cast<size_t>(index)]);
  model.changed = true;
  return index;
}

int ListFileMoveUp(ListFileModel &model, int index) {
  if (index <= 0 || static_cast<size_t>(index) >= model.entries.size()) return index;
  std::swap(model.entries[static_cast<size_t>(index) - 1], model.entries[static_cast<size_t>(index)]);
  model.changed = true;
  return index - 1;
}

int ListFileMoveDown(ListFileModel &model, int index) {
  // The last entry has nothing below it and stays; a negative index is caught before the cast
  // could turn it into a huge one.
  if (index < 0 || static_cast<size_t>(index) + 1 >= model.entries.size()) return index;
  std::swap(model.entries[static_cast<size_t>(index)], model.entries[static_cast<size_t>(index) + 1]);
  model.changed = true;
  return index + 1;
}

bool ListFileMayClose(ListFileModel &model, LauncherState &state) {
  if (!model.changed) return true;
  switch (LauncherAsk(state, "You have changed this list file, would you like to save it?", "Save?",
                      ui::Icon::kQuestion, ui::Buttons::kYesNoCancel)) {
    case ui::Answer::kNo: return true;
    case ui::Answer::kYes:
      // Giving up the name dialog keeps the editor open with its changes, as a failed save does.
      if (model.list_name.empty() && !ListFileChooseName(model, state)) return false;
      return ListFileSaveOrTell(model, state);
    default: return false;
  }
}

std::string ListFileSortSelection(std::string_view text, size_t minimum) {
  std::vector<std::string> names;
  std::optional<std::string_view> rest = text;
  while (rest) {
    std::string name;
    rest = LauncherNextToken(rest, &name);
    if (!name.empty()) names.push_back(std::move(name));
  }
  // Below the minimum the caller's text goes back untouched, with its own quoting and spacing.
  if (names.size() < minimum) return std::string(text);
  // A stable sort keeps names that differ only in case in the order they came.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string &a, const std::string &b) { return ListFileCompareNames(a, b) < 0; });
  std::string out;
  for (const std::string &name : names) out += '"' + name + "\" ";
  return out;
}

// Digits compare as characters, not as numbers, so "img10" sorts before "img2".
int ListFileCompareNames(const std::string &a, const std::string &b) { return ::strcasecmp(a.c_str(), b.c_str()); }

}  // namespace kyr::launcher
