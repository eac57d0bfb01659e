/*
 * Builds the argument texts for the tools and the lines for the batch scheduler, and starts
 * programs from them. A ToolCommand pairs a program path with a single text, which LauncherStart
 * splits into arguments only at the moment of starting; LauncherRunTool can show the same command
 * as a terminal line instead. Job lines differ from commands: they carry a bare tool word and no
 * window switch. The remaining helpers serve the dialogs with questions, placement and the
 * clipboard.
 */
#include "launcher/commands.h"

#include "launcher/names.h"
#include "platform/cmdline/cmdline.h"
#include "util/strings.h"

#include <cctype>
#include <vector>

namespace kyr::launcher {

namespace {

std::string Frame(uint32_t window) { return "/#" + std::to_string(window); }

std::string Quoted(std::string_view text) { return '"' + std::string(text) + '"'; }

// Joins pieces with single blanks (empty pieces keep their blank, as the
// formats do).
std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string out;
  // A flag rather than a test for an empty result, because an empty first piece must still be
  // followed by its blank: "" and "/o" give " /o".
  bool first = true;
  for (std::string_view p : pieces) {
    if (!first) out += ' ';
    out += p;
    first = false;
  }
  return out;
}

// Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string SingleQuoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A word as a shell reads it back: quoted unless it is plain.
std::string ShellWord(std::string_view word) {
  // An empty word is not plain; unquoted it would vanish from the line.
  bool plain = !word.empty();
  for (char c : word)
    plain &= std::isalnum(static_cast<unsigned char>(c)) || std::string_view("_./+-,:=@%").find(c) != std::string_view::npos;
  return plain ? std::string(word) : SingleQuoted(word);
}

std::string_view CodecProgram(Codec codec, std::string_view vexo, std::string_view morlane) {
  return codec == Codec::kVexo ? vexo : morlane;
}

std::string FileName(std::string_view name) {
  const size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace

// Maps a name such as "VexoPlay.exe" to the file vexoplay in the program folder: the last
// extension goes and the rest is lowered. No separator is added, so program_folder has to end with
// a slash.
std::string LauncherProgramPath(const LauncherState &state, std::string_view table_name) {
  std::string name(table_name);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return state.program_folder + name;
}

// The whole argument text travels as one single-quoted word after --kyr-cmd, so the shell leaves
// the double quotes inside it alone: "a b" /o is passed as '"a b" /o'.
std::string LauncherTerminalLine(const ToolCommand &command) {
  return ShellWord(command.program) + " --kyr-cmd " + SingleQuoted(command.text);
}

// The list is used as it comes, with names already quoted. For one file and window 7 the text is
// "a.x" /! /#7 with a blank at either end.
ToolCommand PlayCommand(const LauncherState &state, Codec codec, std::string_view list) {
  return {LauncherProgramPath(state, CodecProgram(codec, "VexoPlay.exe", "MorlaPlw.exe")),
          std::string(list) + " /! " + Frame(state.frame) + ' '};
}

// The first character decides the form: LauncherAdvancedPlay builds lists that begin with a quote,
// and those must not be quoted again as a whole. A bare a.x becomes "a.x".
ToolCommand AdvancedPlayCommand(const LauncherState &state, Codec codec, std::string_view files,
                                std::string_view switches) {
  // A list of quoted names goes between blanks; a single bare name gets quotes.
  const char quote = !files.empty() && files[0] == '"' ? ' ' : '"';
  return {LauncherProgramPath(state, CodecProgram(codec, "VexoPlay.exe", "MorlaPlw.exe")),
          Join({quote + std::string(files) + quote, switches, Frame(state.frame)}) + ' '};
}

ToolCommand CompressorCommand(const LauncherState &state, Codec codec, std::string_view names,
                              std::string_view switches, std::string_view hints) {
  return {LauncherProgramPath(state, CodecProgram(codec, "Vexo.EXE", "Morla.EXE")),
          Join({names, switches, hints, Frame(state.frame)})};
}

// The names are quoted unconditionally, so an empty one still goes as "" and the names after it
// keep their positions.
ToolCommand MixerCommand(const LauncherState &state, Codec codec, std::string_view video, std::string_view sound,
                         std::string_view output, std::string_view switches) {
  return {LauncherProgramPath(state, CodecProgram(codec, "VexoMix.EXE", "MorlaMix.EXE")),
          Join({Quoted(video), Quoted(sound), Quoted(output), switches, Frame(state.frame)})};
}

ToolCommand ConverterCommand(const LauncherState &state, std::string_view input, std::string_view output,
                             std::string_view switches) {
  return {LauncherProgramPath(state, "VexoConv.EXE"),
          Join({Quoted(input), Quoted(output), switches, Frame(state.frame)})};
}

// The stub is passed as a full program path, while quoted_switches and inputs go in untouched and
// must already be quoted. Without overwrite the empty piece leaves two blanks before the window
// switch. The window is the caller's choice, not state.frame.
ToolCommand CompilerCommand(const LauncherState &state, std::string_view stub_name, std::string_view output,
                            std::string_view quoted_switches, bool overwrite, uint32_t window,
                            std::string_view inputs) {
  return {LauncherProgramPath(state, "KYR2EXE.EXE"),
          Join({Quoted(LauncherProgramPath(state, stub_name)), Quoted(output), quoted_switches,
                overwrite ? "/o" : "", Frame(window)}) +
              ' ' + std::string(inputs)};
}

ToolCommand SwitchListCommand(const LauncherState &state, std::string_view stub_name, uint32_t window) {
  return {LauncherProgramPath(state, stub_name), "/? " + Frame(window)};
}

// The quotes enclose name and offset together, so a name with blanks stays one argument. The
// offset is written even when it is 0, as in "a b.x|0".
ToolCommand AnalysisCommand(const LauncherState &state, std::string_view file, uint64_t offset) {
  // The offset is unsigned: movies may sit beyond 2 GB.
  return {LauncherProgramPath(state, "KYRAna.EXE"), Quoted(std::string(file) + '|' + std::to_string(offset))};
}

ToolCommand FileInfoCommand(const LauncherState &state, std::string_view file) {
  return {LauncherProgramPath(state, "KYRInfo.EXE"), Frame(state.frame) + ' ' + Quoted(file)};
}

ToolCommand SystemInfoCommand(const LauncherState &state) {
  return {LauncherProgramPath(state, "KYRSIw.EXE"), Frame(state.frame)};
}

ToolCommand BatchListCommand(const LauncherState &state, std::string_view selection) {
  return {LauncherProgramPath(state, "KYRBatch.EXE"), Join({Quoted(selection), Frame(state.frame)})};
}

ToolCommand BatchFreshCommand(const LauncherState &state) {
  return {LauncherProgramPath(state, "KYRBatch.EXE"),
          Join({Quoted(state.program_folder + "Default.klst"), Frame(state.frame), "/D"})};
}

std::string LauncherNamesText(std::string_view input, std::string_view output) {
  return LauncherQuoteIfBlank(input) + ' ' + LauncherQuoteIfBlank(output);
}

// Goes ahead of a job's tool line: LauncherBatchOutput strips the current folder from names, so
// they are only right once the scheduler has changed to that folder.
std::string CdJobLine(const LauncherState &state) { return LauncherTrim("cd " + state.current_folder); }

// Trimmed because an empty hints piece would leave a blank at the end. The names go in as given;
// BatchCompressorJobLine is the variant that takes input and output apart and quotes each where
// needed.
std::string CompressorJobLine(Codec codec, std::string_view names, std::string_view switches,
                              std::string_view hints) {
  return LauncherTrim(Join({CodecProgram(codec, "Vexo", "Morla"), names, switches, hints}));
}

std::string BatchCompressorJobLine(Codec codec, std::string_view input, std::string_view output,
                                   std::string_view switches, std::string_view hints) {
  return LauncherTrim(Join({CodecProgram(codec, "Vexo", "Morla"), LauncherQuoteIfBlank(input),
                       LauncherQuoteIfBlank(output), switches, hints}));
}

std::string MixerJobLine(Codec codec, std::string_view video, std::string_view sound, std::string_view output,
                         std::string_view switches) {
  return LauncherTrim(Join({CodecProgram(codec, "VexoMix", "MorlaMix"), LauncherQuoteIfBlank(video),
                       LauncherQuoteIfBlank(sound), LauncherQuoteIfBlank(output), switches}));
}

std::string ConverterJobLine(std::string_view input, std::string_view output, std::string_view switches) {
  return LauncherTrim(Join({"VexoConv", LauncherQuoteIfBlank(input), LauncherQuoteIfBlank(output), switches}));
}

// The overwrite switch brings its own blank, so leaving it out adds no second one, unlike in
// CompilerCommand.
std::string CompilerJobLine(std::string_view stub_path, std::string_view output, std::string_view quoted_switches,
                            bool overwrite, std::string_view inputs) {
  // Sent as built, untrimmed.
  return Join({"Kyr2Exe", LauncherQuoteIfBlank(stub_path), LauncherQuoteIfBlank(output), quoted_switches}) + ' ' +
         (overwrite ? "/o " : "") + std::string(inputs);
}

std::string BatchCompilerJobLine(std::string_view stub_path, std::string_view output,
                                 std::string_view quoted_switches, bool overwrite, std::string_view input) {
  return LauncherTrim(Join({"Kyr2Exe", LauncherQuoteIfBlank(stub_path), LauncherQuoteIfBlank(output), quoted_switches,
                       std::string(overwrite ? "/o " : "") + LauncherQuoteIfBlank(input)}));
}

// Puts the input's file name into the output folder before the output name is derived: folder
// /out/ and input /in/a.x make /out/a.x, which LauncherOutputName then adapts to the kind.
std::string LauncherBatchOutput(const LauncherState &state, std::string_view folder, std::string_view input,
                                LauncherKind kind) {
  // The input's file name only: its own folder is not below the output's.
  const std::string output = LauncherOutputName(LauncherAddSlash(folder) + FileName(input), kind);
  return LauncherStripFolder(output, state.current_folder);
}

// Runs the program in the current folder, so relative names in the text resolve there. On failure
// the caller's notice is posted with the program and the reason on a second line, and the false
// answer lets callers stop.
bool LauncherStart(LauncherState &state, const ToolCommand &command, const std::string &notice) {
  const spawn::Started started =
      LauncherSpawner(state).Start(command.program, CommandArguments(command.text), state.current_folder);
  if (!started.ok) state.notices->Post(notice + '\n' + command.program + ": " + started.reason);
  return started.ok;
}

void LauncherShowSwitchList(LauncherState &state, std::string_view stub_name, uint32_t window) {
  LauncherStart(state, SwitchListCommand(state, stub_name, window), "Error loading the player.");
}

void LauncherRunTool(LauncherState &state, const ToolCommand &command, const std::string &tool_word) {
  if (state.shell && state.shell->ShiftOrControlHeld()) {
    std::vector<char> text(command.text.begin(), command.text.end());
    text.push_back('\0');
    std::vector<char> value(text.size() + 1);
    // Called for its effect on the buffer: value is never read, and what is left in text becomes
    // the line shown and copied. That is why a writable, nul-terminated copy is made above.
    GetSwitchStr(text.data(), '#', value.data(), value.size(), "");
    const std::string line = LauncherTerminalLine({command.program, text.data()});
    LauncherAsk(state, line, tool_word + " command:", ui::Icon::kInformation, ui::Buttons::kOk);
    LauncherCopyToClipboard(state, line);
    return;
  }
  LauncherStart(state, command, "Error loading the " + tool_word + ".");
}

void LauncherOpenWithDesktop(LauncherState &state, const std::string &name) {
  // The callback holds its own pointer to the notices instead of the state, so a result that
  // arrives after the state is gone can still be posted.
  std::shared_ptr<Notices> notices = state.notices;
  LauncherSpawner(state).Open(name, state.current_folder, [notices](bool ok) {
    if (!ok) notices->Post("Error opening the file.");
  });
}

void LauncherCopyToClipboard(LauncherState &state, const std::string &text) {
  // A clipboard that cannot be had stays as it was, silently.
  if (state.shell) state.shell->SetClipboard(text);
}

// An owner at x 100, 800 wide, puts a 300 wide window at 100 + 500 / 2 = 350. A window larger than
// its owner gets a negative offset and sticks out on both sides.
LauncherPlace LauncherCentre(int owner_x, int owner_y, int owner_width, int owner_height, int width, int height) {
  return {owner_x + (owner_width - width) / 2, owner_y + (owner_height - height) / 2};
}

// Answers whether the caller may go on, with the first name in *first, which must not be null. A
// null batch means several files are refused without a question. *batch is written only on Yes, so
// the caller has to set it to false beforehand. Cancel ends silently, while No leads to the
// single-file notice.
bool LauncherAskBatch(LauncherState &state, std::string_view selection, std::string *first, bool *batch) {
  const std::optional<std::string_view> rest = LauncherNextToken(selection, first);
  bool yes = false;
  if (rest && batch) {
    switch (LauncherAsk(state,
                        "You have selected multiple files, do you want to batch process them one by one into "
                        "separate output files?",
                        "Batch process?", ui::Icon::kQuestion, ui::Buttons::kYesNoCancel)) {
      case ui::Answer::kYes:
        *batch = yes = true;
        break;
      case ui::Answer::kCancel:
        return false;
      default:
        break;
    }
  }
  if (rest && !yes) {
    LauncherNoticeBox(state,
                      "You must only highlight a single file. If you want to process all of the selected files into "
                      "one output file, then create a list file first.");
    return false;
  }
  if (first->empty()) {
    LauncherNoticeBox(state, "You haven't highlighted a file.");
    return false;
  }
  return true;
}

}  // namespace kyr::launcher
