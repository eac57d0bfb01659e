// The switch readers on one table: (reader, letter, text) -> (value, rest).
#include "kyrstring.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Picks the function that Read() calls. kCancel runs RemoveMinusSwitches, which takes no letter
// and delivers no value, so its rows have letter 0 and an empty value.
enum class Reader { kSwitch, kNum, kStr, kFraction, kCancel };

struct Case {
  Reader reader;
  int letter;
  std::string text;
  std::string value;  // found flag, number, text or n/d; the default when absent
  std::string rest;
};

// Runs one reader on a writable copy of the text and turns what it delivers into a string, so that
// numbers, texts and fractions fit one table. The readers cut the switch out of the buffer, and
// what remains there becomes rest.
std::string Read(const Case &c, std::string *rest) {
  std::vector<char> buf(c.text.begin(), c.text.end());
  buf.push_back(0);
  std::string value;
  switch (c.reader) {
    case Reader::kSwitch:
      value = std::to_string(GetSwitch(buf.data(), c.letter));
      break;
    case Reader::kNum:
      // 77 is the default. A row that expects 77 and its text unchanged, such as /Wx, shows that a
      // switch without a number is neither accepted nor removed.
      value = std::to_string(GetSwitchNum(buf.data(), c.letter, 77));
      break;
    case Reader::kStr: {
      // The extra eight bytes make room for the default, which needs four with its nul even when
      // the text is empty. The # filling makes bytes the reader left unwritten visible in the
      // comparison.
      std::vector<char> out(buf.size() + 8, '#');
      const int found = GetSwitchStr(buf.data(), c.letter, out.data(), "def");
      // The mark keeps a default apart from the same text read from a switch: /Tdef gives def, a
      // missing switch gives !def.
      value = std::string(found ? "" : "!") + out.data();
      break;
    }
    case Reader::kFraction: {
      int32_t n = 0;
      uint32_t d = 0;
      // The default 7/3 comes back when no fraction is accepted, as for /F.5 with no digit before
      // the point. A decimal becomes digits over a power of ten in lowest terms: -12.5 is -125/10,
      // so -25/2.
      GetSwitchFractional(buf.data(), c.letter, &n, &d, 7, 3);
      value = std::to_string(n) + "/" + std::to_string(d);
      break;
    }
    case Reader::kCancel:
      // Only the remaining text is judged here. An earlier switch goes with its value, but the
      // cancelling one loses no more than its slash, minus and letter: "/L5 a /-L7 b" becomes " a
      // 7 b".
      RemoveMinusSwitches(buf.data());
      break;
  }
  *rest = buf.data();
  return value;
}

// A std::string, because the rows join it to literals with + and two bare literals cannot be
// added. It stands before kCases since globals in one file are initialised in the order they are
// defined.
const std::string kQ = "\"";

