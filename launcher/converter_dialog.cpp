// The converter dialog: any input the media layer reads to AVI, WAV, FLC or
// still images, with the output name kept in step with the output type.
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

// These titles double as the group argument in MakeTable, and some of them also as the caption of
// the check box that switches the group on.
constexpr const char *kVideoGroup = "Convert &Video:";
constexpr const char *kPaletteGroup = "Output as 256 colors (uncheck for true-color conversions):";
constexpr const char *kAudioGroup = "Convert &Audio:";
constexpr const char *kInputGroup = " &Input options: ";
constexpr const char *kFormatGroup = " Convert O&utput format: ";
constexpr const char *kOverrideGroup = " O&verride input format: ";

// The position is the type number: the popup menu returns it, model.type holds it and, plus 2, it
// is the LauncherKind. A new entry has to stay in step with that enum and with the limit of 10 in
// ConverterKind and in the menu command.
const char *const kTypes[] = {"Default",   "AVI file",   "WAV file",   "FLC file",  "BMP files", "GIF files",
                              "JPEG files", "TGA files", "TIFF files", "PCX files", "PNG files"};
// Positions in kTypes. kFlcType is also the lower bound of the types that turn audio off, so the
// order of the list matters.
constexpr int kAviType = 1, kWavType = 2, kFlcType = 3, kGifType = 5;

// Ids carry meaning beyond this table: VexoConvEnableControls switches 505-524 and 575-599 with
// the video box, 525-550 with the palette box and 552-574 with the audio box. A control given an
// id outside the range of its group is not greyed with it.
DialogTable MakeTable() {
  DialogTable t;
  t.name = "VEXOCONV";
  t.caption = "Vexo Converter";
  t.width = 484;
  t.height = 346;
  auto &c = t.controls;
  ToolButtons(c, "C&onvert");
  c.push_back(Icon(100, "KYRVID"));
  // This group has an id so that ConverterInit can replace its title when a folder is asked for.
  c.push_back(Group(1500, kOutputGroup));
  c.push_back(Field(500, "Output file:", kOutputGroup, FieldClass::kName));
  c.push_back(Button(501, "Browse...", kOutputGroup));
  c.push_back(Button(502, "Output type...", kOutputGroup));
  c.push_back(Check(503, "Automatic overwrite?", kOutputGroup));
  c.push_back(Check(504, "Convert &Video:", kVideoGroup));
  c.push_back(Field(507, "Force (no adding or removing) to:", kVideoGroup, FieldClass::kFraction));
  c.push_back(Field(509, "Adjust (adds/removes frames) to:", kVideoGroup, FieldClass::kFraction));
  c.push_back(Field(512, "Start:", kVideoGroup));
  c.push_back(Field(514, "End:", kVideoGroup));
  c.push_back(Field(517, "Left:", kVideoGroup));
  c.push_back(Field(519, "Top:", kVideoGroup));
  c.push_back(Field(521, "Width:", kVideoGroup));
  c.push_back(Field(523, "Height:", kVideoGroup));
  c.push_back(Button(575, "Scaling type...", kVideoGroup));
  c.push_back(Field(577, "Width:", kVideoGroup));
  c.push_back(Field(579, "Height:", kVideoGroup));
  c.push_back(Field(583, "Contrast - 0 (none) to 127 (max):", kVideoGroup));
  c.push_back(Field(587, "Black clamp - 0 (none) to 255 (all):", kVideoGroup));
  c.push_back(Field(593, "Brightness % - from 0 (dark) to 100 (no change) and up (bright):", kVideoGroup));
  c.push_back(Field(595, "Gamma correct - from 0 (dark) to 1.0 (no change) and up (bright):", kVideoGroup,
                    FieldClass::kFraction));
  c.push_back(Field(585, "Smooth % - 0 (none) to 100 (max): ", kVideoGroup));
  c.push_back(Label("De-noise:", kVideoGroup));
  c.push_back(Check(599, "", kVideoGroup));
  c.push_back(Check(589, "Even lines", kVideoGroup));
  c.push_back(Check(590, "Odd lines", kVideoGroup));
  c.push_back(Check(591, "Blended", kVideoGroup));
  c.push_back(Check(524, kPaletteGroup, kPaletteGroup));
  c.push_back(Field(534, "To use:", kPaletteGroup));
  c.push_back(Field(536, "To begin at:", kPaletteGroup));
  c.push_back(Field(538, "To rotate:", kPaletteGroup));
  c.push_back(Field(531, "Calculate a new optimized palette for every how many frames:", kPaletteGroup));
  c.push_back(Option(526, "The input file", kPaletteGroup));
  c.push_back(Option(527, "File:", kPaletteGroup));
  c.push_back(Field(528, "File:", kPaletteGroup, FieldClass::kName));
  c.push_back(Button(529, "...", kPaletteGroup));
  c.push_back(Option(540, "On new palettes", kPaletteGroup));
  c.push_back(Option(541, "Always", kPaletteGroup));
  c.push_back(Option(542, "Never", kPaletteGroup));
  c.push_back(Option(544, "On high-color", kPaletteGroup));
  c.push_back(Option(545, "Always", kPaletteGroup));
  c.push_back(Option(546, "Never", kPaletteGroup));
  c.push_back(Option(548, "Use existing palette", kPaletteGroup));
  c.push_back(Option(549, "Create new", kPaletteGroup));
  c.push_back(Option(550, "New on changes", kPaletteGroup));
  c.push_back(Check(551, kAudioGroup, kAudioGroup));
  c.push_back(Field(554, "Input from track:", kInputGroup));
  c.push_back(Field(556, "Start input at (ms):", kInputGroup));
  c.push_back(Field(558, "End input at (ms):", kInputGroup));
  c.push_back(Field(560, "Skip into file (bytes):", kInputGroup));
  c.push_back(Field(563, "Rate (11025, etc):", kFormatGroup));
  // The four formats need consecutive ids in this order, since the format number is added to 563:
  // 16-bit/mono is format 3 and so 566. The override formats count from 570 in the same way.
  c.push_back(Check(564, "To 8-bit/mono", kFormatGroup));
  c.push_back(Check(565, "To 8-bit/stereo", kFormatGroup));
  c.push_back(Check(566, "To 16-bit/mono", kFormatGroup));
  c.push_back(Check(567, "To 16-bit/stereo", kFormatGroup));
  c.push_back(Field(570, "Rate (11025, etc):", kOverrideGroup));
  c.push_back(Check(571, "As 8-bit/mono", kOverrideGroup));
  c.push_back(Check(572, "As 8-bit/stereo", kOverrideGroup));
  c.push_back(Check(573, "As 16-bit/mono", kOverrideGroup));
  c.push_back(Check(574, "As 16-bit/stereo", kOverrideGroup));
  t.option_sets = {{526, 527}, {540, 541, 542}, {544, 545, 546}, {548, 549, 550}};
  // Unlike the option sets, these may be all off, which leaves the setting unwritten. 591 stays
  // out of the last set because blending combines with even or odd lines.
  t.at_most_one = {{564, 565, 566, 567}, {571, 572, 573, 574}, {589, 590}};
  return t;
}

