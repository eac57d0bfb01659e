// The tool dialogs without widgets: Init and Build over tables of cases, and
// the launches through a scripted dialog runner over the fake spawner.
#include "launcher/commands.h"
#include "launcher/names.h"
#include "launcher/tool_dialogs.h"
#include "platform/exeslot/exeslot.h"
#include "tests/launcher/launcher_fixture.h"

#include <sys/stat.h>

namespace kyr::launcher::testing {
namespace {

using Change = std::function<void(ControlState &)>;

// Plays the user: changes the controls, presses buttons in order until one
// ends the dialog, else closes it (id 2).
struct Script {
  // Runs once, before the presses, and may be empty. It writes straight into the controls, so no
  // command is sent for it; the launcher sees the new values when a press makes it read them.
  Change change;
  // Id 1 is the run button. An empty list closes the dialog at once.
  std::vector<int> presses = {1};
  std::string caption;
  // opened is copied before change is applied, last after the final command, so a test can compare
  // what the user was shown with what was left.
  ControlState opened, last;
  int runs = 0;
  DialogRunner Runner() {
    // Captures this, so the Script must outlive every launch that uses the runner. A second launch
    // with the same Script overwrites caption, opened and last.
    return [this](ToolDialog &d) {
      ++runs;
      caption = d.caption;
      opened = d.controls;
      if (change) change(d.controls);
      // A command without a value keeps the dialog open and the next press follows, so {1, 1}
      // tries to run twice.
      for (int id : presses)
        if (const std::optional<int> end = d.command(id)) {
          last = d.controls;
          return *end;
        }
      // Closing is a command as well: the launcher gets it first, and the runner answers 2
      // whatever comes back.
      d.command(2);
      last = d.controls;
      return 2;
    };
  }
};

// Writes id=text, a plus when ticked, and a blank: a ticked 504 without text gives "504=+ ".
std::string Texts(const ControlState &c, std::initializer_list<int> ids) {
  std::string out;
  for (int id : ids) out += std::to_string(id) + "=" + c.at(id).text + (c.at(id).tick ? "+" : "") + ' ';
  return out;
}

// saved goes into Init, change edits the controls that come out (null for no edit), and built is
// the string Build has to give. Each switch in it has a blank before it, so a result that is not
// empty starts with one.
struct BuildRow {
  const char *name;
  Codec codec;
  std::string saved;
  Change change;
  std::string built;
};

// ---- Compressors ----

TEST(CompressorDialog, FirstOpeningShowsTheDefaults) {
  CompressorModel model;
  model.input = "clip.avi";
  // Nothing is saved, so these values are Init's own; the output name clip.vxo is made from the
  // input.
  const ControlState c = CompressorInit(Codec::kVexo, model, "", "/w");
  EXPECT_EQ(c.at(506).text, "400000");
  EXPECT_TRUE(c.at(503).tick);
  // 503 and 504 are alternatives, and the field of the one not ticked is disabled.
  EXPECT_TRUE(c.at(506).enabled);
  EXPECT_FALSE(c.at(507).enabled);
  EXPECT_EQ(c.at(525).text, "3.0");
  EXPECT_TRUE(c.at(523).tick);
  EXPECT_TRUE(c.at(529).tick);
  EXPECT_EQ(c.at(511).text, "4");
  EXPECT_EQ(c.at(508).text, "8");
  EXPECT_EQ(c.at(500).text, "clip.vxo");
}

TEST(CompressorDialog, ReadBack) {
  // One switch can feed two fields, and its value decides which: /d75 lands in the percentage
  // field 507, while the byte field 506 writes values such as /d400000. In the same way /m3.0
  // belongs to 525 and /m250000;1 to 526. In /l104 the 100 is the tick at 576 and the remaining 4
  // the level in 511.
  const struct {
    Codec codec;
    std::string saved;
    std::string shown;
  } rows[] = {
      {Codec::kVexo, "/d75", "506= 507=75 503= 504=+ "},
      {Codec::kVexo, "/m250000;1", "525= 526=250000 523= 524=+ "},
      {Codec::kMorlane, "/l104", "587=+ 576=+ 511=4 "},
      {Codec::kMorlane, "/n0", "503= 504= 505=+ "},
      {Codec::kMorlane, "/l-1", "587= 576= 511= "},
  };
  for (const auto &row : rows) {
    CompressorModel model;
    model.input = "a.avi";
    const ControlState c = CompressorInit(row.codec, model, row.saved, "/w");
    std::string shown;
    // The saved text picks the ids to print, so a new row needs its own branch here or is printed
    // with the audio ids of the last one.
    if (row.saved == "/d75") shown = Texts(c, {506, 507, 503, 504});
    else if (row.saved == "/m250000;1") shown = Texts(c, {525, 526, 523, 524});
    else if (row.saved == "/n0") shown = Texts(c, {503, 504, 505});
    else shown = Texts(c, {587, 576, 511});
    EXPECT_EQ(shown, row.shown) << row.saved;
  }
}

TEST(CompressorDialog, BuildWritesTheTableInOrderAndReadsItBack) {
  const BuildRow rows[] = {
      {"Vexo defaults", Codec::kVexo, "", nullptr, " /d400000 /m3.0 /l4 /p8"},
      {"Vexo no audio, effects", Codec::kVexo, "",
       [](ControlState &c) {
         // With the audio off, /l-1 takes the place of /l4 in the expected string, between /m and
         // /p.
         c[529].tick = false;
         c[599].tick = c[590].tick = c[591].tick = true;
         c[572].tick = c[571].tick = true;
         c[513].index = 3;
         c[502].tick = true;
         c[563].tick = true;
         c[595].text = "1.2";
       },
       " /d400000 /m3.0 /o /l-1 /p8 /]1.2 /~1 /;10 /z1000 /i103 /b16 /c1"},
      {"Vexo percentage and peak rate", Codec::kVexo, "",
       [](ControlState &c) {
         // Both halves of an option pair are set by hand, since there is no button group here to
         // untick the other. /d50 then replaces /d400000, and /m90000 replaces /m3.0.
         c[503].tick = false, c[504].tick = true, c[507].text = "50";
         c[523].tick = false, c[524].tick = true, c[526].text = "90000";
       },
       " /d50 /m90000 /l4 /p8"},
      {"Morlane defaults", Codec::kMorlane, "/l104", nullptr, " /n250000 /m3.0 /l104 /v8 /z0"},
      {"Morlane palette file with blanks and slashes", Codec::kMorlane, "/l104",
       [](ControlState &c) {
         // The palette name holds a blank and slashes, so Build puts it in quotes; unquoted, its
         // parts would read as further switches. The reading back below proves that Init takes the
         // quoted form.
         c[583].tick = false, c[584].tick = true, c[585].text = "/my pals/a b.pal";
         c[544].tick = false, c[546].tick = true;
         c[538].tick = true, c[536].tick = false;
         c[514].tick = true;
       },
       " /n250000 /m3.0 /l104 /v8 /p2 /&\"/my pals/a b.pal\" /d2 /z3"},
  };
  for (const BuildRow &row : rows) {
    CompressorModel model;
    model.input = "a.avi";
    ControlState c = CompressorInit(row.codec, model, row.saved, "/w");
    if (row.change) row.change(c);
    bool has_output = false;
    std::string built = CompressorBuild(row.codec, model, c, &has_output);
    // "/z0" is no piece: Morlane writes /z only when not 0.
    std::string expected = row.built;
    if (const size_t z = expected.find(" /z0"); z != std::string::npos) expected.erase(z, 4);
    EXPECT_EQ(built, expected) << row.name;
    EXPECT_TRUE(has_output);
    // What Build wrote, Init reads back to the same controls.
    CompressorModel again = model;
    const ControlState back = CompressorInit(row.codec, again, built, "/w");
    bool ignored;
    // Compares strings and not controls: a switch that Build writes but Init ignores, or reads
    // into the wrong control, would be missing or different the second time.
    EXPECT_EQ(CompressorBuild(row.codec, again, back, &ignored), built) << row.name;
  }
}

TEST(CompressorDialog, TheOutputGetsItsKindsExtension) {
  CompressorModel model;
  model.input = "my in.avi";
  ControlState c = CompressorInit(Codec::kMorlane, model, "", "/w");
  // The blanks around the name are trimmed and .mrl is added because it has no extension. In names
  // the input is quoted for its blank, while out.mrl needs no quotes.
  c[500].text = "  out  ";
  bool has_output = false;
  CompressorBuild(Codec::kMorlane, model, c, &has_output);
  EXPECT_EQ(model.names, "\"my in.avi\" out.mrl");
  // A name of blanks alone counts as no output, which Build reports through has_output.
  c[500].text = " ";
  CompressorBuild(Codec::kMorlane, model, c, &has_output);
  EXPECT_FALSE(has_output);
}

TEST(DialogFields, ClassesRefuseWhatTheirSwitchCannotCarry) {
  // A blank or slash inside a number would start another switch on the command line, so "3 /x5" is
  // refused while " 7 " passes, its blanks being outside. An empty field fits. A fraction may also
  // hold a point or a semicolon, as in 30000;1001. A name may hold blanks and slashes but no
  // double quote, since it is passed in quotes.
  const struct {
    FieldClass field;
    const char *text;
    bool fits;
  } rows[] = {
      {FieldClass::kNumber, "400000", true},  {FieldClass::kNumber, "-12", true},
      {FieldClass::kNumber, " 7 ", true},     {FieldClass::kNumber, "", true},
      {FieldClass::kNumber, "3 /x5", false},  {FieldClass::kNumber, "3/x", false},
      {FieldClass::kNumber, "1.5", false},    {FieldClass::kNumber, "\"3\"", false},
      {FieldClass::kNumber, "12a", false},    {FieldClass::kNumber, "-", false},
      {FieldClass::kFraction, "29.97", true}, {FieldClass::kFraction, "30000;1001", true},
      {FieldClass::kFraction, "2 9", false},  {FieldClass::kName, "/a b/c.pal", true},
      {FieldClass::kName, "a\"b.vxo", false}, {FieldClass::kFree, "a \"b\" /c", true},
  };
  for (const auto &row : rows) EXPECT_EQ(FieldFits(row.field, row.text), row.fits) << row.text;
}

// ---- Mixers ----

TEST(MixerDialog, InitAndBuild) {
  MixerModel model{"v.vxo", "s.wav", ""};
  ControlState c = MixerInit(Codec::kVexo, model, "");
  EXPECT_EQ(c.at(500).text, "s.wav");
  // The model has no output name yet, so one is made from the movie, with New_ because the
  // extension stays the same.
  EXPECT_EQ(c.at(502).text, "New_v.vxo");
  EXPECT_EQ(c.at(505).text, "4");
  bool filled = false;
  EXPECT_EQ(MixerBuild(Codec::kVexo, model, c, &filled), " /l4");
  EXPECT_TRUE(filled);  // no /y without an override ticked
  // Together with the two texts below, these ticks bring in every switch of the expected string
  // except /l4, which was there before. /y3 appears now that an override is ticked.
  c[504].tick = c[509].tick = true;
  c[517].tick = c[524].tick = true;
  c[508].text = "29.97";
  c[507].text = "-500";
  const std::string built = MixerBuild(Codec::kVexo, model, c, &filled);
  EXPECT_EQ(built, " /o /p /l4 /f29.97 /n-500 /b8 /c2 /y3");
  const ControlState back = MixerInit(Codec::kVexo, model, built);
  EXPECT_EQ(Texts(back, {504, 509, 517, 524, 508, 507}), "504=+ 509=+ 517=+ 524=+ 508=29.97 507=-500 ");
  // Morlane Defaults: Vexo Audio compression at level 4.
  const ControlState m = MixerInit(Codec::kMorlane, model, "/l104");
  EXPECT_TRUE(m.at(576).tick);
  EXPECT_EQ(m.at(505).text, "4");
  // Without a sound the mix cannot run: filled turns false, which is separate from the switches
  // Build returns.
  model.sound.clear();
  ControlState none = MixerInit(Codec::kVexo, model, "");
  MixerBuild(Codec::kVexo, model, none, &filled);
  EXPECT_FALSE(filled);
}

// ---- Player options ----

TEST(PlayerDialog, BuildRows) {
  // Several switches pack two controls into one number. /d209 is depth index 2 times 100 plus mode
  // index 9, and /a103 is 100 for the tick at 524 plus index 3 of 537. A depth without a mode
  // writes nothing, as the fourth row shows. The same border controls give /i102 for Vexo and
  // /i104 for Morlane, so saved numbers must be read with the codec that wrote them.
  const BuildRow rows[] = {
      {"bare /l", Codec::kVexo, "", [](ControlState &c) { c[500].tick = true; }, " /l"},
      {"/l3", Codec::kVexo, "", [](ControlState &c) { c[500].tick = true, c[501].text = "3"; }, " /l3"},
      {"800x600 at 32 bits", Codec::kVexo, "", [](ControlState &c) { c[509].index = 9, c[510].index = 2; }, " /d209"},
      {"mode 0 with a depth", Codec::kVexo, "", [](ControlState &c) { c[510].index = 2; }, ""},
      {"grayscale 2x width", Codec::kVexo, "", [](ControlState &c) { c[537].index = 3, c[524].tick = true; }, " /a103"},
      {"Vexo no border on top", Codec::kVexo, "",
       [](ControlState &c) { c[526].tick = false, c[528].tick = true, c[576].tick = true; }, " /i102"},
      {"Morlane no border on top", Codec::kMorlane, "",
       [](ControlState &c) { c[526].tick = false, c[528].tick = true, c[576].tick = true; }, " /i104"},
      {"Morlane interlaced zoom, standard DIBs", Codec::kMorlane, "",
       [](ControlState &c) { c[533].index = 1, c[511].index = 3; }, " /v131"},
      {"Morlane no blit acceleration", Codec::kMorlane, "", [](ControlState &c) { c[510].tick = true; }, " /v384"},
      {"flags and fields", Codec::kVexo, "",
       [](ControlState &c) {
         c[504].tick = c[515].tick = c[513].tick = c[529].tick = c[531].tick = true;
         // The numbers are written as typed: 519 becomes /x-1, sign included, and 516 becomes
         // /e100000.
         c[519].text = "-1";
         c[516].text = "100000";
       },
       " /s /k /z /x-1 /e100000 /u5"},
  };
  for (const BuildRow &row : rows) {
    ControlState c = PlayerInit(row.codec, row.saved);
    row.change(c);
    const std::string built = PlayerBuild(row.codec, c);
    EXPECT_EQ(built, row.built) << row.name;
    // Reads the built string back and builds it again. For the depth without a mode, this shows
    // that the depth is not kept: nothing was written, so nothing returns.
    EXPECT_EQ(PlayerBuild(row.codec, PlayerInit(row.codec, built)), built) << row.name;
  }
}

TEST(PlayerDialog, ReadBack) {
  // The packed numbers are taken apart again: 209 gives mode 9 and depth 2, 103 gives index 3 and
  // the tick. A bare /l ticks 500 and enables its number field 501.
  ControlState c = PlayerInit(Codec::kVexo, "/l /f25 /a103 /d209");
  EXPECT_TRUE(c.at(500).tick);
  EXPECT_TRUE(c.at(501).enabled);
  EXPECT_TRUE(c.at(502).tick);
  EXPECT_EQ(c.at(503).text, "25");
  EXPECT_EQ(c.at(537).index, 3);
  EXPECT_TRUE(c.at(524).tick);
  EXPECT_EQ(c.at(509).index, 9);
  EXPECT_EQ(c.at(510).index, 2);
  EXPECT_TRUE(c.at(510).enabled);
  c = PlayerInit(Codec::kVexo, "");
  EXPECT_FALSE(c.at(500).tick);
  EXPECT_FALSE(c.at(501).enabled);
  // The depth list depends on a mode being chosen; with /d209 above it was enabled.
  EXPECT_FALSE(c.at(510).enabled);
  EXPECT_TRUE(c.at(526).tick);
  // The Morlane row above builds /i104 from 528 and 576, so the further 1000 in /i1104 is what
  // ticks 523. /v384 is the number that 510 writes, and it leaves the list 533 at its first entry.
  c = PlayerInit(Codec::kMorlane, "/v384 /i1104");
  EXPECT_TRUE(c.at(510).tick);
  EXPECT_EQ(c.at(533).index, 0);
  EXPECT_TRUE(c.at(523).tick);
  EXPECT_TRUE(c.at(576).tick);
  EXPECT_TRUE(c.at(528).tick);
  // The position in this list is the number stored in /d, so moving an entry would change what
  // saved switches mean.
  EXPECT_EQ(FindControl(PlayerTable(Codec::kVexo), 509)->entries.at(12), "1152x864 full screen.");
  // The part from the bar on, here |1234, is left out of the caption.
  EXPECT_EQ(PlayerCaption(Codec::kVexo, "\"x.exe|1234\" \"b.vxo\""), "Vexo Player - \"x.exe\" \"b.vxo\" ...");
}

// ---- Compiler ----

TEST(CompilerDialog, StubNames) {
  EXPECT_EQ(Kyr2ExeStubName(0, Codec::kVexo), "VexoPlay");
  EXPECT_EQ(Kyr2ExeStubName(0, Codec::kMorlane), "MorlaPlw");
  // For target 1 even Vexo gets a Morlane name, so callers must keep Vexo at target 0.
  // CompilerInit does this for the dialog, as the next test shows.
  EXPECT_EQ(Kyr2ExeStubName(1, Codec::kVexo), "MorlaPw6");
  EXPECT_EQ(Kyr2ExeStubName(2, Codec::kMorlane), "MorlaPly");
}

TEST(CompilerDialog, VexoHasOnlyTheFirstTargetAfterAMorlaneDosCompile) {
  CompilerModel model;
  model.inputs = "\"a.mrl\"";
  model.codec = Codec::kMorlane;
  // Targets 0 and 2 are the options 507 and 509.
  model.target = 2;
  ControlState c = CompilerInit(model, "/w");
  EXPECT_TRUE(c.at(509).tick);
  EXPECT_TRUE(c.at(509).enabled);
  EXPECT_FALSE(c.at(101).shown == false);
  EXPECT_FALSE(c.at(100).shown);
  CompilerBuild(model, c);
  EXPECT_EQ(model.target, 2);
  // The model still holds target 2 from the compile before. Init has to fall back to 507 and
  // disable the other two, or the dialog would open with a target ticked that Vexo does not have.
  model.codec = Codec::kVexo;
  model.inputs = "a.vxo";
  c = CompilerInit(model, "/w");
  EXPECT_TRUE(c.at(507).tick);
  EXPECT_FALSE(c.at(509).tick);
  EXPECT_FALSE(c.at(508).enabled);
  EXPECT_FALSE(c.at(509).enabled);
  EXPECT_EQ(c.at(502).text, "a.exe");
  EXPECT_FALSE(c.at(101).shown);
}

// ---- Converter ----

TEST(ConverterDialog, OutputNamesFollowTheType) {
  ConverterModel model;
  model.input = "clip.avi";
  // AVI to AVI would give the input's own name, hence New_. The other types below change the
  // extension and go without it.
  ControlState c = ConverterInit(model, "/z", LauncherOutputName("clip.avi", LauncherKind::kAvi), "/w");
  EXPECT_EQ(c.at(500).text, "New_clip.avi");
  EXPECT_TRUE(c.at(504).tick);
  EXPECT_TRUE(c.at(551).tick);
  // TGA holds pictures without sound, so choosing it unticks the audio at 551 and leaves the video
  // at 504 on.
  ConverterChooseType(model, c, 7);  // TGA
  EXPECT_EQ(c.at(500).text, "clip.tga");
  EXPECT_FALSE(c.at(551).tick);
  EXPECT_TRUE(c.at(504).tick);
  // WAV is the opposite case: the picture controls are disabled and the sound field 554 is
  // enabled.
  ConverterChooseType(model, c, 2);  // WAV
  EXPECT_EQ(c.at(500).text, "clip.wav");
  EXPECT_FALSE(c.at(507).enabled);
  EXPECT_FALSE(c.at(534).enabled);
  EXPECT_TRUE(c.at(554).enabled);
  // GIF is limited to 256 colours, so 524 is ticked by the choice itself, and 534 comes back after
  // WAV had disabled it.
  ConverterChooseType(model, c, 5);  // GIF
  EXPECT_TRUE(c.at(524).tick);
  EXPECT_TRUE(c.at(534).enabled);
  EXPECT_EQ(c.at(500).text, "clip.gif");
}

TEST(ConverterDialog, NewGoesFromTheFileNameOnly) {
  ConverterModel model;
  // The folder name starts with New_ as well, so taking the prefix off anywhere but in the file
  // name would change the path.
  model.input = "/v/New_x/clip.avi";
  ControlState c = ConverterInit(model, "", "/v/New_x/New_clip.avi", "/w");
  // Repeated to show that refreshing the controls may run any number of times: the name neither
  // gains a second New_ nor loses its first.
  for (int i = 0; i < 3; ++i) VexoConvEnableControls(model, c);
  EXPECT_EQ(c.at(500).text, "/v/New_x/New_clip.avi");
  ConverterChooseType(model, c, 10);
  EXPECT_EQ(c.at(500).text, "/v/New_x/clip.png");
}

TEST(ConverterDialog, BuildRows) {
  // Switches and output name come back separately. A name without extension gets that of the type
  // in force, so with the video off song becomes song.wav. A palette name with a blank is quoted,
  // as for the compressor.
  const struct {
    const char *name;
    Change change;
    std::string built, output;
  } rows[] = {
      {"defaults", nullptr, "", "New_clip.avi"},
      {"256 colours, new on changes, bi-linear",
       [](ControlState &c) { c[524].tick = true, c[548].tick = false, c[550].tick = true; }, " /z3", "New_clip.avi"},
      {"no video", [](ControlState &c) { c[504].tick = false; }, " /v", "New_clip.avi"},
      {"no audio", [](ControlState &c) { c[551].tick = false; }, " /n-1", "New_clip.avi"},
      {"an output without extension takes the type's",
       [](ControlState &c) { c[504].tick = false, c[500].text = "song"; }, " /v", "song.wav"},
      {"quoted palette", [](ControlState &c) { c[524].tick = true, c[526].tick = false, c[527].tick = true, c[528].text = "a b.pal"; },
       " /&\"a b.pal\" /z1", "New_clip.avi"},
  };
  for (const auto &row : rows) {
    // Init also writes into the model, as the scaling check below shows, so each row starts with a
    // new one.
    ConverterModel model;
    model.input = "clip.avi";
    ControlState c = ConverterInit(model, "/z", "New_clip.avi", "/w");
    if (row.change) row.change(c);
    std::string output;
    bool has_output = false;
    EXPECT_EQ(ConverterBuild(model, c, &output, &has_output), row.built) << row.name;
    EXPECT_EQ(output, row.output) << row.name;
  }
  ConverterModel model;
  model.input = "clip.avi";
  ControlState c = ConverterInit(model, "", "New_clip.avi", "/w");
  c[524].tick = true, c[548].tick = false, c[550].tick = true;
  // The scaling has no control here and lives in the model. It adds hundreds to the /z number: the
  // same ticks gave /z3 in the rows above and give 100 + 3 = 103 with scaling 1.
  model.scaling = 1;
  std::string output;
  bool has_output;
  const std::string built = ConverterBuild(model, c, &output, &has_output);
  EXPECT_EQ(built, " /z103");
  // A new model, so that the scaling of 1 can have come from nowhere but the built string.
  ConverterModel again;
  again.input = "clip.avi";
  const ControlState back = ConverterInit(again, built, "x.avi", "/w");
  EXPECT_EQ(again.scaling, 1);
  EXPECT_TRUE(back.at(524).tick);
  EXPECT_TRUE(back.at(550).tick);
}

// ---- Launches over the fake spawner ----

class ToolDialogsTest : public LauncherTest {
 protected:
  // Joined without a separator, so program_folder has to end with a slash.
  std::string Prog(const std::string &name) const { return state_.program_folder + name; }
  // The texts in the order in which the boxes were shown.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> out;
    for (const ui::Box &b : Boxes()) out.push_back(b.text);
    return out;
  }
};

TEST_F(ToolDialogsTest, CompressorRunStartsTheTool) {
  Make("clip.avi", "RIFF");
  Script script;
  VexoCompLaunch(state_, "clip.avi", script.Runner());
  EXPECT_EQ(script.caption, "Vexo Compressor - clip.avi ...");
  const auto starts = spawner_.Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, Prog("vexo"));
  // The whole command travels as one argument after --kyr-cmd and is not split into a list. It
  // holds the names, the string from CompressorBuild and then /#4242. Build's string has its own
  // leading blank, which explains the two blanks after clip.vxo.
  EXPECT_EQ(starts[0].arguments,
            (std::vector<std::string>{"--kyr-cmd", "clip.avi clip.vxo  /d400000 /m3.0 /l4 /p8  /#4242"}));
}

