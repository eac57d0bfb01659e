/*
 * Checks reading and writing of an INI-style settings file, through the SettingsFile class and
 * through profile functions that take C strings. The fixture points KYR_WIN_INI at a file in a
 * fresh folder, and both ways in find the file through that variable. Most tests put down a known
 * text, make calls, and compare either the values read or the whole file byte for byte, which also
 * shows what happened to lines nobody asked to change. The last tests cover how the path is chosen
 * and two processes writing at the same time.
 */
#include "platform/settings/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kyrini.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The cfg folder is deliberately not made here: one test expects the first write to create it.
    // Put() makes it for the others.
    path_ = root_ + "/cfg/win.ini";
    setenv("KYR_WIN_INI", path_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KYR_WIN_INI");
    fs::remove_all(root_);
  }
  void Put(const std::string &text) {
    fs::create_directories(root_ + "/cfg");
    // Binary mode keeps the mixed line ends exactly as given.
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string Contents() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string root_, path_;
};

// Holds the awkward cases: blanks around a name and its value, a quoted value with blanks inside,
// a line without "=", an empty line closing a section, and a last section with \r\n ends.
const char kStart[] =
    "; kept as it is\n"
    "[windows]\n"
    "load=\n"
    "[KYR Video Tools]\n"
    "  QuickPlay = /L3 /S  \n"
    "Quoted=\"  padded \"\n"
    "stray line\n"
    "\n"
    "[Morlane]\r\n"
    "Debug=1\r\n";

TEST_F(Settings, ReadsWithoutRegardToCase) {
  Put(kStart);
  kyr::SettingsFile file;
  EXPECT_EQ(file.Path(), path_);
  EXPECT_EQ(file.Read("kyr video tools", "QUICKPLAY"), "/L3 /S");
  // The quotes go but the blanks inside them stay, unlike the bare value above, which is trimmed.
  EXPECT_EQ(file.Read("KYR Video Tools", "quoted"), "  padded ");
  // Debug exists only under [Morlane], so a lookup must not run on into the next section.
  EXPECT_EQ(file.Read("KYR Video Tools", "Debug"), std::nullopt);
  EXPECT_EQ(file.Read("morlane", "debug"), "1");
  EXPECT_EQ(kyr::GetProfileInt("Morlane", "Debug", 7), 1);
  EXPECT_EQ(kyr::GetProfileInt("Morlane", "Missing", 7), 7);

  char out[8];
  // The count leaves out the closing zero: six characters fit in the eight bytes.
  EXPECT_EQ(kyr::GetProfileString("KYR VIDEO TOOLS", "QuickPlay", "", out, sizeof out), 6u);
  EXPECT_STREQ(out, "/L3 /S");
  // Trimming gives "default value". Eight bytes hold seven characters and a zero, so "default" is
  // left and 7 is returned.
  EXPECT_EQ(kyr::GetProfileString("KYR Video Tools", "Missing", " default value ", out, sizeof out), 7u);
  EXPECT_STREQ(out, "default");  // trimmed, then cut to the buffer
  char list[64];
  const uint32_t n = kyr::GetProfileString("kyr video tools", nullptr, "", list, sizeof list);
  // A null key asks for the names in the section, each followed by a zero: 9 + 1 and 6 + 1 make
  // 17. The stray line is not listed, and one more zero ends the list.
  EXPECT_EQ(std::string(list, n), std::string("QuickPlay\0Quoted\0", 17));
  EXPECT_EQ(list[n], 0);
}

