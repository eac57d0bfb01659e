// The list-file editor's model: entries as records, loading a selection or
// a list file, the lines it writes, and a save that fails or succeeds whole.
#include "launcher/list_file.h"
#include "tests/launcher/launcher_fixture.h"

#include <sys/stat.h>

namespace kyr::launcher::testing {
namespace {

namespace fs = std::filesystem;

// gtest builds a new fixture object for each test, so model_ starts empty. Within a test, each
// further load replaces what the model held.
class ListFileTest : public LauncherTest {
 protected:
  // Binary mode keeps the \r\n line ends visible to the comparisons. A file that cannot be opened
  // reads as an empty string.
  std::string Read(const std::string &path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // These are the entries' display texts, in which names carry no quotes; the saved lines checked
  // through Read put names in quotes.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const ListEntry &e : model_.entries) out.push_back(ListFileEntryText(e));
    return out;
  }
  ListFileModel model_;
};

TEST_F(ListFileTest, ThreeNamesAreSortedTwoKeepTheirOrder) {
  // Sorting starts at three names and ignores case: by byte value "C.bmp" would come first, here
  // it comes last.
  ListFileLoad(model_, state_, "\"b.bmp\" \"a.bmp\" \"C.bmp\"");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a.bmp", "b.bmp", "C.bmp"}));
  EXPECT_TRUE(model_.changed);
  EXPECT_EQ(ListFileCaption(model_), "List file editor - Untitled.lst");
  ListFileLoad(model_, state_, "\"b.bmp\" \"a.bmp\"");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"b.bmp", "a.bmp"}));
  // An empty selection clears the entries of the load before it and also resets changed, which
  // that load had set.
  ListFileLoad(model_, state_, "");
  EXPECT_TRUE(model_.entries.empty());
  EXPECT_FALSE(model_.changed);
}

