// The desktop shell under Qt 6 Widgets, for the launcher program: pickers
// are Qt's own (non-native) file dialogs. Needs a QApplication.
#pragma once

#include "platform/shell/shell.h"

#include <memory>

class QFileDialog;

namespace kyr::shell {

std::unique_ptr<Shell> MakeQtShell();

// A filter as Qt's dialogs take it: the description shown as it stands,
// filtering by the pattern list ("*.*" is every file).
std::string QtNameFilter(const Filter &filter);

}  // namespace kyr::shell
