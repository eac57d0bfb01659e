// Message boxes through SDL when the player has a display; the terminal
// front end (stderr) otherwise.
#pragma once

#include "platform/ui/frontend.h"
#include "platform/ui/terminal_frontend.h"

namespace kyr::player {

// Whether a real display is there to show boxes on.
bool HaveDisplay();

// Only boxes go through SDL; the player opens no status windows or dialogs,
// so those (and event pumping) are the terminal front end's.
class SdlBoxes : public ui::FrontEnd {
 public:
  ui::Answer Show(const ui::Box &box) override;
  std::unique_ptr<ui::Window> OpenStatus(const ui::StatusSpec &asked, ui::WindowEvents *events) override {
    return fallback_.OpenStatus(asked, events);
  }
  std::unique_ptr<ui::Window> OpenDialog(const ui::DialogSpec &asked, ui::WindowEvents *events) override {
    return fallback_.OpenDialog(asked, events);
  }
  void Pump(bool wait) override { fallback_.Pump(wait); }
  void Post(std::function<void()> fn) override { fallback_.Post(std::move(fn)); }
  bool OnGuiThread() const override { return fallback_.OnGuiThread(); }
  bool WaitsForUser() const override { return fallback_.WaitsForUser(); }

 private:
  ui::TerminalFrontEnd fallback_;
};

}  // namespace kyr::player
