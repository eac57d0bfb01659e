// The launcher's file and folder pickers, over the desktop shell. After
// every picker the current folder is the process's current directory again.
#pragma once

#include "launcher/kinds.h"
#include "launcher/launcher.h"

#include <cstdint>
#include <string>

namespace kyr::launcher {

// Bit of LauncherOpenDialog's filter word that lets several files be chosen.
constexpr uint32_t kSeveralFiles = 0x80000000u;

// Suggests the name with the kind's extension ("New_" in front when that is
// the name itself); asks before replacing a file. True when chosen.
bool LauncherSaveDialog(LauncherState &state, std::string *name, LauncherKind kind, const std::string &title);
bool LauncherPickFolder(LauncherState &state, std::string *folder, const std::string &title);
// filter: a media filter index (from 1), plus kSeveralFiles. Existing files
// only. The answer is one name, or a selection text of quoted names.
bool LauncherOpenDialog(LauncherState &state, uint32_t filter, std::string *out, const std::string &title);
// Several chosen files as a selection text: each name quoted and followed by
// a blank, with its folder unless that is the current folder.
std::string LauncherSelectionList(const LauncherState &state, const shell::Chosen &chosen);

}  // namespace kyr::launcher
