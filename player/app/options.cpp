/*
 * Turns the command text into player options and file tokens, and works out the window size a
 * movie is shown at. The switch readers cut what they recognise out of a copy of the text, so
 * whatever ParseSwitches leaves is either file names or a reason for NeedsHelp to ask for the help
 * box. NextFileToken then eats that rest from the front, one call for each movie. The size
 * functions at the end hold no state and work on plain numbers.
 */
#include "player/app/options.h"

#include "kyrstring.h"
#include "platform/sdl/video/backend.h"
#include "platform/settings/settings.h"
#include "util/strings.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kyr::player {
namespace {

// The switch readers work in place on a nul-terminated buffer.
struct TextBuffer {
  // The vector carries no terminator of its own, so one is added here; str() stops at the first
  // nul and so drops whatever the readers cut away.
  explicit TextBuffer(const std::string &s) : bytes(s.begin(), s.end()) { bytes.push_back(0); }
  char *data() { return bytes.data(); }
  std::string str() const { return std::string(bytes.data()); }
  std::vector<char> bytes;
};

// Display modes of /D, by n mod 100.
constexpr uint32_t kModes[14][2] = {{0, 0},     {320, 200}, {320, 240}, {320, 400}, {400, 300},
                                    {480, 360}, {512, 384}, {640, 400}, {640, 480}, {800, 600},
                                    {960, 720}, {1024, 768}, {1152, 864}, {1280, 1024}};

}  // namespace

std::optional<std::string> JoinCommandText(const std::string &slot, const std::string &command_line) {
  // Without a '~' find gives npos, which the 510 limit replaces, so the slot part has at most 510
  // characters either way.
  std::string text = slot.substr(0, std::min<size_t>(slot.find('~'), 510));
  if (!text.empty() && !command_line.empty()) text += ' ';
  text += command_line;
  if (text.size() > kMaxCommandText) return std::nullopt;
  return text;
}

PlayerOptions ParseSwitches(std::string text, const std::function<std::string()> &quick_play) {
  PlayerOptions o;
  {
    // The cancels run before the quick-play text is appended, so a cancel on the command line does
    // not reach switches that come from the setting.
    TextBuffer cancels(text);
    RemoveMinusSwitches(cancels.data());
    text = cancels.str();
  }
  {
    TextBuffer probe(text);
    if (GetSwitch(probe.data(), '!')) {
      text = probe.str();
      std::string quick = quick_play ? quick_play() : std::string();
      // The callback need not be QuickPlaySetting, so the limit is applied here as well.
      if (quick.size() > 255) quick.resize(255);
      if (!quick.empty()) text.append(" ").append(quick);
    }
  }
  // Checked again because the quick-play text can add 256 characters, its blank included, to a
  // text that JoinCommandText had accepted.
  if (text.size() > kMaxCommandText) {
    o.text.assign(1, '/');  // refused like a switch left over: the help box
    return o;
  }
  TextBuffer t(text);
  char *s = t.data();
  // The numbered form is read first; a bare /L still present after that means endless, stored as
  // 0.
  o.loops = GetSwitchNum(s, 'L', 1);
  if (GetSwitch(s, 'L')) o.loops = 0;
  // Going through uint32_t keeps a negative number from being sign-extended: -1 becomes
  // 0xFFFFFFFF, not a 64-bit value of all ones.
  o.owner = uintptr_t(uint32_t(GetSwitchNum(s, '#', 0)));
  {
    // A numerator of -1 means no number was given. A bare /F then stores 0/0, which differs from
    // the -1 default, so OpenMovie still passes it on.
    int32_t n = -1;
    uint32_t d = uint32_t(-1);
    GetSwitchFractional(s, 'F', &n, &d, -1, uint32_t(-1));
    if (n != -1) {
      o.rate_numerator = n, o.rate_denominator = int32_t(d);
      o.open_flags |= 0x1000;
    } else if (GetSwitch(s, 'F')) {
      o.rate_numerator = 0, o.rate_denominator = 0;
      o.open_flags |= 0x1000;
    }
  }
  o.track = GetSwitchNum(s, 'T', 0);
  if (o.track) o.open_flags |= 0x4000;
  o.read_speed = GetSwitchNum(s, 'M', 0);
  if (o.read_speed) o.open_flags |= 0x400000;
  // The default is -1 rather than 0, so /E0 counts as given, while /T0 and /M0 are the same as
  // leaving the switch out.
  o.read_ahead = GetSwitchNum(s, 'E', -1);
  if (o.read_ahead != -1) o.open_flags |= 0x1000000;
  o.disabled_keys = GetSwitchNum(s, 'U', 0);
  {
    const int32_t style = GetSwitchNum(s, 'I', 0);
    o.topmost = style / 100 != 0;
    o.window_style = style % 100;
  }
  o.waveout = GetSwitch(s, 'Z');
  o.summary = GetSwitch(s, 'S');
  o.statistics = GetSwitch(s, 'Q');
  o.keep_playing_unfocused = GetSwitch(s, 'J');
  o.fill_screen = GetSwitch(s, 'R');
  if (o.fill_screen) o.window_style = 2;
  o.hide_cursor = GetSwitch(s, 'C');
  if (GetSwitch(s, 'N')) o.open_flags |= 0x80000;
  if (GetSwitch(s, 'G')) o.open_flags |= 0x200000;
  if (GetSwitch(s, 'P')) o.open_flags |= 0x2000;
  if (GetSwitch(s, 'K')) o.open_flags |= 0x8000000;
  {
    // A negative value is the default; /A9 is mode 7.
    const int32_t a = GetSwitchNum(s, 'A', 0);
    // The hundreds ask for grayscale and the rest goes into bits 28 to 30: /A103 sets 0x20000 and
    // 0x30000000. The cap at 7 keeps the mode inside its three bits.
    if (a > 0) {
      if (a / 100 == 1) o.open_flags |= 0x20000;
      o.open_flags |= uint32_t(std::min(a % 100, 7)) << 28;
    }
  }
  o.x = GetSwitchNum(s, 'X', -3000);
  o.y = GetSwitchNum(s, 'Y', -3000);
  uint32_t den = 0;
  GetSwitchFractional(s, 'W', &o.width_numerator, &den, 0, 0);
  o.width_denominator = int32_t(den);
  GetSwitchFractional(s, 'H', &o.height_numerator, &den, 0, 0);
  o.height_denominator = int32_t(den);
  {
    // Values outside the tables are the default: no mode change.
    const int32_t d = GetSwitchNum(s, 'D', 0);
    // Both table indexes are bounded here. /D208 gives row 8, 640x480, and depth code 2, which is
    // 32.
    if (d > 0 && d % 100 >= 1 && d % 100 <= 13 && d / 100 <= 6) {
      o.mode_width = kModes[d % 100][0];
      o.mode_height = kModes[d % 100][1];
      o.mode_depth = kDepthValues[d / 100];
      o.surface_flags |= kFlagChangeMode;
    }
  }
  {
    const int32_t b = GetSwitchNum(s, 'B', 0);
    if (b >= 0 && b <= 10) o.surface_flags |= uint32_t(b);
  }
  o.text = t.str();
  return o;
}

