// The Vexo and Morlane compressor dialogs: one routine, a table each.
#include "launcher/batch.h"
#include "launcher/commands.h"
#include "launcher/dialog_tables.h"
#include "launcher/names.h"
#include "launcher/pages.h"
#include "launcher/pickers.h"
#include "launcher/tool_dialogs.h"
#include "launcher/typing.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kyr::launcher {

namespace {

using namespace tables;

constexpr const char *kCompGroup = " Compression &settings:  ";
constexpr const char *kInputGroup = " Input video &settings:  ";
constexpr const char *kAudioGroup = "Compress audio:";
constexpr const char *kPaletteGroup = " Palette settings: ";

// The controls both compressors share, with the ids that differ passed in.
void CommonControls(std::vector<Control> &c, Codec codec) {
  const bool vexo = codec == Codec::kVexo;
  ToolButtons(c, vexo ? "&Vexo" : "&Morla");
  c.push_back(Group(1500, kOutputGroup));
  c.push_back(Field(500, "Output file:", kOutputGroup, FieldClass::kName));
  c.push_back(Button(501, "Browse...", kOutputGroup));
  c.push_back(Check(502, "Automatic overwrite?", kOutputGroup));
  c.push_back(Icon(100, vexo ? "KYRVID" : "MRLVID"));
  c.push_back(Label("Overall data rate settings:", kCompGroup));
  c.push_back(Option(503, "Compress to a data rate (bytes):", kCompGroup));
  c.push_back(Field(506, "Compress to a data rate (bytes):", kCompGroup));
  c.push_back(Option(504, "Compress to a % of the original:", kCompGroup));
  c.push_back(Field(507, "Compress to a % of the original:", kCompGroup));
  if (!vexo) c.push_back(Option(505, "Compress losslessly", kCompGroup));
  c.push_back(Label("Keep peak data rate under a:", kCompGroup));
  c.push_back(Option(523, "multiple of the overall data rate:", kCompGroup));
  c.push_back(Field(525, "multiple of the overall data rate:", kCompGroup, FieldClass::kFraction));
  c.push_back(Option(524, "specific data rate (bytes):", kCompGroup));
  c.push_back(Field(526, "specific data rate (bytes):", kCompGroup));
  c.push_back(Field(508, "How many frames to preview during bandwidth allocation (2-64): ", kCompGroup));
  c.push_back(Label("Key frame control:", kCompGroup));
  c.push_back(Field(570, "At % changed:", kCompGroup));
  c.push_back(Field(510, "Key at least every:", kCompGroup));
  c.push_back(Label("Scaling compression:", kCompGroup));
  if (vexo) {
    // The order of these items is the value written to /i, so "2x width doubled" is 3. Reordering
    // them would change the meaning of saved switches.
    c.push_back(Combo(513, "Scaling compression:", kCompGroup,
                      {"No scaling", "2x height doubled", "2x height interlaced", "2x width doubled",
                       "2x width & height doubled", "2x width & height interlaced"}));
    c.push_back(Check(571, "Compress video as grayscale", kCompGroup));
    c.push_back(Label("Hint entry - Start, end, rate, peak, key,", kCompGroup));
    c.push_back(Label("ctrst, smth, blck, brght, gmma, denoise:", kCompGroup));
  } else {
    // Id 513 is a list in the Vexo dialog and a tick box here, which is why CompressorInit sets
    // its index in one case and its tick in the other.
    c.push_back(Check(513, "Interlaced", kCompGroup));
    c.push_back(Check(514, "Doubled", kCompGroup));
    c.push_back(Label("Hint entry (start, end, rate, peak, key?):", kCompGroup));
  }
  c.push_back(Text(521, "Hints:", kCompGroup));
  c.push_back(Label("Frame rate control (fractional frame rates ok):", kInputGroup));
  c.push_back(Field(509, "Force (no adding or removing) to:", kInputGroup, FieldClass::kFraction));
  c.push_back(Field(522, "Adjust (adds/removes frames) to:", kInputGroup, FieldClass::kFraction));
  c.push_back(Label("Frame range:", kInputGroup));
  c.push_back(Field(515, "Start:", kInputGroup));
  c.push_back(Field(516, "End:", kInputGroup));
  c.push_back(Label("Frame size (cropping):", kInputGroup));
  c.push_back(Field(517, "Left:", kInputGroup));
  c.push_back(Field(518, "Top:", kInputGroup));
  c.push_back(Field(519, "Width:", kInputGroup));
  c.push_back(Field(520, "Height:", kInputGroup));
  // The scaling type has no control that holds it; the button's choice goes straight into
  // model.scaling, and CompressorBuild takes it from there.
  c.push_back(Button(575, "Scaling type...", kInputGroup));
  c.push_back(Field(578, "Width:", kInputGroup));
  c.push_back(Field(580, "Height:", kInputGroup));
  // The same five fields under different ids. CompressorInit and CompressorBuild repeat these
  // pairs in their own codec branches, so a change here must be made there as well.
  const int contrast = vexo ? 583 : 589, clamp = vexo ? 587 : 595, bright = vexo ? 593 : 596,
            gamma = vexo ? 595 : 594, smooth = vexo ? 585 : 593;
  c.push_back(Field(contrast, "Contrast - 0 (none) to 127 (max):", kInputGroup));
  c.push_back(Field(clamp, "Black clamp - 0 (none) to 255 (all):", kInputGroup));
  c.push_back(Field(bright, "Brightness % - from 0 (dark) to 100 (no change) and up (bright):", kInputGroup));
  c.push_back(Field(gamma, "Gamma correct - from 0 (dark) to 1.0 (no change) and up (bright):", kInputGroup,
                    FieldClass::kFraction));
  c.push_back(Field(smooth, "Smooth % - 0 (none) to 100 (max): ", kInputGroup));
  c.push_back(Label("De-noise:", kInputGroup));
  c.push_back(Check(vexo ? 599 : 699, "", kInputGroup));
  c.push_back(Label(vexo ? "De-interlace:" : "De-interlacing:", kInputGroup));
  // Even, odd and blended must stay three consecutive ids: ReadDeinterlace and WriteDeinterlace
  // get only the first and add 1 and 2.
  c.push_back(Check(vexo ? 589 : 597, "Even lines", kInputGroup));
  c.push_back(Check(vexo ? 590 : 598, "Odd lines", kInputGroup));
  c.push_back(Check(vexo ? 591 : 599, "Blended", kInputGroup));
  if (vexo) c.push_back(Check(572, "Include input video's alpha plane", kInputGroup));
  const int audio = vexo ? 529 : 587;
  c.push_back(Check(audio, "Compress audio:", kAudioGroup));
  c.push_back(Field(511,
                    vexo ? "Compress level (0=perceptually lossless, 4=barely lossy, 99=very lossy):"
                         : "Compression level (0=perceptually lossless, 4=barely lossy, 99=very lossy):",
                    kAudioGroup));
  if (!vexo) c.push_back(Check(576, "Use Vexo Audio compression", kAudioGroup));
  c.push_back(Field(559, vexo ? "Convert to rate (11025, etc):" : "Convert to:  frequency (11025, etc):", kAudioGroup));
  c.push_back(Label("Convert to what sound format:", kAudioGroup));
  // These four must stay consecutive and in this order, because WriteSoundFormat turns the
  // distance from 561 into the format number 1 to 4.
  c.push_back(Check(561, "8-bit/mono", kAudioGroup));
  c.push_back(Check(562, "8-bit/stereo", kAudioGroup));
  c.push_back(Check(563, "16-bit/mono", kAudioGroup));
  c.push_back(Check(564, "16-bit/stereo", kAudioGroup));
  if (!vexo) {
    c.push_back(Field(528, "To use:", kPaletteGroup));
    c.push_back(Field(530, "To begin at:", kPaletteGroup));
    c.push_back(Field(532, "To rotate:", kPaletteGroup));
    c.push_back(Field(534, "Calculate a new optimized palette for every how many frames:", kPaletteGroup));
    c.push_back(Label("Use palette from: ", kPaletteGroup));
    c.push_back(Option(583, "The input file", kPaletteGroup));
    c.push_back(Option(584, "File:", kPaletteGroup));
    c.push_back(Field(585, "File:", kPaletteGroup, FieldClass::kName));
    c.push_back(Button(586, "...", kPaletteGroup));
    c.push_back(Label("Windows system colors:", kPaletteGroup));
    c.push_back(Option(536, "On new palettes", kPaletteGroup));
    c.push_back(Option(537, "Always", kPaletteGroup));
    c.push_back(Option(538, "Never", kPaletteGroup));
    c.push_back(Label("Perform halftoning:", kPaletteGroup));
    c.push_back(Option(540, "On high-color", kPaletteGroup));
    c.push_back(Option(541, "Always", kPaletteGroup));
    c.push_back(Option(542, "Never", kPaletteGroup));
    c.push_back(Label("On 8-bit input file:", kPaletteGroup));
    c.push_back(Option(544, "Use existing palette", kPaletteGroup));
    c.push_back(Option(545, "Create new", kPaletteGroup));
    c.push_back(Option(546, "New on changes", kPaletteGroup));
  }
}

DialogTable MakeTable(Codec codec) {
  const bool vexo = codec == Codec::kVexo;
  DialogTable t;
  t.name = vexo ? "VEXOCOMP" : "MRLCOMP";
  t.caption = vexo ? "Vexo Compressor" : "Morlane Compressor";
  t.width = vexo ? 472 : 480;
  t.height = vexo ? 327 : 421;
  CommonControls(t.controls, codec);
  // CompressorInit ticks one option in each of these sets; losslessly, 505, exists only for
  // Morlane.
  t.option_sets = {vexo ? std::vector<int>{503, 504} : std::vector<int>{503, 504, 505}, {523, 524}};
  if (!vexo) {
    t.option_sets.push_back({583, 584});
    t.option_sets.push_back({536, 537, 538});
    t.option_sets.push_back({540, 541, 542});
    t.option_sets.push_back({544, 545, 546});
  }
  // Unlike the option sets, these boxes may all be clear, which means that no sound format or
  // field order is asked for. Blended is left out because it can be combined with even or odd.
  t.at_most_one = {{561, 562, 563, 564}, vexo ? std::vector<int>{589, 590} : std::vector<int>{597, 598}};
  if (!vexo) t.at_most_one.push_back({513, 514});
  return t;
}

std::string Number(long long value) { return std::to_string(value); }

// The sound format boxes from /b and /c.
void ReadSoundFormat(SwitchReader &r, ControlState &c) {
  const int b = r.Number('b', 0), ch = r.Number('c', 0);
  if (b == 8) c[ch == 2 ? 562 : 561].tick = true;
  else if (b == 16) c[ch == 2 ? 564 : 563].tick = true;
  else if (ch == 1 || ch == 2) c[ch == 2 ? 562 : 561].tick = true;
}

// Every ticked box writes its pieces.
void WriteSoundFormat(std::string &out, const ControlState &c, int first) {
  for (int i = 0; i < 4; ++i)
    if (c.at(first + i).tick) PutSoundFormat(out, i + 1);
}

// One switch carries two meanings, told apart by size: up to and including 10 it is a multiple of
// the overall rate, above that a rate in bytes. So 3 shows as "3.0" in field 525, and 600000 goes
// to field 526 with option 524 ticked.
void ReadPeak(SwitchReader &r, ControlState &c) {
  const double peak = r.Fraction('m', 3, 1);
  if (peak <= 10.0) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", peak);
    c[525].text = text;
    c[523].tick = true;
  } else {
    c[526].text = Number(static_cast<long long>(peak));
    c[524].tick = true;
  }
}

