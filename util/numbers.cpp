// Number parsing and number texts.
#include "util/strings.h"

#include <climits>
#include <cstring>

namespace kyr {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct Ratio {
  uint64_t num = 0, den = 1;
};

void Reduce(Ratio *r) {
  if (r->num == 0 || r->den == 0) return;
  const uint64_t g = Gcd64(r->num, r->den);
  r->num /= g;
  r->den /= g;
}

// Digits, then a dot and decimals. The numerator stays within limit and the
// denominator within 32 bits: a whole part too large saturates, decimals
// that no longer fit are read and dropped.
const char *ReadDecimal(const char *p, uint64_t limit, Ratio *r) {
  bool saturated = false;
  for (; IsDigit(*p); ++p) {
    const uint64_t next = r->num * 10 + static_cast<uint64_t>(*p - '0');
    if (next > limit) saturated = true;
    r->num = saturated ? limit : next;
  }
  if (*p == '.' && IsDigit(p[1])) {
    for (++p; IsDigit(*p); ++p) {
      const uint64_t next = r->num * 10 + static_cast<uint64_t>(*p - '0');
      if (saturated || next > limit || r->den * 10 > UINT32_MAX) continue;
      r->num = next;
      r->den *= 10;
    }
  }
  Reduce(r);
  return p;
}

// Brings num/den into the signed numerator's range (limit) and a 32-bit
// denominator: too large a value saturates, otherwise both shrink together.
void Fit(Ratio *r, uint64_t limit) {
  if (r->den == 0) r->den = 1;
  if (r->num / r->den > limit || (r->num / r->den == limit && r->num % r->den)) {
    r->num = limit;
    r->den = 1;
    return;
  }
  bool shrunk = false;
  while (r->num > limit || r->den > UINT32_MAX) {
    r->num = (r->num + 1) >> 1;
    r->den = (r->den + 1) >> 1;
    shrunk = true;
  }
  if (shrunk) Reduce(r);
}

}  // namespace

char *U32toa(char *out, size_t size, uint32_t value) {
  char digits[10];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  if (size == 0) return out;
  if (n >= size) n = size - 1;  // cannot happen with the exported size
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = 0;
  return out + n;
}

char *CommaNum(char *out, size_t size, uint64_t value) {
  size_t digits = 1;
  for (uint64_t v = value; v >= 10; v /= 10) ++digits;
  const size_t length = digits + (digits - 1) / 3;
  if (length >= size) {
    if (size) out[0] = 0;
    return out;
  }
  out[length] = 0;
  size_t pos = length;
  for (size_t i = 0; i < digits; ++i) {
    if (i && i % 3 == 0) out[--pos] = ',';
    out[--pos] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out;
}

char *GetElapsedTime(char *out, size_t size, uint32_t ms) {
  char text[KYR_ELAPSED_SIZE + 8];
  char *p = text;
  auto piece = [&p](uint32_t n, const char *unit, bool blank_after) {
    p = kyr::U32toa(p, KYR_U32TOA_SIZE, n);
    const size_t len = std::strlen(unit);
    std::memcpy(p, unit, len);
    p += len;
    if (n != 1) *p++ = 's';
    if (blank_after) *p++ = ' ';
    *p = 0;
  };
  if (ms < 1000) {
    piece(ms, " millisecond", false);
  } else if (ms < 60000) {
    piece(ms / 1000, " second", false);
  } else if (ms < 3600000) {
    piece(ms / 60000, " minute", true);
    piece(ms % 60000 / 1000, " second", false);
  } else {
    piece(ms / 3600000, " hour", true);
    piece(ms % 3600000 / 60000, " minute", false);
  }
  CopyText(out, size, text, static_cast<size_t>(p - text));
  return out;
}

}  // namespace kyr

KYR_API char *atofr(const char *text, int32_t *numerator, uint32_t *denominator) {
  const char *p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  // A negative numerator reaches -2^31, a positive one 2^31 - 1.
  const uint64_t limit = negative ? uint64_t{1} << 31 : INT32_MAX;
  kyr::Ratio r;
  p = kyr::ReadDecimal(p, limit, &r);
  if (*p == ';') {
    ++p;
    if (kyr::IsDigit(*p)) {
      kyr::Ratio second;
      p = kyr::ReadDecimal(p, UINT32_MAX, &second);
      r.num *= second.den;  // both below 2^32: the products fit in 64 bits
      r.den *= second.num;
      kyr::Reduce(&r);
    }
  }
  kyr::Fit(&r, limit);
  *numerator = static_cast<int32_t>(negative ? -static_cast<int64_t>(r.num) : static_cast<int64_t>(r.num));
  *denominator = static_cast<uint32_t>(r.den);
  return const_cast<char *>(p);
}

// Written unsigned: the values are counts and sizes, never negative.
KYR_API char *U32toa(char *out, uint32_t value) { return kyr::U32toa(out, KYR_U32TOA_SIZE, value); }

KYR_API uint32_t atoU32(const char *text) {
  return static_cast<uint32_t>(kyr::ParseLong(text, nullptr));
}

KYR_API char *GetElapsedTime(char *out, uint32_t milliseconds) {
  return kyr::GetElapsedTime(out, KYR_ELAPSED_SIZE, milliseconds);
}

KYR_API char *CommaNum(char *out, uint64_t value) { return kyr::CommaNum(out, KYR_COMMANUM_SIZE, value); }

KYR_API int32_t MakeFrameRate(int32_t code) {
  if (code == 0) return 0;
  int64_t duration;
  if (code < -1500) {
    duration = -int64_t{code};  // already in 1/100000 s
  } else if (code < 0) {
    duration = -int64_t{code} * 100;  // milliseconds
  } else {
    duration = 100000 / code;  // frames per second
  }
  if (duration > INT32_MAX) duration = INT32_MAX;
  return static_cast<int32_t>(duration < 5 ? 5 : duration);
}
