// The embedded-movie slot of an executable: an ELF section ".vexoslot"
// holding the marker "VXOSLOT1" and 512 characters, '~' as shipped, or a
// colon, the byte offset of a movie appended to the file, and optionally
// player switches, then '~' filler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kyr::exeslot {

constexpr char kMarker[] = "VXOSLOT1";
constexpr size_t kMarkerBytes = 8;
constexpr size_t kSlotChars = 512;

struct Slot {
  uint64_t file_offset;  // of the 512 characters in the file
  std::string text;      // the characters before the first '~'
};

// Finds the slot of an executable file: through the ELF section table
// first, by a scan for the marker when that fails. Every offset and size
// read from the file is checked against the file.
std::optional<Slot> FindSlot(const std::string &path);

// The movie's offset named by a slot text: the digits after the first colon
// that is directly followed by a digit; nullopt when there is none or the
// number passes 32 bits.
std::optional<uint64_t> MovieOffset(const std::string &text);

// Whether the file starts with the ELF magic (the executables that can
// carry a slot).
bool IsExecutable(const std::string &path);

// Writes a slot text into the executable at `path` in place, keeping its 512
// characters ('~' after the text). False when there is no slot or the text
// is too long.
bool WriteSlot(const std::string &path, const std::string &text);

}  // namespace kyr::exeslot
