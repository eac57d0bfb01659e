/*
 * Runs the trimming, word-cutting, character-search and memory-compare helpers against expected
 * results. The text functions edit their argument in place, so each literal is first copied into a
 * writable buffer that ends in a nul. A word cutter moves the first word into a second buffer and
 * leaves the remaining text in the first, so both are compared.
 */
#include "kyrstring.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The buffer holds just the text and its nul, so fn may shorten the text but not lengthen it. The
// result is read up to the first nul.
std::string Apply(void (*fn)(char *), std::string text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  fn(buf.data());
  return buf.data();
}

TEST(Strings, Trimming) {
  struct {
    void (*fn)(char *);
    const char *in, *out;
  } cases[] = {
      {Trim, " \t a b \r\n", "a b"},
      {Trim, "\x01x\x1f", "x"},
      {Trim, "   ", ""},
      {Trim, "", ""},
      {Trim, "\xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"},  // UTF-8 bytes are no blanks
      {TrimAscii, "\xC3\xA9t\xC3\xA9 ", "t"},
      {TrimAscii, "\xff a\x80", "a"},
      {TrimL, "  a  ", "a  "},
      {RemoveQuotes, "  \"a b\" ", "a b"},
      {RemoveQuotes, "\"", "\""},
      {RemoveQuotes, "\"\"", ""},
      {RemoveQuotes, "\"a", "\"a"},
  };
  for (const auto &c : cases) EXPECT_EQ(Apply(c.fn, c.in), c.out) << c.in;
}

TEST(Strings, WordCutting) {
  struct {
    bool quoted;
    const char *in, *word, *rest;
  } cases[] = {
      {false, "a , b", "a ,", "b"},
      {false, "  first second  ", "first", "second  "},
      {false, "a,b c", "a,b", "c"},
      {false, "", "", ""},
      {false, "\xC3\xA9t\xC3\xA9 x", "\xC3\xA9t\xC3\xA9", "x"},  // UTF-8 names are words
      {false, "\"x y\" z", "\"x", "y\" z"},
      {true, "\"my name.vxo\" next", "my name.vxo", "next"},
      {true, " \"  padded \"  next  ", "padded", "next"},
      {true, "\"open quote", "\"open quote", ""},
      {true, "plain , rest ", "plain ,", "rest"},
      {true, "\"/S/Q.vxo\"", "/S/Q.vxo", ""},
  };
  for (const auto &c : cases) {
    std::string text = c.in;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    // The cutter is not told the size of this buffer, so it is as large as the text's: a text that
    // is one single word still fits with its nul.
    std::vector<char> word(buf.size());  // the exported forms' contract
    (c.quoted ? GetAndRemoveFirstQuoted : GetAndRemoveFirst)(word.data(), buf.data());
    EXPECT_STREQ(word.data(), c.word) << c.in;
    EXPECT_STREQ(buf.data(), c.rest) << c.in;
  }
}

TEST(Strings, SizedWordCutterCutsTheWordNotTheText) {
  char text[] = "longword next";
  char word[5];
  // Five bytes hold four characters and the nul, so longword arrives as long, yet all eight
  // letters leave the text.
  kyr::GetAndRemoveFirst(word, sizeof word, text);
  EXPECT_STREQ(word, "long");
  EXPECT_STREQ(text, "next");
}

TEST(Strings, FindcharAndMemcmpi) {
  const char *s = "abcabc";
  EXPECT_EQ(findchar(s, 'c'), s + 2);
  EXPECT_EQ(findchar(s, 'x'), nullptr);
  // Searching for 0 finds the terminator at index 6 instead of returning null.
  EXPECT_EQ(findchar(s, 0), s + 6);
  EXPECT_EQ(kyr::memcmpi("ABCd", "abcD", 4), 0);
  EXPECT_EQ(kyr::memcmpi("abc", "abd", 3), -1);
  EXPECT_EQ(kyr::memcmpi("b", "A", 1), 1);
  EXPECT_EQ(kyr::memcmpi("ab\xff", "AB\x01", 3), 1);  // bytes compare unsigned
  EXPECT_EQ(kyr::memcmpi("abX", "abY", 2), 0);
}

}  // namespace
