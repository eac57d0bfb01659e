// The front end that shows the suite's questions and message boxes. One
// process-wide front end answers every box: the terminal one unless another
// is installed (the windowed front end when it loads, a scripted one in
// tests). The status window's own calls join this interface.
#pragma once

#include <string>
#include <string_view>

namespace kyr::ui {

enum class Icon { kInformation, kQuestion, kError };
enum class Buttons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class Answer { kOk, kYes, kNo, kCancel };

struct Box {
  std::string text;
  std::string caption;
  Icon icon = Icon::kInformation;
  Buttons buttons = Buttons::kOk;
  // Index of the default button; one beyond the buttons means the first.
  int default_button = 0;
};

// How many buttons a box has, and which answer each gives.
int ButtonCount(Buttons buttons);
Answer ButtonAnswer(Buttons buttons, int index);
// The answer of the box's default button (the first when out of range).
Answer DefaultAnswer(const Box &box);

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Shows the box and waits for a button. Without anyone to ask, the
  // default button's answer.
  virtual Answer Show(const Box &box) = 0;
};

// The process-wide front end; the terminal front end until one is installed.
FrontEnd &Current();
// Installs front_end (null: back to the terminal one); answers the previous
// one. The caller keeps front_end alive while it is installed. Not for use
// while another thread shows a box.
FrontEnd *Install(FrontEnd *front_end);

}  // namespace kyr::ui
