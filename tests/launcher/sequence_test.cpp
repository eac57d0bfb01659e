// Finding numbered image sequences beside a file, with both searches, and
// reading the patterns found back through the media layer's list reader.
#include "launcher/typing.h"
#include "media/list/list_reader.h"
#include "tests/launcher/launcher_fixture.h"

#include <sys/stat.h>

#include <cstdio>

namespace kyr::launcher::testing {
namespace {

class SequenceTest : public LauncherTest {
 protected:
  // name_format holds one %d (or %0Nd) for the number.
  void MakeRun(const char *name_format, long long from, long long to) {
    for (long long i = from; i <= to; ++i) Make(Name(name_format, i), "x");
  }
  static std::string Name(const char *format, long long i) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, i);
    return buffer;
  }
  // The members the media layer reads for a pattern.
  static std::vector<std::string> Members(const std::string &pattern) {
    media::ListState list;
    list.own_name = pattern;
    std::vector<std::string> names;
    std::string name;
    int32_t first, last;
    while (media::ReadListLine(list, media::ListSyntax::Graphics, &name, &first, &last) && !name.empty())
      names.push_back(name);
    return names;
  }
};

TEST_F(SequenceTest, GeneralSearchTable) {
  MakeRun("frame%04lld.tga", 1, 20);
  MakeRun("shot%lld_frame5.tga", 1, 3);
  MakeRun("img%lld.bmp", 0, 10);
  Make("lonely7.bmp", "x");
  Make("nodigits.bmp", "x");
  const struct {
    const char *name, *pattern;
    int first, last;
  } cases[] = {
      {"frame0005.tga", "frame00??.tga*1-20", 1, 20},
      {"frame0020.tga", "frame00??.tga*1-20", 1, 20},
      // Both digits varying finds nothing; the shot number alone does.
      {"shot2_frame5.tga", "shot?_frame5.tga*1-3", 1, 3},
      // img10 is past what one '?' names.
      {"img3.bmp", "img?.bmp*0-9", 0, 9},
  };
  for (const auto &c : cases) {
    const std::optional<Sequence> found = LauncherFindSequence(state_, c.name);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->pattern, c.pattern);
    EXPECT_EQ(found->first, c.first);
    EXPECT_EQ(found->last, c.last);
  }
  for (const char *none : {"lonely7.bmp", "nodigits.bmp", "missing5.bmp", "frame00??.tga*1-20"})
    EXPECT_FALSE(LauncherFindSequence(state_, none)) << none;
  EXPECT_EQ(shell_.busy, 0);
  EXPECT_GT(shell_.busy_shown, 0);  // the wait cursor while it searched
}

TEST_F(SequenceTest, PatternsReadBackAsTheFiles) {
  MakeRun("frame%04lld.tga", 1, 20);
  const std::optional<Sequence> found = LauncherFindSequence(state_, "frame0005.tga");
  ASSERT_TRUE(found);
  const std::vector<std::string> members = Members(found->pattern);
  ASSERT_EQ(members.size(), 20u);
  EXPECT_EQ(members.front(), "frame0001.tga");
  EXPECT_EQ(members.back(), "frame0020.tga");
  for (const std::string &m : members) EXPECT_TRUE(LauncherFileExists(m)) << m;
}

TEST_F(SequenceTest, UpToWhatThePatternCanName) {
  MakeRun("img%02lld.bmp", 0, 99);
  Make("img100.bmp", "x");
  const std::optional<Sequence> general = LauncherFindSequence(state_, "img05.bmp");
  ASSERT_TRUE(general);
  EXPECT_EQ(general->pattern, "img??.bmp*0-99");
  // The digit search stops at 99 as well: img??.bmp cannot name img100.
  const std::optional<Sequence> digits = LauncherFindDigitSequence("img05.bmp", nullptr);
  ASSERT_TRUE(digits);
  EXPECT_EQ(digits->pattern, "img??.bmp*0-99");
  EXPECT_EQ(Members(digits->pattern).size(), 100u);
}