// The id must exist: at() does not insert, and operator[] cannot be used on const state.
bool Ticked(const ControlState &c, int id) { return c.at(id).tick; }

}  // namespace

// Built at the first call and kept from then on, so the pointer that VexoConvLaunch stores in the
// dialog stays valid.
const DialogTable &ConverterTable() {
  static const DialogTable table = MakeTable();
  return table;
}

// A chosen type from 1 to 10 decides by itself: type 4, BMP, becomes kind 6. With type 0 the boxes
// decide, and WAV needs video off and audio on; both off still gives AVI.
LauncherKind ConverterKind(const ConverterModel &model, const ControlState &c) {
  if (model.type >= 1 && model.type <= 10) return static_cast<LauncherKind>(model.type + 2);
  return Ticked(c, 504) || !Ticked(c, 551) ? LauncherKind::kAvi : LauncherKind::kWav;
}

// Brings the enabled flags, model.kind and the output name in line with the ticks and the type.
// Code that changes the type or the video, palette, audio or palette file ticks has to call this
// afterwards, since batch jobs use model.kind as it was left here. Disabled controls keep their
// text and ticks.
void VexoConvEnableControls(ConverterModel &model, ControlState &c) {
  // The palette depends on video and the palette file on both, so a ticked 524 counts as off while
  // 504 is off.
  const bool video = c[504].tick, palette = c[524].tick && video, audio = c[551].tick,
             palette_file = c[527].tick && palette;
  for (auto &[id, value] : c) {
    if ((id >= 505 && id <= 524) || (id >= 575 && id <= 599)) value.enabled = video;
    if (id >= 525 && id <= 550) value.enabled = palette;
    if (id >= 552 && id <= 574) value.enabled = audio;
  }
  // Has to follow the loop, which sets these two like the rest of the palette range.
  c[528].enabled = c[529].enabled = palette_file;
  c[504].enabled = c[551].enabled = true;
  // "New_" goes from the file part only: a folder part stays as it is.
  std::string name = LauncherTrim(c[500].text);
  const size_t slash = name.rfind('/');
  // A name ending in a slash gives a position equal to its length, which substr still accepts and
  // answers with empty text.
  const size_t file = slash == std::string::npos ? 0 : slash + 1;
  if (LauncherEqualNoCase(std::string_view(name).substr(file, 4), "New_")) name.erase(file, 4);
  const size_t input_ext = LauncherExtension(model.input);
  const std::string extension = input_ext < model.input.size() ? model.input.substr(input_ext + 1) : std::string();
  // The name goes back to the input's extension, so that LauncherOutputName starts from the same
  // form whatever kind was set last: with input clip.mov, clip.wav turns into clip.mov before it
  // is named for the new kind.
  name = LauncherSetExtension(name, extension);
  if (extension.empty()) name.pop_back();
  model.kind = ConverterKind(model, c);
  // In batch mode the field holds a folder, which must not be renamed like a file; the kind is
  // still set above for the job lines.
  if (!model.batch) c[500].text = LauncherOutputName(name, model.kind);
}

