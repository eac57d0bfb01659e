// The video-to-executable compiler dialog, opened by the player dialogs'
// Make EXE.
#include "launcher/batch.h"
#include "launcher/commands.h"
#include "launcher/dialog_tables.h"
#include "launcher/names.h"
#include "launcher/pages.h"
#include "launcher/pickers.h"
#include "launcher/tool_dialogs.h"

namespace kyr::launcher {

namespace {

using namespace tables;

constexpr const char *kInputsGroup = " &Video files to compile: ";
constexpr const char *kCompileGroup = " Com&pile info: ";

// The ids given here are what ties the dialog together: CompilerInit fills the controls by id,
// TargetOf and CompilerBuild read them back, and the command handler in Kyr2ExeLaunch switches on
// the same numbers. An id changed here has to change in all of those places.
DialogTable MakeTable() {
  DialogTable t;
  t.name = "KYR2EXE";
  t.caption = "KYR Video to EXE Compiler...";
  t.width = 323;
  t.height = 161;
  auto &c = t.controls;
  for (Control b : {Button(1, "Co&mpile"), Button(620, "Ba&tch"), Button(2, "&Cancel"), Button(601, "&Help"),
                    Button(602, "FA&Qs")})
    c.push_back(std::move(b));
  c.push_back(Field(500, "Video files:", kInputsGroup, FieldClass::kFree));
  c.push_back(Button(501, "Browse...", kInputsGroup));
  c.push_back(Group(1502, kOutputGroup));
  c.push_back(Field(502, "Output file:", kOutputGroup, FieldClass::kName));
  c.push_back(Button(503, "Browse...", kOutputGroup));
  c.push_back(Check(504, "Automatic overwrite?", kOutputGroup));
  c.push_back(Label("Compile using what player switches:", kCompileGroup));
  c.push_back(Field(505, "Compile using what player switches:", kCompileGroup, FieldClass::kFree));
  c.push_back(Button(506, "List...", kCompileGroup));
  c.push_back(Label("Compile for what Operating System:", kCompileGroup));
  c.push_back(Option(507, "Win 95, Win 98, or Win NT", kCompileGroup));
  c.push_back(Option(508, "Windows 3.1", kCompileGroup));
  c.push_back(Option(509, "MS-DOS ", kCompileGroup));
  // One table serves both codecs, so both icons are in it; CompilerInit hides the one that does
  // not fit.
  c.push_back(Icon(100, "KYRVID"));
  c.push_back(Icon(101, "MRLVID"));
  t.option_sets = {{507, 508, 509}};
  return t;
}

// 0 stands for option 507 and is also the answer when none of the three is ticked. CompilerInit
// turns the numbers back into ids, so the two mappings must agree.
int TargetOf(const ControlState &c) { return c.at(508).tick ? 1 : c.at(509).tick ? 2 : 0; }

}  // namespace

// Built on the first call and kept for the life of the program, so the dialog can hold a plain
// pointer to it.
const DialogTable &CompilerTable() {
  static const DialogTable table = MakeTable();
  return table;
}

// The codec counts only for target 0; CompilerInit keeps Vexo there. The name has no extension:
// Kyr2ExeLaunch adds ".exe" for the compile command and the job lines, but hands the bare name to
// the switch list.
std::string Kyr2ExeStubName(int target, Codec codec) {
  if (target == 2) return "MorlaPly";
  if (target == 1) return "MorlaPw6";
  return codec == Codec::kVexo ? "VexoPlay" : "MorlaPlw";
}

// One model is shared by both codecs, so the overwrite tick and the target carry over from one
// opening to the next. The inputs, switches, codec and batch flag are set again at each launch.
CompilerModel &CompilerKept() {
  static CompilerModel kept;
  return kept;
}

ControlState CompilerInit(CompilerModel &model, const std::string &current_folder) {
  ControlState c = FreshControls(CompilerTable());
  c[500].text = model.inputs;
  // In a batch, field 502 holds a folder instead of a file name, and the direct Compile button is
  // off because several programs can only go out as job lines through button 620.
  if (model.batch) {
    c[1502].text = kOutputFolderGroup;
    c[502].text = current_folder;
    c[1].enabled = false;
  } else {
    // Without a batch all inputs end up in one program, which takes its proposed name from the
    // first of them.
    std::string first;
    LauncherNextToken(model.inputs, &first);
    c[502].text = LauncherOutputName(first, LauncherKind::kExe);
  }
  c[505].text = model.switches;
  c[504].tick = model.overwrite;
  // The reset has to come before the option is ticked below; otherwise a target 2 kept from a
  // Morlane opening would tick the disabled option 509.
  if (model.codec == Codec::kVexo) {
    model.target = 0;
    c[508].enabled = c[509].enabled = false;
  }
  c[model.target == 1 ? 508 : model.target == 2 ? 509 : 507].tick = true;
  c[model.codec == Codec::kVexo ? 101 : 100].shown = false;
  return c;
}

// Copies the controls into the model and returns false when the trimmed output or input text is
// empty. The model has changed even then, so the kept values follow the last build and not the
// last successful one.
bool CompilerBuild(CompilerModel &model, const ControlState &controls) {
  model.output = LauncherTrim(controls.at(502).text);
  // LauncherExtension yields the position of the extension, which equals the length when there is
  // none: "intro" has length 5 and becomes "intro.exe". A batch output is a folder and must not
  // get the suffix.
  if (!model.batch && !model.output.empty() && LauncherExtension(model.output) == model.output.size())
    model.output += ".exe";
  model.built_inputs = LauncherTrim(controls.at(500).text);
  model.switches = LauncherTrim(controls.at(505).text);
  model.quoted_switches = '"' + model.switches + '"';
  model.overwrite = controls.at(504).tick;
  model.target = TargetOf(controls);
  return !model.output.empty() && !model.built_inputs.empty();
}

// Fills the kept model, runs the dialog over it and acts on the id that run returns: 1 starts the
// compiler at once, 620 sends job lines to the batch scheduler, anything else stops. The dialog's
// handler has already built the model by then, so the code after run reads the model and not the
// controls.
void Kyr2ExeLaunch(LauncherState &state, const std::string &files, const std::string &switches, Codec codec,
                   uint32_t window, const DialogRunner &run) {
  CompilerModel &model = CompilerKept();
  model.batch = false;
  // Yes means one program for each input, No means all inputs in one program, and Cancel leaves
  // before the dialog opens.
  if (LauncherSelectionNames(files).size() > 1) {
    switch (LauncherAsk(state,
                        "You have selected multiple files, do you want to convert in them into separate EXE files (if "
                        "no, then we will convert them into one big EXE file)?",
                        "Batch process?", ui::Icon::kQuestion, ui::Buttons::kYesNoCancel)) {
      case ui::Answer::kYes: model.batch = true; break;
      case ui::Answer::kCancel: return;
      default: break;
    }
  }
  model.inputs = LauncherTrim(LauncherCutNumberSuffix(files, '|'));
  if (model.inputs.empty()) return LauncherNoticeBox(state, "You haven't highlighted a file.");
  model.codec = codec;
  model.switches = LauncherTrim(switches);
  const DialogTable &table = CompilerTable();
  ToolDialog dialog;
  dialog.table = &table;
  dialog.caption = table.caption;
  dialog.controls = CompilerInit(model, state.current_folder);
  dialog.command = [&](int id) -> std::optional<int> {
    ControlState &c = dialog.controls;
    switch (id) {
      case 1:
      case 620:
        if (!DialogFieldsFit(state, table, c)) return std::nullopt;
        if (!CompilerBuild(model, c)) {
          LauncherNoticeBox(state, "No input video filename and/or output EXE filename chosen.");
          return std::nullopt;
        }
        // The switches travel inside double quotes.
        if (model.switches.find('"') != std::string::npos) {
          LauncherNoticeBox(state, "The player switches cannot hold a double quote.");
          return std::nullopt;
        }
        return id;
      // Cancel builds too and ignores the result, so that edited switches, the overwrite tick and
      // the target are there at the next opening.
      case 2: CompilerBuild(model, c); return 2;
      case 501: {
        std::string name = c[500].text;
        if (LauncherOpenDialog(state, (codec == Codec::kVexo ? kMediaVexo : kMediaMorlane) | kSeveralFiles, &name,
                               "Choose the input video files..."))
          c[500].text = name;
        return std::nullopt;
      }
      case 503: {
        // The save dialog gets the name without its extension, while a batch folder is passed
        // whole, since a dot in a folder name is not an extension to drop.
        std::string name = model.batch ? c[502].text : NameWithoutExtension(c[502].text);
        const bool chosen = model.batch ? LauncherPickFolder(state, &name, "Choose the output directory...")
                                        : LauncherSaveDialog(state, &name, LauncherKind::kExe,
                                                             "Choose the output EXE filename...");
        if (chosen) c[502].text = name;
        return std::nullopt;
      }
      // Reads the ticks directly, because model.target is not brought up to date until
      // CompilerBuild runs.
      case 506: LauncherShowSwitchList(state, Kyr2ExeStubName(TargetOf(c), codec), window); return std::nullopt;
      case 601: LauncherHelpTopic(state, table.name); return std::nullopt;
      case 602: LauncherVexoFaq(state); return std::nullopt;
      default: return std::nullopt;
    }
  };
  const int result = run(dialog);
  if (result != 1 && result != 620) return;
  const std::string stub = Kyr2ExeStubName(model.target, codec);
  if (result == 1) {
    LauncherBackToCurrentFolder(state);
    LauncherRunTool(state,
                    CompilerCommand(state, stub + ".exe", model.output, model.quoted_switches, model.overwrite, window,
                                    model.built_inputs),
                    "KYR Video Compiler");
    return;
  }
  const std::string stub_path = LauncherProgramPath(state, stub + ".exe");
  // The folder line comes first because the names on the lines after it may be relative to the
  // current folder.
  std::vector<std::string> lines = {CdJobLine(state)};
  if (!model.batch) {
    lines.push_back(CompilerJobLine(stub_path, model.output, model.quoted_switches, model.overwrite,
                                    model.built_inputs));
  } else {
    // The names as the inputs field holds them: offsets gone, edits kept.
    for (const std::string &name : LauncherSelectionNames(model.built_inputs))
      lines.push_back(BatchCompilerJobLine(stub_path, LauncherBatchOutput(state, model.output, name, LauncherKind::kExe),
                                           model.quoted_switches, model.overwrite, name));
  }
  LauncherSendBatchJob(state, lines);
}

}  // namespace kyr::launcher
