// The Vexo and Morlane player option dialogs.
#include "launcher/commands.h"
#include "launcher/dialog_tables.h"
#include "launcher/names.h"
#include "launcher/pages.h"
#include "launcher/tool_dialogs.h"

namespace kyr::launcher {

namespace {

using namespace tables;

constexpr const char *kPlayback = " Playback &options: ";
constexpr const char *kSound = " &Sound options: ";
constexpr const char *kBuffering = " &File buffering: ";
constexpr const char *kScreen = " Scree&n position and scaling: ";
constexpr const char *kStyle = " Window St&yle: ";
constexpr const char *kDisable = " Dis&able: ";

// The ids tie this table to PlayerInit and PlayerBuild, and the order of a combo's entries matters
// as well: the entry's index is the number written into the switch. Moving an entry would change
// what already saved switches select.
DialogTable MakeTable(Codec codec) {
  const bool vexo = codec == Codec::kVexo;
  DialogTable t;
  t.name = vexo ? "VEXOPLAY" : "MRLPLAY";
  t.caption = vexo ? "Advanced Vexo Player" : "Advanced Morlane Player";
  t.width = 326;
  t.height = vexo ? 354 : 346;
  auto &c = t.controls;
  // The elements of an initializer list are const, so the loop takes each as a copy and moves that
  // copy into the table.
  for (Control b : {Button(1, "&Play"), Button(2, "&Cancel"), Button(600, "&Defaults"), Button(604, "Set as Q&uick"),
                    Button(601, "Make &EXE"), Button(602, "&Help"), Button(603, "FA&Qs")})
    c.push_back(std::move(b));
  c.push_back(Icon(100, vexo ? "KYRVID" : "MRLVID"));
  // A box and its value field share one label and have neighbouring ids. ReadValued, WriteValued
  // and the click handler find the field as the box's id plus one.
  c.push_back(Check(500, "Loop the playback (blank for infinite):", kPlayback));
  c.push_back(Field(501, "Loop the playback (blank for infinite):", kPlayback));
  c.push_back(Check(502, "Use this frame rate (blank for fast):", kPlayback));
  c.push_back(Field(503, "Use this frame rate (blank for fast):", kPlayback, FieldClass::kFraction));
  c.push_back(Check(504, "Show a playback summary", kPlayback));
  c.push_back(Check(505, vexo ? "Show runtime playback statistics" : "Show frame numbers in caption", kPlayback));
  c.push_back(Check(506, "Don't skip frames", kPlayback));
  c.push_back(Check(507, "Don't pause when focus is lost", kPlayback));
  c.push_back(Field(512, vexo ? "Play this sound track number:" : "Play tracks (masked):", kSound));
  c.push_back(Check(513, vexo ? "Use waveOut for output" : "Use DirectSound", kSound));
  if (!vexo) c.push_back(Check(535, "Sound only", kSound));
  c.push_back(Check(514, "Preload the entire file into memory", kBuffering));
  if (vexo) c.push_back(Check(515, "Don't use multi-threaded I/O", kBuffering));
  c.push_back(Field(516,
                    vexo ? "Memory for read ahead buffer (in bytes):"
                         : "Total memory to use for the read ahead buffer (in bytes):",
                    kBuffering));
  c.push_back(Check(517, vexo ? "Don't fill in open" : "Fill read ahead on file open", kBuffering));
  c.push_back(Field(518, "Simulate this read speed (bytes/sec - 300000 for 2x CD-ROM):", kBuffering));
  c.push_back(Field(519, "Left:", kScreen));
  c.push_back(Field(520, "Top:", kScreen));
  c.push_back(Field(521, "Width:", kScreen));
  c.push_back(Field(522, "Height:", kScreen));
  c.push_back(Label("Use negative numbers for scaling,", kScreen));
  c.push_back(Label("for example, use -2 to stretch by 2.", kScreen));
  c.push_back(Label("Use -1 for maximum width or height.", kScreen));
  if (vexo) {
    c.push_back(Check(508, "Clear outside window to black", kScreen));
    // The index of the entry is the full-screen mode in /d, and index 0 means no full screen. The
    // depth in 510 is added to it as hundreds.
    c.push_back(Combo(509, "Full-screen:", kScreen,
                      {"Don't switch to full screen.", "320x200 full screen.", "320x240 full screen.",
                       "320x400 full screen.", "400x300 full screen.", "480x360 full screen.", "512x384 full screen.",
                       "640x400 full screen.", "640x480 full screen.", "800x600 full screen.", "960x720 full screen.",
                       "1024x768 full screen.", "1152x864 full screen.", "1280x1024 full screen."}));
    c.push_back(Combo(510, "Full-screen depth:", kScreen,
                      {"at 16-bits", "at 24-bits", "at 32-bits", "at 8-bits", "at least high-color (16, 32, then 24)",
                       "try true-color (32, 24, then 16)", "only true-color (32, then 24)"}));
    c.push_back(Combo(511, "Blitting style:", kScreen,
                      {"Choose blitting style automatically.", "DirectDraw to primary surface (best quality, very fast)",
                       "DIB Section (best quality, most compatible)", "DirectDraw YV12 overlay",
                       "DirectDraw YUY2 overlay", "DirectDraw UYVY overlay", "DirectDraw YV12 off-screen",
                       "DirectDraw YUY2 off-screen", "DirectDraw UYVY off-screen",
                       "DirectDraw RGB video memory off-screen", "DirectDraw RGB system memory off-screen"}));
    c.push_back(Combo(537, "Decompression scaling options:", kScreen,
                      {"As file was compressed", "2x height doubled", "2x height interlaced", "2x width doubled",
                       "2x width and height doubled", "2x width and height interlaced",
                       "1x interlaced for slow machines", "Force no scaling"}));
    c.push_back(Check(524, "Display as grayscale (faster)", kScreen));
    c.push_back(Check(523, "Hide Windows mouse cursor in the Vexo window", kStyle));
  } else {
    // The Morlane table uses several ids for other controls than Vexo does: 510 is a check box
    // here and a depth list there. Code that touches them must therefore branch on the codec
    // first.
    c.push_back(Combo(509, "Resolution:", kScreen, {"Current", "640x400", "640x480", "800x600", "1024x768"}));
    c.push_back(Combo(511, "Blitting style:", kScreen,
                      {"Choose automatically", "320x240 DispDIB", "320x200 DispDIB", "Standard DIBs",
                       "DIBSection or WinG"}));
    c.push_back(Combo(532, "Palette control:", kScreen, {"Remap if necessary", "Remap to system", "Never remap"}));
    c.push_back(Combo(533, "On 2x zoom:", kScreen, {"Doubled pixels", "Interlaced pixels", "Smoothed pixels"}));
    c.push_back(Combo(537, "Height scale:", kScreen,
                      {"As compressed", "Height interlaced", "Height doubled", "Force no scaling"}));
    c.push_back(Check(510, "No blit acceleration", kScreen));
    c.push_back(Check(523, "Hide Windows mouse cursor in the Morlane window", kStyle));
  }
  c.push_back(Option(526, "Title bar and border", kStyle));
  c.push_back(Option(527, "Thick border / no title bar", kStyle));
  if (!vexo) c.push_back(Option(534, "Thin border / no title bar", kStyle));
  c.push_back(Option(528, "No title bar or border", kStyle));
  c.push_back(Check(576, "Always on top?", kStyle));
  c.push_back(Check(529, "Pause (space bar)", kDisable));
  c.push_back(Check(530, "Skip to next (period)", kDisable));
  c.push_back(Check(531, "Cancel (escape)", kDisable));
  // One option of this set is meant to be ticked at a time, and PlayerInit ticks exactly one. The
  // list follows the order in which the options were added, which puts 534 before 528.
  t.option_sets = {vexo ? std::vector<int>{526, 527, 528} : std::vector<int>{526, 527, 534, 528}};
  return t;
}

// /l and /f: a valued or bare switch ticks the box and enables the field.
void ReadValued(SwitchReader &r, ControlState &c, char letter, int box) {
  const bool found = r.Has(letter);
  const std::string value = r.Text(letter);
  c[box].tick = found || r.Flag(letter);
  c[box + 1].text = value;
  // The field starts out matching its box, and the handler in PlayerShow keeps them matched on
  // later clicks.
  c[box + 1].enabled = c[box].tick;
}

void WriteValued(std::string &out, const ControlState &c, char letter, int box) {
  // A clear box writes nothing, so text left in its disabled field is not saved. A ticked box with
  // an empty field writes the bare letter, which ReadValued turns back into a tick and an empty
  // field.
  if (!c.at(box).tick) return;
  PutSwitch(out, letter, LauncherTrim(c.at(box + 1).text));
}

// The letter and id pairs are listed in both PlayerInit and PlayerBuild. A pair added to one list
// has to be added to the other, or the box is lost between two openings.
void ReadFlags(SwitchReader &r, ControlState &c, const std::vector<std::pair<char, int>> &flags) {
  for (auto [letter, id] : flags) c[id].tick = r.Flag(letter);
}
void WriteFlags(std::string &out, const ControlState &c, const std::vector<std::pair<char, int>> &flags) {
  for (auto [letter, id] : flags)
    if (c.at(id).tick) PutSwitch(out, letter, "");
}

void PutNumber(std::string &out, char letter, int n) {
  // Zero is left out because the readers use 0 as the default for a missing number. This keeps
  // default settings out of the text.
  if (n) PutSwitch(out, letter, std::to_string(n));
}

// Keeps a number from saved text inside the combo's list. One that is negative or too large falls
// back to entry 0, as does any number when the table has no such control.
int Entry(int n, const Control *combo) {
  const int count = combo ? static_cast<int>(combo->entries.size()) : 0;
  return n >= 0 && n < count ? n : 0;
}

}  // namespace

const DialogTable &PlayerTable(Codec codec) {
  static const DialogTable vexo = MakeTable(Codec::kVexo), morlane = MakeTable(Codec::kMorlane);
  return codec == Codec::kVexo ? vexo : morlane;
}

std::string PlayerCaption(Codec codec, std::string_view files) {
  // The '|' offsets are dropped from the caption and the file text is cut to 255 bytes, so a long
  // selection cannot make an endless title.
  return std::string(codec == Codec::kVexo ? "Vexo Player - " : "Morlane Player - ") +
         LauncherCutNumberSuffix(files, '|').substr(0, 255) + " ...";
}

// Unpacks a saved switch text into a fresh set of controls. PlayerBuild packs the same values, so
// every split by division or bit mask here has its sum there, and both must change together.
ControlState PlayerInit(Codec codec, std::string_view saved) {
  const bool vexo = codec == Codec::kVexo;
  const DialogTable &table = PlayerTable(codec);
  ControlState c = FreshControls(table);
  SwitchReader r(saved);
  ReadValued(r, c, 'l', 500);
  ReadValued(r, c, 'f', 502);
  auto select = [&](int id, int n) { c[id].index = Entry(n, FindControl(table, id)); };
  if (vexo) {
    ReadFlags(r, c, {{'s', 504}, {'q', 505}, {'n', 506}, {'j', 507}, {'p', 514}, {'k', 515}, {'g', 517}, {'r', 508},
                     {'c', 523}, {'z', 513}});
    const int i = r.Number('i', 0);
    const int style = i % 100;
    // Vexo's /i holds the window style in the last two digits and always-on-top in the hundreds.
    // /i101 ticks 527 and 576. A style other than 1 or 2 falls back to the title bar, so one
    // option is ticked whatever the text says.
    c[style == 1 ? 527 : style == 2 ? 528 : 526].tick = true;
    c[576].tick = i / 100 != 0;
    c[519].text = r.Text('x');
    c[520].text = r.Text('y');
    c[521].text = r.Text('w');
    const int a = r.Number('a', 0);
    // /a carries the scaling entry plus 100 for grayscale: /a103 selects entry 3 and ticks 524.
    select(537, a % 100);
    c[524].tick = a / 100 == 1;
    c[522].text = r.Text('h');
  } else {
    ReadFlags(r, c, {{'s', 504}, {'q', 505}, {'n', 506}, {'j', 507}, {'z', 513}, {'o', 535}, {'p', 514}, {'g', 517}});
    const int i = r.Number('i', 0);
    // Morlane adds the hidden cursor to /i as thousands, where Vexo has the separate flag /c. For
    // /i1102 this ticks 523, then 576 for the hundreds, and style 2 ticks 534.
    c[523].tick = i / 1000 != 0;
    c[576].tick = (i % 1000) / 100 != 0;
    const int style = i % 100;
    // The style numbers do not follow the ids: 2 is 534, 3 is 527 and 4 is 528. Vexo's numbers for
    // the same ids differ, so the two mappings cannot be shared.
    c[style == 4 ? 528 : style == 2 ? 534 : style == 3 ? 527 : 526].tick = true;
    c[519].text = r.Text('x');
    c[520].text = r.Text('y');
    c[521].text = r.Text('w');
    c[522].text = r.Text('h');
  }
  c[516].text = r.Text('e');
  c[518].text = r.Text('m');
  c[512].text = r.Text('t');
  const int u = r.Number('u', 0);
  // The three disable boxes are bits of /u: 1 for pause, 2 for skip and 4 for cancel. /u5 ticks
  // pause and cancel.
  c[529].tick = u & 1;
  c[530].tick = u & 2;
  c[531].tick = u & 4;
  if (vexo) {
    const int d = r.Number('d', 0);
    // /d208 selects mode 8, 640x480, and depth entry 2, 32 bits.
    select(509, d % 100);
    select(510, d / 100);
    // The depth means nothing without a full-screen mode, so its list is disabled when there is no
    // /d. The handler for 509 applies the same rule on a change.
    c[510].enabled = d != 0;
    select(511, r.Number('b', 0));
  } else {
    select(509, r.Number('d', 0));
    select(532, r.Number('r', 0));
    select(537, r.Number('a', 0));
    const int v = r.Number('v', 0);
    // The low seven bits of /v are the blitting entry, and the bits 128 and 256 hold the zoom
    // choice. /v130 gives blitting entry 2 and zoom entry 1.
    select(511, v & 127);
    const bool both = (v & 384) == 384;
    c[510].tick = both;
    // Both bits together mean no blit acceleration and not a zoom entry of 3, so the zoom list
    // goes back to its first entry.
    select(533, both ? 0 : (v & 384) / 128);
  }
  return c;
}

// Packs the controls into switch text and changes nothing else. Boxes that one codec lacks, such
// as 534 or 515, are asked for only in the branch of the codec whose table has them.
std::string PlayerBuild(Codec codec, const ControlState &controls) {
  const bool vexo = codec == Codec::kVexo;
  const ControlState &c = controls;
  std::string s;
  WriteValued(s, c, 'l', 500);
  WriteValued(s, c, 'f', 502);
  if (vexo) {
    WriteFlags(s, c, {{'s', 504}, {'q', 505}, {'n', 506}, {'j', 507}, {'p', 514}, {'k', 515}, {'g', 517}, {'r', 508},
                      {'c', 523}, {'z', 513}});
    // The title bar option needs no case of its own: it counts as 0, and with always-on-top clear
    // no /i is written.
    PutNumber(s, 'i', (c.at(527).tick ? 1 : c.at(528).tick ? 2 : 0) + (c.at(576).tick ? 100 : 0));
    PutText(s, 'x', c.at(519).text);
    PutText(s, 'y', c.at(520).text);
    PutText(s, 'w', c.at(521).text);
    PutNumber(s, 'a', c.at(537).index + (c.at(524).tick ? 100 : 0));
    PutText(s, 'h', c.at(522).text);
  } else {
    WriteFlags(s, c, {{'s', 504}, {'q', 505}, {'n', 506}, {'j', 507}, {'z', 513}, {'o', 535}, {'p', 514}, {'g', 517}});
    const int style = c.at(527).tick ? 3 : c.at(534).tick ? 2 : c.at(528).tick ? 4 : 0;
    // The parts take separate decimal places: style 2, always on top and a hidden cursor add up to
    // 2 + 100 + 1000, or /i1102.
    PutNumber(s, 'i', style + (c.at(576).tick ? 100 : 0) + (c.at(523).tick ? 1000 : 0));
    PutText(s, 'x', c.at(519).text);
    PutText(s, 'y', c.at(520).text);
    PutText(s, 'w', c.at(521).text);
    PutText(s, 'h', c.at(522).text);
  }
  PutText(s, 'e', c.at(516).text);
  PutText(s, 'm', c.at(518).text);
  PutText(s, 't', c.at(512).text);
  PutNumber(s, 'u', (c.at(529).tick ? 1 : 0) + (c.at(530).tick ? 2 : 0) + (c.at(531).tick ? 4 : 0));
  if (vexo) {
    const int mode = c.at(509).index;
    // The depth is written only along with a mode. A depth chosen while full screen is off is
    // therefore not remembered.
    if (mode) PutSwitch(s, 'd', std::to_string(mode + 100 * c.at(510).index));
    PutNumber(s, 'b', c.at(511).index);
  } else {
    PutNumber(s, 'd', c.at(509).index);
    PutNumber(s, 'r', c.at(532).index);
    PutNumber(s, 'a', c.at(537).index);
    // A ticked 510 takes both zoom bits, so the zoom entry is not saved with it. Otherwise
    // blitting entry 2 and zoom entry 1 give 2 + 128, or /v130.
    PutNumber(s, 'v', c.at(511).index + (c.at(510).tick ? 384 : 128 * c.at(533).index));
  }
  return s;
}

ToolCommand PlayerPlayCommand(const LauncherState &state, Codec codec, std::string_view files,
                              std::string_view switches) {
  return AdvancedPlayCommand(state, codec, files, switches);
}

// Runs the options dialog for the given files. The work happens in the handler while the dialog is
// open, so the result of run is not used.
void PlayerShow(LauncherState &state, Codec codec, const std::string &files, const PlayerHooks &hooks) {
  const bool vexo = codec == Codec::kVexo;
  const DialogTable &table = PlayerTable(codec);
  // A reference into the state: what the handler stores here is what the next opening of the
  // dialog starts from.
  std::string &saved = state.switches[vexo ? kVexoPlaySwitches : kMorlaPlaySwitches];
  ToolDialog dialog;
  dialog.table = &table;
  dialog.caption = PlayerCaption(codec, files);
  dialog.controls = PlayerInit(codec, saved);
  // An empty answer keeps the dialog open, and only Cancel gives a number. The handler refers to
  // locals and parameters of this function, so run must be done with the dialog when it returns.
  dialog.command = [&](int id) -> std::optional<int> {
    ControlState &c = dialog.controls;
    switch (id) {
      case 1:
        if (!DialogFieldsFit(state, table, c)) return std::nullopt;
        saved = PlayerBuild(codec, c);
        // Play leaves the dialog open, so the settings can be changed and tried again on the same
        // files.
        LauncherRunTool(state, PlayerPlayCommand(state, codec, files, saved), vexo ? "Vexo Player" : "Morlane Player");
        return std::nullopt;
      // Cancel still saves the current settings, without the check that Play makes on the fields.
      case 2: saved = PlayerBuild(codec, c); return 2;
      case 500:
      case 502: c[id + 1].enabled = c[id].tick; return std::nullopt;
      case 509:
        // Only for Vexo is 510 the depth list. In the Morlane dialog it is an independent check
        // box and must not be disabled here.
        if (vexo) c[510].enabled = c[509].index != 0;
        return std::nullopt;
      case 600:
        saved.clear();
        // An empty text gives each control its default, and replacing the whole set also resets
        // which fields are enabled.
        c = PlayerInit(codec, saved);
        return std::nullopt;
      case 601:
        // The text is built first because the switches are passed on to Kyr2ExeLaunch, which has
        // to get what the dialog shows now.
        saved = PlayerBuild(codec, c);
        Kyr2ExeLaunch(state, files, saved, codec, state.frame, hooks.run_compiler);
        return std::nullopt;
      case 602: LauncherHelpTopic(state, table.name); return std::nullopt;
      case 603: vexo ? LauncherVexoFaq(state) : LauncherMorlaFaq(state); return std::nullopt;
      case 604:
        if (LauncherAsk(state, "Do you want to use the current settings as the quick play (Explorer double-click) "
                               "settings?",
                        "Set the quick options...", ui::Icon::kQuestion, ui::Buttons::kYesNo) == ui::Answer::kYes) {
          // The fields are checked after the question, so a refused field is reported only to
          // someone who said yes, and neither set of switches changes.
          if (!DialogFieldsFit(state, table, c)) return std::nullopt;
          saved = PlayerBuild(codec, c);
          const std::string key = vexo ? kVexoQuickPlay : kMorlaQuickPlay;
          // Quick play has its own key, apart from the switches this dialog remembers. Later
          // changes made with Play or Cancel do not alter it.
          state.switches[key] = saved;
          // The hook is optional. Without it the quick settings are changed in the state alone.
          if (hooks.write_quick) hooks.write_quick(key, saved);
        }
        return std::nullopt;
      default: return std::nullopt;
    }
  };
  hooks.run(dialog);
}

}  // namespace kyr::launcher
