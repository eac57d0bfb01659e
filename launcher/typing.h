// Telling Vexo from Morlane files by their first four bytes (also for a
// movie inside a player executable), and finding numbered image sequences
// beside a file.
#pragma once

#include "launcher/launcher.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyr::launcher {

constexpr int kKindOther = 0, kKindVexo = 1, kKindMorlane = 2, kKindOldVexo = 16;

// Types the first name of the text: 1 Vexo, 2 Morlane, 16 a Vexo file of
// another revision (after a box saying so), 0 anything else. With `check`
// an executable (ELF) with a filled slot is typed by its movie, and the
// state keeps the movie's offset and the slot's switches.
int LauncherFileKind(LauncherState &state, std::string_view text, bool check);

// Whether a name is a regular file that can be opened for reading. A FIFO or
// a folder is not, and is never waited on.
bool LauncherFileExists(const std::string &name);

struct Sequence {
  std::string pattern;  // e.g. img00??.tga*1-20
  int32_t first = 0, last = 0;
};

// A selection entry as the list editor sees it: a neighbour flag marks an
// entry that a sequence found took in.
struct SelectionEntry {
  std::string name;
  bool neighbour = false;
};
std::vector<SelectionEntry> LauncherSelectionEntries(std::string_view selection);

// The general search: any digits of the name may vary (most first).
std::optional<Sequence> LauncherFindSequence(LauncherState &state, const std::string &name);
// The list editor's search: the first run of digits, written with at least
// its width. Entries of `rest` equal to a probed neighbour get flagged.
std::optional<Sequence> LauncherFindDigitSequence(const std::string &name, std::vector<SelectionEntry> *rest);

// Ask whether to take the name as its sequence; Yes replaces it by the
// pattern.
void LauncherAskSequence(LauncherState &state, std::string *name);
// The same for the list editor; Yes also drops the flagged entries of rest.
void LauncherAskListSequence(LauncherState &state, std::vector<SelectionEntry> *rest, std::string *name);

}  // namespace kyr::launcher
