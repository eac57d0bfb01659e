/*
 * Checks how the player's command text becomes options, file tokens and window sizes, without
 * opening a movie. ParseSwitches moves the switches it knows into fields and leaves the remainder
 * in the text member. NeedsHelp judges that remainder, and NextFileToken then takes the files off
 * it one at a time, so parsing has to come first. JoinCommandText builds the input from the text
 * stored in the slot and the command line, and a callback supplies further switches when /! asks
 * for them. The size tests are plain arithmetic on the parsed values.
 */
#include "player/app/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cmdline/cmdline.h"

namespace {

using kyr::player::ParseSwitches;
using kyr::player::PlayerOptions;

// Each row gives a command text, the flags and loop count it must produce, and what must be left
// once the switches are taken out.
TEST(PlayerOptions, CommandTexts) {
  struct Case {
    const char *text;
    uint32_t open_flags, surface_flags;
    int32_t loops;
    const char *left;  // the file tokens that stay
  };
  // Without /L a movie plays once, and a bare /L gives 0. In /A104 the hundred sets the grey flag
  // 0x20000 and the 4 goes into bits 28 to 30. Paths inside quotes keep their slashes, and /-L or
  // /-P drops the switch given earlier.
  const Case cases[] = {
      {"movie.vxo", 0, 0, 1, "movie.vxo"},
      {"movie.vxo /L3 /S", 0, 0, 3, "movie.vxo"},
      {"/L movie.vxo", 0, 0, 0, "movie.vxo"},  // endless
      {"a.vxo /F", 0x1000, 0, 1, "a.vxo"},      // as fast as possible
      {"a.vxo /F15", 0x1000, 0, 1, "a.vxo"},
      {"a.vxo /T2 /M1000 /E65536", 0x4000 | 0x400000 | 0x1000000, 0, 1, "a.vxo"},
      {"a.vxo /N/G/P/K", 0x80000 | 0x200000 | 0x2000 | 0x8000000, 0, 1, "a.vxo"},
      {"a.vxo /A104", 0x20000 | (4u << 28), 0, 1, "a.vxo"},
      {"a.vxo /A9", 7u << 28, 0, 1, "a.vxo"},  // at most 7
      {"a.vxo /A-5", 0, 0, 1, "a.vxo"},        // negative: the default
      {"a.vxo /B2", 0, 2, 1, "a.vxo"},
      {"a.vxo /B77", 0, 0, 1, "a.vxo"},   // out of range: automatic
      {"a.vxo /D209", 0, 0x800000, 1, "a.vxo"},
      {"a.vxo /D14", 0, 0, 1, "a.vxo"},   // no such mode
      {"a.vxo /D709", 0, 0, 1, "a.vxo"},  // no such depth
      {"\"/data/clips/S/Q movie.vxo\" /Q", 0, 0, 1, "\"/data/clips/S/Q movie.vxo\""},
      {"a.vxo /L3 /-L", 0, 0, 1, "a.vxo"},   // cancelled: the default
      {"a.vxo /P /-P /N", 0x80000, 0, 1, "a.vxo"},
      {"a.vxo /A7 /F0.0", 0x1000 | (7u << 28), 0, 1, "a.vxo"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // No source for quick play switches is passed, since none of these texts contains /!.
    const PlayerOptions o = ParseSwitches(c.text, nullptr);
    EXPECT_EQ(o.open_flags, c.open_flags);
    EXPECT_EQ(o.surface_flags, c.surface_flags);
    EXPECT_EQ(o.loops, c.loops);
    // Taking a switch out can leave blanks around the file token, so both ends are trimmed before
    // the comparison.
    std::string left = o.text;
    while (!left.empty() && left.back() == ' ') left.pop_back();
    while (!left.empty() && left.front() == ' ') left.erase(0, 1);
    EXPECT_EQ(left, c.left);
    // Every row names a file and uses switches the player reads, even where a value is out of
    // range, so bad values alone do not bring up the help.
    EXPECT_FALSE(kyr::player::NeedsHelp(o.text));
  }
}

TEST(PlayerOptions, ValuesOfTheSwitches) {
  // Switches may stand apart or run together, as in /Z/S/Q. A decimal rate becomes a fraction:
  // 29.97 is 2997 / 100. /I102 splits like /A104: the hundred makes the window topmost and the 2
  // is its style. A negative width is a multiple of the movie's, kept as -2 / 1 until the size is
  // resolved.
  PlayerOptions o = ParseSwitches("x.vxo /F29.97 /T5 /U7 /I102 /X10 /Y-3000 /W-2 /H480 /D9 /Z/S/Q/J/R/C", nullptr);
  EXPECT_EQ(o.rate_numerator, 2997);
  EXPECT_EQ(o.rate_denominator, 100);
  EXPECT_EQ(o.track, 5);
  EXPECT_EQ(o.disabled_keys, 7);
  EXPECT_TRUE(o.topmost);
  EXPECT_EQ(o.window_style, 2);
  EXPECT_EQ(o.x, 10);
  EXPECT_EQ(o.y, -3000);
  EXPECT_EQ(o.width_numerator, -2);
  EXPECT_EQ(o.width_denominator, 1);
  EXPECT_EQ(o.height_numerator, 480);
  EXPECT_EQ(o.mode_width, 800u);
  EXPECT_EQ(o.mode_height, 600u);
  EXPECT_EQ(o.mode_depth, 16u);
  EXPECT_TRUE(o.waveout && o.summary && o.statistics && o.keep_playing_unfocused && o.fill_screen && o.hide_cursor);
  // A bare /F leaves the rate at 0 / 0, which is how playing as fast as possible differs from a
  // given rate.
  o = ParseSwitches("x.vxo /F", nullptr);
  EXPECT_EQ(o.rate_numerator, 0);
  EXPECT_EQ(o.rate_denominator, 0);
}

TEST(PlayerOptions, HelpCases) {
  // The decision rests on what ParseSwitches leaves behind: nothing but blanks, or a slash outside
  // quotes, asks for the help. That is why the unread /V and the unquoted /data/a.vxo count alike.
  struct Case {
    const char *text;
    bool help;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"/S /L3", true},           // only switches
      {"a.vxo /V", true},         // a switch the player does not read
      {"/data/a.vxo", true},      // unquoted POSIX path: its slashes stay
      {"\"/data/a.vxo\"", false}, // quoted: a file
      {"a.vxo /-L /L3 /-L", false},
  };
  for (const Case &c : cases) {
    std::string text = c.text;
    const PlayerOptions o = ParseSwitches(text, nullptr);
    EXPECT_EQ(kyr::player::NeedsHelp(o.text), c.help) << c.text;
  }
  EXPECT_NE(kyr::player::HelpText().find("  SYNTAX: VexoPlay <Vexo1 Vexo2 ...> [/Switches]:"), std::string::npos);
  EXPECT_NE(kyr::player::HelpText().find("    /P  \t- Preload the entire Vexo video into memory."), std::string::npos);
}

TEST(PlayerOptions, QuickPlayAndSlotText) {
  // The callback stands in for the settings file: /! pulls in its text, which is then parsed like
  // typed switches.
  const PlayerOptions o = ParseSwitches("a.vxo /!", [] { return std::string("/L2 /S"); });
  EXPECT_EQ(o.loops, 2);
  EXPECT_TRUE(o.summary);
  // The slot's text and the command line are joined by a blank.
  EXPECT_EQ(*kyr::player::JoinCommandText(":123456 /L~~~~", "b.vxo"), ":123456 /L b.vxo");
  // The ~ characters are filler and vanish; a slot holding nothing else adds no text and no
  // joining blank either.
  EXPECT_EQ(*kyr::player::JoinCommandText(std::string(512, '~'), "b.vxo"), "b.vxo");
  // Text that is too long gives an empty optional, so callers must test the result before using
  // it.
  EXPECT_FALSE(kyr::player::JoinCommandText("", std::string(2000, 'x')).has_value());  // refused, never cut
  // The filler must not be read as part of the value of /L: the result is the endless 0, just as
  // for a bare /L.
  const PlayerOptions slot = ParseSwitches(*kyr::player::JoinCommandText(":123456 /L~~~", ""), nullptr);
  EXPECT_EQ(slot.loops, 0);
}

TEST(PlayerOptions, FileTokens) {
  using kyr::player::FileToken;
  // One text with each kind of token. NextFileToken removes what it returns, so repeated calls on
  // the same string walk through it from left to right.
  std::string text = "movie \"/tmp/a b.vxo\" :123456 clip.vxo|5000 :99999999999 ";
  auto t = kyr::player::NextFileToken(text);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, FileToken::kName);
  EXPECT_EQ(t->name, "movie.vxo");  // no extension: .vxo added
  t = kyr::player::NextFileToken(text);
  EXPECT_EQ(t->name, "/tmp/a b.vxo");
  t = kyr::player::NextFileToken(text);
  EXPECT_EQ(t->kind, FileToken::kOwnExecutable);
  EXPECT_EQ(t->offset, 123456u);
  EXPECT_TRUE(t->valid);
  t = kyr::player::NextFileToken(text);
  EXPECT_EQ(t->kind, FileToken::kFileAtOffset);
  EXPECT_EQ(t->name, "clip.vxo");
  EXPECT_EQ(t->offset, 5000u);
  // Eleven digits exceed the 32-bit limit of 4294967295. The token still comes back with its kind,
  // so a caller can report the right error, but valid is false.
  t = kyr::player::NextFileToken(text);
  EXPECT_EQ(t->kind, FileToken::kOwnExecutable);
  EXPECT_FALSE(t->valid);  // past 32 bits
  // Only the trailing blank is left, and that is no token.
  EXPECT_FALSE(kyr::player::NextFileToken(text).has_value());
}

