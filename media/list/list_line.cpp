#include "media/list/list_line.h"

#include "kyrstring.h"
#include "platform/cmdline/cmdline.h"
#include "util/strings.h"

#include <cstring>
#include <vector>

namespace kyr::media {

namespace {

// Blank-separated pieces outside quotes that hold a '/' but are no switch
// group go in quotes, which the switch scanners never look into. Pieces
// touching a quote are left as they are.
std::string ProtectPaths(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 8);
  bool quoted = false;
  for (size_t i = 0; i < line.size();) {
    if (!quoted && !IsBlank(line[i]) && line[i] != '"') {
      size_t end = i;
      bool touches_quote = false;
      while (end < line.size() && !IsBlank(line[end])) touches_quote |= line[end++] == '"';
      const std::string piece(line.substr(i, end - i));
      if (!touches_quote && piece.find('/') != std::string::npos && !IsSwitchGroup(piece)) {
        out += '"' + piece + '"';
      } else {
        out += piece;
        // A piece that opened a quoted run leaves us inside it.
        for (char c : piece) quoted ^= c == '"';
      }
      i = end;
      continue;
    }
    if (line[i] == '"') quoted = !quoted;
    out += line[i++];
  }
  return out;
}

struct Switch {
  int32_t value;
  bool given;
};

Switch TakeSwitch(std::vector<char> &text, char letter) {
  const size_t before = std::strlen(text.data());
  const int32_t value = GetSwitchNum(text.data(), letter, 0);
  return {value, std::strlen(text.data()) != before};
}

}  // namespace

ListLine ParseListLine(std::string_view line) {
  const std::string protected_line = ProtectPaths(line);
  std::vector<char> text(protected_line.begin(), protected_line.end());
  text.push_back('\0');
  ListLine out;
  const Switch s = TakeSwitch(text, 'S'), e = TakeSwitch(text, 'E'), l = TakeSwitch(text, 'L');
  out.first = s.value, out.has_first = s.given;
  out.last = e.value, out.has_last = e.given;
  out.repeat = l.value, out.has_repeat = l.given;
  Trim(text.data());
  out.comment = text[0] == '#';
  // Every quote left is one of the name's own or one we added: a list line
  // cannot name a file with a quote in it.
  for (const char *p = text.data(); *p; ++p) {
    if (*p != '"') out.name += *p;
  }
  return out;
}

}  // namespace kyr::media
