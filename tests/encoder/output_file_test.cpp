// The movie file both writers (VexoMake and VexoMix) leave behind: what may
// stand at the temporary's name, the modes the new file takes, symlinked
// targets, and the refusals that come before any file is made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "encoder/make/make_internal.h"
#include "include/vexomake.h"
#include "tests/encoder/make_clip.h"
#include "tests/encoder/make_files.h"

using namespace maketest;

namespace {

// Both writers' create errors start with this text and go on with a wording of their own, so the
// tests compare it as a prefix and look for the rest separately.
const char kCreateFailed[] = "Couldn't create temporary file.\n\n";
const std::vector<uint8_t> kOldTarget = {1, 2, 3};

// A short movie with no sound into `target`; answers the close result.
uint64_t MakeMovie(const std::string &target, StatusLog &log, uint32_t frames = 3) {
  // The callback takes no log argument here; the log is reached through the global g_status, so it
  // has to be set before VexoMake and stay set through the close.
  g_status = &log;
  uint64_t size = 0;
  // A null handle leaves size at 0, the same answer as a failed close, so callers read 0 as a
  // refusal and anything above it as a finished movie.
  if (VexoMakeHandle *h = VexoMake(target.c_str(), 8 * 4, 8, 8, frames, 0, 0, 30, 1, 0, nullptr, 2, RecordStatus)) {
    const auto px = Picture(8, 8, 0);
    for (uint32_t n = 0; n < frames; ++n) VexoMakePutVideo(h, 200, 5000, n == 0, px.data());
    size = VexoMakeClose(h, 0);
  }
  g_status = nullptr;
  return size;
}

// The same movie mixed from a made input, with one sound track added.
uint64_t MixMovie(const std::string &target, StatusLog &log) {
  // The input gets a folder of its own, so nothing made for it can stand beside the target or be
  // mistaken for the mix's temporary.
  ScratchFolder inputs;
  StatusLog made;
  // A failed input also answers 0 but writes to `made`, not to `log`. ExpectCreateRefusal, which
  // wants one error in `log`, therefore tells it from a refusal by VexoMix.
  if (!MakeMovie(inputs / "in.vxo", made)) return 0;
  SoundSource sound;
  VexoMakeTrack add{1, 8000, 16, 1, 20, reinterpret_cast<uintptr_t>(&sound), SawCallback};
  // This has to follow MakeMovie, which sets g_status to null on its way out.
  g_status = &log;
  const uint64_t size = VexoMix((inputs / "in.vxo").c_str(), target.c_str(), 0, 0, 0, 0, 1, &add, RecordStatus);
  g_status = nullptr;
  return size;
}

struct Writer {
  const char *name;
  std::function<uint64_t(const std::string &, StatusLog &)> write;
  const char *create_reason;  // the create text's wording of the task
};
// MakeMovie has a defaulted third parameter, which a std::function of two arguments cannot use, so
// a lambda makes the call; MixMovie fits as it is.
const Writer kWriters[] = {{"VexoMake", [](auto &t, auto &l) { return MakeMovie(t, l); }, "compressing multiple files"},
                           {"VexoMix", MixMovie, "mixing multiple files"}};

// Follows symlinks, as stat does. A path that cannot be read answers 0xFFFFFFFF, which no real
// mode can equal, since the mask keeps at most 07777.
uint32_t ModeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFFu;
}
// Looks at the name itself and not at what it points to, so a dangling link still counts as a link
// and a missing path does not.
bool IsLink(const std::string &path) { return std::filesystem::is_symlink(std::filesystem::symlink_status(path)); }

// Wants exactly one error, with the common prefix at position 0 and the writer's own wording
// somewhere in it. The ASSERT leaves this helper before Errors()[0] is read from an empty list;
// the calling test goes on.
void ExpectCreateRefusal(const StatusLog &log, const Writer &w, const std::string &what) {
  ASSERT_EQ(log.Errors().size(), 1u) << w.name << " " << what;
  EXPECT_EQ(log.Errors()[0].rfind(kCreateFailed, 0), 0u) << w.name << " " << what;
  EXPECT_NE(log.Errors()[0].find(w.create_reason), std::string::npos) << w.name << " " << what;
}

// Sets the umask for one test and puts the old one back.
struct Umask {
  // umask sets the new mask and answers the old one in a single call. The mask belongs to the
  // whole process, hence the destructor, which also runs when an ASSERT leaves the test early.
  explicit Umask(mode_t mask) : old(umask(mask)) {}
  ~Umask() { umask(old); }
  mode_t old;
};