// The low three bits hold the field order and the bit worth 8 means blended. A value of 10 is 8 +
// 2 and ticks odd and blended.
void ReadDeinterlace(SwitchReader &r, ControlState &c, int even) {
  const int n = r.Number(';', 0);
  if ((n & 7) == 1) c[even].tick = true;
  if ((n & 7) == 2) c[even + 1].tick = true;
  if (n & 8) c[even + 2].tick = true;
}

// The reverse of ReadDeinterlace: odd and blended give 2 + 8 = 10. Should even and odd both be
// ticked, odd wins, and with nothing ticked no switch is written.
void WriteDeinterlace(std::string &out, const ControlState &c, int even) {
  int n = 0;
  if (c.at(even).tick) n = 1;
  if (c.at(even + 1).tick) n = 2;
  if (c.at(even + 2).tick) n += 8;
  if (n) PutSwitch(out, ';', Number(n));
}

const char *CompressorKey(Codec codec) { return codec == Codec::kVexo ? kVexoCompSwitches : kMorlaCompSwitches; }
LauncherKind CompressorKind(Codec codec) { return codec == Codec::kVexo ? LauncherKind::kVxo : LauncherKind::kMrl; }

}  // namespace

// Both tables are built on the first call, whichever codec is asked for, and stay valid for the
// life of the program.
const DialogTable &CompressorTable(Codec codec) {
  static const DialogTable vexo = MakeTable(Codec::kVexo), morlane = MakeTable(Codec::kMorlane);
  return codec == Codec::kVexo ? vexo : morlane;
}

