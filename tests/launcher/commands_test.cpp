// Every command-table row and job line, and the actions that start
// programs, over a spawner that records what would start.
#include "launcher/actions.h"
#include "launcher/commands.h"
#include "launcher/names.h"
#include "platform/exeslot/exeslot.h"
#include "tests/launcher/launcher_fixture.h"

namespace kyr::launcher::testing {
namespace {

namespace fs = std::filesystem;

class CommandsTest : public LauncherTest {
 protected:
  // The program folder ends in a slash, so the name is simply appended.
  std::string Prog(const std::string &name) const { return state_.program_folder + name; }
  // The command text travels as one argument after --kyr-cmd, not split into words.
  std::vector<std::string> Args(const std::string &text) const { return {"--kyr-cmd", text}; }
};

TEST_F(CommandsTest, EveryRow) {
  const LauncherState &s = state_;
  // Calls the builder of each command and holds its program and exact text. Spaces count: an empty
  // option still leaves its separator, as in "/l104  /#4242". The 4242 comes from the state, while
  // rows given 77 carry that instead. Player names such as "VexoPlay" must turn into lower-case
  // program names.
  const struct {
    const char *row;
    ToolCommand command;
    std::string program, text;
  } rows[] = {
      {"play Vexo", PlayCommand(s, Codec::kVexo, " \"a.vxo\""), "vexoplay", " \"a.vxo\" /! /#4242 "},
      {"play Morlane", PlayCommand(s, Codec::kMorlane, " \"b.mrl\""), "morlaplw", " \"b.mrl\" /! /#4242 "},
      {"advanced Vexo", AdvancedPlayCommand(s, Codec::kVexo, "a.vxo", "/L"), "vexoplay", "\"a.vxo\" /L /#4242 "},
      {"advanced Morlane", AdvancedPlayCommand(s, Codec::kMorlane, "b.mrl", "/Q"), "morlaplw",
       "\"b.mrl\" /Q /#4242 "},
      {"Vexo compressor", CompressorCommand(s, Codec::kVexo, LauncherNamesText("in.avi", "my out.vxo"), "/d300",
                                            "/@\"*/tmp/h\""),
       "vexo", "in.avi \"my out.vxo\" /d300 /@\"*/tmp/h\" /#4242"},
      {"Morlane compressor", CompressorCommand(s, Codec::kMorlane, LauncherNamesText("in.avi", "out.mrl"), "/l104", ""),
       "morla", "in.avi out.mrl /l104  /#4242"},
      {"Vexo mixer", MixerCommand(s, Codec::kVexo, "v.vxo", "s.wav", "o.vxo", "/v50"), "vexomix",
       "\"v.vxo\" \"s.wav\" \"o.vxo\" /v50 /#4242"},
      {"Morlane mixer", MixerCommand(s, Codec::kMorlane, "v.mrl", "s.wav", "o.mrl", ""), "morlamix",
       "\"v.mrl\" \"s.wav\" \"o.mrl\"  /#4242"},
      {"converter", ConverterCommand(s, "in.avi", "out.bmp", "/b8"), "vexoconv", "\"in.avi\" \"out.bmp\" /b8 /#4242"},
      {"compiler", CompilerCommand(s, "VexoPlay", "show.exe", "\"/L\"", true, 77, "\"a.vxo\" \"b.vxo\""), "kyr2exe",
       "\"" + s.program_folder + "vexoplay\" \"show.exe\" \"/L\" /o /#77 \"a.vxo\" \"b.vxo\""},
      {"switch list", SwitchListCommand(s, "MorlaPly", 77), "morlaply", "/? /#77"},
      {"analysis", AnalysisCommand(s, "a.vxo", 0), "kyrana", "\"a.vxo|0\""},
      {"file information", FileInfoCommand(s, "a b.vxo"), "kyrinfo", "/#4242 \"a b.vxo\""},
      {"system information", SystemInfoCommand(s), "kyrsiw", "/#4242"},
      {"batch editor with a list", BatchListCommand(s, "jobs.klst"), "kyrbatch", "\"jobs.klst\" /#4242"},
      {"batch editor, fresh", BatchFreshCommand(s), "kyrbatch",
       "\"" + s.program_folder + "Default.klst\" /#4242 /D"},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(r.command.program, Prog(r.program)) << r.row;
    EXPECT_EQ(r.command.text, r.text) << r.row;
  }
  // A started row goes in the current folder with --kyr-cmd and its text.
  LauncherRunTool(state_, rows[4].command, "Vexo Compressor");
  const auto starts = spawner_.Starts();
  ASSERT_EQ(starts.size(), 1u);
  // Row 4 is the Vexo compressor; a row added above it shifts the index.
  EXPECT_EQ(starts[0].program, Prog("vexo"));
  EXPECT_EQ(starts[0].arguments, Args(rows[4].text));
  EXPECT_EQ(starts[0].folder, state_.current_folder);
  // A successful start posts no notice.
  EXPECT_TRUE(state_.notices->Take().empty());
}

TEST_F(CommandsTest, JobLines) {
  state_.current_folder = "/v/my work";
  // The folder stands without quotes even though it contains a space.
  EXPECT_EQ(CdJobLine(state_), "cd /v/my work");
  // Unlike the command texts above, a job line drops an empty option together with its space.
  EXPECT_EQ(CompressorJobLine(Codec::kVexo, LauncherNamesText("a.avi", "a.vxo"), "/d300", ""), "Vexo a.avi a.vxo /d300");
  EXPECT_EQ(BatchCompressorJobLine(Codec::kMorlane, "a b.avi", "out/a b.mrl", "", ""),
            "Morla \"a b.avi\" \"out/a b.mrl\"");
  EXPECT_EQ(MixerJobLine(Codec::kVexo, "v.vxo", "s 1.wav", "o.vxo", "/v50"), "VexoMix v.vxo \"s 1.wav\" o.vxo /v50");
  EXPECT_EQ(MixerJobLine(Codec::kMorlane, "v.mrl", "s.wav", "o.mrl", ""), "MorlaMix v.mrl s.wav o.mrl");
  // Quoted although it has no space: options such as /b8 start with a slash too.
  EXPECT_EQ(ConverterJobLine("in.avi", "/out/x.bmp", "/b8"), "VexoConv in.avi \"/out/x.bmp\" /b8");
  // The player's path is quoted in any case, and the list of files goes in as given, down to its
  // trailing space.
  EXPECT_EQ(CompilerJobLine("/p/vexoplay", "show.exe", "\"\"", false, "\"a.vxo\" "),
            "Kyr2Exe \"/p/vexoplay\" show.exe \"\" \"a.vxo\" ");
  EXPECT_EQ(BatchCompilerJobLine("/p/vexoplay", "a.exe", "\"/L\"", true, "a.vxo"),
            "Kyr2Exe \"/p/vexoplay\" a.exe \"/L\" /o a.vxo");
  // The /# number that the started commands carry must not get into a job line.
  for (const std::string &line : {CdJobLine(state_), MixerJobLine(Codec::kVexo, "v", "s", "o", "")})
    EXPECT_EQ(line.find("/#"), std::string::npos);
}

TEST_F(CommandsTest, BatchOutputTakesTheInputsFileName) {
  state_.current_folder = "/work";
  // The input's own folder is not carried below the output folder.
  EXPECT_EQ(LauncherBatchOutput(state_, "/out", "clips/a.avi", LauncherKind::kVxo), "/out/a.vxo");
  // The slash at the end of the output folder is not doubled. An input that already has the
  // output's extension gets New_ before its name.
  EXPECT_EQ(LauncherBatchOutput(state_, "/out/", "/elsewhere/b.vxo", LauncherKind::kVxo), "/out/New_b.vxo");
  // The output folder is the current one, so the bare name is enough.
  EXPECT_EQ(LauncherBatchOutput(state_, "/work", "c.avi", LauncherKind::kMrl), "c.mrl");
  // From a numbered sequence only the fixed part of the name is left: the question marks, the
  // extension and the range after the star all go.
  EXPECT_EQ(LauncherBatchOutput(state_, "/out", "img????.tga*1-20", LauncherKind::kExe), "/out/img.exe");
}

// With a modifier key held, LauncherRunTool shows the command and copies it to the clipboard
// instead of starting it.
TEST_F(CommandsTest, ShiftOrControlShowsTheCommand) {
  shell_.modifier_held = true;
  const ToolCommand command = CompressorCommand(state_, Codec::kVexo, "in.avi it's.vxo", "/d300", "");
  LauncherRunTool(state_, command, "Vexo Compressor");
  EXPECT_TRUE(spawner_.Starts().empty());
  // The line can be pasted into a shell, so the apostrophe in the name closes the quotes, follows
  // escaped and opens them again. The /# number is left out, but the two spaces before it remain.
  const std::string line = Prog("vexo") + " --kyr-cmd 'in.avi it'\\''s.vxo /d300  '";
  const std::vector<ui::Box> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Vexo Compressor command:");
  EXPECT_EQ(boxes[0].icon, ui::Icon::kInformation);
  EXPECT_EQ(boxes[0].text, line);
  EXPECT_EQ(shell_.clipboard, line);
  // A clipboard that cannot be had stays as it was.
  shell_.clipboard_works = false;
  // Emptied first, so that text left by the first call cannot hide a second copy.
  shell_.clipboard.reset();
  LauncherRunTool(state_, command, "Vexo Compressor");
  EXPECT_FALSE(shell_.clipboard);
}

TEST_F(CommandsTest, MissingProgramPostsItsPathAndReason) {
  // Makes the spawner fail for this path with the system's "no such file" reason.
  spawner_.missing.insert(Prog("vexomix"));
  LauncherRunTool(state_, MixerCommand(state_, Codec::kVexo, "v", "s", "o", ""), "Vexo Mixer");
  EXPECT_EQ(state_.notices->Take(),
            std::vector<std::string>{"Error loading the Vexo Mixer.\n" + Prog("vexomix") + ": No such file or directory"});
  spawner_.missing.insert(Prog("morlapw6"));
  // The notice speaks of "the player" here, not of the program's own name; the number 99 is passed
  // on to the program.
  LauncherShowSwitchList(state_, "MorlaPw6", 99);
  // The spawner also records attempts that fail, so the arguments can still be checked.
  EXPECT_EQ(spawner_.Starts().back().arguments, Args("/? /#99"));
  EXPECT_EQ(state_.notices->Take(),
            std::vector<std::string>{"Error loading the player.\n" + Prog("morlapw6") + ": No such file or directory"});
}

// A mixed selection is sorted by codec: each player starts once with its own files in the order
// selected, and the picture goes to the system's opener.
TEST_F(CommandsTest, PlayMixedSelectionAndAJpeg) {
  Make("a.vxo", "VXOf");
  Make("b c.mrl", "MRL2");
  Make("d.vxo", "VXOi");
  Make("photo.jpg", "\xff\xd8\xff\xe0");
  state_.selection = "\"a.vxo\" \"b c.mrl\" \"photo.jpg\" \"d.vxo\"";
  LauncherPlaySelection(state_);
  const auto starts = spawner_.Starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].program, Prog("vexoplay"));
  EXPECT_EQ(starts[0].arguments, Args(" \"a.vxo\" \"d.vxo\" /! /#4242 "));
  EXPECT_EQ(starts[1].program, Prog("morlaplw"));
  EXPECT_EQ(starts[1].arguments, Args(" \"b c.mrl\" /! /#4242 "));
  const auto opens = spawner_.Opens();
  ASSERT_EQ(opens.size(), 1u);
  // The name is an argument of its own here, so it has no quotes.
  EXPECT_EQ(opens[0].arguments, std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(opens[0].folder, state_.current_folder);
  EXPECT_TRUE(state_.notices->Take().empty());

  spawner_.open_succeeds = false;
  // The text passed in takes the place of the selection, which still holds four files.
  LauncherPlaySelection(state_, std::string("photo.jpg"));
  EXPECT_EQ(state_.notices->Take(), std::vector<std::string>{"Error opening the file."});
}

TEST_F(CommandsTest, PlayAListOpensTheEditor) {
  // No such file was made, so the name alone decides, and the upper-case extension must be
  // recognised. The dialog gets the text with its quotes.
  LauncherPlaySelection(state_, std::string("\"Show.LIST\""));
  ASSERT_EQ(dialogs_.calls.size(), 1u);
  EXPECT_EQ(dialogs_.calls[0].what, "list");
  EXPECT_EQ(dialogs_.calls[0].text, "\"Show.LIST\"");
  EXPECT_TRUE(spawner_.Starts().empty());
}

TEST_F(CommandsTest, NamesThatNeedCare) {
  Make("tab\there.vxo", "VXOf");
  Make("say \"hi\".vxo", "VXOf");
  // A tab and a '/' keep their names whole in a job line.
  EXPECT_EQ(BatchCompressorJobLine(Codec::kVexo, "tab\there.vxo", "/out/x.vxo", "", ""),
            "Vexo \"tab\there.vxo\" \"/out/x.vxo\"");
  // A double quote cannot be carried: a box, nothing starts.
  state_.selection = "say \"hi\".vxo";
  // Playing and file information each have to refuse the name with a box of their own, hence two
  // boxes below.
  LauncherPlaySelection(state_);
  LauncherFileInfo(state_);
  EXPECT_TRUE(spawner_.Starts().empty());
  const std::vector<ui::Box> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].text.find("double quote"), std::string::npos);
  EXPECT_EQ(boxes[0].caption, "Notice...");
  // An offset of 2^31 travels unsigned.
  EXPECT_EQ(AnalysisCommand(state_, "show.exe", 2147483648u).text, "\"show.exe|2147483648\"");
}