// Puts something other than a regular file at the temporary's name and expects the writer to give
// up with one create error, leaving the old target and whatever a link points to as they were.
TEST(OutputTemporary, OnlyARegularFileOfOurOwnIsWrittenAtItsName) {
  enum class Kind { kLinkToFile, kDanglingLink, kFifo, kFolder };
  const struct {
    const char *what;
    Kind kind;
  } cases[] = {{"symlink to a file", Kind::kLinkToFile},
               {"dangling symlink", Kind::kDanglingLink},
               {"fifo", Kind::kFifo},
               {"folder", Kind::kFolder}};
  for (const Writer &w : kWriters)
    for (const auto &c : cases) {
      ScratchFolder dir;
      const std::string target = dir / "t.vxo", temporary = target + ".tmp", victim = dir / "victim";
      WriteAll(target, kOldTarget);
      // A hundred known bytes, so that both a truncation and a write through the link would show.
      const std::vector<uint8_t> precious(100, 0x5A);
      switch (c.kind) {
        case Kind::kLinkToFile:
          WriteAll(victim, precious);
          ASSERT_EQ(symlink(victim.c_str(), temporary.c_str()), 0);
          break;
        // The victim is not made here, so an open that creates files through the link would bring
        // it into being.
        case Kind::kDanglingLink: ASSERT_EQ(symlink(victim.c_str(), temporary.c_str()), 0); break;
        // Opening a fifo for writing blocks until a reader comes, so a writer that simply opened
        // this name would hang the test instead of failing it.
        case Kind::kFifo: ASSERT_EQ(mkfifo(temporary.c_str(), 0600), 0); break;
        case Kind::kFolder: ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0); break;
      }
      StatusLog log;
      EXPECT_EQ(w.write(target, log), 0u) << w.name << " " << c.what;
      ExpectCreateRefusal(log, w, c.what);
      EXPECT_EQ(ReadAll(target), kOldTarget) << w.name << " " << c.what;
      // Renaming a link moves the link itself, so a writer that took the link for its own
      // temporary would leave the target a symlink.
      EXPECT_FALSE(IsLink(target)) << w.name << " " << c.what;
      if (c.kind == Kind::kLinkToFile) {
        EXPECT_EQ(ReadAll(victim), precious) << w.name;
      }
      if (c.kind == Kind::kDanglingLink) {
        EXPECT_FALSE(Exists(victim)) << w.name;
      }
      if (c.kind == Kind::kLinkToFile || c.kind == Kind::kDanglingLink) {
        EXPECT_TRUE(IsLink(temporary)) << w.name << " " << c.what;
      }
    }
}

// With umask 027 a new file gets 0666 less 027, which is 0640. An existing target hands on its own
// mode untouched by the mask: 0755 stays 0755 and does not become 0750. A stale temporary's mode
// must not show in the result.
TEST(OutputTemporary, NewFileTakesTheTargetsModeOrTheDefault) {
  const Umask mask(027);
  const struct {
    const char *what;
    int target_mode;  // -1: no target yet
    int stale_mode;   // -1: no stale temporary
    uint32_t expected;
  } cases[] = {
      {"new target", -1, -1, 0640},
      {"new target over a stale 000 temporary", -1, 0000, 0640},
      {"new target over a stale 0777 temporary", -1, 0777, 0640},
      {"0600 target", 0600, -1, 0600},
      {"0600 target over a stale 0666 temporary", 0600, 0666, 0600},
      {"0755 target over a stale 000 temporary", 0755, 0000, 0755},
      {"0444 target", 0444, -1, 0444},
  };
  for (const Writer &w : kWriters)
    for (const auto &c : cases) {
      ScratchFolder dir;
      const std::string target = dir / "t.vxo", temporary = target + ".tmp";
      if (c.target_mode >= 0) {
        WriteAll(target, kOldTarget);
        // chmod ignores the umask, so the target has exactly the mode from the table, which
        // creating it with that mode would not ensure.
        ASSERT_EQ(chmod(target.c_str(), mode_t(c.target_mode)), 0);
      }
      if (c.stale_mode >= 0) {
        WriteAll(temporary, std::vector<uint8_t>(5000, 9));
        // With mode 0000 an ordinary user cannot open the file for writing, so success there means
        // the writer did not depend on the leftover's permissions.
        ASSERT_EQ(chmod(temporary.c_str(), mode_t(c.stale_mode)), 0);
      }
      StatusLog log;
      ASSERT_GT(w.write(target, log), 0u) << w.name << " " << c.what;
      EXPECT_TRUE(log.Errors().empty()) << w.name << " " << c.what;
      EXPECT_EQ(ModeOf(target), c.expected) << w.name << " " << c.what;
      EXPECT_GT(ParseMovie(ReadAll(target)).frames, 0u) << w.name << " " << c.what;
      EXPECT_FALSE(Exists(temporary)) << w.name << " " << c.what;
    }
}

