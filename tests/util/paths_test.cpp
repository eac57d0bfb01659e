// Path helpers on a small temporary tree.
#include "kyrstring.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The tests hand path texts to helpers that rewrite them in place, then compare the buffer with
// the expected text. The Paths fixture makes a small tree and moves the process into it, so
// relative names resolve against a known root. The current folder is shared by the whole process,
// which is why several tests check that a helper left it alone. The PathText tests work on text
// alone.
class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kyrpaths.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ + "/sub");
    fs::create_directories(root_ + "/sub.d");
    std::ofstream(root_ + "/a.b.c") << "12345";
    std::ofstream(root_ + "/.hidden") << "x";
    std::ofstream(root_ + "/noext") << "";
    saved_cwd_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    // Step out before deleting: a test may end inside the tree, and once that folder is gone the
    // next current_path() call would throw.
    fs::current_path(saved_cwd_);
    fs::remove_all(root_);
  }
  // A path buffer as the exported calls expect it.
  struct PathBuf {
    // The copy stops one byte short and the array starts as zeros, so the text stays terminated
    // even when it is too long and the check fails.
    explicit PathBuf(const std::string &s) {
      EXPECT_LT(s.size(), sizeof buf);
      std::strncpy(buf, s.c_str(), sizeof buf - 1);
    }
    char buf[KYR_PATH_SIZE] = {};
  };
  std::string root_;
  fs::path saved_cwd_;
};

TEST(PathText, HasExtension) {
  struct {
    const char *path;
    // Offset of the dot that starts the extension. "/a/.hidden.txt" gives 10: three characters of
    // folder, then seven of ".hidden". A leading dot belongs to the name, and dots in folder names
    // do not count.
    int dot;  // -1: none
  } cases[] = {
      {"a.b.c", 3},        {"m1.vxo", 2},       {"dir.x/name", -1}, {"/a/.hidden", -1},
      {"/a/.hidden.txt", 10}, {"..", -1},       {".", -1},          {"name.", 4},
      {"", -1},            {"a/b.c/", -1},      {"/", -1},
  };
  for (const auto &c : cases) {
    const char *dot = HasExtension(c.path);
    EXPECT_EQ(dot ? dot - c.path : -1, c.dot) << c.path;
  }
}

