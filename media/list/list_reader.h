// Reading list files and numbered image sequences entry by entry. The
// graphics input keeps a ListState in its record; the sound input reads the
// same syntax with its own defaults.
#pragma once

#include "kyrfile.h"

#include <cstdint>
#include <string>

namespace kyr::media {

// The two readers differ in the defaults of /S and /E and in how a
// sequence's "*first-last" sets the member range.
enum class ListSyntax {
  Graphics,  // /S 1, /E to the end; "*f-l" offsets /S and /E, caps at l
  Sound,     // /S and /E 0 (the whole input); "*f-l" is the range itself
};

constexpr int32_t kListLastDefault = 0x3FFFFFFF;

struct ListState {
  KYRFile *list = nullptr;  // the open list file, or null: own_name is the only line
  std::string own_name;
  int32_t repeat = 0;       // entries still to repeat the saved one (never below -1)
  std::string saved;
  int32_t saved_first = 0, saved_last = 0;
  std::string pattern;      // the running sequence's name
  int64_t counter = 0;      // its next member
  int64_t end = 0;          // one past its last member
  bool sequence_ran = false;  // a member came since the last end
};

// The next entry: a plain name (false), a sequence member or a repetition
// (true), or an empty name at the end (false). First and last 0 mean the
// whole input. At the end of a list file the file is rewound, so reading on
// starts the list again.
bool ReadListLine(ListState &state, ListSyntax syntax, std::string *name, int32_t *first,
                  int32_t *last);

// Back to the first entry: the list file rewound, no sequence running and no
// repetition pending.
void RewindList(ListState &state);

// The member of a sequence: the pattern's '?' positions filled from the right
// with the digits of n, units first; positions left over get '0', digits
// beyond them are dropped.
std::string SequenceMember(const std::string &pattern, uint64_t n);

}  // namespace kyr::media
