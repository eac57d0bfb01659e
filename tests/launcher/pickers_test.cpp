// The pickers over the scripted shell: suggestions, answers with and
// without the current folder, cancelling, and the working folder after.
#include "launcher/names.h"
#include "launcher/pickers.h"
#include "tests/launcher/launcher_fixture.h"

namespace kyr::launcher::testing {
namespace {

namespace fs = std::filesystem;

// Queues answers on the scripted shell, runs a picker while the process stands in another folder,
// and checks the returned flag, the caller's string and the request recorded in shell_.asked.
// Answers are used up in the order queued, so the calls of a test have to follow its answer list.
// The string passed by pointer works both ways: a save suggestion is made from it, the chosen name
// is stored in it, and a cancelled picker leaves it alone.
class PickersTest : public LauncherTest {
 protected:
  // Every picker leaves the current folder as the working folder, wherever
  // the user went.
  void ExpectBackHome() { EXPECT_EQ(fs::current_path(), fs::path(state_.current_folder)); }
  // chdir moves the whole process. Without this step ExpectBackHome could pass just because
  // nothing had ever left the current folder.
  void Wander() { ASSERT_EQ(chdir("/"), 0); }
};

TEST_F(PickersTest, SaveSuggestions) {
  shell_.save_answers = {std::nullopt, std::string("/v/b.lst"), std::nullopt};
  std::string name = "/v/a.lst";
  Wander();
  EXPECT_FALSE(LauncherSaveDialog(state_, &name, LauncherKind::kLst, "Save the list as..."));
  ExpectBackHome();
  EXPECT_EQ(name, "/v/a.lst");  // cancelled: unchanged
  EXPECT_TRUE(LauncherSaveDialog(state_, &name, LauncherKind::kLst, "Save the list as..."));
  EXPECT_EQ(name, "/v/b.lst");
  // A Browse button first empties the extension: no "New_" there.
  name = LauncherSetExtension("clip.avi", "");
  // The queued answer is a cancel, so the result is ignored; the call is made for the request it
  // records, checked below as asked[2].
  LauncherSaveDialog(state_, &name, LauncherKind::kVxo, "Choose the output Vexo filename...");
  ASSERT_EQ(shell_.asked.size(), 3u);
  // asked[0] was made while name was /v/a.lst. New_ goes before the file name and after the
  // folder, which gives /v/New_a.lst.
  EXPECT_EQ(shell_.asked[0].file_name, "/v/New_a.lst");
  EXPECT_EQ(shell_.asked[0].folder, state_.current_folder);
  EXPECT_EQ(shell_.asked[0].default_extension, "lst");
  ASSERT_EQ(shell_.asked[0].filters.size(), 2u);
  EXPECT_EQ(shell_.asked[0].filters[0].description, "List files (*.lst)");
  EXPECT_EQ(shell_.asked[0].filters[0].patterns, "*.lst;*.list");
  EXPECT_EQ(shell_.asked[0].filters[1].patterns, "*.*");
  EXPECT_EQ(shell_.asked[2].file_name, "clip.vxo");
  EXPECT_EQ(shell_.asked[2].title, "Choose the output Vexo filename...");
}

TEST_F(PickersTest, OpenAnswers) {
  const std::string other = root_ + "/prog";
  // Answers pointing at the current folder, with or without a closing slash, come out as bare
  // names; the others get their folder put in front.
  shell_.open_answers = {
      shell::Chosen{state_.current_folder, {"a.vxo", "b c.vxo", "d.vxo"}},
      shell::Chosen{other, {"a.vxo", "b.vxo", "c.vxo"}},
      shell::Chosen{state_.current_folder + '/', {"one.vxo"}},
      shell::Chosen{other, {"one.vxo"}},
      std::nullopt,
  };
  // The current folder compares with case.
  shell_.open_answers.push_back(shell::Chosen{state_.current_folder + "X", {"a", "b"}});
  // Shared by all rows on purpose: the cancelled row expects the value that the row before it left
  // here.
  std::string out;
  // Rows pair with open_answers by position. With kSeveralFiles every name is quoted and followed
  // by a blank, the last one too; without it the single name stays unquoted.
  const struct {
    uint32_t filter;
    std::string expect;
    bool chosen;
  } cases[] = {
      {kMediaVexo | kSeveralFiles, "\"a.vxo\" \"b c.vxo\" \"d.vxo\" ", true},
      {kMediaMorlane | kSeveralFiles, "\"" + other + "/a.vxo\" \"" + other + "/b.vxo\" \"" + other + "/c.vxo\" ", true},
      {kMediaGraphics, "one.vxo", true},
      {kMediaSound, other + "/one.vxo", true},
      {kMediaAll, other + "/one.vxo", false},  // cancelled: unchanged
      {kMediaAll | kSeveralFiles,
       "\"" + state_.current_folder + "X/a\" \"" + state_.current_folder + "X/b\" ", true},
  };
  for (const auto &c : cases) {
    Wander();
    EXPECT_EQ(LauncherOpenDialog(state_, c.filter, &out, "Choose..."), c.chosen);
    EXPECT_EQ(out, c.expect);
    ExpectBackHome();
  }
  ASSERT_EQ(shell_.asked.size(), 6u);
  EXPECT_TRUE(shell_.asked[0].several);
  // filter_index counts from 0 and the media values from 1, and the kSeveralFiles bit must be gone
  // before the subtraction.
  EXPECT_EQ(shell_.asked[0].filter_index, kMediaVexo - 1);
  EXPECT_EQ(shell_.asked[0].filters.size(), 6u);
  EXPECT_EQ(shell_.asked[0].default_extension, "vxo");
  EXPECT_FALSE(shell_.asked[2].several);
  EXPECT_EQ(shell_.asked[3].filter_index, kMediaSound - 1);
  EXPECT_EQ(LauncherSelectionList(state_, shell::Chosen{state_.current_folder, {}}), "");
}

TEST_F(PickersTest, PickFolder) {
  shell_.folder_answers = {std::nullopt, std::string("/out/put")};
  std::string folder = "/start";
  Wander();
  EXPECT_FALSE(LauncherPickFolder(state_, &folder, "Choose the output directory..."));
  ExpectBackHome();
  EXPECT_EQ(folder, "/start");
  EXPECT_TRUE(LauncherPickFolder(state_, &folder, "Choose the output directory..."));
  EXPECT_EQ(folder, "/out/put");
  // The 2 cannot become a string, so these braces pick the count-and-value constructor: two copies
  // of the title, one for each call.
  EXPECT_EQ(shell_.folder_titles, (std::vector<std::string>{2, "Choose the output directory..."}));
}

}  // namespace
}  // namespace kyr::launcher::testing
