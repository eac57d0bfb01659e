// Trimming and word cutting.
#include "util/strings.h"

#include <cctype>
#include <cstring>

namespace kyr {

// Always ends out with a nul unless size is 0: "abcd" into 4 bytes gives "abc" and false. memmove
// allows src and out to overlap.
bool CopyText(char *out, size_t size, const char *src, size_t length) {
  if (size == 0) return length == 0;
  const size_t n = length < size ? length : size - 1;
  std::memmove(out, src, n);
  out[n] = 0;
  return n == length;
}

namespace {

// The end is trimmed first and bounds the second loop, so a text of blanks only comes out empty.
template <typename Strip>
void TrimBoth(char *text, Strip strip) {
  size_t end = std::strlen(text);
  while (end > 0 && strip(text[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && strip(text[begin])) ++begin;
  std::memmove(text, text + begin, end - begin);
  text[end - begin] = 0;
}

// The nul is not a blank, so the scan stops at the end of the text.
void TrimLeft(char *text) {
  size_t begin = 0;
  while (IsBlank(text[begin])) ++begin;
  if (begin) std::memmove(text, text + begin, std::strlen(text + begin) + 1);
}

// Removes the first n bytes of text.
void Cut(char *text, size_t n) { std::memmove(text, text + n, std::strlen(text + n) + 1); }

// Copies text[begin, end) trimmed into word.
void CopyTrimmed(char *word, size_t size, const char *text, size_t begin, size_t end) {
  while (end > begin && IsBlank(text[end - 1])) --end;
  while (begin < end && IsBlank(text[begin])) ++begin;
  CopyText(word, size, text + begin, end - begin);
}

}  // namespace

// A comma counts as a word character, so "ab,cd" is one word. A comma behind blanks is taken along
// as well: "ab , cd" gives the word "ab ," and leaves "cd".
void GetAndRemoveFirst(char *word, size_t size, char *text) {
  TrimLeft(text);
  size_t end = 0;
  while (IsWordChar(text[end])) ++end;
  while (IsBlank(text[end])) ++end;
  if (text[end] == ',') ++end;
  CopyTrimmed(word, size, text, 0, end);
  Cut(text, end);
  TrimLeft(text);
}

// The text "\"a b\" c" gives the word "a b" and leaves "c".
void GetAndRemoveFirstQuoted(char *word, size_t size, char *text) {
  TrimLeft(text);
  if (text[0] != '"') {
    GetAndRemoveFirst(word, size, text);
  } else if (const char *close = std::strchr(text + 1, '"')) {
    const size_t end = static_cast<size_t>(close - text);
    CopyTrimmed(word, size, text, 1, end);
    Cut(text, end + 1);
  } else {
    // Without a closing quote the whole rest is the word, opening quote included.
    CopyText(word, size, text, std::strlen(text));
    text[0] = 0;
  }
  Trim(text);
}

// Compares exactly count bytes and does not stop at a nul. The bytes are read as unsigned because
// tolower takes no negative char values.
int memcmpi(const void *a, const void *b, size_t count) {
  const unsigned char *x = static_cast<const unsigned char *>(a);
  const unsigned char *y = static_cast<const unsigned char *>(b);
  for (size_t i = 0; i < count; ++i) {
    const int cx = std::tolower(x[i]), cy = std::tolower(y[i]);
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  return 0;
}

}  // namespace kyr

KYR_API void Trim(char *text) { kyr::TrimBoth(text, kyr::IsBlank); }

// Bytes above 127 go only from the two ends; those between other characters stay.
KYR_API void TrimAscii(char *text) {
  kyr::TrimBoth(text, [](char c) { return kyr::IsBlank(c) || static_cast<unsigned char>(c) > 127; });
}

KYR_API void TrimL(char *text) { kyr::TrimLeft(text); }

// The word is never longer than the text it comes from.
KYR_API void GetAndRemoveFirst(char *word, char *text) {
  kyr::GetAndRemoveFirst(word, std::strlen(text) + 1, text);
}

// word needs room for the whole of text and its nul.
KYR_API void GetAndRemoveFirstQuoted(char *word, char *text) {
  kyr::GetAndRemoveFirstQuoted(word, std::strlen(text) + 1, text);
}

KYR_API void RemoveQuotes(char *text) {
  Trim(text);
  const size_t n = std::strlen(text);
  // A lone quote is too short to be a pair and stays. Only one pair is removed, and blanks inside
  // it are kept.
  if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
    std::memmove(text, text + 1, n - 2);
    text[n - 2] = 0;
  }
}

// Searching for 0 finds the text's nul rather than answering null.
KYR_API char *findchar(const char *text, int32_t character) {
  return const_cast<char *>(std::strchr(text, character));
}
