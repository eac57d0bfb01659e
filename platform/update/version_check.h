// The update prompt's rules, shared by the player and the launcher: the
// build date, the date texts and how they compare, the question, and the
// setting that remembers the last check.
#pragma once

#include <string>

namespace kyr::update {

struct LocalDate {
  int year = 0, month = 0, day = 0;  // month 1-12
};
LocalDate Today();

std::string DateText(const LocalDate &date);  // "%04i-%02i-%02i"
// Month - 2 with the same day number (into the year before for January and
// February); the day is not fitted to the month.
LocalDate TwoMonthsBefore(const LocalDate &date);
// Day - 7 above the 7th, else day + 23 of the month before.
LocalDate OneWeekBefore(const LocalDate &date);

// The build date the prompt compares with, also the setting's default.
const char *BuildDate();

inline constexpr const char *kSection = "KYR Video Tools";
inline constexpr const char *kCheckDateKey = "LastVersionCheckDate";
inline constexpr const char *kQuestionCaption = "New version check...";
inline constexpr const char *kQuestionLead =
    "It's been a while since you checked for a more recent Vexo version.\n\n";
inline constexpr const char *kQuestion =
    "Would you like to check for a newer version of Vexo on the Internet?\n\nIf you choose to check for a new "
    "version, Vexo will close to allow the update to install.";

// Whether the prompt is due today: the build is older than two months back
// and the last check older than a week back (texts compared byte by byte).
bool CheckDue(const LocalDate &today, const std::string &last_check);
// The setting, at most 15 characters; the build date when missing.
std::string ReadCheckDate();
void StampCheckDate(const LocalDate &today);

}  // namespace kyr::update
