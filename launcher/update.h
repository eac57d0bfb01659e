// The launcher's update prompt: at most once a week, once the build is
// over two months old, it offers the maker's version page; looking there
// ends the launcher so that an update can be installed.
#pragma once

#include "launcher/launcher.h"

#include <string>

namespace kyr::launcher {

// At every show of the window. True when the version page was opened.
bool LauncherCheckVersion(LauncherState &state);
// "New ve&rsion?": asks whatever the dates say.
void LauncherAskVersionCheck(LauncherState &state);
// Opens the page, stamps the date and ends the window (whose end writes
// the settings); a page that does not open is not reported.
void LauncherOpenVersionPage(LauncherState &state);
void LauncherStampCheckDate(LauncherState &state);

std::string LauncherVersionPageAddress();

}  // namespace kyr::launcher
