// Fraction reduction. Kept alone in its file: the encoder library carries
// only this piece.
#include "util/strings.h"

namespace kyr {

uint32_t gcd(uint32_t a, uint32_t b) { return static_cast<uint32_t>(Gcd64(a, b)); }

uint64_t Gcd64(uint64_t a, uint64_t b) {
  while (b) {
    const uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

}  // namespace kyr

// Reduced by the divisor of the numerator's magnitude, so the sign stays.
KYR_API void GCDNums(int32_t *numerator, uint32_t *denominator) {
  if (*numerator == 0 || *denominator == 0) return;
  const bool negative = *numerator < 0;
  const uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(*numerator) : static_cast<uint32_t>(*numerator);
  const uint32_t g = kyr::gcd(magnitude, *denominator);
  const int64_t reduced = magnitude / g;
  *numerator = static_cast<int32_t>(negative ? -reduced : reduced);
  *denominator /= g;
}