// Vexo needs no text because the fallbacks in CompressorInit already give its defaults, such as
// rate 400000 and audio level 4. For Morlane /l104 means level 4 plus 100 for Vexo Audio
// compression; with no /l at all that box would start clear.
std::string CompressorDefaults(Codec codec) { return codec == Codec::kVexo ? "" : "/l104"; }

// Does more than the audio fields: it also sets which rate field can be typed in and, for Morlane,
// whether the palette file is open to change. CompressorInit calls it last, when all ticks are in
// place, and the dialog calls it again for each id without a case of its own.
void CompressorEnableAudio(Codec codec, ControlState &c) {
  const bool vexo = codec == Codec::kVexo;
  const bool audio = c[vexo ? 529 : 587].tick;
  for (int id : {511, 559, 561, 562, 563, 564}) c[id].enabled = audio;
  if (!vexo) c[576].enabled = audio;
  // The data-rate option's own field only.
  c[506].enabled = c[503].tick;
  c[507].enabled = c[504].tick;
  if (!vexo) c[585].enabled = c[586].enabled = c[584].tick;
}

// Turns the saved switch text into control values, and CompressorBuild does the reverse, so a
// switch added to one must be added to the other. Some letters differ by codec: /d is the data
// rate for Vexo but the system colour choice for Morlane, and /p is the preview count for Vexo but
// interlaced or doubled for Morlane.
ControlState CompressorInit(Codec codec, CompressorModel &model, std::string_view saved,
                            const std::string &current_folder) {
  const bool vexo = codec == Codec::kVexo;
  const DialogTable &table = CompressorTable(codec);
  ControlState c = FreshControls(table);
  c[521].text = model.hints;
  // A batch writes to a folder, so the field and its group caption change, and the direct start is
  // disabled because several files can only go out as job lines.
  if (model.batch) {
    c[500].text = current_folder;
    c[1500].text = kOutputFolderGroup;
    c[1].enabled = false;
  } else {
    c[500].text = LauncherOutputName(model.input, CompressorKind(codec));
  }
  SwitchReader r(saved);
  if (vexo) {
    const int rate = r.Number('d', 400000);
    // A value above 200 is a rate in bytes, anything else a percentage of the original: 400000
    // goes to field 506 with option 503, 50 to field 507 with option 504.
    c[rate > 200 ? 506 : 507].text = Number(rate);
    c[rate > 200 ? 503 : 504].tick = true;
  } else {
    const int rate = r.Number('n', 250000);
    // Zero is Morlane's mark for lossless and has to be caught before the size test, which would
    // show it as 0 percent.
    if (rate == 0) c[505].tick = true;
    else {
      c[rate > 200 ? 506 : 507].text = Number(rate);
      c[rate > 200 ? 503 : 504].tick = true;
    }
  }
  ReadPeak(r, c);
  c[502].tick = r.Flag('o');
  if (vexo) {
    const int level = r.Number('l', 4);
    // -1 means that audio is not compressed; it must not be shown as a level.
    c[529].tick = level != -1;
    if (level != -1) c[511].text = Number(level);
    c[508].text = r.Text('p', "8");
    c[583].text = r.Text('{');
    c[587].text = r.Text('}');
    c[593].text = r.Text('[');
    c[595].text = r.Text(']');
    c[585].text = r.Text(':');
    c[599].tick = r.Number('~', 0) != 0;
    ReadDeinterlace(r, c, 589);
  } else {
    const int level = r.Number('l', 0);
    c[587].tick = level != -1;
    if (level != -1) {
      // The hundreds tell whether Vexo Audio compression is used and the last two digits are the
      // level: 104 ticks box 576 and shows 4, while 4 leaves the box clear and shows the same
      // level.
      c[576].tick = level / 100 != 0;
      c[511].text = Number((level > 199 ? level - 100 : level) % 100);
    }
    c[508].text = r.Text('v', "8");
  }
  c[509].text = r.Text('f');
  c[522].text = r.Text('a');
  c[570].text = r.Text('j');
  c[510].text = r.Text('k');
  if (vexo) {
    // The thousands carry the alpha plane and the hundreds the scaling type: 1200 ticks 572 and
    // gives scaling 2. Hundreds above 2 are held to 2, the last entry of the scaling menu.
    const int z = r.Number('z', 0);
    c[572].tick = z / 1000 != 0;
    const int rest = z % 1000;
    model.scaling = rest < 100 ? 0 : rest < 200 ? 1 : 2;
    // 100 is added for grayscale and the rest is the list entry, so 103 ticks 571 and selects
    // entry 3. An entry outside 0 to 5 falls back to "No scaling".
    const int i = r.Number('i', 0);
    c[571].tick = i > 99;
    const int entry = i % 100;
    c[513].index = entry > 5 || entry < 0 ? 0 : entry;
  } else {
    const int p = r.Number('p', 0);
    if (p == 1) c[513].tick = true;
    if (p == 2) c[514].tick = true;
  }
  c[517].text = r.Text('x');
  c[518].text = r.Text('y');
  c[519].text = r.Text('w');
  c[520].text = r.Text('h');
  c[578].text = r.Text('(');
  c[580].text = r.Text(')');
  if (!vexo) {
    c[589].text = r.Text('{');
    c[595].text = r.Text('}');
    c[596].text = r.Text('[');
    c[594].text = r.Text(']');
    c[593].text = r.Text(':');
    c[699].tick = r.Number('~', 0) != 0;
    ReadDeinterlace(r, c, 597);
  }
  c[515].text = r.Text('s');
  c[516].text = r.Text('e');
  c[559].text = r.Text('r');
  ReadSoundFormat(r, c);
  if (!vexo) {
    c[528].text = r.Text('q');
    c[530].text = r.Text('i');
    c[532].text = r.Text('$');
    c[534].text = r.Text('u');
    c[585].text = r.Text('&');
    // There is no switch for the choice itself: a palette name in /& means that the file option
    // was used.
    c[c[585].text.empty() ? 583 : 584].tick = true;
    const int d = r.Number('d', 0);
    c[d == 1 ? 537 : d == 2 ? 538 : 536].tick = true;
    const int t = r.Number('t', 0);
    c[t == 1 ? 541 : t == 2 ? 542 : 540].tick = true;
    // Morlane's /z shares its number between the palette mode for 8-bit input and the scaling
    // type, so model.scaling is set here and not in the Vexo branch above.
    const int z = r.Number('z', 0);
    const int rest = SplitPaletteZ(z, &model.scaling);
    c[rest == 2 ? 545 : rest == 3 ? 546 : 544].tick = true;
  }
  CompressorEnableAudio(codec, c);
  return c;
}

