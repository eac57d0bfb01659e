// Message boxes through SDL when the player has a display; the terminal
// front end (stderr) otherwise.
#pragma once

#include "platform/ui/frontend.h"
#include "platform/ui/terminal_frontend.h"

namespace kyr::player {

// Whether a real display is there to show boxes on.
bool HaveDisplay();

class SdlBoxes : public ui::FrontEnd {
 public:
  ui::Answer Show(const ui::Box &box) override;

 private:
  ui::TerminalFrontEnd fallback_;
};

}  // namespace kyr::player
