// The end logo the generator makes with the encoder: its documented size
// and geometry, and a picture that decodes to what was drawn; and a player whose logo cannot be
// opened ends quietly.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/movie/sound.h"
#include "platform/ui/scripted_frontend.h"
#include "player/app/player.h"
#include "player/logo/logo_data.h"
#include "support/movie_fixture.h"
#include "vexo.h"

// GeneratedLogo hands this to posix_spawn, which takes the child's environment as an explicit
// argument, so the generator runs with the same variables as the test.
extern char **environ;

namespace {

namespace fs = std::filesystem;

// Runs the generator as a child process and returns the .vxo it wrote. The work folder carries
// this process's id, so test processes running side by side do not overwrite each other's files.
// The result is empty when the generator does not exist; when it ran and failed, the status check
// below reports that too.
std::vector<uint8_t> GeneratedLogo() {
  const fs::path generator = fs::path(KYR_BUILD_DIR) / "player" / "vexo_make_logo";
  if (!fs::exists(generator)) return {};
  const fs::path folder = fs::path(::testing::TempDir()) / ("player_logo_" + std::to_string(getpid()));
  fs::create_directories(folder);
  // argv points into these strings, so they must stay alive and unchanged until the child has been
  // started.
  std::string program = generator.string(), inc = (folder / "logo.inc").string(), vxo = (folder / "logo.vxo").string();
  char *argv[] = {program.data(), inc.data(), vxo.data(), nullptr};
  pid_t pid;
  // Stays -1 when the spawn itself fails, so the check for 0 fails then as well.
  int status = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
  std::ifstream in(vxo, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::error_code ec;
  // The error_code form does not throw, so a folder that cannot be removed does not fail the test.
  fs::remove_all(folder, ec);
  EXPECT_EQ(status, 0);
  return bytes;
}

TEST(PlayerLogo, TheGeneratedLogoHasTheDocumentedFormAndPicture) {
  const std::vector<uint8_t> logo = GeneratedLogo();
  if (logo.empty()) GTEST_SKIP() << "vexo_make_logo was not built";
  ASSERT_EQ(logo.size(), 14848u);
  Vexo *v = VexoOpenMemory(logo.data(), logo.size(), VEXO_OPEN_MEMORY);
  ASSERT_NE(v, nullptr) << VexoLastError();
  EXPECT_EQ(v->width, 224u);
  EXPECT_EQ(v->height, 252u);
  EXPECT_EQ(v->frames, 1u);
  EXPECT_EQ(v->rate_numerator, 10u);
  EXPECT_EQ(v->rate_denominator, 1u);
  EXPECT_EQ(v->tracks, 0u);
  // Eight less than the 14848 bytes of the whole file.
  EXPECT_EQ(v->size, 14840u);
  // Bits 28 to 30 hold the doubling mode; 0 means the picture is decoded at its own size.
  EXPECT_EQ((v->flags >> 28) & 7, 0u);
  VexoDecodeFrame(v);
  const uint8_t *y = v->plane_sets[v->current_plane_set];
  ASSERT_NE(y, nullptr);
  const uint32_t pitch = v->luma_width;
  {  // for a look at it
    std::ofstream pgm(std::string(KYR_BUILD_DIR) + "/player_logo.pgm", std::ios::binary);
    pgm << "P5\n224 252\n255\n";
    // Written row by row because the rows in memory are pitch bytes apart, while the PGM wants
    // exactly 224 bytes a row.
    for (uint32_t row = 0; row < 252; ++row) pgm.write(reinterpret_cast<const char *>(y + row * pitch), 224);
  }
  // The encoder is lossy, so a pixel may differ from what was drawn by up to 16 levels.
  auto near = [](int value, int want) { return value >= want - 16 && value <= want + 16; };
  EXPECT_TRUE(near(y[0], 20)) << int(y[0]);  // the top of the dark gradient
  // The gradient rises with the row: at row 200 it is 20 + 31 = 51, so 35 to 67 passes.
  EXPECT_TRUE(near(y[200 * pitch + 4], 20 + 40 * 200 / 256)) << int(y[200 * pitch + 4]);
  // Inside the V's top left stroke: bright; just right of it: dark.
  const uint32_t left = (224 - (4 * 5 + 3 * 2) * 6) / 2, top = 96;
  // left is (224 - 26 * 6) / 2 = 34, so this reads column 37 of row 99 and the next check reads
  // column 48.
  EXPECT_TRUE(near(y[(top + 3) * pitch + left + 3], 235)) << int(y[(top + 3) * pitch + left + 3]);
  EXPECT_LT(y[(top + 3) * pitch + left + 14], 100);
  VexoClose(v);
}

TEST(PlayerLogo, TheBuiltInLogoIsTheGeneratedOne) {
  if (kVexoLogoBytes == 0) GTEST_SKIP() << "this player was built without its logo (KYR_PLAYER_LOGO off)";
  const std::vector<uint8_t> logo = GeneratedLogo();
  // Must stop the test on a mismatch: std::equal walks kVexoLogo for as many bytes as the
  // generated logo has. A missing generator gives an empty vector and fails here.
  ASSERT_EQ(logo.size(), kVexoLogoBytes);
  EXPECT_TRUE(std::equal(logo.begin(), logo.end(), kVexoLogo));
}

TEST(PlayerLogo, ALogoThatCannotBeOpenedEndsThePlayerQuietly) {
  kyr::ResetSoundProvider();
  kyrtest::FixtureOptions o;
  o.frames = 3;
  const std::string movie = kyrtest::WriteTempFile(kyrtest::MakeFixtureMovie(o).bytes, "quiet.vxo");
  // Records the message boxes, so the test can prove that none was shown.
  kyr::ui::ScriptedFrontEnd boxes;
  kyr::player::PlayerEnvironment env;
  env.command_line = "\"" + movie + "\" /F";
  // Plain text in place of a movie, so opening the logo fails after the real movie has played; the
  // exit code must still be 0.
  env.logo = {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e'};
  EXPECT_EQ(kyr::player::PlayerMain(env), 0);
  EXPECT_TRUE(boxes.Shown().empty());
  std::remove(movie.c_str());
  kyr::ResetSoundProvider();
}

}  // namespace