// Sets the ticks the type needs before VexoConvEnableControls reads them. WAV turns video off and
// audio on, FLC and the image types do the reverse, AVI turns video on and leaves audio alone, and
// type 0 changes no tick.
void ConverterChooseType(ConverterModel &model, ControlState &c, int type) {
  model.type = type;
  if (type == kAviType || type >= kFlcType) c[504].tick = true;
  if (type >= kFlcType) c[551].tick = false;
  if (type == kWavType) {
    c[504].tick = false;
    c[551].tick = true;
  }
  // Both formats store palette-based pictures, so the 256-color box goes on with them.
  if (type == kFlcType || type == kGifType) c[524].tick = true;
  VexoConvEnableControls(model, c);
}

// Turns saved switches into control state, the reverse of ConverterBuild; a letter changed in one
// has to change in the other. Empty text gives video and audio on, palette off and scaling 0. The
// batch flag and the input name must already be in the model, because the final
// VexoConvEnableControls call reads them.
ControlState ConverterInit(ConverterModel &model, std::string_view saved, const std::string &output,
                           const std::string &current_folder) {
  ControlState c = FreshControls(ConverterTable());
  if (model.batch) {
    c[500].text = current_folder;
    c[1500].text = kOutputFolderGroup;
    // Button 1 runs the tool on a single input, so a batch is left with 620, which writes one job
    // line per file.
    c[1].enabled = false;
  } else {
    c[500].text = output;
  }
  SwitchReader r(saved);
  c[503].tick = r.Flag('o');
  const std::pair<char, int> texts[] = {{'f', 507}, {'a', 509}, {'s', 512}, {'e', 514}, {'x', 517}, {'y', 519},
                                        {'w', 521}, {'h', 523}, {'(', 577}, {')', 579}, {'{', 583}, {'}', 587},
                                        {'[', 593}, {']', 595}, {':', 585}};
  for (auto [letter, id] : texts) c[id].text = r.Text(letter);
  c[599].tick = r.Number('~', 0) != 0;
  const int deinterlace = r.Number(';', 0);
  // The low three bits choose the lines and 8 adds blending: 10 ticks odd lines and blended.
  c[589].tick = (deinterlace & 7) == 1;
  c[590].tick = (deinterlace & 7) == 2;
  c[591].tick = deinterlace & 8;
  c[504].tick = !r.Flag('v');
  const std::pair<char, int> audio_texts[] = {{'j', 556}, {'k', 558}, {'m', 560}, {'r', 563}, {'g', 570}};
  for (auto [letter, id] : audio_texts) c[id].text = r.Text(letter);
  if (const int format = ReadSoundFormat(r)) c[563 + format].tick = true;
  const int as = r.Number('l', 0);
  if (as >= 1 && as <= 4) c[570 + as].tick = true;
  const int track = r.Number('n', 0);
  // -1 means audio off. 0 or no switch means audio on with a blank track field, and a positive
  // number is shown as the track.
  c[551].tick = track != -1;
  if (track > 0) c[554].text = std::to_string(track);
  const std::pair<char, int> palette_texts[] = {{'q', 534}, {'i', 536}, {'$', 538}, {'u', 531}, {'&', 528}};
  for (auto [letter, id] : palette_texts) c[id].text = r.Text(letter);
  // No switch records this choice; it follows from whether a palette name was saved.
  c[c[528].text.empty() ? 526 : 527].tick = true;
  const int d = r.Number('d', 0);
  c[d == 1 ? 541 : d == 2 ? 542 : 540].tick = true;
  const int t = r.Number('t', 0);
  c[t == 1 ? 545 : t == 2 ? 546 : 544].tick = true;
  const int z = r.Number('z', 0);
  // One number carries two settings: 203 gives scaling 2 and rest 3, which ticks the palette box
  // and 550, while 100 gives scaling 1 and leaves the palette box off.
  const int rest = SplitPaletteZ(z, &model.scaling);
  c[524].tick = rest != 0;
  c[rest == 2 ? 549 : rest == 3 ? 550 : 548].tick = true;
  VexoConvEnableControls(model, c);
  return c;
}