// The value a / c is the wanted size in pixels when positive and a multiple of the movie's size
// when negative: -3 / 2 of 320 is 480. Two values are special: 0 keeps the movie's size and -1
// takes the screen's.
TEST(PlayerOptions, SizeResolutionAndDoubling) {
  struct Case {
    int32_t a, c;
    // bits tells how the size relates to the movie's: 8 for a whole multiple, 4 for larger
    // otherwise, 2 for a whole divisor, 1 for smaller otherwise and 0 for equal. It is judged
    // after the cap: 16384 is 512 times 32, hence 8, but 51.2 times 320, hence 4.
    uint32_t video, screen, size, bits;
  } cases[] = {
      {0, 0, 320, 1024, 320, 0},
      {640, 1, 320, 1024, 640, 8},    // integer multiple
      {-2, 1, 320, 1024, 640, 8},
      {-1, 1, 320, 1024, 1024, 4},    // the screen: larger
      {-3, 2, 320, 1024, 480, 4},     // one and a half times
      {160, 1, 320, 1024, 160, 2},    // integer divisor
      {300, 1, 320, 1024, 300, 1},    // smaller
      {320, 1, 320, 1024, 320, 0},
      // Capped at the largest window side.
      {-2147483647, 1, 4000000, 1024, 16384, 1},
      {-99999, 1, 32, 1024, 16384, 8},
      {99999, 1, 320, 1024, 16384, 4},
  };
  for (const Case &c : cases) {
    const auto r = kyr::player::ResolveSize(c.a, c.c, c.video, c.screen, 1);
    EXPECT_EQ(r.size, c.size) << c.a << "/" << c.c;
    EXPECT_EQ(r.request_bits, c.bits) << c.a << "/" << c.c;
  }
  // Doubling is chosen only for exactly twice the size: 1 doubles the height, 3 the width and 4
  // both. One pixel off, as with 641, gives 0 and leaves the scaling to the display.
  EXPECT_EQ(kyr::player::AutomaticDoubling(320, 240, 320, 480), 1u);
  EXPECT_EQ(kyr::player::AutomaticDoubling(320, 240, 640, 240), 3u);
  EXPECT_EQ(kyr::player::AutomaticDoubling(320, 240, 640, 480), 4u);
  EXPECT_EQ(kyr::player::AutomaticDoubling(320, 240, 641, 480), 0u);
  EXPECT_EQ(kyr::player::AutomaticDoubling(320, 240, 320, 240), 0u);
}

