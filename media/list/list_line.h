// One line of a list file: its name and its /S, /E and /L switches. The
// media readers and the launcher's list editor share this one rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kyr::media {

struct ListLine {
  std::string name;  // trimmed, quotes removed; a comment keeps its text
  int32_t first = 0, last = 0, repeat = 0;
  bool has_first = false, has_last = false, has_repeat = false;
  bool comment = false;  // starts with '#' (after the switches are out)
};

// Takes /S, /E and /L (either case, anywhere outside double quotes) out of
// the line, then trims it. A piece holding a '/' that is not a switch group
// (a path like /data/s1/a.avi) is protected from the scan, so its "/s1" is
// never read as a switch.
ListLine ParseListLine(std::string_view line);

}  // namespace kyr::media
