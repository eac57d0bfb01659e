/*
 * Turns control tables into editable dialog state, and that state into switch text and back. A
 * dialog starts from fresh controls, fills them through a SwitchReader over its saved text,
 * applies clicks by the sets in its table and checks its fields before the switches are written
 * again. State is keyed by control id, with 0 standing for a control that has none. Reading and
 * writing must agree on how numbers are packed, since the text written now is read at the next
 * opening.
 */
#include "launcher/dialog_model.h"

#include "launcher/tool_dialogs.h"

#include "kyrstring.h"
#include "launcher/names.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace kyr::launcher {

const Control *FindControl(const DialogTable &table, int id) {
  for (const Control &c : table.controls)
    if (c.id == id) return &c;
  return nullptr;
}

ControlState FreshControls(const DialogTable &table) {
  ControlState state;
  // A group starts with its caption as text, so that a dialog can replace the title; other
  // controls start blank.
  for (const Control &c : table.controls)
    if (c.id != 0) state[c.id].text = c.kind == ControlKind::kGroup ? c.caption : std::string();
  return state;
}

namespace {

const std::vector<int> *SetOf(const std::vector<std::vector<int>> &sets, int id) {
  for (const std::vector<int> &set : sets)
    if (std::find(set.begin(), set.end(), id) != set.end()) return &set;
  return nullptr;
}

}  // namespace

// Expects the tick to be toggled already. Unticking changes no other control, so a set can end up
// all off.
void ClickAtMostOne(const DialogTable &table, ControlState &controls, int id) {
  if (!controls[id].tick) return;
  if (const std::vector<int> *set = SetOf(table.at_most_one, id))
    for (int other : *set)
      if (other != id) controls[other].tick = false;
}

// The whole set is cleared, the clicked id included, so its own tick has to be set last.
void SelectOption(const DialogTable &table, ControlState &controls, int id) {
  if (const std::vector<int> *set = SetOf(table.option_sets, id))
    for (int other : *set) controls[other].tick = false;
  controls[id].tick = true;
}

// Blank text fits a number field, as PutText then writes no switch. Characters are checked, not
// ranges: -12 fits both number classes, 2;5 fits kFraction but not kNumber, and 1-2 fits neither.
bool FieldFits(FieldClass field, std::string_view text) {
  const std::string trimmed = LauncherTrim(text);
  switch (field) {
    case FieldClass::kNumber:
    case FieldClass::kFraction: {
      size_t i = !trimmed.empty() && trimmed[0] == '-' ? 1 : 0;
      for (; i < trimmed.size(); ++i) {
        const char c = trimmed[i];
        const bool fraction_part = field == FieldClass::kFraction && (c == '.' || c == ';');
        // The cast matters because isdigit is undefined for the negative values a plain char can
        // hold.
        if (!std::isdigit(static_cast<unsigned char>(c)) && !fraction_part) return false;
      }
      return trimmed != "-";
    }
    case FieldClass::kName: return LauncherNameCarriable(trimmed);
    case FieldClass::kFree: return true;
  }
  return true;
}

// Returns the first misfit in table order, or 0 if there is none. Disabled fields are checked too.
int FirstUnfitField(const DialogTable &table, const ControlState &controls) {
  for (const Control &c : table.controls) {
    if (c.kind != ControlKind::kField || c.id == 0) continue;
    const auto it = controls.find(c.id);
    if (it != controls.end() && !FieldFits(c.field, it->second.text)) return c.id;
  }
  return 0;
}

std::string UnfitFieldText(const DialogTable &table, int id) {
  const Control *c = FindControl(table, id);
  const std::string caption = c ? c->caption : std::string();
  if (c && c->field == FieldClass::kName)
    return "The name in \"" + caption + "\" holds a double quote, which cannot be passed to the tool.";
  if (c && c->field == FieldClass::kFraction)
    return "\"" + caption + "\" takes a number (fractions with '.' or ';') only.";
  return "\"" + caption + "\" takes a whole number only.";
}

