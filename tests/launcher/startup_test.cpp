// The settings section the launcher keeps, the start-up file, the first
// placement and the narrowest frame.
#include "launcher/startup.h"
#include "tests/launcher/launcher_fixture.h"

namespace kyr::launcher::testing {
namespace {

// Writes small settings files under root_, has the launcher read them into state_, and compares
// the switches, folder and placement found there. Writing takes its values from state_, so the
// round trip reads one file first and then writes another, which is examined through SettingsFile.
// The start-up name and frame tests call functions that get what they need as arguments.
class StartupTest : public LauncherTest {
 protected:
  std::string Ini() const { return root_ + "/win.ini"; }
  std::string Text() const {
    std::ifstream in(Ini());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(StartupTest, MissingSectionGivesTheDefaults) {
  // The file exists but holds a foreign section, so the defaults have to come from the missing
  // section and not from a failed open.
  Make(Ini(), "[Other]\nX=5\n");
  LauncherReadSettings(state_, SettingsFile(Ini()));
  EXPECT_EQ(state_.switches["VexoComp"], "");
  EXPECT_EQ(state_.switches["MorlaComp"], "/l104");
  EXPECT_EQ(state_.switches["MorlaMix"], "/l104");
  EXPECT_EQ(state_.switches["VexoConv"], "/z");
  EXPECT_EQ(state_.current_folder, root_ + "/work");  // no Path: the folder it started in
  EXPECT_EQ(state_.placement.x, 100);
  EXPECT_EQ(state_.placement.y, 100);
  EXPECT_EQ(state_.placement.w, 0);
  EXPECT_EQ(state_.placement.h, 0);
}

TEST_F(StartupTest, WritesTwelveKeysInOrderAndKeepsOtherSections) {
  // The section name is in lower case here and in mixed case in in.ini, yet kSettingsSection finds
  // both, so section names match without case. The two keys in it are not among the twelve written
  // and have to survive.
  Make(Ini(), "[Morlane]\nDebug=1\n[kyr video tools]\nVexoQuickPlay=/F\nLastVersionCheckDate=2020-01-01\n");
  const std::string long_switches(600, 'q');  // read and written whole
  Make(root_ + "/in.ini", "[KYR Video Tools]\nVexoPlay=/a " + long_switches + "\nPath=/somewhere/else\nX=-20\nW=640\nH=abc\n");
  LauncherReadSettings(state_, SettingsFile(root_ + "/in.ini"));
  EXPECT_EQ(state_.switches["VexoPlay"], "/a " + long_switches);
  EXPECT_EQ(state_.current_folder, "/somewhere/else");
  EXPECT_EQ(state_.placement.x, -20);
  EXPECT_EQ(state_.placement.w, 640);
  EXPECT_EQ(state_.placement.h, 0);  // no number in it
  // Read from in.ini but written to win.ini, so the kept keys below can have come from nowhere but
  // the file being updated.
  ASSERT_TRUE(LauncherWriteSettings(state_, SettingsFile(Ini())));
  const SettingsFile written(Ini());
  EXPECT_EQ(written.Read("Morlane", "Debug"), "1");
  EXPECT_EQ(written.Read(kSettingsSection, "VexoQuickPlay"), "/F");
  EXPECT_EQ(written.Read(kSettingsSection, "LastVersionCheckDate"), "2020-01-01");
  EXPECT_EQ(written.Read(kSettingsSection, "VexoPlay"), "/a " + long_switches);
  const std::vector<std::string> keys = written.Keys(kSettingsSection);
  const std::vector<std::string> order = {"Path", "VexoComp", "VexoMix", "MorlaComp", "MorlaMix", "VexoPlay",
                                          "MorlaPlay", "VexoConv", "X", "Y", "W", "H"};
  // Foreign keys are left out before comparing, so their place in the section does not matter,
  // just the relative order of the twelve.
  std::vector<std::string> ours;
  for (const std::string &k : keys)
    if (std::find(order.begin(), order.end(), k) != order.end()) ours.push_back(k);
  EXPECT_EQ(ours, order);
  EXPECT_EQ(written.Read(kSettingsSection, "X"), "-20");
  EXPECT_EQ(written.Read(kSettingsSection, "H"), "0");
}

TEST_F(StartupTest, StartupFileIsMadeAbsolute) {
  // Outer blanks and quotes go first, then a relative name is put on /start and dots are folded:
  // sub/../b.lst gives /start/b.lst. Empty text stays empty and does not turn into the folder.
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"", ""},
      {"  clip.vxo  ", "/start/clip.vxo"},
      {"\"my clip.vxo\"", "/start/my clip.vxo"},
      {"\"/abs/a.LIST\"", "/abs/a.LIST"},
      {"sub/../b.lst", "/start/b.lst"},
  };
  for (const Case &c : cases) EXPECT_EQ(LauncherStartupFile(c.text, "/start"), c.expected) << c.text;
  EXPECT_TRUE(LauncherIsListName("/a/x.lst"));
  // A closing quote after the extension does not hide it and case is ignored, but the extension
  // must end the name: a folder called a.lst does not count.
  EXPECT_TRUE(LauncherIsListName("/a/x.LIST\""));
  EXPECT_TRUE(LauncherIsListName("\"x.Lst\""));
  EXPECT_FALSE(LauncherIsListName("/a.lst/x.vxo"));
  EXPECT_FALSE(LauncherIsListName("x.lstx"));
}

TEST_F(StartupTest, PlacementKeepsItsOwnSizeWhenWOrHIsZero) {
  const FrameRect own{10, 20, 700, 500};
  struct Case {
    // The position is always taken from the saved values, the size just as a pair: {30, 40, 800,
    // 0} loses its 800 as well and gives 700 by 500.
    LauncherState::Placement saved;
    FrameRect expected;
  } cases[] = {
      {{100, 100, 0, 0}, {100, 100, 700, 500}},
      {{30, 40, 800, 0}, {30, 40, 700, 500}},
      {{30, 40, 0, 600}, {30, 40, 700, 500}},
      {{-5, 7, 800, 600}, {-5, 7, 800, 600}},
  };
  for (const Case &c : cases) {
    const FrameRect r = LauncherRestorePlacement(c.saved, own);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.w, c.expected.w);
    EXPECT_EQ(r.h, c.expected.h);
  }
  // The group box plus four times the left margin of the first tool button.
  EXPECT_EQ(LauncherMinTrackWidth(3, 496, 10), 493 + 28);
}

}  // namespace
}  // namespace kyr::launcher::testing
