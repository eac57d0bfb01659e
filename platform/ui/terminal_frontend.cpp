#include "platform/ui/terminal_frontend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace kyr::ui {

namespace {

// "[Y/n/c]": the default button's letter in upper case.
std::string Choices(const Box &box) {
  static constexpr char kLetters[] = {'o', 'y', 'n', 'c'};  // by Answer
  const Answer fallback = DefaultAnswer(box);
  std::string s = "[";
  for (int i = 0; i < ButtonCount(box.buttons); ++i) {
    const Answer a = ButtonAnswer(box.buttons, i);
    char c = kLetters[static_cast<int>(a)];
    if (a == fallback) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (i) s += '/';
    s += c;
  }
  return s + "] ";
}

// The answer a typed line picks, or false when it picks none.
bool Parse(const Box &box, const char *line, Answer *answer) {
  while (*line == ' ' || *line == '\t') ++line;
  if (*line == '\n' || *line == '\r' || *line == 0) {
    *answer = DefaultAnswer(box);
    return true;
  }
  const int c = std::tolower(static_cast<unsigned char>(*line));
  for (int i = 0; i < ButtonCount(box.buttons); ++i) {
    const Answer a = ButtonAnswer(box.buttons, i);
    if ((c == 'y' && a == Answer::kYes) || (c == 'n' && a == Answer::kNo) ||
        (c == 'c' && a == Answer::kCancel) || (c == 'o' && a == Answer::kOk)) {
      *answer = a;
      return true;
    }
  }
  return false;
}

}  // namespace

Answer TerminalFrontEnd::Show(const Box &box) {
  const std::string head = box.caption.empty() ? box.text : box.caption + ": " + box.text;
  if (box.buttons == Buttons::kOk) {
    std::fprintf(messages_, "%s%s\n", box.icon == Icon::kError ? "error: " : "", head.c_str());
    std::fflush(messages_);
    return Answer::kOk;
  }
  // Never made our controlling terminal by asking on it.
  const int fd = ::open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::FILE *tty = fd >= 0 ? ::fdopen(fd, "r+") : nullptr;
  if (!tty) {
    if (fd >= 0) ::close(fd);
    return DefaultAnswer(box);
  }
  Answer answer = DefaultAnswer(box);
  for (int tries = 0; tries < 3; ++tries) {
    std::fprintf(tty, "%s %s", head.c_str(), Choices(box).c_str());
    std::fflush(tty);
    char line[64];
    if (!std::fgets(line, sizeof line, tty)) break;  // end of input: the default
    if (Parse(box, line, &answer)) break;
    // A line longer than the buffer: drop the rest before asking again.
    while (!std::strchr(line, '\n') && std::fgets(line, sizeof line, tty)) {
    }
  }
  std::fclose(tty);
  return answer;
}

}  // namespace kyr::ui