// The switch functions take a zero-terminated, writable text, which a string_view does not
// provide, so the reader keeps its own copy.
SwitchReader::SwitchReader(std::string_view saved) : text_(saved.begin(), saved.end()) { text_.push_back('\0'); }

bool SwitchReader::Flag(char letter) { return GetSwitch(text_.data(), std::toupper(letter)) != 0; }

int SwitchReader::Number(char letter, int fallback) {
  return GetSwitchNum(text_.data(), std::toupper(letter), fallback);
}

std::string SwitchReader::Text(char letter, std::string_view fallback) {
  const std::string def(fallback);
  // Sized for the longer of the saved text and the default, since the value comes from one or the
  // other.
  std::vector<char> value(std::max(text_.size(), def.size() + 1) + 1);
  GetSwitchStr(text_.data(), std::toupper(letter), value.data(), def.c_str());
  return LauncherTrim(value.data());
}

bool SwitchReader::Has(char letter) const {
  std::vector<char> copy = text_;
  std::vector<char> value(copy.size() + 1);
  return GetSwitchStr(copy.data(), std::toupper(letter), value.data(), "") != 0;
}

double SwitchReader::Fraction(char letter, int numerator, unsigned denominator) {
  int32_t n = numerator;
  uint32_t d = denominator;
  GetSwitchFractional(text_.data(), std::toupper(letter), &n, &d, numerator, denominator);
  // A zero denominator gives 0.0. The cast comes first because n / d would be unsigned
  // whole-number division, turning -1 / 2 into a huge value.
  return d ? static_cast<double>(n) / d : 0.0;
}

// The value follows the letter directly and each switch brings its own leading space, so calls can
// simply be chained.
void PutSwitch(std::string &out, char letter, std::string_view value) {
  out += " /";
  out += letter;
  out += value;
}

void PutText(std::string &out, char letter, const std::string &text) {
  const std::string trimmed = LauncherTrim(text);
  if (!trimmed.empty()) PutSwitch(out, letter, trimmed);
}

// atoi stops at the first character that does not belong to a whole number: 12;5 gives 12.
int FieldNumber(const std::string &text, int fallback) {
  const std::string t = LauncherTrim(text);
  return t.empty() ? fallback : std::atoi(t.c_str());
}

int ReadSoundFormat(SwitchReader &reader) {
  const int b = reader.Number('b', 0), c = reader.Number('c', 0);
  // A second channel adds 1 to the base for the bits: 16 bits and 2 channels give 3 + 1 = 4. A sum
  // outside 1 to 4, such as 16 bits with 4 channels, counts as no format.
  const int format = (b == 8 ? 1 : b == 16 ? 3 : 0) + c / 2;
  return format >= 1 && format <= 4 ? format : 0;
}

void PutSoundFormat(std::string &out, int format) {
  // The order has to match the numbers ReadSoundFormat computes, or a saved format would come back
  // as another.
  static const char *const kPieces[] = {" /b8 /c1", " /b8 /c2", " /b16 /c1", " /b16 /c2"};
  if (format >= 1 && format <= 4) out += kPieces[format - 1];
}

// Each comma expression stores the scaling and returns what follows: 202 gives scaling 2 and
// returns 2, 103 gives 1 and 3, and 3 gives 0 and 3.
int SplitPaletteZ(int z, int *scaling) {
  if (z >= 200) return *scaling = 2, z % 200;
  if (z < 100) return *scaling = 0, z;
  return *scaling = 1, z - 100;
}

bool DialogFieldsFit(LauncherState &state, const DialogTable &table, const ControlState &controls) {
  const int unfit = FirstUnfitField(table, controls);
  if (unfit == 0) return true;
  LauncherNoticeBox(state, UnfitFieldText(table, unfit));
  return false;
}

std::string NameWithoutExtension(std::string_view name) { return std::string(name.substr(0, LauncherExtension(name))); }

}  // namespace kyr::launcher
