// The launcher's update prompt: the date rules it shares with the player,
// when it asks, and what Yes and No leave behind.
#include "launcher/update.h"
#include "platform/settings/settings.h"
#include "tests/launcher/launcher_fixture.h"

namespace kyr::launcher::testing {
namespace {

using update::LocalDate;

// The one-week text borrows a fixed 30 days when it crosses into the previous month: for
// 2024-03-05, 5 - 7 + 30 gives 2024-02-28, and for 2024-01-03 it gives 2023-12-26. Two months back
// changes only month and year and keeps the day, so January 3 becomes November 3 of 2023.
TEST(UpdateDates, TwoMonthsAndAWeekBack) {
  struct Case {
    LocalDate today;
    const char *two_months, *one_week;
  } cases[] = {
      {{2024, 3, 5}, "2024-01-05", "2024-02-28"},
      {{2024, 1, 3}, "2023-11-03", "2023-12-26"},
      {{2024, 2, 8}, "2023-12-08", "2024-02-01"},
      {{2024, 5, 31}, "2024-03-31", "2024-05-24"},
      {{2024, 4, 1}, "2024-02-01", "2024-03-24"},  // not fitted to the month
  };
  for (const Case &c : cases) {
    EXPECT_EQ(update::DateText(update::TwoMonthsBefore(c.today)), c.two_months);
    EXPECT_EQ(update::DateText(update::OneWeekBefore(c.today)), c.one_week);
  }
}

class UpdateTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    // Set after the base SetUp, because the path is built from root_.
    setenv("KYR_WIN_INI", (root_ + "/win.ini").c_str(), 1);
    // A day long after the build.
    state_.today = [] { return LocalDate{2999, 3, 5}; };
    // Counts the close requests, so a test can tell Yes (1) from No (0).
    state_.close_frame = [this] { ++closed_; };
  }
  // The variable belongs to the whole process, so it is removed before later tests run.
  void TearDown() override {
    unsetenv("KYR_WIN_INI");
    LauncherTest::TearDown();
  }
  // A failed ASSERT here leaves only this helper; the calling test runs on.
  void SetLast(const char *date) { ASSERT_TRUE(SettingsFile().Write("KYR Video Tools", "LastVersionCheckDate", date)); }
  std::string Last() const { return SettingsFile().Read("KYR Video Tools", "LastVersionCheckDate").value_or(""); }

  int closed_ = 0;
};

// With today at 2999-03-05 the limit is 2999-02-28 (5 - 7 + 30), and only a date before it brings
// up the box.
TEST_F(UpdateTest, AsksOnlyWhenTheLastCheckIsOlderThanAWeek) {
  SetLast("2999-02-28");  // the week-back text itself: no question
  ui_.Script({ui::Answer::kNo});
  EXPECT_FALSE(LauncherCheckVersion(state_));
  EXPECT_TRUE(Boxes().empty());
  SetLast("2999-02-27");
  EXPECT_FALSE(LauncherCheckVersion(state_));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, "New version check...");
  EXPECT_EQ(Boxes()[0].text, std::string(update::kQuestionLead) + update::kQuestion);
  EXPECT_EQ(Boxes()[0].buttons, ui::Buttons::kYesNo);
  // No stamps today, so the prompt stays away.
  EXPECT_EQ(Last(), "2999-03-05");
  EXPECT_FALSE(LauncherCheckVersion(state_));
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_TRUE(spawner_.Opens().empty());
  EXPECT_EQ(closed_, 0);
}

// With no saved date the build date counts, which is far in the past for a clock in 2999, so the
// first call asks.
TEST_F(UpdateTest, MissingDateIsTheBuildDateAndAYoungBuildNeverAsks) {
  ui_.Script({ui::Answer::kNo});
  EXPECT_FALSE(LauncherCheckVersion(state_));
  EXPECT_EQ(Boxes().size(), 1u);
  SetLast("1990-01-01");
  // The saved 1990 date is old enough to ask, yet no second box appears: a recent build date
  // outweighs it. This expects the test to run soon after it was built.
  state_.today = [] { return update::Today(); };  // the build is today's
  EXPECT_FALSE(LauncherCheckVersion(state_));
  EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(UpdateTest, YesOpensThePageStampsAndCloses) {
  SetLast("2000-01-01");
  ui_.Script({ui::Answer::kYes});
  EXPECT_TRUE(LauncherCheckVersion(state_));
  ASSERT_EQ(spawner_.Opens().size(), 1u);
  EXPECT_EQ(spawner_.Opens()[0].arguments, std::vector<std::string>{LauncherVersionPageAddress()});
  EXPECT_EQ(Last(), "2999-03-05");
  EXPECT_EQ(closed_, 1);
}

// The answers are used in order: No leaves closed_ at 0, then Yes opens the page and closes once.
TEST_F(UpdateTest, TheButtonAsksEvenAfterACheckToday) {
  SetLast("2999-03-05");
  ui_.Script({ui::Answer::kNo, ui::Answer::kYes});
  LauncherAskVersionCheck(state_);
  EXPECT_EQ(closed_, 0);
  LauncherAskVersionCheck(state_);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[0].text, update::kQuestion);  // without its first sentence
  EXPECT_EQ(spawner_.Opens().size(), 1u);
  EXPECT_EQ(closed_, 1);
}

}  // namespace
}  // namespace kyr::launcher::testing