// Writes the switch text that is both passed to the tool and saved for the next opening; the
// output name is returned apart from it. The enabled flags are not consulted, so text in a greyed
// field is still written, but the track and the high-color choice are left out when their box is
// off.
std::string ConverterBuild(ConverterModel &model, const ControlState &controls, std::string *output,
                           bool *has_output) {
  ControlState c = controls;
  *output = LauncherTrim(c[500].text);
  *has_output = !output->empty();
  // The output kind's own extension, not always ".avi".
  if (!model.batch && *has_output && LauncherExtension(*output) == output->size())
    *output += '.' + std::string(KindExtension(ConverterKind(model, c)));
  std::string s;
  if (c[503].tick) PutSwitch(s, 'o', "");
  const std::pair<char, int> texts[] = {{'f', 507}, {'a', 509}, {'s', 512}, {'e', 514}, {'x', 517}, {'y', 519},
                                        {'w', 521}, {'h', 523}, {'(', 577}, {')', 579}, {'{', 583}, {'}', 587},
                                        {'[', 593}, {']', 595}, {':', 585}};
  for (auto [letter, id] : texts) PutText(s, letter, c[id].text);
  if (c[599].tick) PutSwitch(s, '~', "1");
  // Odd lines win if both are ticked, and blended adds 8 to either or to 0.
  int n = c[589].tick ? 1 : 0;
  if (c[590].tick) n = 2;
  if (c[591].tick) n += 8;
  if (n) PutSwitch(s, ';', std::to_string(n));
  if (!c[504].tick) PutSwitch(s, 'v', "");
  PutText(s, 'j', c[556].text);
  PutText(s, 'k', c[558].text);
  PutText(s, 'm', c[560].text);
  PutText(s, 'r', c[563].text);
  for (int i = 0; i < 4; ++i)
    if (c[564 + i].tick) {
      PutSoundFormat(s, i + 1);
      break;
    }
  PutText(s, 'g', c[570].text);
  for (int i = 0; i < 4; ++i)
    if (c[571 + i].tick) {
      PutSwitch(s, 'l', std::to_string(i + 1));
      break;
    }
  // A blank track writes nothing and reads back as audio on, so off needs an explicit -1.
  if (c[551].tick) PutText(s, 'n', c[554].text);
  else PutSwitch(s, 'n', "-1");
  PutText(s, 'q', c[534].text);
  PutText(s, 'i', c[536].text);
  PutText(s, '$', c[538].text);
  PutText(s, 'u', c[531].text);
  const std::string palette = LauncherTrim(c[528].text);
  // The quotes keep a name with spaces together as one value.
  if (c[527].tick && !palette.empty()) PutSwitch(s, '&', '"' + palette + '"');
  if (c[541].tick) PutSwitch(s, 'd', "1");
  if (c[542].tick) PutSwitch(s, 'd', "2");
  const bool colours = c[524].tick;
  if (colours && c[545].tick) PutSwitch(s, 't', "1");
  if (colours && c[546].tick) PutSwitch(s, 't', "2");
  // The existing palette counts as 1, which leaves 0 to mean that the palette box is off.
  const int mode = colours ? (c[549].tick ? 2 : c[550].tick ? 3 : 1) : 0;
  // Scaling is kept with the palette box off too: scaling 1 alone gives 100.
  const int z = mode + 100 * model.scaling;
  if (z) PutSwitch(s, 'z', std::to_string(z));
  return s;
}

