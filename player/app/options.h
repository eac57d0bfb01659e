// The player's command text and switches: what the user asked for, before
// any movie is opened.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kyr::player {

// The player's version, in the help box and the maker's page addresses.
constexpr const char *kPlayerVersion = "1.0";

// Longest command text the player takes (slot text, command line and the
// quick-play switches together); longer ones get the help box.
constexpr size_t kMaxCommandText = 1023;

struct PlayerOptions {
  uint32_t open_flags = 0;
  uint32_t surface_flags = 0;  // the blitting style and 0x800000 for /D
  int32_t loops = 1;           // 0: endless
  uintptr_t owner = 0;         // /#
  int32_t rate_numerator = -1, rate_denominator = -1;  // /F; -1: the file's rate
  int32_t track = 0;          // /T
  int32_t read_speed = 0;     // /M
  int32_t read_ahead = -1;    // /E
  int32_t disabled_keys = 0;  // /U: 1 Enter and Space, 2 '.', 4 Esc
  int32_t window_style = 0;   // /I mod 100
  bool topmost = false;       // /I hundreds
  bool waveout = false;       // /Z
  bool summary = false;       // /S
  bool statistics = false;    // /Q
  bool keep_playing_unfocused = false;  // /J
  bool fill_screen = false;   // /R
  bool hide_cursor = false;   // /C
  int32_t x = -3000, y = -3000;
  int32_t width_numerator = 0, width_denominator = 0;    // /W
  int32_t height_numerator = 0, height_denominator = 0;  // /H
  uint32_t mode_width = 0, mode_height = 0, mode_depth = 0;  // /D
  std::string text;  // what is left: the file tokens
};

// Depth values handed to the display layer for /D depth codes 0-6.
constexpr uint32_t kDepthValues[7] = {16, 24, 32, 8, 1, 2, 3};
constexpr uint32_t kFlagChangeMode = 0x800000;

// Slot text (cut at its first '~') and command line, joined by a blank so
// the slot's last token never runs into the first name. Null when too long.
std::optional<std::string> JoinCommandText(const std::string &slot, const std::string &command_line);

// Applies the /-X cancels, then reads every switch out of the text.
// quick_play answers the VexoQuickPlay setting for /!.
PlayerOptions ParseSwitches(std::string text, const std::function<std::string()> &quick_play);

// The VexoQuickPlay setting of the settings file (at most 255 characters).
std::string QuickPlaySetting();

// True when the text asks for the help box: nothing but blanks, or a slash
// outside quotes left after the switches were read.
bool NeedsHelp(const std::string &text);

// The help box's text.
std::string HelpText();

// One file token and how to open it.
struct FileToken {
  enum Kind { kName, kOwnExecutable, kFileAtOffset } kind = kName;
  std::string name;     // the file, ".vxo" added when it had no extension
  uint64_t offset = 0;  // for the offset kinds
  bool valid = true;    // false: the offset is no number that fits
};
// Cuts the first token off the text; nullopt when none is left.
std::optional<FileToken> NextFileToken(std::string &text);

// The size a /W or /H fraction asks for (at most kMaxWindowSide), with the
// scale-request bits it sets (request bit b: b x 8 integer multiple, b x 4 larger, b x 2 integer
// divisor, b smaller).
struct ResolvedSize {
  uint32_t size;
  uint32_t request_bits;
};
ResolvedSize ResolveSize(int32_t numerator, int32_t denominator, uint32_t video, uint32_t screen, uint32_t bit);

// Automatic doubling: the codec's scaling mode (1, 3 or 4) when the resolved
// size is exactly twice the video in one or both directions, else 0.
uint32_t AutomaticDoubling(uint32_t video_width, uint32_t video_height, uint32_t width, uint32_t height);

}  // namespace kyr::player
