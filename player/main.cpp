// vexoplay: the player program.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/cmdline/cmdline.h"
#include "platform/exeslot/exeslot.h"
#include "platform/ui/frontend.h"
#include "player/app/player.h"
#include "player/app/sdl_boxes.h"
#include "player/app/stop_signals.h"

// The embedded-movie slot: a tool that makes a player carry a movie
// rewrites these 512 characters in the file and appends the movie. It is
// read back from the file, never from here, since only the file changes.
__attribute__((section(".vexoslot"), used)) const char kVexoSlot[] =
    "VXOSLOT1"
    "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
    "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
    "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
    "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
    "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
    "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
    "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
    "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~";

int main(int argc, char **argv) {
  kyr::player::PlayerEnvironment env;
  std::error_code ec;
  env.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) env.executable.clear();
  if (!env.executable.empty()) {
    if (auto slot = kyr::exeslot::FindSlot(env.executable.string())) env.slot_text = slot->text;
  }
  env.command_line = kyr::CommandText(argc, argv);
  kyr::player::SdlBoxes boxes;
  if (kyr::player::HaveDisplay()) kyr::ui::Install(&boxes);
  const int code = kyr::player::PlayerMain(env);
  kyr::ui::Install(nullptr);
  if (const int sig = kyr::player::StopSignal()) {
    // Ended by the signal's request, so end by the signal itself.
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return code;
}