std::string QuickPlaySetting() {
  char value[256];
  GetProfileString("KYR Video Tools", "VexoQuickPlay", "", value, sizeof value);
  return value;
}

// Each quote flips the state, so a path with slashes passes only inside quotes. The cast keeps
// bytes above 127 from counting as blanks where char is signed.
bool NeedsHelp(const std::string &text) {
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '/') return true;
    if (static_cast<unsigned char>(c) > 32) any = true;
  }
  return !any;
}

// The table is separate from ParseSwitches, so a changed switch must be edited in both places; /!
// and /# are read there but not listed here.
std::string HelpText() {
  static const char *const kLines[][2] = {
      {"/P  ", "Preload the entire Vexo video into memory."},
      {"/L##", "Loop the animation (just/L for infinite)."},
      {"/F#.#", "Use this frame rate (just /F for fast)."},
      {"/T##", "Play the specified sound track."},
      {"/Z  ", "Use waveOut instead of DirectSound for audio output."},
      {"/S  ", "Show the playback summary when finished."},
      {"/X##", "Specifies the X coordinate of the playback."},
      {"/Y##", "Specifies the Y coordinate of the playback."},
      {"/W#.#", "Stretch to this width in pixels (can be slow). Use negative numbers for\n         \t    "
                "scaling (i.e. for 2x, use '/w-2').  For full screen, use -1 ('/w-1')."},
      {"/H#.#", "Stretch to this height in pixels (can be slow)."},
      {"/R   ", "Fill the screen with a black background."},
      {"/C   ", "Hide the cursor when in the Vexo window."},
      {"/M##", "Simulate this read speed (in bytes/second)."},
      {"/E##", "Specified the amount of memory for read buffering."},
      {"/G  ", "Don't load the read buffer when opening the Vexo (faster opening)."},
      {"/K  ", "Do not use multi-threaded device reading."},
      {"/U##", "Disable controls: 1=pause, 2=skip, 4=quit."},
      {"/N  ", "Never skip frames when falling behind."},
      {"/Q  ", "Show run-time playback statistics."},
      {"/J  ", "Don't pause the video when the focus is lost."},
      {"/I# ", "Window style: 0=normal, 1=no caption, 2=nothing.  Add 100 for always-on-top."},
      {"/A##", "Display options: 1=double height, 2=interlaced height, 3=double width,\n        \t    "
               "4=double width and height, 5=double width and interlaced height,\n        \t    "
               "6=skip every other line, 7=none.  Add 100 for grayscale."},
      {"/D##", "Display resolution: 1=320x200, 2=320x240, 3=320x400, 4=400x300, 5=480x360,\n        \t    "
               "6=512x384, 7=640x400, 8=640x480, 9=800x600, 10=960x720, 11=1024x768,\n        \t    "
               "12=1152x864, 13=1280x1024. To set the color depth, add: 0 for 16-bit,\n        \t    "
               "100 for 24-bit, 200 for 32-bit, 300 for 8-bit, 400 for at least\n        \t    "
               "high-color (16, 32, then 24), 500 to try true-color (32, 24, then 16),\n        \t    "
               "and 600 for true-color only (32, then 24)."},
      {"/B##", "Blitting style: 0=Automatic, 1=DirectDraw primary display (best quality,\n        \t    "
               "very fast), 2=DIBSection (best quality, most compatible), 3=YV12 overlay,\n        \t    "
               "4=YUY2 overlay, 5=UYVY overlay, 6=YV12 off-screen, 7=YUY2 off-screen,\n        \t    "
               "8=UYVY off-screen, 9=DirectDraw RGB video memory off-screen,\n        \t    "
               "10=DirectDraw RGB system memory off-screen."},
  };
  std::string help = "Vexo Video Player ";
  help.append(kPlayerVersion).append("\n  SYNTAX: VexoPlay <Vexo1 Vexo2 ...> [/Switches]:\n");
  for (const auto &line : kLines) help.append("    ").append(line[0]).append("\t- ").append(line[1]).append("\n");
  return help;
}

