// Reading, removing and cancelling /X switches in a command text.
#include "util/strings.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace kyr {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int Upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// Calls visit(i) for every slash of text that starts a switch candidate, in
// order, skipping double-quoted runs; stops when visit answers true and
// answers that slash's index, else -1. visit may look at text[i + 1] (not
// the nul) and what follows.
template <typename Visit>
long ForEachCandidate(const char *text, Visit visit) {
  bool quoted = false;
  for (size_t i = 0; text[i]; ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && text[i] == '/' && text[i + 1] && visit(i)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// The first candidate for letter whose text behind the letter fits.
template <typename Fits>
long FindSwitch(const char *text, int letter, Fits fits) {
  return ForEachCandidate(text, [&](size_t i) { return Upper(text[i + 1]) == letter && fits(text + i + 2); });
}

void Erase(char *text, size_t from, size_t to) {
  std::memmove(text + from, text + to, std::strlen(text + to) + 1);
}

bool NumberFits(const char *p) { return IsDigit(p[0]) || (p[0] == '-' && IsDigit(p[1])); }

// End of a switch's value starting at p: a quoted value runs to and
// including its closing quote (or the end), another one to a blank, a slash
// or the end.
const char *ValueEnd(const char *p) {
  if (*p == '"') {
    const char *close = std::strchr(p + 1, '"');
    return close ? close + 1 : p + std::strlen(p);
  }
  while (*p && !IsBlank(*p) && *p != '/') ++p;
  return p;
}

}  // namespace

// C atol, saturated to the signed 32-bit range; *end is set behind the digits.
int32_t ParseLong(const char *text, const char **end) {
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const int64_t limit = negative ? -int64_t{INT32_MIN} : INT32_MAX;
  int64_t value = 0;
  const char *digits = p;
  for (; IsDigit(*p); ++p) {
    if (value < limit) value = value * 10 + (*p - '0');
    if (value > limit) value = limit;
  }
  if (end) *end = p == digits ? text : p;
  return static_cast<int32_t>(negative ? -value : value);
}

bool GetSwitchStr(char *text, int letter, char *value, size_t size, const char *default_value) {
  const long at = FindSwitch(text, letter, [](const char *p) { return IsWordChar(*p); });
  if (at < 0) {
    CopyText(value, size, default_value, std::strlen(default_value));
    return false;
  }
  const char *start = text + at + 2;
  size_t removed_to;
  if (*start == '"') {
    const char *close = std::strchr(start + 1, '"');
    const size_t length = close ? static_cast<size_t>(close - start - 1) : std::strlen(start + 1);
    CopyText(value, size, start + 1, length);
    removed_to = static_cast<size_t>(start + 1 - text) + length + (close ? 1 : 0);
  } else {
    // The first character is the value's even when it is a slash.
    const char *end = start + 1;
    while (*end && !IsBlank(*end) && *end != '/') ++end;
    CopyText(value, size, start, static_cast<size_t>(end - start));
    removed_to = static_cast<size_t>(end - text);
  }
  Erase(text, static_cast<size_t>(at), removed_to);
  return true;
}

}  // namespace kyr

KYR_API int32_t GetSwitch(char *text, int32_t letter) {
  const long at = kyr::FindSwitch(text, letter, [](const char *p) {
    return static_cast<unsigned char>(*p) <= 47;
  });
  if (at < 0) return 0;
  kyr::Erase(text, static_cast<size_t>(at), static_cast<size_t>(at) + 2);
  return 1;
}

KYR_API int32_t GetSwitchNum(char *text, int32_t letter, int32_t default_value) {
  const long at = kyr::FindSwitch(text, letter, kyr::NumberFits);
  if (at < 0) return default_value;
  const char *end;
  const int32_t value = kyr::ParseLong(text + at + 2, &end);
  kyr::Erase(text, static_cast<size_t>(at), static_cast<size_t>(end - text));
  return value;
}

KYR_API int32_t GetSwitchStr(char *text, int32_t letter, char *value, const char *default_value) {
  if (!default_value) default_value = "";
  // The value comes from the text (or is the default), so it fits in the longer.
  const size_t text_length = std::strlen(text), default_length = std::strlen(default_value);
  const size_t size = (text_length > default_length ? text_length : default_length) + 1;
  return kyr::GetSwitchStr(text, letter, value, size, default_value);
}

KYR_API void GetSwitchFractional(char *text, int32_t letter, int32_t *numerator,
                                 uint32_t *denominator, int32_t default_numerator,
                                 uint32_t default_denominator) {
  const long at = kyr::FindSwitch(text, letter, kyr::NumberFits);
  if (at < 0) {
    *numerator = default_numerator;
    *denominator = default_denominator;
    return;
  }
  const char *end = atofr(text + at + 2, numerator, denominator);
  kyr::Erase(text, static_cast<size_t>(at), static_cast<size_t>(end - text));
}

KYR_API void RemoveMinusSwitches(char *text) {
  for (size_t scan = 0;;) {
    const long cancel = kyr::ForEachCandidate(text, [&](size_t i) { return i >= scan && text[i + 1] == '-'; });
    if (cancel < 0) return;
    size_t at = static_cast<size_t>(cancel);
    if (text[at + 2] == 0) {
      text[at] = 0;
      return;
    }
    const int letter = kyr::Upper(text[at + 2]);
    // Remove every earlier switch of that letter, with its value. The
    // cancel moves left as they go.
    for (;;) {
      const long earlier = kyr::ForEachCandidate(text, [&](size_t i) {
        return i < at && kyr::Upper(text[i + 1]) == letter;
      });
      if (earlier < 0) break;
      const size_t from = static_cast<size_t>(earlier);
      size_t to = static_cast<size_t>(kyr::ValueEnd(text + from + 2) - text);
      if (to > at) to = at;
      kyr::Erase(text, from, to);
      at -= to - from;
    }
    kyr::Erase(text, at, at + 3);
    scan = at;
  }
}
