/*
 * Pins the number and text helpers to exact results through tables of inputs, many of them at the
 * edges: zero, the signed and unsigned limits, and undersized buffers. Text writers are checked
 * for the string and often for the returned pointer, which is the terminator for U32toa and the
 * buffer start for others. The sized kyr:: text forms leave an empty string when the result does
 * not fit.
 */
#include "kyrstring.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// A decimal may be divided by a second one after a semicolon: 2.5;2 is 25/10 over 2, so 5/4. For
// 0.1;3000000000 the denominator would be 30000000000; three halvings bring it to 3750000000,
// while the numerator stays 1 instead of falling to 0.
TEST(Numbers, Atofr) {
  struct {
    const char *text;
    int32_t num;
    uint32_t den;
    const char *rest;
  } cases[] = {
      {"25", 25, 1, ""},
      {"12.5", 25, 2, ""},
      {"29.97", 2997, 100, ""},
      {"30000;1001", 30000, 1001, ""},
      {"2.5;2", 5, 4, ""},
      {"-3", -3, 1, ""},
      {"5;0", 5, 1, ""},
      {"0.000", 0, 1000, ""},  // a zero numerator is not reduced
      {"24x", 24, 1, "x"},
      {"12.", 12, 1, "."},
      {"7;x", 7, 1, "x"},  // only the semicolon is consumed
      {".5", 1, 2, ""},
      {"abc", 0, 1, "abc"},
      {"-", 0, 1, ""},
      // The numerator stops at the signed range, with the sign kept.
      {"2147483647", INT32_MAX, 1, ""},
      {"2147483648", INT32_MAX, 1, ""},
      {"4294967295", INT32_MAX, 1, ""},
      {"99999999999999999999 a", INT32_MAX, 1, " a"},
      {"-2147483648", INT32_MIN, 1, ""},
      {"-3000000000", INT32_MIN, 1, ""},
      // Decimals that no longer fit are read and dropped.
      {"1.00000000000000000001", 1, 1, ""},
      {"3.14159265358979", 62831853, 20000000, ""},
      // Cross products beyond 32 bits are brought back into range.
      {"4000000000;3", INT32_MAX, 3, ""},
      {"1;4000000000", 1, 4000000000u, ""},
      {"2000000000;0.3", INT32_MAX, 1, ""},
      {"0.1;3000000000", 1, 30000000000ull >> 3, ""},
  };
  for (const auto &c : cases) {
    // Odd starting values show that both outputs are written even when no number is found, as with
    // abc giving 0/1.
    int32_t n = 123;
    uint32_t d = 456;
    const char *end = atofr(c.text, &n, &d);
    EXPECT_EQ(n, c.num) << c.text;
    EXPECT_EQ(d, c.den) << c.text;
    EXPECT_STREQ(end, c.rest) << c.text;
  }
}

// INT32_MIN has a magnitude of 2^31, which fits only unsigned, so it cannot be negated as int32_t.
// A zero on either side leaves the pair as it is.
TEST(Numbers, GcdNumsKeepsTheSign) {
  struct {
    int32_t n;
    uint32_t d;
    int32_t rn;
    uint32_t rd;
  } cases[] = {
      {6, 4, 3, 2},     {-6, 4, -3, 2},  {0, 5, 0, 5},        {5, 0, 5, 0},
      {-7, 7, -1, 1},   {INT32_MIN, 4, INT32_MIN / 4, 1},      {INT32_MIN, 2147483648u, -1, 1},
      {1001, 30000, 1001, 30000},
  };
  for (const auto &c : cases) {
    int32_t n = c.n;
    uint32_t d = c.d;
    GCDNums(&n, &d);
    EXPECT_EQ(n, c.rn) << c.n << "/" << c.d;
    EXPECT_EQ(d, c.rd) << c.n << "/" << c.d;
  }
  EXPECT_EQ(kyr::gcd(12, 0), 12u);
  EXPECT_EQ(kyr::gcd(0, 12), 12u);
  EXPECT_EQ(kyr::gcd(4294967295u, 65535u), 65535u);
}

