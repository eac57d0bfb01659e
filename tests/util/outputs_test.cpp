// The overwrite question, the input-equals-output check and the question
// calls behind them, answered by a scripted front end.
#include "kyrstatus.h"
#include "kyrstring.h"

#include "platform/ui/scripted_frontend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using kyr::ui::Answer;
using kyr::ui::Buttons;
using kyr::ui::ScriptedFrontEnd;

// These tests play out questions that would normally go to a user and check both the returned
// value and the box that was shown. Each ScriptedFrontEnd takes over the questions as soon as it
// is constructed, hands out its answers in order and falls back on a box's default once they run
// out. Shown() then tells what was asked, so an empty list proves that no question came up. The
// fixture supplies real files in a temporary folder, while the Questions tests need none.
class Outputs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/kyrout.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ + "/in");
    std::ofstream(root_ + "/in/clip.vxo") << "data";
    // Differs from the first file in case alone; this needs a file system that tells the two names
    // apart.
    std::ofstream(root_ + "/in/Clip.vxo") << "other";
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string root_;
};

TEST_F(Outputs, OverwriteAsksOnlyWhenTheNameExists) {
  ScriptedFrontEnd ui({Answer::kYes});
  EXPECT_TRUE(overwrite((root_ + "/in/new.vxo").c_str(), 0));
  EXPECT_TRUE(ui.Shown().empty());

  const std::string name = root_ + "/in/clip.vxo";
  EXPECT_TRUE(overwrite(name.c_str(), 0));
  ASSERT_EQ(ui.Shown().size(), 1u);
  // A copy, so the checks on it do not depend on the list staying put.
  const kyr::ui::Box box = ui.Shown()[0];
  EXPECT_EQ(box.text, "File " + name + " exists, overwrite?");
  EXPECT_EQ(box.buttons, Buttons::kYesNo);
  EXPECT_EQ(kyr::ui::DefaultAnswer(box), Answer::kNo);
  EXPECT_FALSE(overwrite(name.c_str(), 0));  // script used up: the default, No
}

TEST_F(Outputs, OverwriteAsksAboutNamesThatCannotBeRead) {
  const std::string locked = root_ + "/in/locked.vxo";
  std::ofstream(locked) << "x";
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // The link exists but its target does not. A check that follows links would call the name free,
  // yet the question must still come.
  const std::string dangling = root_ + "/in/link.vxo";
  fs::create_symlink(root_ + "/in/gone.vxo", dangling);
  ScriptedFrontEnd ui;
  EXPECT_FALSE(overwrite(locked.c_str(), 0));
  EXPECT_FALSE(overwrite(dangling.c_str(), 1));
  EXPECT_EQ(ui.Shown().size(), 2u);
}

TEST_F(Outputs, OverwriteWithTheDialogTakesOnlyYes) {
  const std::string name = root_ + "/in/clip.vxo";
  // Cancel is not a button of this box, but a front end may still return it, and it must count as
  // a refusal.
  ScriptedFrontEnd ui({Answer::kYes, Answer::kNo, Answer::kCancel});
  EXPECT_TRUE(overwrite(name.c_str(), 1));
  EXPECT_FALSE(overwrite(name.c_str(), 1));
  EXPECT_FALSE(overwrite(name.c_str(), 1));
  EXPECT_EQ(ui.Shown()[0].buttons, Buttons::kYesNo);
  EXPECT_EQ(kyr::ui::DefaultAnswer(ui.Shown()[0]), Answer::kNo);
}