// The text is rewritten without the token even when its offset is invalid, so the caller gets a
// token to report. ":4096" is offset 4096 in the program's own file, "a.dat|512" is offset 512 in
// a.dat, and "clip" becomes "clip.vxo".
std::optional<FileToken> NextFileToken(std::string &text) {
  TextBuffer t(text);
  std::vector<char> word(text.size() + 1, 0);
  kyr::GetAndRemoveFirstQuoted(word.data(), word.size(), t.data());
  text = t.str();
  std::string token(word.data());
  if (token.empty()) return std::nullopt;
  auto number = [](const std::string &digits, uint64_t *value) {
    // Ten digits cannot overflow 64 bits, and the largest 32-bit value, 4294967295, has just ten.
    if (digits.empty() || digits.size() > 10) return false;
    uint64_t v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + uint64_t(c - '0');
    }
    *value = v;
    return v <= UINT32_MAX;  // offsets fit in 32 bits
  };
  FileToken f;
  if (token[0] == ':') {
    f.kind = FileToken::kOwnExecutable;
    f.valid = number(token.substr(1), &f.offset);
    return f;
  }
  // The last bar splits the token, so the name itself may contain bars.
  const size_t bar = token.rfind('|');
  if (bar != std::string::npos) {
    f.kind = FileToken::kFileAtOffset;
    f.name = token.substr(0, bar);
    f.valid = number(token.substr(bar + 1), &f.offset);
    return f;
  }
  f.name = token;
  if (!HasExtension(f.name.c_str())) f.name += ".vxo";
  return f;
}

ResolvedSize ResolveSize(int32_t a, int32_t c, uint32_t d, uint32_t s, uint32_t b) {
  if ((a == 0 || c == 0) && a >= 0) return {d, 0};
  uint64_t e;
  if (a > 0) {
    e = uint64_t(a) / uint64_t(uint32_t(c));
  } else if (a == -1 && c == 1) {
    e = s;
  } else {
    // A negative fraction scales the video: -3 over 2 turns 320 into 480. The negation is done in
    // 64 bits because the lowest int32_t has no positive counterpart, and a zero denominator falls
    // back to the video size.
    e = c ? uint64_t(d) * uint64_t(-int64_t(a)) / uint64_t(uint32_t(c)) : d;
  }
  // Capped: the window must stay inside the window system's limits.
  if (e > uint64_t{video::kMaxWindowSide}) e = video::kMaxWindowSide;
  // The bits describe the capped size, and the exact cases must be tested before the plain larger
  // and smaller ones. For a video side of 320, 640 gives b x 8, 320 nothing, 160 b x 2, 480 b x 4
  // and 200 b.
  uint32_t bits = 0;
  if (d != 0 && e != d && e % d == 0) {
    bits = b * 8;
  } else if (e != 0 && e == d) {
    bits = 0;
  } else if (e != 0 && d % e == 0) {
    bits = b * 2;
  } else if (e > d) {
    bits = b * 4;
  } else if (e < d) {
    bits = b;
  }
  return {uint32_t(e), bits};
}

// For a 320x200 video, 320x400 gives 1, 640x200 gives 3 and 640x400 gives 4. The products are
// 64-bit so that doubling a large side cannot wrap round to a match.
uint32_t AutomaticDoubling(uint32_t vw, uint32_t vh, uint32_t w, uint32_t h) {
  const bool wide = uint64_t(w) == uint64_t(vw) * 2, tall = uint64_t(h) == uint64_t(vh) * 2;
  if (w == vw && tall) return 1;
  if (wide && h == vh) return 3;
  if (wide && tall) return 4;
  return 0;
}

}  // namespace kyr::player