// Writes the switch text and also updates the model's names, or the folder in a batch, and its
// hints. It refuses nothing: an empty output is only reported through has_output, which must not
// be null, so Cancel can use it to keep the settings.
std::string CompressorBuild(Codec codec, CompressorModel &model, const ControlState &controls, bool *has_output) {
  const bool vexo = codec == Codec::kVexo;
  ControlState c = controls;
  std::string output = LauncherTrim(c[500].text);
  *has_output = !output.empty();
  // In a batch the output is a folder and gets no extension; each file's own name is made later by
  // LauncherBatchOutput.
  if (model.batch) {
    model.output_folder = output;
    model.names = output;
  } else {
    if (!output.empty() && LauncherExtension(output) == output.size())
      output += vexo ? ".vxo" : ".mrl";
    model.names = LauncherNamesText(model.input, output);
  }
  std::string s;
  if (vexo) {
    // Only the field of the ticked option is written, so text left in the other one has no effect.
    PutSwitch(s, 'd', LauncherTrim(c[c[503].tick ? 506 : 507].text));
  } else if (c[505].tick) {
    PutSwitch(s, 'n', "0");
  } else {
    PutSwitch(s, 'n', LauncherTrim(c[c[503].tick ? 506 : 507].text));
  }
  PutSwitch(s, 'm', LauncherTrim(c[c[523].tick ? 525 : 526].text));
  // An empty value writes the switch on its own; its presence is what r.Flag looks for.
  if (c[502].tick) PutSwitch(s, 'o', "");
  if (vexo) {
    if (c[529].tick) PutText(s, 'l', c[511].text);
    else PutSwitch(s, 'l', "-1");
    PutText(s, 'p', c[508].text);
    PutText(s, '{', c[583].text);
    PutText(s, '}', c[587].text);
    PutText(s, '[', c[593].text);
    PutText(s, ']', c[595].text);
    PutText(s, ':', c[585].text);
    if (c[599].tick) PutSwitch(s, '~', "1");
    WriteDeinterlace(s, c, 589);
  } else {
    // Level 4 with box 576 ticked gives 104, the form CompressorInit takes apart again.
    if (c[587].tick) PutSwitch(s, 'l', Number(FieldNumber(c[511].text, 4) + (c[576].tick ? 100 : 0)));
    else PutSwitch(s, 'l', "-1");
    PutText(s, 'v', c[508].text);
  }
  PutText(s, 'f', c[509].text);
  PutText(s, 'a', c[522].text);
  PutText(s, 'j', c[570].text);
  PutText(s, 'k', c[510].text);
  if (vexo) {
    // Scaling 2 with the alpha plane gives 200 + 1000 = 1200. Zero is not written, since it is
    // what a missing switch reads as.
    const int z = model.scaling * 100 + (c[572].tick ? 1000 : 0);
    if (z) PutSwitch(s, 'z', Number(z));
    const int i = c[513].index + (c[571].tick ? 100 : 0);
    if (i) PutSwitch(s, 'i', Number(i));
  } else {
    if (c[513].tick) PutSwitch(s, 'p', "1");
    else if (c[514].tick) PutSwitch(s, 'p', "2");
  }
  PutText(s, 'x', c[517].text);
  PutText(s, 'y', c[518].text);
  PutText(s, 'w', c[519].text);
  PutText(s, 'h', c[520].text);
  PutText(s, '(', c[578].text);
  PutText(s, ')', c[580].text);
  if (!vexo) {
    PutText(s, '{', c[589].text);
    PutText(s, '}', c[595].text);
    PutText(s, '[', c[596].text);
    PutText(s, ']', c[594].text);
    PutText(s, ':', c[593].text);
    if (c[699].tick) PutSwitch(s, '~', "1");
    WriteDeinterlace(s, c, 597);
  }
  PutText(s, 's', c[515].text);
  PutText(s, 'e', c[516].text);
  PutText(s, 'r', c[559].text);
  WriteSoundFormat(s, c, 561);
  if (!vexo) {
    PutText(s, 'q', c[528].text);
    PutText(s, 'i', c[530].text);
    PutText(s, '$', c[532].text);
    PutText(s, 'u', c[534].text);
    // Quoted: a palette name may hold blanks and slashes.
    const std::string palette = LauncherTrim(c[585].text);
    // A name still in the field is dropped unless the file option is ticked; written anyway, it
    // would select that option at the next opening.
    if (c[584].tick && !palette.empty()) PutSwitch(s, '&', '"' + palette + '"');
    if (c[537].tick) PutSwitch(s, 'd', "1");
    if (c[538].tick) PutSwitch(s, 'd', "2");
    if (c[541].tick) PutSwitch(s, 't', "1");
    if (c[542].tick) PutSwitch(s, 't', "2");
    // The values are 2 and 3 and leave out 1, matching the test after SplitPaletteZ in
    // CompressorInit. "New on changes" with scaling 2 gives 3 + 200 = 203.
    const int mode = c[545].tick ? 2 : c[546].tick ? 3 : 0;
    const int z = mode + 100 * model.scaling;
    if (z) PutSwitch(s, 'z', Number(z));
  }
  model.hints = LauncherTrim(c[521].text);
  return s;
}