// From argv, as the program gets it: a path in an existing folder is quoted
// and stays a file even though it starts with a slash; switch groups stay
// switches.
TEST(PlayerOptions, AnAbsolutePathFromTheCommandLineIsAFile) {
  // Only the folder has to exist for the path to be recognised; the clip itself is never created.
  const std::string folder = ::testing::TempDir();
  const std::string path = (std::filesystem::path(folder) / "clip one.vxo").string();
  const char *argv[] = {"vexoplay", path.c_str(), "/L3/S", "/T2"};
  const std::string text = kyr::CommandText(4, argv);
  const PlayerOptions o = ParseSwitches(text, nullptr);
  EXPECT_EQ(o.loops, 3);
  EXPECT_TRUE(o.summary);
  EXPECT_EQ(o.track, 2);
  EXPECT_FALSE(kyr::player::NeedsHelp(o.text)) << o.text;
  std::string left = o.text;
  auto token = kyr::player::NextFileToken(left);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->kind, kyr::player::FileToken::kName);
  EXPECT_EQ(token->name, path);
  // Nothing follows the path, so the program name in argv[0] was not taken for a file.
  EXPECT_FALSE(kyr::player::NextFileToken(left).has_value());
}

TEST(PlayerOptions, QuickPlayComesFromTheSettingsFile) {
  const std::string ini = ::testing::TempDir() + "/player_options_quick.ini";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // parser reads it.
  std::ofstream(ini) << "[kyr video tools]\nVexoQuickPlay=/L4 /Q\n";
  setenv("KYR_WIN_INI", ini.c_str(), 1);
  // The setting is passed as a function and supplies its text for the /! in the command.
  const PlayerOptions o = ParseSwitches("a.vxo /!", kyr::player::QuickPlaySetting);
  unsetenv("KYR_WIN_INI");
  std::remove(ini.c_str());
  EXPECT_EQ(o.loops, 4);
  EXPECT_TRUE(o.statistics);
  EXPECT_FALSE(kyr::player::NeedsHelp(o.text));
}

}  // namespace
