// The Vexo and Morlane audio mixer dialogs.
#include "launcher/batch.h"
#include "launcher/commands.h"
#include "launcher/dialog_tables.h"
#include "launcher/names.h"
#include "launcher/pages.h"
#include "launcher/pickers.h"
#include "launcher/tool_dialogs.h"
#include "launcher/typing.h"

namespace kyr::launcher {

namespace {

using namespace tables;

constexpr const char *kSoundGroup = " &Sound file to mix: ";
constexpr const char *kMixGroup = " Mi&xing info: ";
constexpr const char *kInputGroup = " &Input options: ";
constexpr const char *kFormatGroup = " O&utput sound format: ";
constexpr const char *kOverrideGroup = " O&verride input format: ";

// The ids are the contract with MixerInit, MixerBuild and the handler in MixerLaunch. The format
// and override boxes are reached by adding to a base id, so 516 to 519 and 522 to 526 must stay
// consecutive and in this order.
DialogTable MakeTable(Codec codec) {
  const bool vexo = codec == Codec::kVexo;
  DialogTable t;
  t.name = vexo ? "VEXOMIX" : "MORLAMIX";
  t.caption = vexo ? "Vexo Audio Mixer" : "Morlane Audio Mixer";
  t.width = 323;
  t.height = vexo ? 262 : 265;
  auto &c = t.controls;
  ToolButtons(c, "&Mix");
  c.push_back(Icon(100, vexo ? "KYRVID" : "MRLVID"));
  c.push_back(Field(500, "Sound file:", kSoundGroup, FieldClass::kName));
  c.push_back(Button(501, "Browse...", kSoundGroup));
  c.push_back(Label("Enter \"-\" to remove the existing sound track (without mixing new audio).", kSoundGroup));
  c.push_back(Field(502, "Output file:", kOutputGroup, FieldClass::kName));
  c.push_back(Button(503, "Browse...", kOutputGroup));
  c.push_back(Check(504, "Automatic overwrite?", kOutputGroup));
  c.push_back(Field(505,
                    vexo ? "Sound compression level (0=perceptually lossless, 4=barely lossy, 99=very lossy):"
                         : "Sound compress level (0=perceptually lossless, 4=barely lossy, 99=very lossy):",
                    kMixGroup));
  // Only the Morlane table has this box, so the code below touches 576 in its Morlane branches
  // alone. Its tick travels inside the /l number instead of having a switch of its own.
  if (!vexo) c.push_back(Check(576, "Use Vexo Audio compression", kMixGroup));
  c.push_back(Field(506,
                    vexo ? "Mix into what Vexo track number (replaces existing track data):"
                         : "Mix into what track number (1 to 7 - replaces existing track):",
                    kMixGroup));
  c.push_back(Field(507, "Start mixing at what frame (use minus to specify milliseconds):", kMixGroup));
  c.push_back(Field(508, "Force frame rate (fractional frame rates ok):", kMixGroup, FieldClass::kFraction));
  c.push_back(Check(509, "Loop input audio", kInputGroup));
  c.push_back(Field(510, "Input from track:", kInputGroup));
  c.push_back(Field(511, "Start input at (ms):", kInputGroup));
  c.push_back(Field(512, "End input at (ms):", kInputGroup));
  c.push_back(Field(513, "Skip into (bytes):", kInputGroup));
  c.push_back(Field(514, "Rate (11025, etc):", kFormatGroup));
  c.push_back(Check(516, "Convert to 8-bit/mono", kFormatGroup));
  c.push_back(Check(517, "Convert to 8-bit/stereo", kFormatGroup));
  c.push_back(Check(518, "Convert to 16-bit/mono", kFormatGroup));
  c.push_back(Check(519, "Convert to 16-bit/stereo", kFormatGroup));
  c.push_back(Field(520, "Rate (11025, etc):", kOverrideGroup));
  c.push_back(Check(522, "Treat as 8-bit/mono", kOverrideGroup));
  c.push_back(Check(523, "Treat as 8-bit/stereo", kOverrideGroup));
  c.push_back(Check(524, "Treat as 16-bit/mono", kOverrideGroup));
  c.push_back(Check(525, "Treat as 16-bit/stereo", kOverrideGroup));
  c.push_back(Check(526, "Mix as non-sound", kOverrideGroup));
  // A click on one of these boxes goes to ClickAtMostOne with this list. All boxes of a set may be
  // clear, which means no conversion or no override.
  t.at_most_one = {{516, 517, 518, 519}, {522, 523, 524, 525, 526}};
  return t;
}

LauncherKind MixerKind(Codec codec) { return codec == Codec::kVexo ? LauncherKind::kVxo : LauncherKind::kMrl; }
const char *MixerKey(Codec codec) { return codec == Codec::kVexo ? kVexoMixSwitches : kMorlaMixSwitches; }

}  // namespace

const DialogTable &MixerTable(Codec codec) {
  // Both tables are built on the first call and live until the program ends, so the reference
  // returned here and the pointer kept in ToolDialog stay valid.
  static const DialogTable vexo = MakeTable(Codec::kVexo), morlane = MakeTable(Codec::kMorlane);
  return codec == Codec::kVexo ? vexo : morlane;
}

// Fills the controls from a saved switch text and is the counterpart of MixerBuild: a letter read
// here must be written there for the same control. The two file names come from the model, since
// the switches do not hold them.
ControlState MixerInit(Codec codec, const MixerModel &model, std::string_view saved) {
  const bool vexo = codec == Codec::kVexo;
  ControlState c = FreshControls(MixerTable(codec));
  c[500].text = model.sound;
  c[502].text = LauncherOutputName(model.video, MixerKind(codec));
  SwitchReader r(saved);
  c[504].tick = r.Flag('o');
  c[509].tick = r.Flag('p');
  if (vexo) {
    c[505].text = r.Text('l', "4");
  } else {
    // Morlane packs two controls into /l: the hundreds tick the compression box and the last two
    // digits are the level. For example, /l104 ticks 576 and shows 4, while /l4 shows 4 with the
    // box clear.
    const int n = r.Number('l', 0);
    c[576].tick = n / 100 != 0;
    c[505].text = std::to_string((n > 199 ? n - 100 : n) % 100);
  }
  c[506].text = r.Text('t');
  c[508].text = r.Text('f');
  c[507].text = r.Text('n');
  c[514].text = r.Text('r');
  // Formats count from 1, with 0 for none, so format 3 ticks 518, the 16-bit/mono box.
  if (const int format = ReadSoundFormat(r)) c[515 + format].tick = true;
  c[520].text = r.Text('d');
  c[511].text = r.Text('s');
  c[512].text = r.Text('e');
  c[510].text = r.Text('i');
  c[513].text = r.Text('k');
  const int y = r.Number('y', 0);
  // Values 1 to 5 stand for boxes 522 to 526. The range test keeps a stray number in the saved
  // text from reaching an id outside the group.
  if (y >= 1 && y <= 5) c[521 + y].tick = true;
  return c;
}

// Turns the controls back into switch text and also writes the trimmed file names into the model.
// It builds the text even when a name is missing and reports that through names_filled, because
// Cancel saves the settings without needing the names.
std::string MixerBuild(Codec codec, MixerModel &model, const ControlState &controls, bool *names_filled) {
  const bool vexo = codec == Codec::kVexo;
  ControlState c = controls;
  model.output = LauncherTrim(c[502].text);
  // LauncherExtension answers the size when the file part has no dot, so "clip" becomes "clip.vxo"
  // for Vexo, while "clip.dat" stays as typed.
  if (!model.output.empty() && LauncherExtension(model.output) == model.output.size())
    model.output += vexo ? ".vxo" : ".mrl";
  model.sound = LauncherTrim(c[500].text);
  *names_filled = !model.output.empty() && !model.sound.empty();
  std::string s;
  if (c[504].tick) PutSwitch(s, 'o', "");
  if (c[509].tick) PutSwitch(s, 'p', "");
  // Vexo writes its level as text. Morlane needs a number to add the box's 100 to, so level 4 with
  // the box ticked becomes /l104, and FieldNumber is given 4 as its fallback.
  if (vexo) PutText(s, 'l', c[505].text);
  else PutSwitch(s, 'l', std::to_string(FieldNumber(c[505].text, 4) + (c[576].tick ? 100 : 0)));
  PutText(s, 't', c[506].text);
  PutText(s, 'f', c[508].text);
  PutText(s, 'n', c[507].text);
  PutText(s, 'r', c[514].text);
  // One format at most is written: the first ticked box wins, and i + 1 gives back the number that
  // MixerInit adds to 515.
  for (int i = 0; i < 4; ++i)
    if (c[516 + i].tick) {
      PutSoundFormat(s, i + 1);
      break;
    }
  PutText(s, 'd', c[520].text);
  PutText(s, 's', c[511].text);
  PutText(s, 'e', c[512].text);
  PutText(s, 'i', c[510].text);
  PutText(s, 'k', c[513].text);
  for (int i = 0; i < 5; ++i)
    if (c[522 + i].tick) {
      PutSwitch(s, 'y', std::to_string(i + 1));
      break;
    }
  return s;
}

// Sorts the selection into a video and an optional sound, runs the dialog, then starts the mixer
// or sends a batch job. The handler stores the switches and names before the dialog closes, and
// the code after run uses those stored values.
void MixerLaunch(LauncherState &state, Codec codec, const std::string &selection, const DialogRunner &run) {
  const bool vexo = codec == Codec::kVexo;
  const std::vector<std::string> names = LauncherSelectionNames(selection);
  if (names.empty()) return LauncherNoticeBox(state, "You haven't highlighted a file.");
  if (names.size() > 2)
    return LauncherNoticeBox(state, vexo ? "You have selected too many files - highlight just a Vexo file and/or a "
                                           "sound file."
                                         : "You have selected too many files - highlight just a Morlane file and/or "
                                           "a sound file.");
  // An unquoted name runs to the end of the selection and may therefore hold a double quote, which
  // a command text cannot carry.
  if (!LauncherNamesCarriable(state, names)) return;
  const int wanted = vexo ? kKindVexo : kKindMorlane;
  MixerModel model;
  model.video = names[0];
  model.sound = names.size() > 1 ? names[1] : std::string();
  // The two files may be highlighted in either order. With "song.wav" first and "clip.vxo" second,
  // the first is not the wanted kind but the second is, so they change places. If both are of the
  // wanted kind, the first stays the video and the second is the sound source.
  if (LauncherFileKind(state, model.video, true) != wanted) {
    if (model.sound.empty() || LauncherFileKind(state, model.sound, true) != wanted)
      return LauncherNoticeBox(state, vexo ? "You didn't select a Vexo or Morlane file to mix."
                                           : "You didn't select a Morlane file to mix from.");
    std::swap(model.video, model.sound);
  }
  // This must come after the swap and before the caption and MixerInit, because it may replace the
  // names that both of them use.
  LauncherAskSequence(state, &model.video);
  if (!model.sound.empty()) LauncherAskSequence(state, &model.sound);
  const DialogTable &table = MixerTable(codec);
  // A reference into the state: each assignment to saved below changes the launcher's remembered
  // switches at once.
  std::string &saved = state.switches[MixerKey(codec)];
  ToolDialog dialog;
  dialog.table = &table;
  dialog.caption = std::string(vexo ? "Vexo Audio Mixer - " : "Morlane Audio Mixer - ") + model.video + " ...";
  dialog.controls = MixerInit(codec, model, saved);
  // An empty answer leaves the dialog open and a number closes it with that result. The handler
  // refers to locals of this function, so run must be finished with the dialog when it returns.
  dialog.command = [&](int id) -> std::optional<int> {
    ControlState &c = dialog.controls;
    bool filled = false;
    switch (id) {
      case 1:
      case 620:
        // Tested before the build, so refused fields leave the saved switches as they were.
        if (!DialogFieldsFit(state, table, c)) return std::nullopt;
        saved = MixerBuild(codec, model, c, &filled);
        if (filled) return id;
        LauncherNoticeBox(state, vexo ? "No input sound filename and/or output Vexo filename chosen."
                                      : "No input sound filename and/or output Morlane filename chosen.");
        return std::nullopt;
      // Cancel keeps the settings too, with no check of fields or names. Only the mixing is
      // skipped.
      case 2: saved = MixerBuild(codec, model, c, &filled); return 2;
      case 501: {
        std::string name = c[500].text;
        if (LauncherOpenDialog(state, kMediaSound, &name, "Choose the input sound filename...")) c[500].text = name;
        return std::nullopt;
      }
      case 503: {
        // The extension comes off first because LauncherSaveDialog puts "New_" in front when its
        // suggestion equals the name it was given. "clip" leads to the suggestion "clip.vxo",
        // where "clip.vxo" would lead to "New_clip.vxo".
        std::string name = NameWithoutExtension(c[502].text);
        if (LauncherSaveDialog(state, &name, MixerKind(codec),
                               vexo ? "Choose the output Vexo filename..." : "Choose the output Morlane filename..."))
          c[502].text = name;
        return std::nullopt;
      }
      case 600:
        // Vexo's defaults are an empty text. Morlane's turn compression on at level 4. MixerInit
        // also fills the names from the model again, which forms the output name anew from the
        // video.
        saved = vexo ? "" : "/l104";
        c = MixerInit(codec, model, saved);
        return std::nullopt;
      case 601: LauncherHelpTopic(state, table.name); return std::nullopt;
      case 602: vexo ? LauncherVexoFaq(state) : LauncherMorlaFaq(state); return std::nullopt;
      default:
        if ((id >= 516 && id <= 519) || (id >= 522 && id <= 526)) ClickAtMostOne(table, c, id);
        return std::nullopt;
    }
  };
  const int result = run(dialog);
  if (result != 1 && result != 620) return;
  std::string video = model.video;
  // The kind is not needed here. The call is repeated for this file so that embedded_offset, read
  // next, belongs to it and not to a file examined earlier.
  LauncherFileKind(state, video, true);
  // A film inside a larger file is named by its offset: "clip.vxo" at 4096 becomes
  // "clip.vxo|4096". An offset of 0 leaves the name plain.
  if (state.embedded_offset) video += '|' + std::to_string(state.embedded_offset);
  if (result == 1) {
    LauncherBackToCurrentFolder(state);
    LauncherRunTool(state, MixerCommand(state, codec, video, model.sound, model.output, saved),
                    vexo ? "Vexo Mixer" : "Morlane Mixer");
    return;
  }
  // The folder line goes ahead of the mixer line in the same job, as the names may be relative to
  // the current folder.
  LauncherSendBatchJob(state, {CdJobLine(state), MixerJobLine(codec, video, model.sound, model.output, saved)});
}

}  // namespace kyr::launcher