TEST_F(CommandsTest, AnalyzeFileInfoSystemInfo) {
  Make("a.vxo", "VXOg");
  Make("m.mrl", "MRL4");
  Make("x.avi", "RIFF");
  Make("old.vxo", "VXOe");
  ui_.Script({});
  // Four refusals in turn: two files, no file, a foreign format and an old Vexo signature. Each
  // shows one box and starts nothing.
  state_.selection = "\"a.vxo\" \"m.mrl\"";
  LauncherAnalyze(state_);
  state_.selection = "";
  LauncherAnalyze(state_);
  state_.selection = "x.avi";
  LauncherAnalyze(state_);
  state_.selection = "old.vxo";
  LauncherAnalyze(state_);
  std::vector<std::string> texts;
  for (const ui::Box &b : Boxes()) texts.push_back(b.text);
  ASSERT_EQ(texts.size(), 4u);
  // Where rfind is given position 0, only the beginning of the message is fixed and the rest may
  // be reworded.
  EXPECT_EQ(texts[0].rfind("You must only highlight a single file.", 0), 0u);
  EXPECT_EQ(texts[1], "You haven't highlighted a file.");
  EXPECT_EQ(texts[2], "You can only analyze Vexo or Morlane video files.");
  EXPECT_EQ(texts[3].rfind("This Vexo file uses an old", 0), 0u);
  EXPECT_TRUE(spawner_.Starts().empty());

  state_.selection = "m.mrl";
  LauncherAnalyze(state_);
  state_.selection = "\"a.vxo\" \"m.mrl\"";
  spawner_.missing.insert(Prog("kyrinfo"));
  LauncherFileInfo(state_);  // the first failure ends the loop
  LauncherSystemInfo(state_);
  const auto starts = spawner_.Starts();
  // One analysis, one failed attempt for a.vxo and the system information. The attempt for m.mrl
  // is missing because the loop ended.
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].program, Prog("kyrana"));
  // The number after the bar is the offset at which the video starts, 0 for a plain video file.
  EXPECT_EQ(starts[0].arguments, Args("\"m.mrl|0\""));
  EXPECT_EQ(starts[1].arguments, Args("/#4242 \"a.vxo\""));
  EXPECT_EQ(starts[2].program, Prog("kyrsiw"));
  const std::vector<std::string> notices = state_.notices->Take();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("Error loading KYRInfo.\n" + Prog("kyrinfo") + ": ", 0), 0u);
}