TEST_F(SequenceTest, LongNumbersDoNotOverflow) {
  // 25 digits: the passes that would vary them all are past 64 bits.
  const char *format = "img%025lld.tga";
  MakeRun(format, 4, 6);
  EXPECT_FALSE(LauncherFindSequence(state_, Name(format, 5)));
  EXPECT_FALSE(LauncherFindDigitSequence(Name(format, 5), nullptr));
  // Ten digits pass the 32-bit range of a sequence.
  MakeRun("big%010lld.tga", 4999999999LL, 5000000001LL);
  EXPECT_FALSE(LauncherFindDigitSequence("big5000000000.tga", nullptr));
  // Up to eighteen digits are searched, but a range past 32 bits is not
  // offered: 9999999999 and 10000000000 share no leading digits.
  MakeRun("wide%011lld.tga", 9999999999LL, 10000000000LL);
  EXPECT_FALSE(LauncherFindSequence(state_, "wide09999999999.tga"));
  MakeRun("wide%018lld.tga", 2147483649LL, 2147483650LL);
  const std::optional<Sequence> narrow = LauncherFindSequence(state_, Name("wide%018lld.tga", 2147483649LL));
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->pattern, "wide0000000021474836??.tga*49-50");
}

TEST_F(SequenceTest, ListEditorSearch) {
  MakeRun("img%02lld.bmp", 0, 10);
  const std::optional<Sequence> found = LauncherFindDigitSequence("img01.bmp", nullptr);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pattern, "img??.bmp*0-10");
  EXPECT_EQ(found->first, 0);
  EXPECT_EQ(found->last, 10);
  Make("solo5.bmp", "x");
  EXPECT_FALSE(LauncherFindDigitSequence("solo5.bmp", nullptr));
  EXPECT_FALSE(LauncherFindDigitSequence("nodigits.bmp", nullptr));
}

TEST_F(SequenceTest, NeighboursAreEqualEntriesOnly) {
  MakeRun("img%lld.bmp", 4, 6);
  Make("oldimg5.bmp", "x");
  std::vector<SelectionEntry> rest = LauncherSelectionEntries("\"oldimg5.bmp\" \"img5.bmp\" \"other.avi\" \"img6.bmp\"");
  ui_.Script({ui::Answer::kYes});
  std::string name = "img4.bmp";
  LauncherAskListSequence(state_, &rest, &name);
  EXPECT_EQ(name, "img?.bmp*4-6");
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].name, "oldimg5.bmp");
  EXPECT_EQ(rest[1].name, "other.avi");

  // No keeps the flags for the editor to take the entries as they are.
  rest = LauncherSelectionEntries("\"img5.bmp\" \"oldimg5.bmp\"");
  ui_.Script({ui::Answer::kNo});
  name = "img4.bmp";
  LauncherAskListSequence(state_, &rest, &name);
  EXPECT_EQ(name, "img4.bmp");
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_TRUE(rest[0].neighbour);
  EXPECT_FALSE(rest[1].neighbour);
}

TEST_F(SequenceTest, QuestionAndAnswers) {
  MakeRun("frame%04lld.tga", 1, 20);
  ui_.Script({ui::Answer::kNo, ui::Answer::kYes});
  std::string name = "frame0005.tga";
  LauncherAskSequence(state_, &name);
  EXPECT_EQ(name, "frame0005.tga");
  LauncherAskSequence(state_, &name);
  EXPECT_EQ(name, "frame00??.tga*1-20");
  const std::vector<ui::Box> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text,
            "File, \"frame0005.tga\", appears to be part of a sequence of files (1 to 20).\n"
            "Do you want to treat the sequence as a single animation?");
  EXPECT_EQ(boxes[0].caption, "Treat as sequence?");
  EXPECT_EQ(boxes[0].icon, ui::Icon::kQuestion);
  EXPECT_EQ(boxes[0].buttons, ui::Buttons::kYesNo);
  // Nothing found asks nothing.
  name = "lonely.bmp";
  LauncherAskSequence(state_, &name);
  EXPECT_EQ(Boxes().size(), 2u);
}

TEST_F(SequenceTest, AFifoEndsARun) {
  MakeRun("f%lld.tga", 1, 3);
  ASSERT_EQ(mkfifo(Work("f4.tga").c_str(), 0600), 0);
  Make("f5.tga", "x");
  const std::optional<Sequence> found = LauncherFindSequence(state_, "f2.tga");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pattern, "f?.tga*1-3");
}

}  // namespace
}  // namespace kyr::launcher::testing