// The first handle stays open between VexoMake and VexoMakeClose while another writer tries the
// same target. That one must be refused, and the first must still finish its two frames.
TEST(OutputTemporary, ASecondWriterIsHeldOut) {
  for (const Writer &w : kWriters) {
    ScratchFolder dir;
    const std::string target = dir / "t.vxo";
    // This writer has no status callback, so the log below holds just the second writer's
    // messages.
    VexoMakeHandle *first = VexoMake(target.c_str(), 32, 8, 8, 2, 0, 0, 30, 1, 0, nullptr, 2, nullptr);
    ASSERT_NE(first, nullptr);
    StatusLog log;
    EXPECT_EQ(w.write(target, log), 0u) << w.name;
    ExpectCreateRefusal(log, w, "second writer");
    const auto px = Picture(8, 8, 0);
    VexoMakePutVideo(first, 200, 5000, 1, px.data());
    VexoMakePutVideo(first, 200, 5000, 0, px.data());
    EXPECT_GT(VexoMakeClose(first, 0), 0u);
    EXPECT_EQ(ParseMovie(ReadAll(target)).frames, 2u) << w.name;
  }
}

TEST(OutputTarget, ASymlinkedTargetIsWrittenWhereTheLinkPoints) {
  for (const Writer &w : kWriters)
    for (bool existing : {true, false}) {
      ScratchFolder dir;
      std::filesystem::create_directory(dir / "real");
      const std::string link = dir / "t.vxo", real = dir / "real/movie.vxo";
      if (existing) {
        WriteAll(real, kOldTarget);
        // A mode that a usual umask would not produce, so finding it again afterwards shows that
        // it was taken over from the old file.
        ASSERT_EQ(chmod(real.c_str(), 0604), 0);
      }
      // A relative link, resolved from the link's own folder; and a link to it.
      ASSERT_EQ(symlink("real/movie.vxo", (dir / "inner").c_str()), 0);
      // The chain is t.vxo to inner to real/movie.vxo, so resolving a single step would stop at a
      // link. Without an existing file the chain dangles, and the movie is to be created at its
      // end.
      ASSERT_EQ(symlink("inner", link.c_str()), 0);
      StatusLog log;
      ASSERT_GT(w.write(link, log), 0u) << w.name << " " << existing;
      EXPECT_TRUE(log.Errors().empty()) << w.name;
      // Renaming the finished file onto the link's name would replace the link and leave the real
      // file old.
      EXPECT_TRUE(IsLink(link)) << w.name << " " << existing;
      EXPECT_TRUE(IsLink(dir / "inner")) << w.name << " " << existing;
      EXPECT_GT(ParseMovie(ReadAll(real)).frames, 0u) << w.name << " " << existing;
      if (existing) {
        EXPECT_EQ(ModeOf(real), 0604u) << w.name;
      }
      EXPECT_FALSE(Exists(real + ".tmp")) << w.name;
      EXPECT_FALSE(Exists(link + ".tmp")) << w.name;
    }
}

// The links a and b point at each other, so following them has no end; the writer has to report
// that and not hang or replace a link.
TEST(OutputTarget, ALoopOfLinksIsRefused) {
  for (const Writer &w : kWriters) {
    ScratchFolder dir;
    ASSERT_EQ(symlink("b", (dir / "a").c_str()), 0);
    ASSERT_EQ(symlink("a", (dir / "b").c_str()), 0);
    StatusLog log;
    EXPECT_EQ(w.write(dir / "a", log), 0u) << w.name;
    ExpectCreateRefusal(log, w, "loop");
    EXPECT_TRUE(IsLink(dir / "a")) << w.name;
  }
}

