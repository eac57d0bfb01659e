// A launcher state over fakes: a temporary program folder and current
// folder, scripted boxes and shell, a spawner that starts nothing and a
// recording dialog opener.
#pragma once

#include "launcher/launcher.h"
#include "platform/shell/scripted_shell.h"
#include "platform/spawn/fake_spawn.h"
#include "platform/ui/scripted_frontend.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kyr::launcher::testing {

struct DialogCall {
  std::string what;  // "player", "list", "mixer", "compressor", "converter"
  Codec codec = Codec::kVexo;
  std::string text;
  std::string vexo_play_switches;  // as the dialog saw them
};

class FakeDialogs : public DialogOpener {
 public:
  explicit FakeDialogs(LauncherState *state) : state_(state) {}
  void PlayerOptions(Codec codec, const std::string &files) override {
    calls.push_back({"player", codec, files, state_->switches[kVexoPlaySwitches]});
    // What the dialog saves is dropped when it showed embedded switches.
    state_->switches[kVexoPlaySwitches] = "/saved-by-dialog";
  }
  void ListEditor(const std::string &selection) override { calls.push_back({"list", Codec::kVexo, selection, {}}); }
  void Mixer(Codec codec, const std::string &selection) override { calls.push_back({"mixer", codec, selection, {}}); }
  void Compressor(Codec codec, const std::string &selection) override {
    calls.push_back({"compressor", codec, selection, {}});
  }
  void Converter(const std::string &selection) override { calls.push_back({"converter", Codec::kVexo, selection, {}}); }
  std::vector<DialogCall> calls;

 private:
  LauncherState *state_;
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kyrlaunch.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/prog");
    std::filesystem::create_directories(root_ + "/work");
    state_.program_folder = root_ + "/prog/";
    state_.current_folder = root_ + "/work";
    state_.frame = 4242;
    state_.front_end = &ui_;
    state_.shell = &shell_;
    state_.spawner = &spawner_;
    state_.dialogs = &dialogs_;
    // Names are relative to the current folder, as the window gives them.
    ASSERT_EQ(chdir(state_.current_folder.c_str()), 0);
  }
  void TearDown() override {
    if (chdir("/") != 0) ADD_FAILURE() << "chdir";
    std::filesystem::remove_all(root_);
  }

  // A file of the current folder (or a path) holding the bytes.
  std::string Make(const std::string &name, const std::string &bytes) {
    const std::string path = name[0] == '/' ? name : state_.current_folder + '/' + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Work(const std::string &name) const { return state_.current_folder + '/' + name; }
  std::vector<ui::Box> Boxes() const { return ui_.Shown(); }

  std::string root_;
  ui::ScriptedFrontEnd ui_;
  shell::ScriptedShell shell_;
  spawn::FakeSpawner spawner_;
  LauncherState state_;
  FakeDialogs dialogs_{&state_};
};

}  // namespace kyr::launcher::testing
