// The tool dialogs: compressors, mixers, player options, the converter and
// the video-to-executable compiler. Each has its table, a pure Init (saved
// switch string to controls) and Build (controls to the saved string), and
// a launch that runs the dialog through a DialogRunner and starts the tool
// or hands the job to the batch scheduler.
#pragma once

#include "launcher/dialog_model.h"
#include "launcher/kinds.h"
#include "launcher/launcher.h"

#include <optional>
#include <string>
#include <string_view>

namespace kyr::launcher {

inline constexpr const char *kVexoCompSwitches = "VexoComp";
inline constexpr const char *kMorlaCompSwitches = "MorlaComp";
inline constexpr const char *kVexoMixSwitches = "VexoMix";
inline constexpr const char *kMorlaMixSwitches = "MorlaMix";
inline constexpr const char *kVexoConvSwitches = "VexoConv";
inline constexpr const char *kVexoQuickPlay = "VexoQuickPlay";
inline constexpr const char *kMorlaQuickPlay = "MorlaQuickPlay";

// The run buttons' first check: a field of the wrong class, or a name that
// cannot travel, gives its box and keeps the dialog open.
bool DialogFieldsFit(LauncherState &state, const DialogTable &table, const ControlState &controls);
// A name with its extension dropped (the Save pickers' suggestion).
std::string NameWithoutExtension(std::string_view name);

// ---- Compressors ----
const DialogTable &CompressorTable(Codec codec);
struct CompressorModel {
  std::string input;
  bool batch = false;
  std::string hints;  // kept between openings until Defaults
  int scaling = 0;    // 0 bi-cubic, 1 bi-linear, 2 duplicate or drop
  // After Build: the names text (input and output) or the batch's folder.
  std::string names;
  std::string output_folder;
};
// Fills the controls (current_folder for batch mode).
ControlState CompressorInit(Codec codec, CompressorModel &model, std::string_view saved,
                            const std::string &current_folder);
// The saved string; *has_output false when the output field is empty.
std::string CompressorBuild(Codec codec, CompressorModel &model, const ControlState &controls, bool *has_output);
void CompressorEnableAudio(Codec codec, ControlState &controls);
// Defaults: the string ("" or "/l104") Init then reads.
std::string CompressorDefaults(Codec codec);

// The scaling-type popup (shared with the converter): the new type.
int VexoConvScalingMenu(LauncherState &state, int current);

// The hints file: made with mkstemp (0600) in $TMPDIR (or /tmp), written
// and closed with checks. The file's name, or nothing on any failure.
std::optional<std::string> LauncherWriteHints(const std::string &text);

void VexoCompLaunch(LauncherState &state, const std::string &selection, const DialogRunner &run);
void MorlaCompLaunch(LauncherState &state, const std::string &selection, const DialogRunner &run);
void CompressorLaunch(LauncherState &state, Codec codec, const std::string &selection, const DialogRunner &run);

// ---- Mixers ----
const DialogTable &MixerTable(Codec codec);
struct MixerModel {
  std::string video, sound, output;
};
ControlState MixerInit(Codec codec, const MixerModel &model, std::string_view saved);
std::string MixerBuild(Codec codec, MixerModel &model, const ControlState &controls, bool *names_filled);
void MixerLaunch(LauncherState &state, Codec codec, const std::string &selection, const DialogRunner &run);

// ---- Player options ----
const DialogTable &PlayerTable(Codec codec);
ControlState PlayerInit(Codec codec, std::string_view saved);
std::string PlayerBuild(Codec codec, const ControlState &controls);
std::string PlayerCaption(Codec codec, std::string_view files);
// The dialog's Play command over the file list.
struct ToolCommand;
ToolCommand PlayerPlayCommand(const LauncherState &state, Codec codec, std::string_view files,
                              std::string_view switches);
// Runs the dialog; `compile` opens the compiler (Make EXE); `write_quick`
// writes a quick-play key at once.
struct PlayerHooks {
  DialogRunner run;
  DialogRunner run_compiler;
  std::function<void(const std::string &key, const std::string &value)> write_quick;
};
void PlayerShow(LauncherState &state, Codec codec, const std::string &files, const PlayerHooks &hooks);

// ---- Compiler ----
const DialogTable &CompilerTable();
std::string Kyr2ExeStubName(int target, Codec codec);
struct CompilerModel {
  std::string inputs;    // the file list without "|offset" parts
  std::string switches;  // without quotes
  Codec codec = Codec::kVexo;
  bool batch = false;
  // Kept between openings during the run.
  bool overwrite = false;
  int target = 0;
  // After Build.
  std::string output, quoted_switches, built_inputs;
};
// The kept part (overwrite, target) lives in the state's process: one each.
CompilerModel &CompilerKept();
ControlState CompilerInit(CompilerModel &model, const std::string &current_folder);
// True when output and inputs are filled.
bool CompilerBuild(CompilerModel &model, const ControlState &controls);
// The player dialog's Make EXE. `window` is what /# carries.
void Kyr2ExeLaunch(LauncherState &state, const std::string &files, const std::string &switches, Codec codec,
                   uint32_t window, const DialogRunner &run);

// ---- Converter ----
const DialogTable &ConverterTable();
struct ConverterModel {
  std::string input;
  bool batch = false;
  int type = 0;  // 0 Default, 1 AVI ... 10 PNG
  int scaling = 0;
  LauncherKind kind = LauncherKind::kAvi;
};
ControlState ConverterInit(ConverterModel &model, std::string_view saved, const std::string &output,
                           const std::string &current_folder);
void VexoConvEnableControls(ConverterModel &model, ControlState &controls);
// A choice of the output type menu (type 0 to 10).
void ConverterChooseType(ConverterModel &model, ControlState &controls, int type);
std::string ConverterBuild(ConverterModel &model, const ControlState &controls, std::string *output,
                           bool *has_output);
LauncherKind ConverterKind(const ConverterModel &model, const ControlState &controls);
void VexoConvLaunch(LauncherState &state, const std::string &selection, const DialogRunner &run);

}  // namespace kyr::launcher