TEST_F(Settings, WritesKeepEveryOtherLine) {
  Put(kStart);
  EXPECT_TRUE(kyr::WriteProfileString("kyr video tools", "quickplay", "/L5"));
  EXPECT_TRUE(kyr::WriteProfileString("KYR Video Tools", "LastCheck", "20261218"));
  EXPECT_TRUE(kyr::WriteProfileString("Morlane", "Debug", nullptr));
  EXPECT_TRUE(kyr::WriteProfileString("New", "Key", "v"));
  // A changed key keeps its place but takes the caller's spelling. A new key goes before the blank
  // line that closes its section, an emptied section keeps its heading, and \r\n becomes \n.
  EXPECT_EQ(Contents(),
            "; kept as it is\n"
            "[windows]\n"
            "load=\n"
            "[KYR Video Tools]\n"
            "quickplay=/L5\n"
            "Quoted=\"  padded \"\n"
            "stray line\n"
            "LastCheck=20261218\n"
            "\n"
            "[Morlane]\n"
            "[New]\n"
            "Key=v\n");
  // A null key removes the whole section, including its stray and blank lines.
  EXPECT_TRUE(kyr::WriteProfileString("KYR VIDEO TOOLS", nullptr, nullptr));
  EXPECT_EQ(Contents(), "; kept as it is\n[windows]\nload=\n[Morlane]\n[New]\nKey=v\n");
}

TEST_F(Settings, RefusesWhatWouldBreakTheLines) {
  Put(kStart);
  // Each refused text would be read back differently: a line break starts a new line, "=" moves
  // the split between key and value, and "]" or "[" upsets the section headings.
  EXPECT_FALSE(kyr::WriteProfileString("KYR Video Tools", "Key", "two\nlines"));
  EXPECT_FALSE(kyr::WriteProfileString("KYR Video Tools", "a=b", "x"));
  EXPECT_FALSE(kyr::WriteProfileString("bad]name", "Key", "x"));
  EXPECT_FALSE(kyr::WriteProfileString("KYR Video Tools", "[Key", "x"));
  EXPECT_FALSE(kyr::WriteProfileString(nullptr, "Key", "x"));
  // Even the \r\n ends are still there, which a successful write would have changed.
  EXPECT_EQ(Contents(), kStart);
}

TEST_F(Settings, MakesTheFileAndItsFolder) {
  EXPECT_EQ(kyr::GetProfileInt("Morlane", "Debug", 3), 3);
  EXPECT_TRUE(kyr::WriteProfileString("Morlane", "Debug", "1"));
  EXPECT_EQ(Contents(), "[Morlane]\nDebug=1\n");
  for (const auto &e : fs::directory_iterator(root_ + "/cfg")) {
    const std::string name = e.path().filename().string();
    // The lock file may stay behind after a write.
    EXPECT_TRUE(name == "win.ini" || name == "win.ini.lock") << name;  // no temporary left
  }
}

TEST(SettingsPath, FromTheEnvironment) {
  // The variables are tried in this order, so each one is unset before the next can show its
  // effect.
  setenv("KYR_WIN_INI", "/x/my.ini", 1);
  EXPECT_EQ(kyr::SettingsFilePath(), "/x/my.ini");
  unsetenv("KYR_WIN_INI");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(kyr::SettingsFilePath(), "/cfg/kyr/win.ini");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(kyr::SettingsFilePath(), "/home/u/.config/kyr/win.ini");
}

TEST_F(Settings, TwoProcessesWritingAtOnceLoseNothing) {
  Put(kStart);
  constexpr int kKeys = 60;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      bool ok = true;
      for (int i = 0; i < kKeys; ++i) {
        // Child 0 writes a0 to a59 and child 1 writes b0 to b59, so neither should ever replace a
        // key of the other.
        const std::string key = std::string(1, char('a' + c)) + std::to_string(i);
        ok &= kyr::WriteProfileString("KYR Video Tools", key.c_str(), std::to_string(i).c_str());
      }
      // _exit keeps the child from returning into the fixture, whose TearDown would delete the
      // folder while the other process still writes.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  kyr::SettingsFile file;
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = std::string(1, char('a' + c)) + std::to_string(i);
      EXPECT_EQ(file.Read("KYR Video Tools", key), std::to_string(i)) << key;
    }
  }
  EXPECT_EQ(file.Read("Morlane", "Debug"), "1");
  // The two keys from the start text and 120 new ones make 122. A key written twice would raise
  // the count, which the reads above would not notice.
  EXPECT_EQ(file.Keys("KYR Video Tools").size(), 2u + 2 * kKeys);
}

}  // namespace