// A nonzero result means the names differ and work may go on. Zero comes with one error box. Names
// must be compared by the file they reach, since hard links and aliases share no spelling.
TEST_F(Outputs, CheckForDupSeesOneFileUnderTwoNames) {
  const std::string clip = root_ + "/in/clip.vxo";
  fs::create_hard_link(clip, root_ + "/hard.vxo");
  fs::create_symlink(clip, root_ + "/soft.vxo");
  fs::create_directory_symlink(root_ + "/in", root_ + "/alias");
  struct {
    std::string output;
    bool differ;
  } cases[] = {
      {clip, false},
      {root_ + "/in/../in/./clip.vxo", false},
      {root_ + "/hard.vxo", false},
      {root_ + "/soft.vxo", false},
      {root_ + "/alias/clip.vxo", false},
      {root_ + "/alias/new.vxo", true},
      {root_ + "/in/Clip.vxo", true},  // names differ in case: two files
      {root_ + "/in/CLIP.vxo", true},
      {root_ + "/out.vxo", true},
  };
  for (const auto &c : cases) {
    ScriptedFrontEnd ui;
    EXPECT_EQ(CheckForDup(clip.c_str(), c.output.c_str()) != 0, c.differ) << c.output;
    if (c.differ) {
      EXPECT_TRUE(ui.Shown().empty());
    } else {
      ASSERT_EQ(ui.Shown().size(), 1u);
      EXPECT_EQ(ui.Shown()[0].text, "Output filename must be different than the input filename.");
      EXPECT_EQ(ui.Shown()[0].icon, kyr::ui::Icon::kError);
    }
  }
  // Neither /a nor x.vxo exists here, so the file system cannot settle it: "/a/../x.vxo" has to be
  // reduced as text to "/x.vxo" to be found equal.
  ScriptedFrontEnd ui;
  EXPECT_FALSE(CheckForDup((root_ + "/a/../x.vxo").c_str(), (root_ + "/x.vxo").c_str()));
}

TEST(Questions, DialogAskButtonsAndDefaults) {
  struct {
    int32_t flags;
    Buttons buttons;
    Answer fallback;
  } cases[] = {
      {0, Buttons::kYesNo, Answer::kNo},
      {1, Buttons::kYesNo, Answer::kYes},
      {2, Buttons::kYesNo, Answer::kYes},  // no third button: the first
      {32, Buttons::kYesNoCancel, Answer::kNo},
      {33, Buttons::kYesNoCancel, Answer::kYes},
      {34, Buttons::kYesNoCancel, Answer::kCancel},
      {64, Buttons::kYesNo, Answer::kNo},
      {-1, Buttons::kYesNo, Answer::kYes},
  };
  for (const auto &c : cases) {
    ScriptedFrontEnd ui;
    // Nothing is scripted, so the call must return the code of the box's default answer.
    const int32_t expected = c.fallback == Answer::kYes ? KYR_ASK_YES
                             : c.fallback == Answer::kNo ? KYR_ASK_NO
                                                         : KYR_ASK_CANCEL;
    EXPECT_EQ(KYRDialogAsk("q", c.flags), expected) << c.flags;
    ASSERT_EQ(ui.Shown().size(), 1u);
    EXPECT_EQ(ui.Shown()[0].buttons, c.buttons) << c.flags;
    EXPECT_EQ(ui.Shown()[0].icon, kyr::ui::Icon::kQuestion);
  }
  ScriptedFrontEnd ui({Answer::kCancel, Answer::kYes, Answer::kNo});
  EXPECT_EQ(KYRDialogAsk("q", 32), KYR_ASK_CANCEL);
  EXPECT_EQ(KYRDialogAsk("q", 32), KYR_ASK_YES);
  EXPECT_EQ(KYRDialogAsk("q", 32), KYR_ASK_NO);
}

TEST(Questions, StatusAskAndMessage) {
  // Both scripted answers are the opposite of their box's default: Yes where a second argument of
  // 1 makes it No, and No where 0 makes it Yes. A call that ignored the user would fail.
  ScriptedFrontEnd ui({Answer::kYes, Answer::kNo});
  EXPECT_TRUE(StatusAsk("Go?", 1));
  EXPECT_FALSE(StatusAsk("Go?", 0));
  EXPECT_TRUE(StatusAsk("Go?", 0));  // unscripted: the default, Yes
  EXPECT_EQ(StatusMessage("done", 0), 0);
  const auto shown = ui.Shown();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(kyr::ui::DefaultAnswer(shown[0]), Answer::kNo);
  EXPECT_EQ(kyr::ui::DefaultAnswer(shown[1]), Answer::kYes);
  EXPECT_EQ(shown[3].buttons, Buttons::kOk);
  EXPECT_EQ(shown[3].icon, kyr::ui::Icon::kInformation);
}

}  // namespace
