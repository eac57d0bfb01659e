// The end logo the generator makes: its documented size and geometry, and a
// picture that decodes to what was drawn; and a player whose logo cannot be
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

extern char **environ;

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> GeneratedLogo() {
  const fs::path generator = fs::path(KYR_BUILD_DIR) / "player" / "vexo_make_logo";
  if (!fs::exists(generator)) return {};
  const fs::path folder = fs::path(::testing::TempDir()) / ("player_logo_" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::string program = generator.string(), inc = (folder / "logo.inc").string(), vxo = (folder / "logo.vxo").string();
  char *argv[] = {program.data(), inc.data(), vxo.data(), nullptr};
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
  std::ifstream in(vxo, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::error_code ec;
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
  EXPECT_EQ(v->size, 14840u);
  EXPECT_EQ((v->flags >> 28) & 7, 0u);
  VexoDecodeFrame(v);
  const uint8_t *y = v->plane_sets[v->current_plane_set];
  ASSERT_NE(y, nullptr);
  const uint32_t pitch = v->luma_width;
  EXPECT_EQ(y[0], 24);                 // the first row of blocks
  EXPECT_EQ(y[8 * pitch * 20], 64);    // block row 20: 24 + 2 x 20
  // The V's top left stroke: 6 x 6 pixels of white at the word's corner.
  const uint32_t left = (224 - (4 * 5 + 3 * 2) * 6) / 2, top = 96;
  EXPECT_EQ(y[top * pitch + left], 235);
  EXPECT_EQ(y[(top + 5) * pitch + left + 5], 235);
  EXPECT_NE(y[top * pitch + left + 6], 235);  // the letter's next column is empty
  VexoClose(v);
}

TEST(PlayerLogo, TheBuiltInLogoIsTheGeneratedOne) {
  if (kVexoLogoBytes == 0) GTEST_SKIP() << "this player was built without its logo (KYR_PLAYER_LOGO off)";
  const std::vector<uint8_t> logo = GeneratedLogo();
  ASSERT_EQ(logo.size(), kVexoLogoBytes);
  EXPECT_TRUE(std::equal(logo.begin(), logo.end(), kVexoLogo));
}

TEST(PlayerLogo, ALogoThatCannotBeOpenedEndsThePlayerQuietly) {
  kyr::ResetSoundProvider();
  kyrtest::FixtureOptions o;
  o.frames = 3;
  const std::string movie = kyrtest::WriteTempFile(kyrtest::MakeFixtureMovie(o).bytes, "quiet.vxo");
  kyr::ui::ScriptedFrontEnd boxes;
  kyr::player::PlayerEnvironment env;
  env.command_line = "\"" + movie + "\" /F";
  env.logo = {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e'};
  EXPECT_EQ(kyr::player::PlayerMain(env), 0);
  EXPECT_TRUE(boxes.Shown().empty());
  std::remove(movie.c_str());
  kyr::ResetSoundProvider();
}

}  // namespace