TEST_F(ToolDialogsTest, CancelKeepsTheChanges) {
  Script script;
  script.change = [](ControlState &c) { c[506].text = "300000"; };
  script.presses = {};
  VexoCompLaunch(state_, "clip.avi", script.Runner());
  EXPECT_TRUE(spawner_.Starts().empty());
  // The second launch starts from the same state_, which is what carries the changed rate over
  // although nothing was run.
  Script second;
  second.presses = {};
  VexoCompLaunch(state_, "clip.avi", second.Runner());
  EXPECT_EQ(second.opened.at(506).text, "300000");
}

TEST_F(ToolDialogsTest, HintsGoThroughAPrivateFile) {
  Script script;
  // The hints are trimmed before they are written: the file holds 10,20,15 without the blanks.
  script.change = [](ControlState &c) { c[521].text = "  10,20,15  "; };
  VexoCompLaunch(state_, "clip.avi", script.Runner());
  const auto starts = spawner_.Starts();
  ASSERT_EQ(starts.size(), 1u);
  const std::string &text = starts[0].arguments.at(1);
  // The command gives the hints as /@"*path". Adding 4 skips those four leading characters, and
  // the path runs up to the next quote.
  const size_t at = text.find("/@\"*");
  ASSERT_NE(at, std::string::npos) << text;
  const size_t close = text.find('"', at + 4);
  const std::string file = text.substr(at + 4, close - at - 4);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "10,20,15");
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Readable and writable by the owner alone, since the temporary folder may be shared with other
  // users.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove(file);
  // The kept hints come back at the next opening; Defaults drops them.
  Script again;
  // Pressing 600 does not end the dialog, so the script closes it afterwards. opened therefore
  // shows the kept hints and last the state after Defaults.
  again.presses = {600};
  VexoCompLaunch(state_, "clip.avi", again.Runner());
  EXPECT_EQ(again.opened.at(521).text, "10,20,15");
  EXPECT_EQ(again.last.at(521).text, "");
}