// Mixed codecs, a foreign format and an empty text each end in a box. Only the last call, with
// files of a single codec, opens the dialog.
TEST_F(CommandsTest, AdvancedPlayChecks) {
  Make("a.vxo", "VXOg");
  Make("m.mrl", "MRL4");
  Make("x.avi", "RIFF");
  ui_.Script({});
  LauncherAdvancedPlay(state_, std::string("\"a.vxo\" \"m.mrl\""));
  LauncherAdvancedPlay(state_, std::string("x.avi"));
  LauncherAdvancedPlay(state_, std::string(""));
  std::vector<std::string> texts;
  for (const ui::Box &b : Boxes()) texts.push_back(b.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "To play multiple files at once, highlight all Vexo files or all Morlane files.",
                       "Advanced playback options are only available for Vexo and Morlane files.",
                       "You haven't highlighted a file."}));
  // The same file twice is accepted, and the text reaches the dialog unchanged.
  LauncherAdvancedPlay(state_, std::string("\"m.mrl\" \"m.mrl\""));
  ASSERT_EQ(dialogs_.calls.size(), 1u);
  EXPECT_EQ(dialogs_.calls[0].codec, Codec::kMorlane);
  EXPECT_EQ(dialogs_.calls[0].text, "\"m.mrl\" \"m.mrl\"");
}

