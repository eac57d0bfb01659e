/*
 * Decides whether an update check is due by comparing dates as "YYYY-MM-DD" texts, whose byte
 * order is date order for four-digit years. ReadCheckDate supplies the last check for CheckDue,
 * and StampCheckDate records a new one; CheckDue itself stores nothing.
 */
#include "platform/update/version_check.h"

#include "kyrbuild.h"
#include "platform/settings/settings.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace kyr::update {

namespace {

// The dates compare as the original's 11-byte texts.
bool Earlier(const std::string &a, const std::string &b) { return std::strncmp(a.c_str(), b.c_str(), 11) < 0; }

}  // namespace

LocalDate Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string DateText(const LocalDate &d) {
  char text[48];
  std::snprintf(text, sizeof text, "%04i-%02i-%02i", d.year, d.month, d.day);
  return text;
}

LocalDate TwoMonthsBefore(const LocalDate &d) {
  LocalDate r = d;
  r.month -= 2;
  if (r.month < 1) {
    r.month += 12;
    r.year -= 1;
  }
  return r;
}

// Counts the month before as 30 days: 2024-01-03 gives 2023-12-26. The result need not be a real
// date, as it only serves for comparing.
LocalDate OneWeekBefore(const LocalDate &d) {
  LocalDate r = d;
  if (d.day > 7) {
    r.day -= 7;
    return r;
  }
  r.day += 23;
  r.month -= 1;
  if (r.month < 1) {
    r.month = 12;
    r.year -= 1;
  }
  return r;
}

const char *BuildDate() { return KYR_BUILD_DATE; }

// On 2024-05-20 the build must be from before 2024-03-20 and the last check from before
// 2024-05-13; equal dates are not due.
bool CheckDue(const LocalDate &today, const std::string &last_check) {
  if (!Earlier(BuildDate(), DateText(TwoMonthsBefore(today)))) return false;
  return Earlier(last_check, DateText(OneWeekBefore(today)));
}

std::string ReadCheckDate() {
  char last[16];
  GetProfileString(kSection, kCheckDateKey, BuildDate(), last, sizeof last);
  return last;
}

void StampCheckDate(const LocalDate &today) {
  WriteProfileString(kSection, kCheckDateKey, DateText(today).c_str());
}

}  // namespace kyr::update