// Marks the current entry with "* " and returns the new choice. Without a shell, or when the menu
// gives back something outside 0 to 2, the current value stays.
int VexoConvScalingMenu(LauncherState &state, int current) {
  if (!state.shell) return current;
  std::vector<std::string> items = {"Highest quality (bi-cubic)", "Medium quality (bi-linear)",
                                    "Low quality (dupes or drops pixels)"};
  if (current >= 0 && current < 3) items[current] = "* " + items[current];
  const int chosen = state.shell->PopupMenu(items);
  return chosen >= 0 && chosen < 3 ? chosen : current;
}

// Returns the path of a new file holding the text, or nothing when any step failed. The path goes
// into the tool's command or job lines, so the file must outlast this call and is not removed on
// success.
std::optional<std::string> LauncherWriteHints(const std::string &text) {
  const char *tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkstemp needs the six X at the very end and replaces them in
  // place, hence the writable copy with its own terminating zero.
  std::string pattern = LauncherAddSlash(tmp && *tmp ? tmp : "/tmp") + "kyrhints.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());  // mode 0600
  if (fd < 0) return std::nullopt;
  size_t done = 0;
  bool ok = true;
  // write may take only part of the text, so the loop goes on from what is done. An interrupted
  // call is repeated; a return of 0 counts as failure, as the loop could otherwise run forever.
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // close stands first so that it runs even after a failed write, and its own error counts too,
  // because some file systems report a lost write only then.
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(name.data());
    return std::nullopt;
  }
  return std::string(name.data());
}