TEST_F(ListFileTest, NumberedImagesAskOnce) {
  std::string selection;
  for (int i = 0; i <= 10; ++i) {
    char name[16];
    // Two digits with leading zeros, img00 to img10, so the names differ only in digits at the
    // same places.
    std::snprintf(name, sizeof name, "img%02d.bmp", i);
    Make(name, "x");
    selection += '"' + std::string(name) + "\" ";
  }
  ui_.Script({ui::Answer::kYes});
  ListFileLoad(model_, state_, selection);
  // Yes folds the eleven names into one entry: a question mark for each digit, then the range
  // after the star.
  EXPECT_EQ(Texts(), std::vector<std::string>{"img??.bmp*0-10"});
  EXPECT_EQ(Boxes().size(), 1u);
  ui_.Script({ui::Answer::kNo});
  ListFileLoad(model_, state_, selection);
  // No keeps every image as an entry of its own.
  EXPECT_EQ(model_.entries.size(), 11u);
  EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(ListFileTest, FieldsBecomeSwitchesOfTheRecord) {
  ListFileLoad(model_, state_, "clip.avi");
  // The three texts become /S, /E and /L in that order, and an empty one writes no switch.
  ListFileUpdateEntry(model_, 0, "10", "", "3");
  EXPECT_EQ(Texts(), std::vector<std::string>{"clip.avi /S10 /L3"});
  // An update replaces all three fields, so the earlier /S10 goes, as a text of blanks counts as
  // empty. The 40 digits are cut to 31, and the minus sign is kept.
  ListFileUpdateEntry(model_, 0, "  ", "-200", std::string(40, '7'));
  EXPECT_EQ(Texts(), std::vector<std::string>{"clip.avi /E-200 /L" + std::string(31, '7')});
  ListFileUpdateEntry(model_, 5, "1", "", "");  // no such entry: nothing
  EXPECT_EQ(model_.entries.size(), 1u);
}

TEST_F(ListFileTest, SavedListLoadsBackAndReplacesTheOldFileWhole) {
  // A POSIX path holds pieces like /s1 that are no switches.
  fs::create_directories(root_ + "/work/s1");
  ListFileLoad(model_, state_, "\"s1/clip one.avi\" \"/data/e2/x.vxo\"");
  ListFileUpdateEntry(model_, 0, "10", "", "3");
  model_.list_name = root_ + "/work/new.lst";
  // With 5000 old bytes, a save that only wrote over the start of the file would leave a tail of
  // them, and the comparison below would fail.
  Make(model_.list_name, std::string(5000, 'o'));  // an older, longer list
  ASSERT_EQ(ListFileSave(model_), std::nullopt);
  EXPECT_FALSE(model_.changed);
  // The relative name is written with its full path and the absolute one as it was; each line ends
  // in \r\n.
  EXPECT_EQ(Read(model_.list_name), "\"" + root_ + "/work/s1/clip one.avi\" /S10 /L3\r\n\"/data/e2/x.vxo\"\r\n");
  // Looks for a leftover file whose name continues after the list's ".lst", next to the list
  // itself.
  for (const auto &e : fs::directory_iterator(root_ + "/work"))
    EXPECT_EQ(e.path().string().find(".lst."), std::string::npos) << "temporary file left: " << e.path();
  ListFileModel again;
  // A list file selected alone is opened as a list, not added as an entry, and its name is stored
  // as a full path.
  ListFileLoad(again, state_, "new.lst");
  EXPECT_EQ(again.list_name, root_ + "/work/new.lst");
  ASSERT_EQ(again.entries.size(), 2u);
  EXPECT_EQ(ListFileEntryText(again.entries[0]), Work("s1/clip one.avi") + " /S10 /L3");  // not its own folder
  EXPECT_EQ(ListFileEntryText(again.entries[1]), "/data/e2/x.vxo");
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(ListFileCaption(again), "List file editor - " + root_ + "/work/new.lst");
}

TEST_F(ListFileTest, SaveKeepsTheListsModeOrGivesANewFilesMode) {
  // The umask belongs to the whole process, so it is fixed here for a known result and put back at
  // the end: 0666 without 022 gives 0644.
  const mode_t mask = umask(022);
  ListFileLoad(model_, state_, "a.avi");
  model_.list_name = Work("new.lst");
  ASSERT_EQ(ListFileSave(model_), std::nullopt);
  struct stat st {};
  ASSERT_EQ(stat(model_.list_name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // 0640 is not what the umask would give, so finding it after the second save proves that the
  // mode came from the existing list.
  ASSERT_EQ(chmod(model_.list_name.c_str(), 0640), 0);
  ASSERT_EQ(ListFileSave(model_), std::nullopt);
  ASSERT_EQ(stat(model_.list_name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  umask(mask);
}

TEST_F(ListFileTest, LongLinesAndCommentsSurvive) {
  const std::string long_name = "/data/" + std::string(300, 'n') + ".avi";
  // Five lines with mixed line ends, the last without any: a comment, a long name, an empty line,
  // a line of blanks and a plain name.
  Make("old.LIST", "# my clips /S5\r\n" + long_name + " /s2 /E9\n\n   \nplain.avi");
  ListFileLoad(model_, state_, "\"" + Work("old.LIST") + "\"");
  ASSERT_EQ(model_.entries.size(), 5u);
  // A kept entry is a line carried through unparsed, so the /S5 inside the comment does not become
  // a switch.
  EXPECT_TRUE(model_.entries[0].kept);
  // Switch letters are read in either case and written as capitals.
  EXPECT_EQ(Texts()[1], long_name + " /S2 /E9");
  EXPECT_TRUE(model_.entries[2].kept);
  EXPECT_EQ(Texts()[4], "plain.avi");
  ASSERT_EQ(ListFileSave(model_), std::nullopt);
  // Saving evens out the line ends to \r\n and completes plain.avi to a full path, while the
  // comment and both blank lines keep their text.
  EXPECT_EQ(Read(Work("old.LIST")), "# my clips /S5\r\n\"" + long_name + "\" /S2 /E9\r\n\r\n   \r\n\"" +
                                        Work("plain.avi") + "\"\r\n");
}

TEST_F(ListFileTest, UnreadableListStartsUntitled) {
  ListFileLoad(model_, state_, "missing.lst");
  // Neither a name to save to nor an entry for "missing.lst" itself remains.
  EXPECT_TRUE(model_.list_name.empty());
  EXPECT_TRUE(model_.entries.empty());
  EXPECT_EQ(ListFileCaption(model_), "List file editor - Untitled.lst");
}

TEST_F(ListFileTest, FailedSaveSaysSoAndKeepsTheListChanged) {
  fs::create_directories(root_ + "/gone");
  ListFileLoad(model_, state_, "a.avi");
  model_.list_name = root_ + "/gone/l.lst";
  fs::remove(root_ + "/gone");  // fails as root too
  // ListFileSave answers nullopt for success and an error otherwise; changed must stay set after
  // an error, or closing would drop the edits without asking.
  EXPECT_NE(ListFileSave(model_), std::nullopt);
  EXPECT_TRUE(model_.changed);
  // Closing: Yes saves, the save fails, the editor stays open and changed.
  ui_.Script({ui::Answer::kYes});
  EXPECT_FALSE(ListFileMayClose(model_, state_));
  // The question first, then the failure, whose text ends with the system's reason.
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[0].caption, "Save?");
  EXPECT_EQ(Boxes()[0].text, "You have changed this list file, would you like to save it?");
  EXPECT_EQ(Boxes()[1].text.rfind("The list file could not be saved.\n", 0), 0u) << Boxes()[1].text;
  EXPECT_NE(Boxes()[1].text.find("No such file or directory"), std::string::npos);
  EXPECT_TRUE(model_.changed);
  EXPECT_EQ(model_.entries.size(), 1u);
}

TEST_F(ListFileTest, ClosingAnUntitledListAndCancellingTheNameStaysOpen) {
  ListFileLoad(model_, state_, "a.avi");
  ui_.Script({ui::Answer::kYes, ui::Answer::kNo, ui::Answer::kCancel});
  // The nullopt plays a save dialog closed without a name, which has to count as not saved.
  shell_.save_answers.push_back(std::nullopt);
  EXPECT_FALSE(ListFileMayClose(model_, state_));  // Yes, then no name
  EXPECT_TRUE(ListFileMayClose(model_, state_));   // No
  EXPECT_FALSE(ListFileMayClose(model_, state_));  // Cancel
  model_.changed = false;
  EXPECT_TRUE(ListFileMayClose(model_, state_));
  // One box for each of the first three calls; the fourth found nothing changed and did not ask.
  EXPECT_EQ(Boxes().size(), 3u);
}

TEST_F(ListFileTest, EditingButtons) {
  ListFileLoad(model_, state_, "\"a\" \"b\" \"c\"");
  // Reset after the load, so that the check further down proves that the editing itself sets it.
  model_.changed = false;
  // Each editing call answers the index to select next. The copy goes in right beside its
  // original.
  EXPECT_EQ(ListFileDuplicate(model_, 1), 1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "b", "b", "c"}));
  EXPECT_EQ(ListFileMoveUp(model_, 0), 0);  // the first stays
  EXPECT_EQ(ListFileMoveDown(model_, 0), 1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"b", "a", "b", "c"}));
  EXPECT_EQ(ListFileMoveDown(model_, 3), 3);  // the last stays
  EXPECT_EQ(ListFileMoveUp(model_, 3), 2);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"b", "a", "c", "b"}));
  EXPECT_EQ(ListFileRemove(model_, 3), 2);  // the last: the one now last
  EXPECT_EQ(ListFileRemove(model_, 0), 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(model_.changed);
  // Two entries are left: removing the first lets the other move up to index 0, and removing that
  // one leaves nothing to select, hence -1.
  EXPECT_EQ(ListFileRemove(model_, 0), 0);
  EXPECT_EQ(ListFileRemove(model_, 0), -1);
}

