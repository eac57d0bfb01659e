// The tool dialogs as data: each dialog is one table of controls, and an
// open dialog is a map from control id to what the control shows. Init and
// Build of each dialog work on that map alone; the window's factory builds
// widgets from the table and copies the map in and out.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyr::launcher {

// A group with an id (1500 and the like) is a control too: its text is the
// caption it shows.
enum class ControlKind { kField, kText, kCheck, kOption, kCombo, kButton, kLabel, kIcon, kGroup };

// What a field may hold: a whole number after a switch letter, a fraction
// ('.' and ';' too), a file name, or anything (hints, the compiler's switches).
enum class FieldClass { kFree, kNumber, kFraction, kName };

struct Control {
  int id = 0;  // 0 for labels
  ControlKind kind = ControlKind::kLabel;
  std::string caption;
  std::string group;  // the group box's caption; empty: the dialog itself
  std::vector<std::string> entries;  // combo boxes
  FieldClass field = FieldClass::kFree;
};

struct DialogTable {
  std::string name;     // the template's name
  std::string caption;  // before Init sets its own
  int width = 0, height = 0;  // dialog units
  std::vector<Control> controls;
  std::vector<std::vector<int>> option_sets;  // exactly one on
  std::vector<std::vector<int>> at_most_one;  // clicking one clears the others
};

struct ControlValue {
  std::string text;
  bool tick = false;
  bool enabled = true;
  int index = 0;
  bool shown = true;
};
using ControlState = std::map<int, ControlValue>;

// An open dialog: its controls' state and caption, and its command handler,
// which answers the id the dialog ends with, or nothing while it stays open.
struct ToolDialog {
  const DialogTable *table = nullptr;
  std::string caption;
  ControlState controls;
  std::function<std::optional<int>(int id)> command;
  // Shift held at the run button (the window fills it).
  bool ends_with_shift = false;
};

// Shows the dialog modally and answers the id it ended with (2 for Escape
// and the close box).
using DialogRunner = std::function<int(ToolDialog &)>;

const Control *FindControl(const DialogTable &table, int id);
// Every control with an id, at its defaults (nothing ticked, empty, enabled).
ControlState FreshControls(const DialogTable &table);
// A click on a member of an "at most one" set, with its tick as the click
// left it: when ticked, the others of its set clear.
void ClickAtMostOne(const DialogTable &table, ControlState &controls, int id);
// Turns one option button of its set on.
void SelectOption(const DialogTable &table, ControlState &controls, int id);

bool FieldFits(FieldClass field, std::string_view text);
// The first field whose trimmed text its class refuses, or 0.
int FirstUnfitField(const DialogTable &table, const ControlState &controls);
// The box text for that field.
std::string UnfitFieldText(const DialogTable &table, int id);

// The saved switch string read back on a copy with kyrutil's readers; each
// read removes what it read.
class SwitchReader {
 public:
  explicit SwitchReader(std::string_view saved);
  bool Flag(char letter);
  int Number(char letter, int fallback);
  // Present: the value; absent: the default.
  std::string Text(char letter, std::string_view fallback = "");
  bool Has(char letter) const;
  double Fraction(char letter, int numerator, unsigned denominator);

 private:
  std::vector<char> text_;
};

// Writing: each piece a blank, a slash, the letter and the value.
void PutSwitch(std::string &out, char letter, std::string_view value);
// Written only when the trimmed text is not empty.
void PutText(std::string &out, char letter, const std::string &text);

// A field's whole number, or the fallback when it is empty.
int FieldNumber(const std::string &text, int fallback);

// The sound formats 1 to 4 (8-bit/mono, 8-bit/stereo, 16-bit/mono,
// 16-bit/stereo) from /b and /c, 0 for none; and the pieces of one.
int ReadSoundFormat(SwitchReader &reader);
void PutSoundFormat(std::string &out, int format);

// A palette /z: the scaling type from its hundreds (into *scaling) and the
// palette mode that is left.
int SplitPaletteZ(int z, int *scaling);

}  // namespace kyr::launcher