// Settles the input, loads the saved switches into the dialog, and after run either starts the
// tool (1) or sends job lines (620). By then the handler has stored the switch text in saved and
// the names, folder and hints in the model, and the code after run works from those.
void CompressorLaunch(LauncherState &state, Codec codec, const std::string &selection, const DialogRunner &run) {
  const bool vexo = codec == Codec::kVexo;
  static CompressorModel kept[2];  // the hints survive between openings
  CompressorModel &model = kept[vexo ? 0 : 1];
  model.batch = false;
  std::string input;
  bool batch = false;
  if (!LauncherAskBatch(state, selection, &input, &batch)) return;
  // The sequence question concerns a single input, so a batch skips it. It may change the name and
  // therefore comes before the check and before the name is stored.
  if (!batch) LauncherAskSequence(state, &input);
  if (!LauncherNamesCarriable(state, {input})) return;
  model.input = input;
  model.batch = batch;
  const DialogTable &table = CompressorTable(codec);
  // A reference into the launcher's state, so each assignment in the handler below changes the
  // stored switches at once. The entry must stay in place while the dialog runs.
  std::string &saved = state.switches[CompressorKey(codec)];
  ToolDialog dialog;
  dialog.table = &table;
  dialog.caption = std::string(vexo ? "Vexo Compressor - " : "Morlane Compressor - ") + input + " ...";
  dialog.controls = CompressorInit(codec, model, saved, state.current_folder);
  dialog.command = [&](int id) -> std::optional<int> {
    ControlState &c = dialog.controls;
    bool has_output = false;
    switch (id) {
      case 1:
      case 620:
        if (!DialogFieldsFit(state, table, c)) return std::nullopt;
        // The switches are stored before the output name is checked, so they are kept even when
        // the dialog goes on because the name is missing.
        saved = CompressorBuild(codec, model, c, &has_output);
        if (has_output) return id;
        LauncherNoticeBox(state, "No output name chosen.");
        return std::nullopt;
      case 2:
        saved = CompressorBuild(codec, model, c, &has_output);
        return 2;
      case 501: {
        std::string name = c[500].text;
        const bool chosen = model.batch ? LauncherPickFolder(state, &name, "Choose the output directory...")
                                        : (name = NameWithoutExtension(name),
                                           LauncherSaveDialog(state, &name, CompressorKind(codec),
                                                              vexo ? "Choose the output Vexo filename..."
                                                                   : "Choose the output Morlane filename..."));
        if (chosen) c[500].text = name;
        return std::nullopt;
      }
      case 586: {
        std::string name = c[585].text;
        if (LauncherOpenDialog(state, kMediaGraphics, &name, "Choose the input palette filename..."))
          c[585].text = name;
        return std::nullopt;
      }
      case 575: model.scaling = VexoConvScalingMenu(state, model.scaling); return std::nullopt;
      case 600:
        // Defaults clear the hints and fill all controls anew, which also puts the proposed output
        // name back and, through the missing /z, the scaling type.
        saved = CompressorDefaults(codec);
        model.hints.clear();
        c = CompressorInit(codec, model, saved, state.current_folder);
        return std::nullopt;
      case 601: LauncherHelpTopic(state, table.name); return std::nullopt;
      case 602: vexo ? LauncherVexoFaq(state) : LauncherMorlaFaq(state); return std::nullopt;
      // Other ids can be ticks that switch fields on or off, so the enabled states are worked out
      // again.
      default: CompressorEnableAudio(codec, c); return std::nullopt;
    }
  };
  const int result = run(dialog);
  if (result != 1 && result != 620) return;
  std::string hints;
  // The hints go through a file and not the command text. If it cannot be written nothing starts,
  // since the tool would otherwise run without hints the user had entered.
  if (!model.hints.empty()) {
    const std::optional<std::string> file = LauncherWriteHints(model.hints);
    if (!file) {
      LauncherNoticeBox(state, "The hints file could not be written; nothing was started.");
      return;
    }
    hints = "/@\"*" + *file + '"';
  }
  if (result == 1) {
    LauncherBackToCurrentFolder(state);
    LauncherRunTool(state, CompressorCommand(state, codec, model.names, saved, hints),
                    vexo ? "Vexo Compressor" : "Morlane Compressor");
    return;
  }
  std::vector<std::string> lines = {CdJobLine(state)};
  if (!model.batch) {
    lines.push_back(CompressorJobLine(codec, model.names, saved, hints));
  } else {
    // Every job line gets the same switches and the same hints file; only the input and the output
    // made from it differ.
    for (const std::string &name : LauncherSelectionNames(selection))
      lines.push_back(BatchCompressorJobLine(
          codec, name, LauncherBatchOutput(state, model.output_folder, name, CompressorKind(codec)), saved, hints));
  }
  LauncherSendBatchJob(state, lines);
}

void VexoCompLaunch(LauncherState &state, const std::string &selection, const DialogRunner &run) {
  CompressorLaunch(state, Codec::kVexo, selection, run);
}
void MorlaCompLaunch(LauncherState &state, const std::string &selection, const DialogRunner &run) {
  CompressorLaunch(state, Codec::kMorlane, selection, run);
}

}  // namespace kyr::launcher