void VexoConvLaunch(LauncherState &state, const std::string &selection, const DialogRunner &run) {
  ConverterModel model;
  std::string input;
  bool batch = false;
  if (!LauncherAskBatch(state, selection, &input, &batch)) return;
  if (!LauncherNamesCarriable(state, {input})) return;
  model.batch = batch;
  std::string output;
  if (!batch) {
    // This may change the input name, so it has to come before the output name and model.input are
    // taken from it.
    LauncherAskSequence(state, &input);
    output = LauncherOutputName(input, LauncherKind::kAvi);
  }
  model.input = input;
  const DialogTable &table = ConverterTable();
  // A reference into the launcher state, so whatever ConverterBuild returns is stored at once, on
  // cancel as well.
  std::string &saved = state.switches[kVexoConvSwitches];
  ToolDialog dialog;
  dialog.table = &table;
  dialog.caption = "Vexo Converter - " + input + " ...";
  dialog.controls = ConverterInit(model, saved, output, state.current_folder);
  std::string built_output;
  // An empty result keeps the dialog open and a number ends it. The handler refers to locals of
  // this function and must not be called after it returns.
  dialog.command = [&](int id) -> std::optional<int> {
    ControlState &c = dialog.controls;
    bool has_output = false;
    switch (id) {
      case 1:
      case 620:
        if (!DialogFieldsFit(state, table, c)) return std::nullopt;
        // Stored before the output name is checked, so the settings are kept even when the notice
        // appears.
        saved = ConverterBuild(model, c, &built_output, &has_output);
        if (has_output) return id;
        LauncherNoticeBox(state, "No output filename chosen.");
        return std::nullopt;
      case 2: saved = ConverterBuild(model, c, &built_output, &has_output); return 2;
      case 501: {
        std::string name = c[500].text;
        // For a single file the comma expression strips the extension first, so the save dialog
        // gets a bare name and the kind separately.
        const bool chosen = model.batch ? LauncherPickFolder(state, &name, "Choose the output directory...")
                                        : (name = NameWithoutExtension(name),
                                           LauncherSaveDialog(state, &name, ConverterKind(model, c),
                                                              "Choose the output filename..."));
        if (chosen) c[500].text = name;
        return std::nullopt;
      }
      case 502: {
        if (!state.shell) return std::nullopt;
        std::vector<std::string> items(std::begin(kTypes), std::end(kTypes));
        items[model.type] = "* " + items[model.type];
        const int chosen = state.shell->PopupMenu(items);
        // A result outside the list changes nothing.
        if (chosen >= 0 && chosen <= 10) ConverterChooseType(model, c, chosen);
        return std::nullopt;
      }
      case 504:
        // A click on the video box gives up a chosen AVI type and lets the boxes decide: video off
        // with audio on then gives WAV.
        if (model.type == kAviType) model.type = 0;
        VexoConvEnableControls(model, c);
        return std::nullopt;
      case 524:
        if (model.type == kFlcType || model.type == kGifType) model.type = 0;
        VexoConvEnableControls(model, c);
        return std::nullopt;
      case 551:
        // FLC and the image types were set with audio off, so a click on the audio box gives up
        // that choice.
        if (model.type >= kFlcType) model.type = 0;
        VexoConvEnableControls(model, c);
        return std::nullopt;
      case 526:
      case 527: VexoConvEnableControls(model, c); return std::nullopt;
      case 529: {
        std::string name = c[528].text;
        if (LauncherOpenDialog(state, kMediaGraphics, &name, "Choose the input palette filename..."))
          c[528].text = name;
        return std::nullopt;
      }
      // No control holds the scaling; it stays in the model until ConverterBuild packs it into the
      // z switch.
      case 575: model.scaling = VexoConvScalingMenu(state, model.scaling); return std::nullopt;
      case 600:
        saved.clear();
        // Empty switches restore the defaults, scaling included. A single file keeps its output
        // name as the starting point, while a batch returns to the current folder.
        c = ConverterInit(model, saved, c[500].text, state.current_folder);
        return std::nullopt;
      case 601: LauncherHelpTopic(state, table.name); return std::nullopt;
      case 602: LauncherVexoFaq(state); return std::nullopt;
      default:
        ClickAtMostOne(table, c, id);
        return std::nullopt;
    }
  };
  const int result = run(dialog);
  if (result != 1 && result != 620) return;
  if (result == 1) {
    LauncherBackToCurrentFolder(state);
    LauncherRunTool(state, ConverterCommand(state, input, built_output, saved), "Vexo Converter");
    return;
  }
  std::vector<std::string> lines = {CdJobLine(state)};
  if (!model.batch) {
    lines.push_back(ConverterJobLine(input, built_output, saved));
  } else {
    // Here built_output is a folder, from which each selected name gets its own output of the
    // common kind; the switches are the same for all.
    for (const std::string &name : LauncherSelectionNames(selection))
      lines.push_back(ConverterJobLine(name, LauncherBatchOutput(state, built_output, name, model.kind), saved));
  }
  LauncherSendBatchJob(state, lines);
}

}  // namespace kyr::launcher
