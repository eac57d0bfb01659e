// The update prompt: its date rules, the settings it keeps and the page it
// opens, with the launcher beside the player or not.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/movie/sound.h"
#include "platform/settings/settings.h"
#include "platform/ui/scripted_frontend.h"
#include "player/app/player.h"
#include "support/movie_fixture.h"

namespace {

namespace fs = std::filesystem;
using kyr::player::LocalDate;

// A date that goes back past the start of the year or month borrows a fixed amount, as the
// expected values show. For 2004-01-05, month 1 - 2 = -1 becomes 11 of 2003. For 2004-03-03, day 3
// - 7 = -4 becomes 26 with a flat 30 days, where the calendar would give the 25th. Day 0 borrows
// too: May 7 gives April 30, but May 8 stays in May.
TEST(PlayerDates, MonthsAndWeeksBefore) {
  struct Case {
    LocalDate today;
    const char *two_months, *one_week;
  } cases[] = {
      {{2004, 3, 3}, "2004-01-03", "2004-02-26"},
      {{2004, 1, 5}, "2003-11-05", "2003-12-28"},
      {{2004, 2, 15}, "2003-12-15", "2004-02-08"},
      {{2004, 5, 8}, "2004-03-08", "2004-05-01"},
      {{2004, 5, 7}, "2004-03-07", "2004-04-30"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(kyr::player::DateText(kyr::player::TwoMonthsBefore(c.today)), c.two_months);
    EXPECT_EQ(kyr::player::DateText(kyr::player::OneWeekBefore(c.today)), c.one_week);
  }
}

// Each test owns a folder with a settings file and a two-frame clip; Play runs the whole player on
// them, and LastCheck reads back what the run left in the settings.
class PlayerUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    kyr::ResetSoundProvider();
    // The process id keeps parallel test processes apart. Tests within one process reuse the name,
    // so TearDown must empty it, or one test's launcher would be found by the next.
    folder_ = fs::path(::testing::TempDir()) / ("player_update_" + std::to_string(getpid()));
    fs::create_directories(folder_);
    ini_ = (folder_ / "win.ini").string();
    setenv("KYR_WIN_INI", ini_.c_str(), 1);
    kyrtest::FixtureOptions o;
    o.frames = 2;
    movie_ = (folder_ / "clip.vxo").string();
    const std::vector<uint8_t> bytes = kyrtest::MakeFixtureMovie(o).bytes;
    // The temporary stream closes at the end of the statement, so the clip is complete before a
    // run opens it.
    std::ofstream(movie_, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // Test dates count from the build date, so the tests hold whenever the player was built.
    build_ = Parse(kyr::player::PlayerBuildDate());
  }
  void TearDown() override {
    kyr::ResetSoundProvider();
    unsetenv("KYR_WIN_INI");
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  static LocalDate Parse(const char *text) {
    LocalDate d;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(std::sscanf(text, "%d-%d-%d", &d.year, &d.month, &d.day), 3) << text;
    return d;
  }
  // build date + months (days kept below 29 so every month has them).
  LocalDate Later(int months) const {
    LocalDate d = build_;
    // A build of 2004-11-30 with three months becomes day 28, month 14, then 2005-02-28.
    d.day = std::min(d.day, 28);
    d.month += months;
    while (d.month > 12) d.month -= 12, d.year += 1;
    return d;
  }
  void PutLauncher() { std::ofstream(folder_ / "kyrvideo") << "launcher"; }

  // One run of the player on the clip; answers its exit code.
  int Play(const LocalDate &today, std::vector<kyr::ui::Answer> answers, std::string command_line = "") {
    kyr::ResetSoundProvider();
    kyr::ui::ScriptedFrontEnd boxes(std::move(answers));
    kyr::player::PlayerEnvironment env;
    env.command_line = command_line.empty() ? "\"" + movie_ + "\" /F" : command_line;
    // No such file is created; its folder is what places the player beside the launcher.
    env.executable = folder_ / "vexoplay";
    env.today = [today] { return today; };
    env.open_page = [this](const std::string &url) { pages_.push_back(url); };
    bool logo_cut = false;
    env.on_idle = [&](const kyr::player::PlayerView &v) {
      if (v.logo_running && !logo_cut) {  // the logo is not what this is about
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_ESCAPE;
        SDL_PushEvent(&e);
        // One Escape only: another could arrive after the logo and act on the movie.
        logo_cut = true;
      }
    };
    const int code = kyr::player::PlayerMain(env);
    // Counts the last run alone, while pages_ gathers over all runs of a test.
    questions_ = 0;
    for (const auto &box : boxes.Shown())
      if (box.caption == "New version check...") ++questions_;
    return code;
  }
  std::string LastCheck() const {
    return kyr::SettingsFile(ini_).Read("KYR Video Tools", "LastVersionCheckDate").value_or("");
  }

  fs::path folder_;
  std::string ini_, movie_;
  LocalDate build_;
  std::vector<std::string> pages_;
  int questions_ = 0;
};

TEST_F(PlayerUpdate, WithoutTheLauncherNoQuestionIsAsked) {
  EXPECT_EQ(Play(Later(6), {kyr::ui::Answer::kYes}), 0);
  EXPECT_EQ(questions_, 0);
  EXPECT_EQ(LastCheck(), "");
}

TEST_F(PlayerUpdate, AYoungBuildAsksNothing) {
  PutLauncher();
  EXPECT_EQ(Play(Later(1), {kyr::ui::Answer::kYes}), 0);
  EXPECT_EQ(questions_, 0);
}

TEST_F(PlayerUpdate, NoStampsTheDateAndTheQuestionWaitsAWeek) {
  PutLauncher();
  const LocalDate today = Later(3);
  EXPECT_EQ(Play(today, {kyr::ui::Answer::kNo}), 0);
  EXPECT_EQ(questions_, 1);
  EXPECT_EQ(LastCheck(), kyr::player::DateText(today));
  LocalDate later = today;
  // The day reaches 31 at most. With a stamp on the 28th, a week before the 31st is the 24th,
  // still earlier than the stamp.
  later.day += 3;  // still within the week
  EXPECT_EQ(Play(later, {kyr::ui::Answer::kNo}), 0);
  EXPECT_EQ(questions_, 0);
  EXPECT_TRUE(pages_.empty());
}

TEST_F(PlayerUpdate, YesOpensTheVersionPageAndEndsWithOne) {
  PutLauncher();
  const LocalDate today = Later(4);
  EXPECT_EQ(Play(today, {kyr::ui::Answer::kYes}), 1);
  EXPECT_EQ(questions_, 1);
  // Stops here if no page was recorded, since the next line indexes the list.
  ASSERT_EQ(pages_.size(), 1u);
  EXPECT_NE(pages_[0].find("ver="), std::string::npos);
  EXPECT_EQ(LastCheck(), kyr::player::DateText(today));
}

TEST_F(PlayerUpdate, AMovieInThePlayerItselfIsNeverAskedAbout) {
  PutLauncher();
  EXPECT_TRUE(kyr::player::PlayerHasLauncher(folder_ / "vexoplay"));
  EXPECT_FALSE(kyr::player::PlayerHasLauncher(folder_ / "elsewhere" / "vexoplay"));
  // The player file itself is missing here: the open fails after no question.
  EXPECT_EQ(Play(Later(6), {kyr::ui::Answer::kYes}, ":100"), 1);
  EXPECT_EQ(questions_, 0);
}

}  // namespace