TEST_F(CommandsTest, AskBatch) {
  std::string first;
  bool batch = false;
  // Used up in order by the first three calls, the only ones that ask.
  ui_.Script({ui::Answer::kYes, ui::Answer::kCancel, ui::Answer::kNo});
  EXPECT_TRUE(LauncherAskBatch(state_, "\"a.avi\" \"b.avi\"", &first, &batch));
  EXPECT_EQ(first, "a.avi");
  EXPECT_TRUE(batch);
  batch = false;
  // Cancel returns quietly, while the No in the next call adds the box about a single file.
  EXPECT_FALSE(LauncherAskBatch(state_, "\"a.avi\" \"b.avi\"", &first, &batch));
  EXPECT_FALSE(LauncherAskBatch(state_, "\"a.avi\" \"b.avi\"", &first, &batch));
  EXPECT_FALSE(batch);
  // Without a place for the batch flag the caller cannot take several files, so they are refused
  // without a question.
  EXPECT_FALSE(LauncherAskBatch(state_, "\"a.avi\" \"b.avi\"", &first, nullptr));
  EXPECT_FALSE(LauncherAskBatch(state_, "", &first, &batch));
  // A name without quotes is taken whole, space included.
  EXPECT_TRUE(LauncherAskBatch(state_, "one file.avi", &first, nullptr));
  EXPECT_EQ(first, "one file.avi");
  const std::vector<ui::Box> boxes = Boxes();
  // Three questions, the message after No, the refusal without a batch flag and the one for an
  // empty selection.
  ASSERT_EQ(boxes.size(), 6u);
  EXPECT_EQ(boxes[0].caption, "Batch process?");
  EXPECT_EQ(boxes[0].buttons, ui::Buttons::kYesNoCancel);
  EXPECT_EQ(boxes[3].text.rfind("You must only highlight a single file.", 0), 0u);
  EXPECT_EQ(boxes[4].text.rfind("You must only highlight a single file.", 0), 0u);
  EXPECT_EQ(boxes[5].text, "You haven't highlighted a file.");
}

