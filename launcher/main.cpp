// kyrvideo [file]: the launcher's window, or a message when there is no
// display to show it on.
#include "launcher/launcher.h"
#include "platform/cmdline/cmdline.h"
#include "platform/ui/frontend.h"

#include <cstdio>

#ifdef KYR_HAVE_LAUNCHER_WINDOW
#include "launcher/qt/launcher_window.h"
extern "C" kyr::ui::FrontEnd *kyr_qt_front_end();
#endif

int main(int argc, char **argv) {
  if (!kyr::ui::WantsWindows()) {
    std::fputs("kyrvideo: the launcher needs a display; set QT_QPA_PLATFORM=offscreen to run it without one.\n",
               stderr);
    return 1;
  }
#ifdef KYR_HAVE_LAUNCHER_WINDOW
  // The boxes go through the Qt front end built into the program.
  kyr::ui::Install(kyr_qt_front_end());
  kyr::launcher::LauncherState state = kyr::launcher::DefaultLauncherState();
  return kyr::launcher::LauncherMain(state, kyr::CommandText(argc, argv), kyr::SettingsFile());
#else
  (void)argc;
  (void)argv;
  std::fputs("kyrvideo: built without Qt 6 Widgets; the launcher's window is missing.\n", stderr);
  return 1;
#endif
}
