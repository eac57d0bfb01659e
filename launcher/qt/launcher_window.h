// The launcher's window under Qt 6 Widgets: an embedded file browser above
// the tool panel "KYRVID", and the list-file editor. LauncherMain runs the
// whole program: settings in, the window, settings out.
#pragma once

#include "launcher/launcher.h"
#include "platform/settings/settings.h"

#include <string>

class QWidget;

namespace kyr::launcher {

// The template's dialog units in pixels of a widget's font: x = the
// average character width / 4, y = the height / 8.
struct DialogUnits {
  int char_width = 0, char_height = 0;
  int X(int units) const { return units * char_width / 4; }
  int Y(int units) const { return units * char_height / 8; }
};
DialogUnits DialogUnitsOf(const QWidget &widget);

// The panel's controls: id (-1 for the labels), kind, text and place.
struct PanelControl {
  int id;
  const char *name;  // the widget's object name
  const char *text;
  int x, y, width, height;
};
extern const PanelControl kPanelControls[17];

// The program: reads the settings, shows the window until it is closed,
// writes the settings back. command_text is argv's command text; the
// start-up file is made absolute against the current directory. Needs a
// QApplication (one is made when there is none). Answers 0.
int LauncherMain(LauncherState &state, const std::string &command_text, const SettingsFile &settings);

// The list-file editor, modal on owner.
void ListFileShow(QWidget *owner, LauncherState &state, const std::string &selection);

}  // namespace kyr::launcher
