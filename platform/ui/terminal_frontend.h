// The front end for programs without a display: questions are asked on the
// controlling terminal (the default answer when there is none), messages go
// to stderr.
#pragma once

#include "platform/ui/frontend.h"

#include <cstdio>
#include <string>
#include <utility>

namespace kyr::ui {

class TerminalFrontEnd : public FrontEnd {
 public:
  // terminal: where questions are asked; messages go to messages.
  explicit TerminalFrontEnd(std::string terminal = "/dev/tty", std::FILE *messages = stderr)
      : terminal_(std::move(terminal)), messages_(messages) {}
  Answer Show(const Box &box) override;

 private:
  std::string terminal_;
  std::FILE *messages_;
};

}  // namespace kyr::ui
