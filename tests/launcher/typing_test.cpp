// File typing by the first four bytes, on fixtures made here: every magic,
// short and missing files, a FIFO and a folder (answered at once), plain
// executables, and the player with a filled slot and a movie behind it.
#include "launcher/actions.h"
#include "launcher/typing.h"
#include "platform/exeslot/exeslot.h"
#include "tests/launcher/launcher_fixture.h"

#include <sys/stat.h>

namespace kyr::launcher::testing {
namespace {

namespace fs = std::filesystem;

using TypingTest = LauncherTest;

constexpr const char *kOldVexo =
    "This Vexo file uses an old or beta Vexo file format - please re-Vexo the original video file.";

TEST_F(TypingTest, MagicTable) {
  const struct {
    const char *bytes;
    int kind;
  } cases[] = {
      {"VXOf....", kKindVexo}, {"VXOg", kKindVexo},     {"VXOh....", kKindVexo}, {"VXOi....", kKindVexo},
      {"MRL2....", kKindMorlane}, {"MRL4", kKindMorlane}, {"MRL3....", kKindOther}, {"VXO", kKindOther},
      {"RIFF....", kKindOther},   {"", kKindOther},
  };
  for (const auto &c : cases) {
    Make("f.bin", c.bytes);
    EXPECT_EQ(LauncherFileKind(state_, "f.bin", true), c.kind) << c.bytes;
  }
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(LauncherFileKind(state_, "missing.vxo", true), kKindOther);
  // The first name of a selection text is typed.
  Make("a b.mrl", "MRL4");
  EXPECT_EQ(LauncherFileKind(state_, "\"a b.mrl\" \"f.bin\"", false), kKindMorlane);
}

TEST_F(TypingTest, OtherVexoRevisionSaysSo) {
  for (const char *bytes : {"VXOe....", "VXOj", "VXO\x01"}) {
    Make("old.vxo", bytes);
    EXPECT_EQ(LauncherFileKind(state_, "old.vxo", false), kKindOldVexo) << bytes;
  }
  const std::vector<ui::Box> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, kOldVexo);
  EXPECT_EQ(boxes[0].caption, "Notice...");
  EXPECT_EQ(boxes[0].icon, ui::Icon::kError);
}

TEST_F(TypingTest, FifoAndFolderTypeAtOnce) {
  ASSERT_EQ(mkfifo(Work("pipe.vxo").c_str(), 0600), 0);
  fs::create_directory(Work("folder.vxo"));
  // A plain open of a FIFO without a writer would never return.
  EXPECT_EQ(LauncherFileKind(state_, "pipe.vxo", true), kKindOther);
  EXPECT_EQ(LauncherFileKind(state_, "folder.vxo", true), kKindOther);
  EXPECT_FALSE(LauncherFileExists("pipe.vxo"));
  EXPECT_FALSE(LauncherFileExists("folder.vxo"));
}

class EmbeddedMovie : public TypingTest {
 protected:
  // A copy of the player with a movie (magic first) behind it and the slot
  // naming it; answers the movie's offset.
  uint64_t MakePlayer(const std::string &name, const std::string &movie, const std::string &switches) {
    const std::string path = Work(name);
    fs::copy_file(KYR_VEXOPLAY, path, fs::copy_options::overwrite_existing);
    const uint64_t offset = fs::file_size(path);
    std::ofstream(path, std::ios::binary | std::ios::app) << movie;
    EXPECT_TRUE(exeslot::WriteSlot(path, ':' + std::to_string(offset) + switches));
    return offset;
  }
};

TEST_F(EmbeddedMovie, PlayerWithFilledSlot) {
  const uint64_t offset = MakePlayer("show", "VXOg-movie", " /L /Q");
  EXPECT_EQ(LauncherFileKind(state_, "show", true), kKindVexo);
  EXPECT_EQ(state_.embedded_offset, offset);
  EXPECT_EQ(state_.embedded_switches, "/L /Q");
  // Without the check, an executable is typed by its own first bytes; and
  // every call starts afresh.
  EXPECT_EQ(LauncherFileKind(state_, "show", false), kKindOther);
  EXPECT_EQ(state_.embedded_offset, 0u);
  EXPECT_EQ(state_.embedded_switches, "");

  MakePlayer("mshow", "MRL4-movie", "");
  EXPECT_EQ(LauncherFileKind(state_, "mshow", true), kKindMorlane);
  EXPECT_EQ(state_.embedded_switches, "");
}

TEST_F(EmbeddedMovie, ExecutablesWithoutMovie) {
  // The shipped player: an unfilled slot.
  fs::copy_file(KYR_VEXOPLAY, Work("vexoplay"));
  EXPECT_EQ(LauncherFileKind(state_, "vexoplay", true), kKindOther);
  EXPECT_EQ(state_.embedded_offset, 0u);
  // A plain ELF file without any slot.
  Make("plain", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(57, '\0'));
  EXPECT_EQ(LauncherFileKind(state_, "plain", true), kKindOther);
  // A slot pointing past the end of the file.
  fs::copy_file(KYR_VEXOPLAY, Work("past"));
  ASSERT_TRUE(exeslot::WriteSlot(Work("past"), ":4000000000 /L"));
  EXPECT_EQ(LauncherFileKind(state_, "past", true), kKindOther);
}

TEST_F(EmbeddedMovie, AdvancedPlayShowsTheExecutablesSwitches) {
  const uint64_t offset = MakePlayer("show", "VXOh-movie", " /L /Z2");
  state_.switches[kVexoPlaySwitches] = "/F";
  LauncherAdvancedPlay(state_, std::string("show"));
  ASSERT_EQ(dialogs_.calls.size(), 1u);
  EXPECT_EQ(dialogs_.calls[0].what, "player");
  EXPECT_EQ(dialogs_.calls[0].codec, Codec::kVexo);
  EXPECT_EQ(dialogs_.calls[0].text, "\"show|" + std::to_string(offset) + '"');
  EXPECT_EQ(dialogs_.calls[0].vexo_play_switches, "/L /Z2");
  // The saved switches are back, whatever the dialog saved meanwhile.
  EXPECT_EQ(state_.switches[kVexoPlaySwitches], "/F");
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace kyr::launcher::testing