TEST_F(ToolDialogsTest, AHintsFileThatCannotBeMadeStartsNothing) {
  const char *old = getenv("TMPDIR");
  // Copied at once, because setenv may invalidate the pointer that getenv gave. A null old means
  // the variable was unset, and it is unset again below.
  const std::string saved = old ? old : "";
  // The folder does not exist, so no file can be created in it, whatever rights the test runs
  // with.
  setenv("TMPDIR", (root_ + "/no such folder").c_str(), 1);
  Script script;
  script.change = [](ControlState &c) { c[521].text = "1,2"; };
  VexoCompLaunch(state_, "clip.avi", script.Runner());
  old ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
  EXPECT_TRUE(spawner_.Starts().empty());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The hints file could not be written; nothing was started."});
}

TEST_F(ToolDialogsTest, UnfitFieldsAndQuotedNamesKeepTheDialogOpen) {
  Script script;
  script.change = [](ControlState &c) {
    // Passed on as it is, this would add /x5 as a second switch. The run is refused, the dialog
    // stays open, and the script then closes it.
    c[506].text = "300 /x5";
  };
  script.presses = {1};
  VexoCompLaunch(state_, "clip.avi", script.Runner());
  EXPECT_TRUE(spawner_.Starts().empty());
  Script names;
  names.change = [](ControlState &c) { c[500].text = "a\"b.vxo"; };
  VexoCompLaunch(state_, "clip.avi", names.Runner());
  Script empty;
  empty.change = [](ControlState &c) { c[500].text = ""; };
  VexoCompLaunch(state_, "clip.avi", empty.Runner());
  EXPECT_TRUE(spawner_.Starts().empty());
  const std::vector<std::string> boxes = BoxTexts();
  // One box per launch, in order: the unfit number, the quote in the name, the empty name. ASSERT,
  // because the lines below index all three.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], "\"Compress to a data rate (bytes):\" takes a whole number only.");
  EXPECT_NE(boxes[1].find("double quote"), std::string::npos);
  EXPECT_EQ(boxes[2], "No output name chosen.");
}