TEST_F(ListFileTest, AddRefusesANameWithADoubleQuote) {
  ListFileLoad(model_, state_, "a.avi");
  model_.changed = false;
  // List lines put names in double quotes, so a name that holds one could not be read back. It is
  // refused with a box and the model stays as it was.
  shell_.open_answers.push_back(shell::Chosen{state_.current_folder, {"x\"y.avi"}});
  ListFileAdd(model_, state_);
  EXPECT_EQ(model_.entries.size(), 1u);
  EXPECT_FALSE(model_.changed);
  ASSERT_EQ(Boxes().size(), 1u);
  shell_.open_answers.push_back(shell::Chosen{root_, {"z.avi", "y.avi", "x.avi"}});
  ListFileAdd(model_, state_);
  // The three chosen names are sorted among themselves and added after the existing entry, with
  // their folder in front.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a.avi", root_ + "/x.avi", root_ + "/y.avi", root_ + "/z.avi"}));
  EXPECT_TRUE(model_.changed);
}

TEST(ListFileSort, CaseIgnoredQuotedWithBlanks) {
  // The second argument is the fewest names that get sorted. Below it the text comes back
  // untouched, as in the next check; otherwise each name is quoted and followed by a blank.
  EXPECT_EQ(ListFileSortSelection("\"b\" \"A\" \"c\"", 3), "\"A\" \"b\" \"c\" ");
  EXPECT_EQ(ListFileSortSelection("\"b\" \"A\"", 3), "\"b\" \"A\"");
  EXPECT_EQ(ListFileSortSelection("one.avi", 1), "\"one.avi\" ");
  // By byte value 'a' (97) is above 'A' (65) and the result would be positive; ignoring case, "c"
  // against "d" decides.
  EXPECT_LT(ListFileCompareNames("abc", "ABD"), 0);
  EXPECT_EQ(ListFileCompareNames("abc", "ABC"), 0);
}

}  // namespace
}  // namespace kyr::launcher::testing