TEST(OutputTarget, AnEmptyNameIsRefusedLikeANullOne) {
  ScratchFolder dir;
  const auto cwd = std::filesystem::current_path();
  // An empty name plus ".tmp" would be a file in the current folder, so the test moves into an
  // empty one where such a file would be found by the last check.
  std::filesystem::current_path(dir.path());
  for (const Writer &w : kWriters) {
    StatusLog log;
    EXPECT_EQ(w.write("", log), 0u) << w.name;
    ExpectCreateRefusal(log, w, "empty name");
  }
  StatusLog log;
  g_status = &log;
  VexoMakeTrack add{1, 8000, 16, 1, 20, 0, SawCallback};
  EXPECT_EQ(VexoMake(nullptr, 32, 8, 8, 2, 0, 0, 30, 1, 0, nullptr, 2, RecordStatus), nullptr);
  // No in.vxo stands in this folder, yet the create text is expected, so the null target has to be
  // noticed before the input is opened.
  EXPECT_EQ(VexoMix("in.vxo", nullptr, 0, 0, 0, 0, 1, &add, RecordStatus), 0u);
  g_status = nullptr;
  ASSERT_EQ(log.Errors().size(), 2u);
  for (const std::string &e : log.Errors()) EXPECT_EQ(e.rfind(kCreateFailed, 0), 0u);
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(OutputRefusals, AFrameRateTooLowForOneFramesSoundIsRefused) {
  // 8000 Hz mono: 16000 bytes a second; 32-bit packet words hold about
  // 268000 seconds of it.
  const struct {
    // One frame lasts denominator / numerator seconds at rate * channels * 2 bytes a second. For
    // 65535 Hz stereo that is 262140 bytes a second: 16000 seconds make 4194240000 bytes, below
    // 2^32, and 17000 make 4456380000, above it.
    uint32_t rate, channels, numerator, denominator;
    bool fits;
  } cases[] = {
      {8000, 1, 30, 1, true},          {8000, 1, 1, 268000, true},     {8000, 1, 1, 269000, false},
      {8000, 1, 2, 536000, true},      {8000, 1, 1, 100000, true},     {22050, 2, 1, 100000, false},
      {65535, 2, 1, 16000, true},      {65535, 2, 1, 17000, false},    {65535, 2, 1, 0xFFFFFFFFu, false},
      {1, 1, 0x7FFFFFFF, 0xFFFFFFFFu, true},
  };
  for (const auto &c : cases) {
    const VexoMakeTrack t{1, c.rate, 16, c.channels, 20, 0, SawCallback};
    EXPECT_EQ(kyr::FrameSoundFits(t, c.numerator, c.denominator), c.fits)
        << c.rate << "x" << c.channels << " at " << c.numerator << "/" << c.denominator;
  }

  ScratchFolder dir;
  SoundSource sound;
  VexoMakeTrack track{1, 22050, 16, 2, 20, reinterpret_cast<uintptr_t>(&sound), SawCallback};
  StatusLog log;
  g_status = &log;
  // 22050 Hz stereo is 88200 bytes a second, so a frame of 100000 seconds would need 8820000000
  // bytes of sound.
  EXPECT_EQ(VexoMake((dir / "m.vxo").c_str(), 32, 8, 8, 3, 0, 0, 1, 100000, 1, &track, 2, RecordStatus), nullptr);
  g_status = nullptr;
  ASSERT_EQ(log.Errors().size(), 1u);
  EXPECT_EQ(log.Errors()[0], kyr::kFrameRateTooLow);

  StatusLog made;
  ASSERT_GT(MakeMovie(dir / "in.vxo", made), 0u);
  // An old target stands there so that the refusal can be seen to leave it alone.
  WriteAll(dir / "out.vxo", kOldTarget);
  // The log is used again without clearing, so the mix's error is the second one in it.
  g_status = &log;
  EXPECT_EQ(VexoMix((dir / "in.vxo").c_str(), (dir / "out.vxo").c_str(), 0, 1, 100000, 0, 1, &track, RecordStatus),
            0u);
  g_status = nullptr;
  ASSERT_EQ(log.Errors().size(), 2u);
  EXPECT_EQ(log.Errors()[1], kyr::kFrameRateTooLow);
  EXPECT_EQ(ReadAll(dir / "out.vxo"), kOldTarget);
  EXPECT_FALSE(Exists(dir / "out.vxo.tmp"));
  // Both refusals share this source, so zero calls means that neither writer asked for sound
  // before giving up.
  EXPECT_EQ(sound.calls, 0u);
}

TEST(OutputRefusals, AMixWithoutTracksSaysSo) {
  ScratchFolder dir;
  StatusLog made;
  ASSERT_GT(MakeMovie(dir / "in.vxo", made), 0u);
  VexoMakeTrack add{1, 8000, 16, 1, 20, 0, SawCallback};
  StatusLog log;
  g_status = &log;
  EXPECT_EQ(VexoMix((dir / "in.vxo").c_str(), (dir / "out.vxo").c_str(), 0, 0, 0, 0, 0, &add, RecordStatus), 0u);
  // A null track list with a count of 2 gets the same answer as a count of 0 with a valid list.
  EXPECT_EQ(VexoMix((dir / "in.vxo").c_str(), (dir / "out.vxo").c_str(), 0, 0, 0, 0, 2, nullptr, RecordStatus), 0u);
  g_status = nullptr;
  EXPECT_EQ(log.Errors(), (std::vector<std::string>{"No sound tracks were given to mix.",
                                                    "No sound tracks were given to mix."}));
  EXPECT_FALSE(Exists(dir / "out.vxo"));
  EXPECT_FALSE(Exists(dir / "out.vxo.tmp"));
}

}  // namespace