TEST_F(ToolDialogsTest, ShiftAtRunShowsTheCommandAndStartsNothing) {
  // The launcher asks the shell whether a modifier is held, so this works without a window. The
  // command goes into a box instead of to the spawner.
  shell_.modifier_held = true;
  Script script;
  VexoCompLaunch(state_, "clip.avi", script.Runner());
  EXPECT_TRUE(spawner_.Starts().empty());
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, "Vexo Compressor command:");
}

TEST_F(ToolDialogsTest, BatchModeShowsTheFolderAndDisablesRun) {
  // Two inputs raise a question first, and Yes leads to the batch form of the dialog.
  ui_.Script({ui::Answer::kYes});
  Script script;
  script.presses = {};
  VexoCompLaunch(state_, "\"a.avi\" \"b.avi\"", script.Runner());
  // In batch form the field 500 holds a folder and not a file name, so its label 1500 is reworded
  // and run is disabled.
  EXPECT_EQ(script.opened.at(500).text, state_.current_folder);
  EXPECT_FALSE(script.opened.at(1).enabled);
  EXPECT_EQ(script.opened.at(1500).text, " &Output directory info: ");
}

TEST_F(ToolDialogsTest, MixerSwapsAndPassesEmbeddedMovies) {
  Make("s.wav", "RIFF");
  Make("v.vxo", "VXOf");
  Script script;
  // The sound comes first in the selection, but caption and command both put the movie first, and
  // the output name is made from the movie.
  MixerLaunch(state_, Codec::kVexo, "\"s.wav\" \"v.vxo\"", script.Runner());
  EXPECT_EQ(script.caption, "Vexo Audio Mixer - v.vxo ...");
  ASSERT_EQ(spawner_.Starts().size(), 1u);
  EXPECT_EQ(spawner_.Starts()[0].arguments.at(1), "\"v.vxo\" \"s.wav\" \"New_v.vxo\"  /l4 /#4242");
  // No sound: the box, and the dialog stays.
  Script none;
  // Two presses giving two equal boxes prove that the first refusal did not end the dialog.
  none.presses = {1, 1};
  MixerLaunch(state_, Codec::kVexo, "v.vxo", none.Runner());
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"No input sound filename and/or output Vexo filename chosen.",
                                                  "No input sound filename and/or output Vexo filename chosen."}));
  MixerLaunch(state_, Codec::kVexo, "\"a\" \"b\" \"c\"", none.Runner());
  // Boxes gather over the whole test, so the newest is the one at the back.
  EXPECT_EQ(BoxTexts().back(),
            "You have selected too many files - highlight just a Vexo file and/or a sound file.");
}

