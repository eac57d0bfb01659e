// List files and numbered sequences, read entry by entry as the graphics and
// sound inputs read them.
#include "media/list/list_line.h"
#include "media/list/list_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using kyr::media::ListState;
using kyr::media::ListSyntax;

// Writes small list files into a temporary folder, reads them through ReadListLine until an empty
// name marks the end, and compares the entries with tables. ListState carries the open list, or a
// sequence given as its own name, together with the reading position from call to call, so the
// tests also read past the end and rewind halfway. Entry holds what one call yields: the name, the
// range and the returned flag. The last test parses single lines without any file.
struct Entry {
  std::string name;
  int32_t first, last;
  bool member;  // a sequence member or a repetition
  bool operator==(const Entry &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Entry &e) {
  return os << "{\"" << e.name << "\", " << e.first << ", " << e.last << ", " << e.member << "}";
}

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kyrlistXXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name only after
    // this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Tests that use own_name open no list, so there may be nothing to close.
    if (state_.list) KYRFileClose(state_.list);
    std::filesystem::remove_all(dir_);
  }

  // Opens text as the list file.
  void OpenList(const std::string &text) {
    const std::string path = dir_ + "/a.lst";
    // Binary mode keeps CR and LF as the test wrote them. The stream is a temporary that closes at
    // the end of this statement, so the text is in the file before it is opened for reading.
    std::ofstream(path, std::ios::binary) << text;
    state_.list = KYRFileOpen(4096, path.c_str(), KYRFILE_READ);
    ASSERT_NE(state_.list, nullptr);
  }

  // Entries up to and including the first empty name (at most count).
  std::vector<Entry> Read(ListSyntax syntax = ListSyntax::Graphics, size_t count = 64) {
    std::vector<Entry> out;
    // The limit ends the loop if the end never comes, and lets a test stop in the middle of a
    // repeat or a sequence.
    while (out.size() < count) {
      Entry e;
      e.member = kyr::media::ReadListLine(state_, syntax, &e.name, &e.first, &e.last);
      out.push_back(e);
      // The empty entry is stored before the break, so tables must list the end as well.
      if (e.name.empty()) break;
    }
    return out;
  }

  std::string dir_;
  ListState state_;
};

// Stands as the last value in graphics syntax when a line gives only a start above 1: "/s7" yields
// 7 and kEnd, while "/S1" alone yields 0 and 0.
constexpr int32_t kEnd = kyr::media::kListLastDefault;

struct ListCase {
  const char *label;
  std::string text;
  std::vector<Entry> entries;  // the last one is the end
};

TEST_F(ListTest, GraphicsEntriesTable) {
  const std::string long_name(300, 'x');
  // 150 characters, so the name with its quotes and switches makes a long line that must still be
  // read as one.
  const std::string launcher_name = "/nowhere/" + std::string(141, 'n');
  const ListCase cases[] = {
      {"sequence with a range", "pic???.tga*5-9\n",
       {{"pic005.tga", 0, 0, true}, {"pic006.tga", 0, 0, true}, {"pic007.tga", 0, 0, true},
        {"pic008.tga", 0, 0, true}, {"pic009.tga", 0, 0, true}, {"", 0, 0, false}}},
      {"sequence range counted from its first", "pic???.tga*5-9 /S2 /E3\n",
       {{"pic006.tga", 0, 0, true}, {"pic007.tga", 0, 0, true}, {"", 0, 0, false}}},
      {"high digits dropped", "pic??.tga*98-102\n",
       {{"pic98.tga", 0, 0, true}, {"pic99.tga", 0, 0, true}, {"pic00.tga", 0, 0, true},
        {"pic01.tga", 0, 0, true}, {"pic02.tga", 0, 0, true}, {"", 0, 0, false}}},
      {"repeats", "a.avi /L3\n",
       {{"a.avi", 0, 0, false}, {"a.avi", 0, 0, true}, {"a.avi", 0, 0, true}, {"", 0, 0, false}}},
      {"repeats with a range", "a.avi /S10 /E20 /L2\n",
       {{"a.avi", 10, 20, false}, {"a.avi", 10, 20, true}, {"", 0, 0, false}}},
      {"comments and blank lines", "# old.avi /S5\n\n   \nb.avi\n",
       {{"b.avi", 0, 0, false}, {"", 0, 0, false}}},
      {"only comments", "# a\n#b /L4\n", {{"", 0, 0, false}}},
      {"empty list", "", {{"", 0, 0, false}}},
      {"/S1 alone is the whole input", "x.avi /S1\nx.avi /s7\n",
       {{"x.avi", 0, 0, false}, {"x.avi", 7, kEnd, false}, {"", 0, 0, false}}},
      {"last line without a line end", "a.avi\r\nb.avi", 
       {{"a.avi", 0, 0, false}, {"b.avi", 0, 0, false}, {"", 0, 0, false}}},
      {"a lone CR stays in the line", "a\rb.avi\r\n",
       {{"a\rb.avi", 0, 0, false}, {"", 0, 0, false}}},
      {"quoted names with blanks", "\"my clips/a b.avi\" /S2 /E3\n\"/nowhere/x y.avi\"\n",
       {{"my clips/a b.avi", 2, 3, false}, {"/nowhere/x y.avi", 0, 0, false}, {"", 0, 0, false}}},
      {"a 300-character line is one entry", long_name + " /S3\n",
       {{long_name, 3, kEnd, false}, {"", 0, 0, false}}},
      {"a launcher-written line keeps its switches", "\"" + launcher_name + "\" /S2 /E9 /L2\r\n",
       {{launcher_name, 2, 9, false}, {launcher_name, 2, 9, true}, {"", 0, 0, false}}},
      {"a sequence ignores /L", "s?.bmp*1-2 /L3\nz.avi\n",
       {{"s1.bmp", 0, 0, true}, {"s2.bmp", 0, 0, true}, {"z.avi", 0, 0, false}, {"", 0, 0, false}}},
      {"members never go below 0", "m?.bmp*-3-1\n",
       {{"m0.bmp", 0, 0, true}, {"m1.bmp", 0, 0, true}, {"", 0, 0, false}}},
      {"a last member of 0 is one member", "k??.png*4-0\nend.avi\n",
       {{"k04.png", 0, 0, true}, {"end.avi", 0, 0, false}, {"", 0, 0, false}}},
  };
  for (const ListCase &c : cases) {
    SCOPED_TRACE(c.label);
    OpenList(c.text);
    EXPECT_EQ(Read(), c.entries);
    KYRFileClose(state_.list);
    // A fresh state drops the closed list, which TearDown would otherwise close again, and any
    // position left from this case.
    state_ = ListState{};
  }
}