// At most two units are printed and the rest is cut, not rounded: UINT32_MAX is 1193 hours, 2
// minutes and 47.295 seconds.
TEST(Numbers, ElapsedTime) {
  struct {
    uint32_t ms;
    const char *text;
  } cases[] = {
      {0, "0 milliseconds"},
      {1, "1 millisecond"},
      {999, "999 milliseconds"},
      {1000, "1 second"},
      {1999, "1 second"},
      {59999, "59 seconds"},
      {60000, "1 minute 0 seconds"},
      {61000, "1 minute 1 second"},
      {3599999, "59 minutes 59 seconds"},
      {3600000, "1 hour 0 minutes"},
      {3660000, "1 hour 1 minute"},
      {7200000, "2 hours 0 minutes"},
      {UINT32_MAX, "1193 hours 2 minutes"},
  };
  for (const auto &c : cases) {
    char out[KYR_ELAPSED_SIZE];
    EXPECT_EQ(GetElapsedTime(out, c.ms), out);
    EXPECT_STREQ(out, c.text) << c.ms;
  }
}

// Positive codes expect 100000 / code but at least 5, so 30 gives 3333. Codes from -1 to -1500
// expect the magnitude times 100, and lower ones the magnitude itself, with INT32_MIN held at
// INT32_MAX because its negation would overflow.
TEST(Numbers, MakeFrameRate) {
  struct {
    int32_t code, duration;
  } cases[] = {
      {0, 0},       {30, 3333},       {-40, 4000},           {-1500, 150000}, {-1501, 1501},
      {-2000, 2000}, {50000, 5},      {20000, 5},            {1, 100000},     {-1, 100},
      {-4, 400},      {INT32_MAX, 5},   {INT32_MIN, INT32_MAX},
  };
  for (const auto &c : cases) EXPECT_EQ(MakeFrameRate(c.code), c.duration) << c.code;
}

TEST(Numbers, CommaNum) {
  struct {
    uint64_t value;
    const char *text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {999999, "999,999"},
      {1000000, "1,000,000"},
      {1234567, "1,234,567"},
      {UINT64_MAX, "18,446,744,073,709,551,615"},
  };
  for (const auto &c : cases) {
    char out[KYR_COMMANUM_SIZE];
    EXPECT_EQ(CommaNum(out, c.value), out);
    EXPECT_STREQ(out, c.text);
  }
  // 20 digits, 6 commas and the terminator make 27, the most a uint64_t can need.
  static_assert(sizeof("18,446,744,073,709,551,615") == KYR_COMMANUM_SIZE);
  char small[5] = "xxxx";
  kyr::CommaNum(small, sizeof small, 12345);  // needs 7: nothing fits
  EXPECT_STREQ(small, "");
}

TEST(Numbers, DecimalTexts) {
  char out[KYR_U32TOA_SIZE];
  EXPECT_EQ(U32toa(out, 0), out + 1);
  EXPECT_STREQ(out, "0");
  EXPECT_EQ(U32toa(out, UINT32_MAX), out + 10);
  EXPECT_STREQ(out, "4294967295");  // written unsigned

  struct {
    const char *text;
    int32_t value;
  } cases[] = {
      {"  42abc", 42},         {"\t-17", -17},          {"+5", 5},
      {"x1", 0},               {"", 0},                 {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX}, {"-2147483648", INT32_MIN}, {"-99999999999999999999", INT32_MIN},
  };
  // The cast brings back the sign of negative values, which the unsigned result carries as bits.
  for (const auto &c : cases) EXPECT_EQ(static_cast<int32_t>(atoU32(c.text)), c.value) << c.text;
}

// Each four bits, lowest first, become a letter from A to P, and the prefix covers the first
// letters: 0x654321 gives BCDEFGAA, and TM replaces BC.
TEST(Numbers, TempName) {
  char out[KYR_PATH_SIZE];
  EXPECT_STREQ(GetTempName(out, "/tmp/", "TM", 0x654321), "/tmp/TMDEFGAA.AAA");
  // The top groups beyond 32 bits are 'A' whatever the value.
  EXPECT_STREQ(GetTempName(out, "", "", 0xFFFFFFFF), "PPPPPPPP.AAA");
  EXPECT_STREQ(GetTempName(out, "d/", "LONGPREFIX", 0), "d/LONGPREF.AAA");
  char tiny[8];
  EXPECT_STREQ(kyr::GetTempName(tiny, sizeof tiny, "/", "A", 1), "");
}

}  // namespace