TEST_F(ToolDialogsTest, MixerPassesAnEmbeddedMovieAsNameAndOffset) {
  const std::string path = Work("show");
  std::filesystem::copy_file(KYR_VEXOPLAY, path);
  // Taken before the movie is appended: the size of the bare program is the place where the movie
  // will start.
  const uint64_t offset = std::filesystem::file_size(path);
  std::ofstream(path, std::ios::binary | std::ios::app) << "VXOg-movie";
  // The slot inside the program gets a colon and the offset, which is how the launcher learns that
  // show carries a movie. On the command line this turns into show, a bar and the same number.
  ASSERT_TRUE(exeslot::WriteSlot(path, ':' + std::to_string(offset)));
  Make("s.wav", "RIFF");
  Script script;
  MixerLaunch(state_, Codec::kVexo, "\"show\" \"s.wav\"", script.Runner());
  ASSERT_EQ(spawner_.Starts().size(), 1u);
  EXPECT_EQ(spawner_.Starts()[0].arguments.at(1),
            "\"show|" + std::to_string(offset) + "\" \"s.wav\" \"show.vxo\"  /l4 /#4242");
}

TEST_F(ToolDialogsTest, PlayerPlaysAndStaysOpen) {
  Script script;
  // Each press starts the player without ending the dialog, so two dialogs with two presses make
  // the four starts below; index 2 is the first one for the pair of files.
  script.presses = {1, 1};
  PlayerHooks hooks;
  hooks.run = script.Runner();
  PlayerShow(state_, Codec::kVexo, "a.vxo", hooks);
  PlayerShow(state_, Codec::kVexo, "\"a.vxo\" \"b.vxo\"", hooks);
  const auto starts = spawner_.Starts();
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_EQ(starts[0].program, Prog("vexoplay"));
  EXPECT_EQ(starts[0].arguments.at(1), "\"a.vxo\"  /#4242 ");
  EXPECT_EQ(starts[2].arguments.at(1), " \"a.vxo\" \"b.vxo\"   /#4242 ");
}