// GetSwitchStr values not found start with '!'.
const std::vector<Case> kCases = {
    // Value-less switches fit before anything up to '/' (47).
    {Reader::kSwitch, 'S', "/S5 a.vxo", "0", "/S5 a.vxo"},
    {Reader::kSwitch, 'S', "/S/Q", "1", "/Q"},
    {Reader::kSwitch, 'Q', "/S/Q", "1", "/S"},
    {Reader::kSwitch, 'S', "a /s b", "1", "a  b"},
    {Reader::kSwitch, 'S', "/Sx /S", "1", "/Sx "},
    {Reader::kSwitch, 'S', "/S,x", "1", ",x"},
    {Reader::kSwitch, 'S', "x/S", "1", "x"},
    {Reader::kSwitch, 'S', "/", "0", "/"},
    {Reader::kSwitch, '?', "/? a", "1", " a"},
    {Reader::kSwitch, '!', "/!/S", "1", "/S"},
    {Reader::kSwitch, 'S', "/S\xC3\xA9", "0", "/S\xC3\xA9"},
    // A slash inside an unquoted path is a candidate like any other...
    {Reader::kSwitch, 'V', "c:/v/m1.vxo", "1", "c:/m1.vxo"},
    // ...but never inside quotes.
    {Reader::kSwitch, 'V', kQ + "/v/m1.vxo" + kQ + " /V", "1", kQ + "/v/m1.vxo" + kQ + " "},
    {Reader::kSwitch, 'S', kQ + "/S/Q" + kQ, "0", kQ + "/S/Q" + kQ},

    {Reader::kNum, 'W', "/W12x", "12", "x"},
    {Reader::kNum, 'W', "/W-3", "-3", ""},
    {Reader::kNum, 'W', "/Wx", "77", "/Wx"},
    {Reader::kNum, 'W', "/W-x /W5", "5", "/W-x "},
    {Reader::kNum, 'W', "/W 5", "77", "/W 5"},
    {Reader::kNum, '#', "/#4711 a", "4711", " a"},
    {Reader::kNum, 'W', "/W99999999999 a", "2147483647", " a"},
    {Reader::kNum, 'W', "/W-99999999999", std::to_string(INT32_MIN), ""},
    {Reader::kNum, 'L', kQ + "/L3/x.vxo" + kQ + " /L4", "4", kQ + "/L3/x.vxo" + kQ + " "},

    {Reader::kStr, 'T', "/T" + kQ + "two words" + kQ + " rest", "two words", " rest"},
    {Reader::kStr, 'T', "/Tname/S x", "name", "/S x"},
    {Reader::kStr, 'T', "/T \"x\"", "!def", "/T \"x\""},
    {Reader::kStr, 'T', "/T" + kQ + "open", "open", ""},
    {Reader::kStr, 'O', "/O/data", "/data", ""},  // the first character may be a slash
    {Reader::kStr, 'O', "/O/data/x", "/data", "/x"},
    {Reader::kStr, 'O', "/O" + kQ + "/data/x y.vxo" + kQ + " /S", "/data/x y.vxo", " /S"},
    {Reader::kStr, 'T', "/T\xC3\xA9t\xC3\xA9 x", "\xC3\xA9t\xC3\xA9", " x"},
    {Reader::kStr, 'T', "", "!def", ""},

    {Reader::kFraction, 'F', "/F29.97", "2997/100", ""},
    {Reader::kFraction, 'F', "/F.5", "7/3", "/F.5"},
    {Reader::kFraction, 'F', "/F30000;1001x", "30000/1001", "x"},
    {Reader::kFraction, 'F', "/F-12.5 a", "-25/2", " a"},
    {Reader::kFraction, 'F', "/F-.5", "7/3", "/F-.5"},

    {Reader::kCancel, 0, "/L5 a /l /-L b", "", " a   b"},
    {Reader::kCancel, 0, "/T" + kQ + "x y" + kQ + " /-T", "", " "},
    {Reader::kCancel, 0, "/L5 a /-L7 b", "", " a 7 b"},
    {Reader::kCancel, 0, "a /L /-", "", "a /L "},
    {Reader::kCancel, 0, "/S/Q/-s", "", "/Q"},
    {Reader::kCancel, 0, "/-X /X1", "", " /X1"},  // only earlier switches go
    {Reader::kCancel, 0, kQ + "/x/-L" + kQ + " /L3", "", kQ + "/x/-L" + kQ + " /L3"},
    {Reader::kCancel, 0, "/L" + kQ + "/a b" + kQ + " /-l", "", " "},
    {Reader::kCancel, 0, "/A1 /B2 /-A /-B c", "", "    c"},
};

TEST(Switches, ReadersOnTheTable) {
  // EXPECT lets the loop go on after a failing row, and the printed text tells which row it was.
  for (const Case &c : kCases) {
    std::string rest;
    const std::string value = Read(c, &rest);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

TEST(Switches, SizedStringReaderCutsTheValueButRemovesTheWholeSwitch) {
  char text[] = "/Tabcdefgh rest";
  char out[4];
  // Four bytes hold three characters and the nul, so abcdefgh arrives as abc. The default further
  // down is cut the same way, to def, while the return value still says that no switch was found.
  EXPECT_TRUE(kyr::GetSwitchStr(text, 'T', out, sizeof out, "default"));
  EXPECT_STREQ(out, "abc");
  EXPECT_STREQ(text, " rest");
  char none[] = "x";
  EXPECT_FALSE(kyr::GetSwitchStr(none, 'T', out, sizeof out, "default"));
  EXPECT_STREQ(out, "def");
}

}  // namespace