// Blanks around the text are trimmed as well. Empty text must stay empty, since a lone separator
// would turn "no path" into the root.
TEST(PathText, AddBackslashAddsTheSeparator) {
  struct {
    const char *in, *out;
  } cases[] = {{"", ""}, {" /a ", "/a/"}, {"/a/", "/a/"}, {"/", "/"}, {"C:", "C:/"}};
  for (const auto &c : cases) {
    char buf[KYR_PATH_SIZE];
    std::strcpy(buf, c.in);
    AddBackslash(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  // The text fills all but the terminator's byte; one more character would push the zero past the
  // end.
  char full[KYR_PATH_SIZE];
  std::memset(full, 'x', sizeof full - 1);
  full[sizeof full - 1] = 0;
  AddBackslash(full);  // no room: unchanged
  EXPECT_EQ(std::strlen(full), sizeof full - 1);
}

TEST_F(Paths, ExpandFileName) {
  struct {
    std::string in, out;
  } cases[] = {
      {"sub/../a.b.c", root_ + "/a.b.c"},
      {"./sub/", root_ + "/sub/"},
      {"/x/./y//z", "/x/y/z"},
      {"/..", "/"},
      {"", ""},
      {std::string(250, 'n'), std::string(250, 'n')},  // too long once full: unchanged
  };
  for (const auto &c : cases) {
    PathBuf p(c.in);
    ExpandFileName(p.buf);
    EXPECT_EQ(std::string(p.buf), c.out) << c.in;
  }
}

// The buffer is rewritten to a full path without its trailing slash whatever the answer, also for
// files and missing names. The root keeps its slash.
TEST_F(Paths, IsDirectoryNormalisesAndLeavesTheCurrentFolder) {
  struct {
    std::string in;
    bool folder;
    std::string out;
  } cases[] = {
      {root_ + "/sub/", true, root_ + "/sub"},
      {" sub ", true, root_ + "/sub"},
      {"sub.d", true, root_ + "/sub.d"},
      {"a.b.c", false, root_ + "/a.b.c"},
      {".hidden", false, root_ + "/.hidden"},
      {"missing/", false, root_ + "/missing"},
      {"/", true, "/"},
      {"//", true, "/"},
      {"", false, ""},
  };
  for (const auto &c : cases) {
    PathBuf p(c.in);
    EXPECT_EQ(IsDirectory(p.buf, 0) != 0, c.folder) << c.in;
    EXPECT_EQ(std::string(p.buf), c.out) << c.in;
    EXPECT_EQ(fs::current_path(), fs::path(root_));
  }
  // A nonzero second argument also enters the folder, so this comes after the loop that relies on
  // the old one.
  PathBuf p("sub");
  EXPECT_TRUE(IsDirectory(p.buf, 1));
  EXPECT_EQ(fs::current_path(), fs::path(root_ + "/sub"));
}

TEST_F(Paths, GetFilePieces) {
  struct {
    std::string in;
    // Each flag keeps one piece of the full path. "a.b.c" splits at its last dot into "a.b" and
    // ".c". The disk decides what is a folder, so "sub.d" goes whole into the folder piece and has
    // no extension.
    uint8_t drive, folder, name, ext;
    std::string out;
  } cases[] = {
      {"a.b.c", 1, 1, 1, 1, root_ + "/a.b.c"},
      {"a.b.c", 0, 1, 0, 0, root_ + "/"},
      {"a.b.c", 0, 0, 1, 0, "a.b"},
      {"a.b.c", 0, 0, 0, 1, ".c"},
      {"a.b.c", 1, 0, 0, 0, ""},  // no drive letters
      {" noext ", 0, 0, 1, 1, "noext"},
      {".hidden", 0, 0, 1, 0, ".hidden"},
      {".hidden", 0, 0, 0, 1, ""},
      {"new.vxo", 0, 1, 1, 1, root_ + "/new.vxo"},  // need not exist
      {"sub", 1, 1, 1, 1, root_ + "/sub/"},          // a folder has no name piece
      {"sub/", 0, 0, 1, 1, ""},
      {"sub.d", 0, 1, 1, 1, root_ + "/sub.d/"},
      {"/", 1, 1, 1, 1, "/"},
      {"", 1, 1, 1, 1, ""},
  };
  for (const auto &c : cases) {
    PathBuf p(c.in);
    GetFilePieces(p.buf, c.drive, c.folder, c.name, c.ext);
    EXPECT_EQ(std::string(p.buf), c.out) << c.in << " " << int(c.folder) << int(c.name) << int(c.ext);
  }
  EXPECT_EQ(fs::current_path(), fs::path(root_));
}

// The buffer comes back expanded to the full path, not just read.
TEST_F(Paths, GetDriveAnswersTheRoot) {
  PathBuf p("sub/../a.b.c");
  EXPECT_EQ(GetDrive(p.buf), '/');
  EXPECT_EQ(std::string(p.buf), root_ + "/a.b.c");
}

// Empty, missing and not a regular file all answer 0, so a caller cannot tell them apart by size.
TEST_F(Paths, FileSize) {
  EXPECT_EQ(kyrfilesize("a.b.c"), 5u);
  EXPECT_EQ(kyrfilesize("noext"), 0u);
  EXPECT_EQ(kyrfilesize("missing"), 0u);
  EXPECT_EQ(kyrfilesize("sub"), 0u);
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  EXPECT_EQ(kyrfilesize("fifo"), 0u);  // and no wait for a writer
}

}  // namespace
