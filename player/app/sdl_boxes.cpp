/*
 * Turns a box description into an SDL message box and the pressed button back into an answer, and
 * hands the box to the terminal front end when SDL cannot show it.
 */
#include "player/app/sdl_boxes.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace kyr::player {

bool HaveDisplay() {
  const char *driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0)) return false;
  const char *x = std::getenv("DISPLAY"), *wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as unset, so an empty DISPLAY does not promise a
  // display.
  return (x && *x) || (wayland && *wayland);
}

ui::Answer SdlBoxes::Show(const ui::Box &box) {
  const int count = ui::ButtonCount(box.buttons);
  std::vector<SDL_MessageBoxButtonData> buttons(static_cast<size_t>(count));
  static const char *const kNames[] = {"OK", "Yes", "No", "Cancel"};
  const ui::Answer fallback = ui::DefaultAnswer(box);
  for (int i = 0; i < count; ++i) {
    const ui::Answer a = ui::ButtonAnswer(box.buttons, i);
    // The id is the button's index, so ButtonAnswer below can turn the pressed id straight back.
    buttons[size_t(i)].buttonid = i;
    buttons[size_t(i)].text = kNames[int(a)];
    buttons[size_t(i)].flags = a == fallback ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
    if (a == ui::Answer::kCancel || a == ui::Answer::kNo) buttons[size_t(i)].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  }
  SDL_MessageBoxData data{};
  data.flags = box.icon == ui::Icon::kError ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
  data.title = box.caption.c_str();
  data.message = box.text.c_str();
  data.numbuttons = count;
  data.buttons = buttons.data();
  int pressed = -1;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) return fallback_.Show(box);
  // SDL leaves -1 when the box closes without a button; that counts as the default answer.
  if (pressed < 0 || pressed >= count) return fallback;
  return ui::ButtonAnswer(box.buttons, pressed);
}

}  // namespace kyr::player