TEST_F(ToolDialogsTest, SetAsQuickWritesAtOnce) {
  // Answers the question asked when 604 is pressed.
  ui_.Script({ui::Answer::kYes});
  Script script;
  script.change = [](ControlState &c) { c[504].tick = true; };
  script.presses = {604};
  std::vector<std::pair<std::string, std::string>> written;
  PlayerHooks hooks;
  hooks.run = script.Runner();
  // The hook stands in for the settings file, so the test sees the key and value directly. The key
  // follows the codec, and the value keeps the leading blank that PlayerBuild writes.
  hooks.write_quick = [&](const std::string &k, const std::string &v) { written.emplace_back(k, v); };
  PlayerShow(state_, Codec::kMorlane, "a.mrl", hooks);
  EXPECT_EQ(written, (std::vector<std::pair<std::string, std::string>>{{"MorlaQuickPlay", " /s"}}));
}

TEST_F(ToolDialogsTest, MakeExeCompilesWithTheStubAndQuotedSwitches) {
  Script player, compiler;
  player.change = [](ControlState &c) { c[504].tick = true; };
  // 601 opens the compiler dialog from within the player's, so two runners are needed; the
  // compiler's script presses run by default.
  player.presses = {601};
  PlayerHooks hooks;
  hooks.run = player.Runner();
  hooks.run_compiler = compiler.Runner();
  PlayerShow(state_, Codec::kVexo, "\"x.exe|1234\"", hooks);
  ASSERT_EQ(spawner_.Starts().size(), 1u);
  EXPECT_EQ(spawner_.Starts()[0].program, Prog("kyr2exe"));
  // The offset after the bar is dropped on the way to the compiler, leaving the file name in
  // quotes.
  EXPECT_EQ(compiler.opened.at(500).text, "\"x.exe\"");
  // The order is player program, output, player switches, number, inputs. An exe made from an exe
  // would take the input's own name, so it gets New_; the switches lose their leading blank inside
  // the quotes.
  EXPECT_EQ(spawner_.Starts()[0].arguments.at(1),
            "\"" + Prog("vexoplay") + "\" \"New_x.exe\" \"/s\"  /#4242 \"x.exe\"");
}

