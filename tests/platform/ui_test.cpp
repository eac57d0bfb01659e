// The terminal front end, driven through a pseudo-terminal.
#include "platform/ui/terminal_frontend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using kyr::ui::Answer;
using kyr::ui::Box;
using kyr::ui::Buttons;

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  const std::string &Path() const { return path_; }
  // Can be called before the front end has opened the terminal, because the line waits in the
  // terminal's input queue until it is read.
  void Type(const std::string &s) { ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size())); }
  std::string Shown() {
    std::string out;
    char buf[256];
    // Set just before reading, so that the loop ends once the output is drained instead of waiting
    // for more. It stays set on the master afterwards.
    fcntl(master_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
  }

 private:
  int master_ = -1;
  std::string path_;
};

// default_button counts from 0 in the order of the button set: with Yes, No and Cancel, 1 is No
// and 2 is Cancel.
Box Question(Buttons buttons, int default_button) {
  Box box;
  box.text = "Replace it?";
  box.caption = "Convert";
  box.icon = kyr::ui::Icon::kQuestion;
  box.buttons = buttons;
  box.default_button = default_button;
  return box;
}

TEST(TerminalFrontEnd, AsksOnTheTerminal) {
  // The rows show that one letter or a whole word will do in either case, and that an empty or
  // blank line takes the default button. The row that is asked again needs a second line typed, or
  // the second read would wait for ever.
  struct {
    std::string typed;
    Buttons buttons;
    int default_button;
    Answer answer;
  } cases[] = {
      {"y\n", Buttons::kYesNo, 1, Answer::kYes},
      {"No\n", Buttons::kYesNo, 0, Answer::kNo},
      {"\n", Buttons::kYesNo, 1, Answer::kNo},
      {"  \n", Buttons::kYesNo, 0, Answer::kYes},
      {"c\n", Buttons::kYesNoCancel, 0, Answer::kCancel},
      {"c\ny\n", Buttons::kYesNo, 1, Answer::kYes},  // no Cancel here: asked again
      {"o\n", Buttons::kOkCancel, 1, Answer::kOk},
  };
  for (const auto &c : cases) {
    // A new terminal for each case keeps unread input and old prompts out of the next one.
    Pty pty;
    ASSERT_FALSE(pty.Path().empty());
    pty.Type(c.typed);
    kyr::ui::TerminalFrontEnd front(pty.Path());
    EXPECT_EQ(front.Show(Question(c.buttons, c.default_button)), c.answer) << c.typed;
    const std::string shown = pty.Shown();
    EXPECT_NE(shown.find("Convert: Replace it?"), std::string::npos) << shown;
  }
  Pty pty;
  pty.Type("\n");
  kyr::ui::TerminalFrontEnd front(pty.Path());
  front.Show(Question(Buttons::kYesNoCancel, 1));
  // The capital letter marks the default, here button 1.
  EXPECT_NE(pty.Shown().find("[y/N/c]"), std::string::npos);
}

// The path cannot be opened, so nothing is asked and the default button's answer comes back at
// once.
TEST(TerminalFrontEnd, WithoutATerminalTheDefault) {
  kyr::ui::TerminalFrontEnd front("/nonexistent/tty");
  EXPECT_EQ(front.Show(Question(Buttons::kYesNo, 1)), Answer::kNo);
  EXPECT_EQ(front.Show(Question(Buttons::kYesNo, 0)), Answer::kYes);
  EXPECT_EQ(front.Show(Question(Buttons::kYesNoCancel, 2)), Answer::kCancel);
}

TEST(TerminalFrontEnd, MessagesGoToTheMessageStream) {
  char *buf = nullptr;
  size_t len = 0;
  // buf and len are only up to date after a flush or close, so the text is compared after
  // fclose(). The buffer comes from malloc and outlives the stream, hence the free() at the end.
  FILE *messages = open_memstream(&buf, &len);
  ASSERT_NE(messages, nullptr);
  kyr::ui::TerminalFrontEnd front("/nonexistent/tty", messages);
  Box box;
  box.text = "Output filename must be different than the input filename.";
  box.icon = kyr::ui::Icon::kError;
  // The box leaves its buttons and caption unset: the answer is then OK, and the text follows
  // "error: " with no caption between.
  EXPECT_EQ(front.Show(box), Answer::kOk);
  fclose(messages);
  EXPECT_EQ(std::string(buf, len), "error: Output filename must be different than the input filename.\n");
  free(buf);
}

}  // namespace