TEST(LauncherStateDefaults, ProgramFolderAndFrame) {
  const LauncherState state = DefaultLauncherState();
  // On Linux this link leads to the running program. parent_path gives no trailing slash, but
  // names are appended directly to program_folder, so the default must add one.
  EXPECT_EQ(state.program_folder, fs::read_symlink("/proc/self/exe").parent_path().string() + '/');
  EXPECT_EQ(state.frame, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(state.current_folder, fs::current_path().string());
}

TEST(LauncherTerminal, PathsAndTextsAreQuotedForAShell) {
  // The program path is quoted only if the shell needs it, the command text in any case.
  EXPECT_EQ(LauncherTerminalLine({"/opt/kyr/vexo", "a.avi /d300"}), "/opt/kyr/vexo --kyr-cmd 'a.avi /d300'");
  EXPECT_EQ(LauncherTerminalLine({"/my tools/vexo", "it's"}), "'/my tools/vexo' --kyr-cmd 'it'\\''s'");
  // A dollar sign would be expanded by the shell, so it calls for quotes. An empty text becomes ''
  // to remain an argument.
  EXPECT_EQ(LauncherTerminalLine({"/a$b/vexo", ""}), "'/a$b/vexo' --kyr-cmd ''");
}

TEST(LauncherPlacement, CentredOnTheOwner) {
  // The owner's position and size come first, then the dialog's size: x is 100 + (800 - 301) / 2 =
  // 349 and y is 50 + (600 - 200) / 2 = 250.
  const LauncherPlace inside = LauncherCentre(100, 50, 800, 600, 301, 200);
  EXPECT_EQ(inside.x, 349);
  EXPECT_EQ(inside.y, 250);
  // A dialog larger than its owner overhangs it evenly (division towards 0).
  const LauncherPlace larger = LauncherCentre(10, 10, 100, 100, 203, 100);
  // 100 - 203 is -103, and half of it is -51, so x is 10 - 51 = -41. Rounding down would give -42.
  EXPECT_EQ(larger.x, -41);
  EXPECT_EQ(larger.y, 10);
}

TEST_F(CommandsTest, ChooseMixer) {
  Make("a.vxo", "VXOg");
  Make("m.mrl", "MRL4");
  // The first three calls must not ask, or they would use up these answers. The mixed selection
  // gets No and returns false for Morlane; LauncherMix then gets Yes and opens the Vexo mixer.
  ui_.Script({ui::Answer::kNo, ui::Answer::kYes});
  // True stands for Vexo, which is also the choice when nothing is selected.
  EXPECT_TRUE(LauncherChooseMixer(state_, ""));
  EXPECT_TRUE(LauncherChooseMixer(state_, "a.vxo"));
  EXPECT_FALSE(LauncherChooseMixer(state_, "m.mrl"));
  EXPECT_FALSE(LauncherChooseMixer(state_, "\"a.vxo\" \"m.mrl\""));
  state_.selection = "\"a.vxo\" \"m.mrl\"";
  LauncherMix(state_);
  ASSERT_EQ(dialogs_.calls.size(), 1u);
  EXPECT_EQ(dialogs_.calls[0].what, "mixer");
  EXPECT_EQ(dialogs_.calls[0].codec, Codec::kVexo);
  const std::vector<ui::Box> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Do you want to use the Vexo mixer (hit No for the Morlane Mixer)?");
  EXPECT_EQ(boxes[0].caption, "Vexo or Morlane Mixer");
}

}  // namespace
}  // namespace kyr::launcher::testing