TEST_F(ListTest, SwitchesInsidePathsAreNotSwitches) {
  // A path names an existing folder; a switch group never does.
  const std::string folder = dir_ + "/s1/e2/l3";
  // The folder names look just like the switches /s1, /e2 and /l3, yet only the group after the
  // name may count. In the second line "/e5" alone yields a first of 1.
  std::filesystem::create_directories(folder);
  OpenList(folder + "/a.avi /S4\nclips/s1/a.avi /e5\n");
  const std::vector<Entry> want = {
      {folder + "/a.avi", 4, kEnd, false}, {"clips/s1/a.avi", 1, 5, false}, {"", 0, 0, false}};
  EXPECT_EQ(Read(), want);
}

TEST_F(ListTest, SoundSyntaxTakesTheRangeFromTheSequence) {
  OpenList("s??.wav*3-5 /S9 /E20\nv.wav /S100\nw.wav\n");
  // The sequence gives members 3 to 5 and its /S9 and /E20 have no effect. A start without an end
  // yields a last of 0 here, not kEnd as in graphics syntax.
  const std::vector<Entry> want = {{"s03.wav", 0, 0, true}, {"s04.wav", 0, 0, true},
                                   {"s05.wav", 0, 0, true}, {"v.wav", 100, 0, false},
                                   {"w.wav", 0, 0, false},  {"", 0, 0, false}};
  EXPECT_EQ(Read(ListSyntax::Sound), want);
}

TEST_F(ListTest, ReadingPastTheEndStartsTheListAgain) {
  OpenList("a.avi\nb.avi\n");
  const std::vector<Entry> once = {{"a.avi", 0, 0, false}, {"b.avi", 0, 0, false}, {"", 0, 0, false}};
  EXPECT_EQ(Read(), once);
  // The call after the empty name begins again at the first entry, so a caller that wants one pass
  // must stop at the empty name.
  EXPECT_EQ(Read(), once);
}

TEST_F(ListTest, RewindMidRepeatStartsAtTheFirstEntry) {
  OpenList("a.avi /L3\nb.avi\n");
  // Two of three repeats are used, so one is still pending at the rewind. If it survived, the next
  // read would begin with a member instead of a plain entry.
  EXPECT_EQ(Read(ListSyntax::Graphics, 2).back(), (Entry{"a.avi", 0, 0, true}));
  kyr::media::RewindList(state_);
  const std::vector<Entry> want = {{"a.avi", 0, 0, false}, {"a.avi", 0, 0, true}, {"a.avi", 0, 0, true},
                                   {"b.avi", 0, 0, false}, {"", 0, 0, false}};
  EXPECT_EQ(Read(), want);
}

TEST_F(ListTest, SequenceGivenAsTheNameYieldsItsMembersOnce) {
  struct NameCase {
    std::string name;
    std::vector<Entry> entries;
  };
  const NameCase cases[] = {
      {"img???.bmp*7-8", {{"img007.bmp", 0, 0, true}, {"img008.bmp", 0, 0, true}, {"", 0, 0, false}}},
      // The member 0 of a range ending at 0 comes once, not forever.
      {"img?.bmp*0-0", {{"img0.bmp", 0, 0, true}, {"", 0, 0, false}}},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.name);
    state_ = ListState{};
    // No list file is opened: the sequence comes from the name alone.
    state_.own_name = c.name;
    EXPECT_EQ(Read(), c.entries);
    EXPECT_EQ(Read(), c.entries);  // reading on starts it again
    // One entry is read to leave the sequence partly used before the rewind.
    EXPECT_EQ(Read(ListSyntax::Graphics, 1).size(), 1u);
    kyr::media::RewindList(state_);
    EXPECT_EQ(Read(), c.entries);
  }
}

TEST(ListLine, SaysWhichSwitchesWereGiven) {
  const kyr::media::ListLine line = kyr::media::ParseListLine("  \"/nowhere/a b.avi\" /E0 /l2 ");
  EXPECT_EQ(line.name, "/nowhere/a b.avi");
  EXPECT_FALSE(line.has_first);
  // "/E0" counts as given although its value is 0, so callers must ask the flag and not the number
  // to tell it from a missing switch.
  EXPECT_TRUE(line.has_last);
  EXPECT_EQ(line.last, 0);
  EXPECT_TRUE(line.has_repeat);
  EXPECT_EQ(line.repeat, 2);
  EXPECT_FALSE(line.comment);
  const kyr::media::ListLine comment = kyr::media::ParseListLine("# old.avi /S5");
  EXPECT_TRUE(comment.comment);
  // Switches are parsed on a comment line too, so a caller has to test comment before using them.
  EXPECT_TRUE(comment.has_first);
}

}  // namespace
