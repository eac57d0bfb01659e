// The command lines and job lines the launcher builds, and the one way its
// tools are started. A command is a program of the program folder (the
// table's name lower-cased without extension) and the command text after
// that name, which the program gets as `--kyr-cmd TEXT`.
#pragma once

#include "launcher/kinds.h"
#include "launcher/launcher.h"

#include <optional>
#include <string>
#include <string_view>

namespace kyr::launcher {

struct ToolCommand {
  std::string program;  // full path
  std::string text;
};

// The program folder's file for a table name: VexoPlay.exe -> vexoplay.
std::string LauncherProgramPath(const LauncherState &state, std::string_view table_name);
// The command as a terminal line: the path, --kyr-cmd and the text in
// single quotes.
std::string LauncherTerminalLine(const ToolCommand &command);

// The command rows. `window` is what /# carries (the frame unless a dialog
// owns the started program).
ToolCommand PlayCommand(const LauncherState &state, Codec codec, std::string_view list);
ToolCommand AdvancedPlayCommand(const LauncherState &state, Codec codec, std::string_view files,
                                std::string_view switches);
// names: input and output, each through LauncherQuoteIfBlank, with a blank
// between (LauncherNamesText).
ToolCommand CompressorCommand(const LauncherState &state, Codec codec, std::string_view names,
                              std::string_view switches, std::string_view hints);
ToolCommand MixerCommand(const LauncherState &state, Codec codec, std::string_view video, std::string_view sound,
                         std::string_view output, std::string_view switches);
ToolCommand ConverterCommand(const LauncherState &state, std::string_view input, std::string_view output,
                             std::string_view switches);
// quoted_switches carries its own double quotes; inputs follow directly.
ToolCommand CompilerCommand(const LauncherState &state, std::string_view stub_name, std::string_view output,
                            std::string_view quoted_switches, bool overwrite, uint32_t window,
                            std::string_view inputs);
ToolCommand SwitchListCommand(const LauncherState &state, std::string_view stub_name, uint32_t window);
ToolCommand AnalysisCommand(const LauncherState &state, std::string_view file, uint64_t offset);
ToolCommand FileInfoCommand(const LauncherState &state, std::string_view file);
ToolCommand SystemInfoCommand(const LauncherState &state);
ToolCommand BatchListCommand(const LauncherState &state, std::string_view selection);
ToolCommand BatchFreshCommand(const LauncherState &state);

std::string LauncherNamesText(std::string_view input, std::string_view output);

// Job lines for the batch scheduler: no /#, names quoted only when they
// need it, each line trimmed (the compiler's single line excepted).
std::string CdJobLine(const LauncherState &state);
std::string CompressorJobLine(Codec codec, std::string_view names, std::string_view switches,
                              std::string_view hints);
std::string BatchCompressorJobLine(Codec codec, std::string_view input, std::string_view output,
                                   std::string_view switches, std::string_view hints);
std::string MixerJobLine(Codec codec, std::string_view video, std::string_view sound, std::string_view output,
                         std::string_view switches);
std::string ConverterJobLine(std::string_view input, std::string_view output, std::string_view switches);
std::string CompilerJobLine(std::string_view stub_path, std::string_view output, std::string_view quoted_switches,
                            bool overwrite, std::string_view inputs);
std::string BatchCompilerJobLine(std::string_view stub_path, std::string_view output,
                                 std::string_view quoted_switches, bool overwrite, std::string_view input);

// A batch's output for one input: the output folder and the input's file
// name, with the kind's extension (LauncherOutputName), without the current
// folder (LauncherStripFolder).
std::string LauncherBatchOutput(const LauncherState &state, std::string_view folder, std::string_view input,
                                LauncherKind kind);

// Starts a command in the current folder; a failure posts `notice` and a
// line with the program's path and the reason. True when it started.
bool LauncherStart(LauncherState &state, const ToolCommand &command, const std::string &notice);

// The compiler dialog's "List...": the stub player shows its switches;
// "Error loading the player." when it cannot start.
void LauncherShowSwitchList(LauncherState &state, std::string_view stub_name, uint32_t window);

// How the tool dialogs start their tools. With Shift or Control held
// nothing starts: the "%s command:" box and the clipboard get the command
// without its /# part.
void LauncherRunTool(LauncherState &state, const ToolCommand &command, const std::string &tool_word);

// Opens the file with the desktop (xdg-open) in the current folder;
// "Error opening the file." when that cannot start or fails.
void LauncherOpenWithDesktop(LauncherState &state, const std::string &name);

void LauncherCopyToClipboard(LauncherState &state, const std::string &text);

// Where a tool dialog goes: centred on its owner (integer division, as
// the launch pattern places it), size unchanged.
struct LauncherPlace {
  int x = 0, y = 0;
};
LauncherPlace LauncherCentre(int owner_x, int owner_y, int owner_width, int owner_height, int width, int height);

// The first name of the selection, checking that it is one (or, with a
// batch flag, asking whether to batch several). False: stop.
bool LauncherAskBatch(LauncherState &state, std::string_view selection, std::string *first, bool *batch);

}  // namespace kyr::launcher
