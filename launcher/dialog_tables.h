// Building the dialogs' tables compactly.
#pragma once

#include "launcher/dialog_model.h"

#include <string>
#include <vector>

namespace kyr::launcher::tables {

// The output group's captions, for a file or (in batch) a folder.
constexpr const char *kOutputGroup = " &Output file info: ";
constexpr const char *kOutputFolderGroup = " &Output directory info: ";

// A field takes whole numbers unless told otherwise, though Control itself defaults to kFree. A
// field for a name, a fraction or free text must therefore pass its class.
inline Control Field(int id, std::string caption, std::string group, FieldClass field = FieldClass::kNumber) {
  return {id, ControlKind::kField, std::move(caption), std::move(group), {}, field};
}
inline Control Text(int id, std::string caption, std::string group) {
  return {id, ControlKind::kText, std::move(caption), std::move(group), {}, FieldClass::kFree};
}
inline Control Check(int id, std::string caption, std::string group) {
  return {id, ControlKind::kCheck, std::move(caption), std::move(group), {}, FieldClass::kFree};
}
inline Control Option(int id, std::string caption, std::string group) {
  return {id, ControlKind::kOption, std::move(caption), std::move(group), {}, FieldClass::kFree};
}
inline Control Combo(int id, std::string caption, std::string group, std::vector<std::string> entries) {
  return {id, ControlKind::kCombo, std::move(caption), std::move(group), std::move(entries), FieldClass::kFree};
}
inline Control Button(int id, std::string caption, std::string group = {}) {
  return {id, ControlKind::kButton, std::move(caption), std::move(group), {}, FieldClass::kFree};
}
// Labels share id 0, so the state map holds nothing for them. A caption that has to change while
// the dialog is open needs Text with an id of its own.
inline Control Label(std::string caption, std::string group) {
  return {0, ControlKind::kLabel, std::move(caption), std::move(group), {}, FieldClass::kFree};
}
// The caption is copied into both places, since moving it into the first would leave the second
// empty. The second is the string by which the controls inside name their group.
inline Control Group(int id, std::string caption) {
  return {id, ControlKind::kGroup, caption, caption, {}, FieldClass::kFree};
}
// The caption carries the icon's name, and the empty group puts it on the dialog itself.
inline Control Icon(int id, std::string name) {
  return {id, ControlKind::kIcon, std::move(name), {}, {}, FieldClass::kFree};
}

// The shared buttons: run, Batch, Cancel, Defaults, Help, FAQs.
inline void ToolButtons(std::vector<Control> &controls, std::string run) {
  // The elements of a braced list are const, so each is copied into c and that copy is moved on.
  for (Control c : {Button(1, std::move(run)), Button(620, "Ba&tch"), Button(2, "&Cancel"), Button(600, "&Defaults"),
                    Button(601, "&Help"), Button(602, "FA&Qs")})
    controls.push_back(std::move(c));
}

}  // namespace kyr::launcher::tables
