/*
 * Classifies files by their leading bytes and looks on disk for numbered neighbours of a name.
 * Both jobs open files through one helper that accepts regular files only. Typing also resets and
 * fills the embedded movie fields of the launcher state, so these describe the file typed last.
 * The two searches build a '?' pattern, probe up and down from the name's own number, and give
 * their result to the Ask functions, which change the caller's name only on a Yes.
 */
#include "launcher/typing.h"

#include "launcher/names.h"
#include "media/list/list_reader.h"
#include "platform/exeslot/exeslot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

namespace kyr::launcher {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A regular file opened for reading without waiting (a FIFO would block a
// plain open); -1 for anything else.
int OpenRegular(const std::string &name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  // The check is made on the open descriptor, so it describes the very file that will be read,
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ReadAt(int fd, uint64_t at, char *out, size_t n) {
  // off_t is signed, so a larger offset would turn negative in the cast below.
  if (at > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  while (n) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(at));
    // End of file and errors both fail the read; a short read just goes round again for the rest.
    if (got <= 0) return false;
    out += got, at += static_cast<uint64_t>(got), n -= static_cast<size_t>(got);
  }
  return true;
}

// The slot of an executable: its movie's offset and switches into state.
void ReadSlot(LauncherState &state, const std::string &name) {
  // Each early return leaves the state as the caller reset it, with offset 0, so an executable
  // lacking a usable slot is then typed by its own first bytes.
  const std::optional<exeslot::Slot> slot = exeslot::FindSlot(name);
  if (!slot) return;
  const std::optional<uint64_t> offset = exeslot::MovieOffset(slot->text);
  if (!offset) return;
  state.embedded_offset = *offset;
  state.embedded_switches = LauncherTrim(LauncherCutNumberSuffix(slot->text, ':'));
}

std::string SequenceText(const std::string &pattern, int64_t first, int64_t last) {
  return pattern + '*' + std::to_string(first) + '-' + std::to_string(last);
}

void FlagNeighbour(std::vector<SelectionEntry> *rest, const std::string &probe) {
  // A null list means that the caller has no entries to mark. Every entry equal to the probe is
  // flagged, duplicates included.
  if (!rest) return;
  for (SelectionEntry &entry : *rest)
    if (entry.name == probe) entry.neighbour = true;
}

bool AskTreatAsSequence(LauncherState &state, const std::string &name, const Sequence &found) {
  const std::string text = "File, \"" + name + "\", appears to be part of a sequence of files (" +
                           std::to_string(found.first) + " to " + std::to_string(found.last) +
                           ").\nDo you want to treat the sequence as a single animation?";
  return LauncherAsk(state, text, "Treat as sequence?", ui::Icon::kQuestion, ui::Buttons::kYesNo) ==
         ui::Answer::kYes;
}

}  // namespace

bool LauncherFileExists(const std::string &name) {
  const int fd = OpenRegular(name);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int LauncherFileKind(LauncherState &state, std::string_view text, bool check) {
  std::string name;
  LauncherNextToken(text, &name);
  // Cleared before the file is opened, so that a failure cannot leave the offset and switches of
  // an earlier movie behind.
  state.embedded_offset = 0;
  state.embedded_switches.clear();
  const int fd = OpenRegular(name);
  if (fd < 0) return kKindOther;
  char magic[4];
  if (check && ReadAt(fd, 0, magic, 4) && std::memcmp(magic, "\x7f" "ELF", 4) == 0) ReadSlot(state, name);
  // The offset is still 0 for a plain file, which rereads its start; for an executable with a slot
  // this reads the movie's first bytes instead.
  const bool read = ReadAt(fd, state.embedded_offset, magic, 4);
  ::close(fd);
  if (!read) return kKindOther;
  if (std::memcmp(magic, "VXO", 3) == 0) {
    // The fourth byte is the revision: 'f' to 'i' are accepted, and any other after "VXO" brings
    // the notice and the old kind.
    if (magic[3] >= 'f' && magic[3] <= 'i') return kKindVexo;
    LauncherNoticeBox(state,
                      "This Vexo file uses an old or beta Vexo file format - please re-Vexo the original video file.");
    return kKindOldVexo;
  }
  if (std::memcmp(magic, "MRL2", 4) == 0 || std::memcmp(magic, "MRL4", 4) == 0) return kKindMorlane;
  return kKindOther;
}

std::vector<SelectionEntry> LauncherSelectionEntries(std::string_view selection) {
  std::vector<SelectionEntry> entries;
  for (std::string &name : LauncherSelectionNames(selection)) entries.push_back({std::move(name), false});
  return entries;
}

std::optional<Sequence> LauncherFindSequence(LauncherState &state, const std::string &name) {
  // Declared at function level so that the busy state lasts through all the file probes below;
  // without a shell there is none.
  std::optional<shell::BusyScope> busy;
  if (state.shell) busy.emplace(*state.shell);
  // A name holding '?' is a sequence pattern already.
  if (name.find('?') != std::string::npos) return std::nullopt;
  std::vector<size_t> digits;
  for (size_t i = 0; i < name.size(); ++i)
    if (IsDigit(name[i])) digits.push_back(i);
  // Numbers of more than 18 digits do not fit the search's 64 bits.
  constexpr size_t kMostDigits = 18;
  for (size_t n = digits.size(); n >= 1; --n) {
    if (n > kMostDigits) continue;
    const std::vector<size_t> varying(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(n));
    std::string pattern = name;
    uint64_t value = 0, limit = 1;
    for (size_t at : varying) {
      value = value * 10 + static_cast<uint64_t>(name[at] - '0');
      limit *= 10;
      pattern[at] = '?';
    }
    // The run grows outwards from the name's own number and ends at the first gap on either side.
    // The limit is 10 to the number of varying digits, which keeps the upward walk within the
    // pattern's width.
    uint64_t first = value, last = value;
    while (first > 0 && LauncherFileExists(media::SequenceMember(pattern, first - 1))) --first;
    while (last + 1 < limit && LauncherFileExists(media::SequenceMember(pattern, last + 1))) ++last;
    if (first == last) continue;
    // Give back the leading digits that the whole run shares.
    uint64_t p = 10;
    for (size_t i = varying.size(); i-- > 0; p *= 10) {
      if (first / p != last / p) continue;
      for (size_t j = 0; j < i; ++j) pattern[varying[j]] = name[varying[j]];
      first %= p;
      last %= p;
      break;
    }
    // Tested after the shared digits are gone, so a long fixed prefix does not count against the
    // 32-bit range.
    if (last > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) continue;
    return Sequence{SequenceText(pattern, static_cast<int64_t>(first), static_cast<int64_t>(last)),
                    static_cast<int32_t>(first), static_cast<int32_t>(last)};
  }
  return std::nullopt;
}

std::optional<Sequence> LauncherFindDigitSequence(const std::string &name, std::vector<SelectionEntry> *rest) {
  size_t start = 0;
  while (start < name.size() && !IsDigit(name[start])) ++start;
  size_t end = start;
  while (end < name.size() && IsDigit(name[end])) ++end;
  const size_t width = end - start;
  // Runs of more than 9 digits pass the 32-bit range of a sequence.
  if (width == 0 || width > 9 || name.find('?') != std::string::npos) return std::nullopt;
  // Only this one run becomes '?'; digits later in the name stay literal, unlike in the general
  // search.
  const std::string pattern = name.substr(0, start) + std::string(width, '?') + name.substr(end);
  int64_t value = 0, limit = 1;
  for (size_t i = start; i < end; ++i) {
    value = value * 10 + (name[i] - '0');
    limit *= 10;
  }
  const auto probe = [&](int64_t k) {
    const std::string candidate = media::SequenceMember(pattern, static_cast<uint64_t>(k));
    // Flagged before the file is looked for, so the flag does not depend on the file being there.
    // The name's own number is never probed.
    FlagNeighbour(rest, candidate);
    return LauncherFileExists(candidate);
  };
  int64_t first = value, last = value;
  while (first > 0 && probe(first - 1)) --first;
  // Beyond width digits the pattern could not name the file.
  while (last + 1 < limit && probe(last + 1)) ++last;
  if (first == last) return std::nullopt;
  return Sequence{SequenceText(pattern, first, last), static_cast<int32_t>(first),
                  static_cast<int32_t>(last)};
}

void LauncherAskSequence(LauncherState &state, std::string *name) {
  const std::optional<Sequence> found = LauncherFindSequence(state, *name);
  if (found && AskTreatAsSequence(state, *name, *found)) *name = found->pattern;
}

void LauncherAskListSequence(LauncherState &state, std::vector<SelectionEntry> *rest, std::string *name) {
  // The search has to run before the erase below, because it sets the flags that the erase goes
  // by.
  const std::optional<Sequence> found = LauncherFindDigitSequence(*name, rest);
  if (!found || !AskTreatAsSequence(state, *name, *found)) return;
  *name = found->pattern;
  if (rest) std::erase_if(*rest, [](const SelectionEntry &e) { return e.neighbour; });
}

}  // namespace kyr::launcher
