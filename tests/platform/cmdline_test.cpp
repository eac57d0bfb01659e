// Command texts built from argv, on real paths whose pieces look like switches.
#include "kyrstring.h"
#include "platform/cmdline/cmdline.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Fixture that builds a real folder tree under a fresh root, because the answers tested here
// depend on which paths exist on disk, not on spelling alone.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kyrcmd.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Below the root the folder names read like switch groups, and "L5 x" holds a blank as well,
    // so a path left unquoted would be taken apart by the scanners.
    fs::create_directories(root_ + "/S/Q");
    fs::create_directories(root_ + "/L5 x");
    input_ = root_ + "/S/Q/a.vxo";
    std::ofstream(input_) << "x";
    output_ = root_ + "/L5 x/out.vxo";  // does not exist yet; its folder does
  }
  void TearDown() override { fs::remove_all(root_); }

  // Puts "prog" in front as argv[0]. The pointers in argv borrow from the strings in args, so the
  // insert has to come before the loop and args must stay untouched until CommandText returns.
  std::string Text(std::vector<std::string> args) {
    args.insert(args.begin(), "prog");
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    return kyr::CommandText(static_cast<int>(argv.size()), argv.data());
  }
  std::string root_, input_, output_;
};

TEST_F(CommandLine, SwitchGroupsAndPaths) {
  struct {
    std::string arg;
    bool group;
  } cases[] = {
      {"/L3", true},        {"/S/Q", true},        {"/Ttwo words", true},
      {"/", false},         {"/tmp", false},       {"a.vxo", false},
      {"", false},          {input_, false},       {output_, false},
      {root_ + "/S", false}, {root_ + "/missing/x.vxo", true},  // nothing there: taken as switches
  };
  for (const auto &c : cases) EXPECT_EQ(kyr::IsSwitchGroup(c.arg), c.group) << c.arg;
}

TEST_F(CommandLine, JoinsQuotingPathsAndBlankValues) {
  EXPECT_EQ(Text({"/L3", input_, "/S/Q", output_, "/Ttwo words", "/S/Tthree more words", "plain"}),
            "/L3 \"" + input_ + "\" /S/Q \"" + output_ + "\" /T\"two words\" /S/T\"three more words\" \"plain\"");
  EXPECT_EQ(Text({"/O\"/data/x y\""}), "/O\"/data/x y\"");  // quoted by the user: kept
  EXPECT_EQ(Text({}), "");
  // The argument after "--kyr-cmd" is taken over as a finished command text, not quoted again, and
  // what follows it is dropped. CommandArguments builds that same pair.
  EXPECT_EQ(Text({"--kyr-cmd", "/L3 \"a b.vxo\" /S", "ignored"}), "/L3 \"a b.vxo\" /S");
  EXPECT_EQ(kyr::CommandArguments("/L3 \"x\""), (std::vector<std::string>{"--kyr-cmd", "/L3 \"x\""}));
}

TEST_F(CommandLine, QuotedPathsSurviveEveryScanner) {
  std::string text = Text({"/L3", input_, "/S/Q", output_, "/Ttwo words", "/-X", "/F29.97"});
  // The scanners cut switches out of the text in place, so they need a writable copy that ends in
  // a zero.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  char *t = buf.data();
  RemoveMinusSwitches(t);
  // A switch that is found is also removed, which is why the loop further down expects even L, S,
  // Q, T and F to be gone.
  EXPECT_EQ(GetSwitchNum(t, 'L', 0), 3);
  EXPECT_TRUE(GetSwitch(t, 'S'));
  EXPECT_TRUE(GetSwitch(t, 'Q'));
  std::vector<char> value(buf.size());
  EXPECT_TRUE(GetSwitchStr(t, 'T', value.data(), ""));
  EXPECT_STREQ(value.data(), "two words");
  int32_t n;
  uint32_t d;
  GetSwitchFractional(t, 'F', &n, &d, 0, 1);
  // 29.97 comes back as the numerator 2997. The denominator is not checked.
  EXPECT_EQ(n, 2997);
  // Nothing else is a switch, whatever the letter.
  for (int letter = 33; letter < 127; ++letter) {
    // The copy shows up a scanner that reports nothing found but has still changed the text.
    const std::string before = t;
    EXPECT_FALSE(GetSwitch(t, letter));
    EXPECT_EQ(GetSwitchNum(t, letter, -9), -9);
    EXPECT_FALSE(GetSwitchStr(t, letter, value.data(), ""));
    GetSwitchFractional(t, letter, &n, &d, -9, 1);
    EXPECT_EQ(n, -9);
    EXPECT_EQ(before, t) << char(letter);
  }
  std::vector<char> word(buf.size());
  // With the switches gone, only the two quoted paths remain. Each call takes one off the front,
  // without its quotes, until the text is empty.
  GetAndRemoveFirstQuoted(word.data(), t);
  EXPECT_EQ(std::string(word.data()), input_);
  GetAndRemoveFirstQuoted(word.data(), t);
  EXPECT_EQ(std::string(word.data()), output_);
  EXPECT_STREQ(t, "");
}

}  // namespace