TEST_F(ToolDialogsTest, CompilerRefusesQuotedSwitchesAndTwoFilesWithNoMakeOne) {
  Script quoted;
  // The switches are passed between double quotes, so one inside them would end the argument
  // early.
  quoted.change = [](ControlState &c) { c[505].text = "/s \"x"; };
  Kyr2ExeLaunch(state_, "a.vxo", "", Codec::kVexo, 7, quoted.Runner());
  EXPECT_TRUE(spawner_.Starts().empty());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The player switches cannot hold a double quote."});
  // With No, both inputs go into a single program, named a.exe after the first.
  ui_.Script({ui::Answer::kNo});
  Script two;
  // The number 7 handed over here comes out as /#7, " /s " is trimmed to /s, and |99 is dropped
  // from the second input.
  Kyr2ExeLaunch(state_, "\"a.vxo\" \"b.vxo|99\"", " /s ", Codec::kVexo, 7, two.Runner());
  ASSERT_EQ(spawner_.Starts().size(), 1u);
  EXPECT_EQ(spawner_.Starts()[0].arguments.at(1),
            "\"" + Prog("vexoplay") + "\" \"a.exe\" \"/s\"  /#7 \"a.vxo\" \"b.vxo\"");
}

TEST_F(ToolDialogsTest, ConverterRunsWithTheChosenType) {
  // Pressing 502 opens the type menu, which takes this answer; 7 is TGA. That choice turns the
  // audio off, so the command carries /n-1.
  shell_.menu_answers = {7};
  Script script;
  script.presses = {502, 1};
  VexoConvLaunch(state_, "clip.avi", script.Runner());
  ASSERT_EQ(spawner_.Starts().size(), 1u);
  EXPECT_EQ(spawner_.Starts()[0].program, Prog("vexoconv"));
  EXPECT_EQ(spawner_.Starts()[0].arguments.at(1), "\"clip.avi\" \"clip.tga\"  /n-1 /#4242");
}

TEST_F(ToolDialogsTest, ConverterUntickingColoursAfterGifReturnsToDefault) {
  shell_.menu_answers = {5};  // GIF files
  // Written by hand and not as a Script, because the controls have to be checked between the
  // commands.
  DialogRunner run = [&](ToolDialog &d) {
    d.command(502);
    EXPECT_TRUE(d.controls[524].tick);
    EXPECT_EQ(d.controls[500].text, "clip.gif");
    d.controls[524].tick = false;
    // Clearing the tick above changed just the data. This command tells the launcher of it, and
    // the launcher then goes back to the AVI name.
    d.command(524);
    EXPECT_EQ(d.controls[500].text, "New_clip.avi");
    // A run that did not end the dialog would be answered with 2, as a close.
    return d.command(1).value_or(2);
  };
  VexoConvLaunch(state_, "clip.avi", run);
  ASSERT_EQ(spawner_.Starts().size(), 1u);
  // GIF left the audio off.
  EXPECT_EQ(spawner_.Starts()[0].arguments.at(1), "\"clip.avi\" \"New_clip.avi\"  /n-1 /#4242");
}

}  // namespace
}  // namespace kyr::launcher::testing
