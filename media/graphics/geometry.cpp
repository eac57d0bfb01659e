/*
 * Turns numbers from switches and headers into rates, flag bits, output sizes, frame ranges and
 * window placements. A size travels as one signed code: SizeCode packs a fraction into it, and
 * ScaledSize later resolves it against the source through ScaledSide and Scale3. SwitchRate and
 * DurationRate bring durations to a reduced frame rate through NormaliseRate. No state is kept
 * between calls, and products are formed in 64 or 128 bits before being narrowed.
 */
#include "media/graphics/geometry.h"

#include "util/imagesize.h"

#include <algorithm>
#include <numeric>

namespace kyr::media {

namespace {
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
}  // namespace

int32_t SizeCode(int32_t n, int32_t d) {
  if (n == 0 || d == 0) return 0;
  const int64_t n64 = n, d64 = d;
  // A negative fraction is a scale factor, coded in thousandths below -1000: -1/2 gives -500 -
  // 1000 = -1500, which ScaledSide reads as half. A pair summing to zero, such as -1/1, is left
  // out so that it stays -1, keep the aspect.
  if ((n < 0 || d < 0) && n64 + d64 != 0) return Clamp32(n64 * 1000 / d64 - 1000);
  return Clamp32(n64 / d64);
}

void NormaliseRate(uint64_t numerator, uint64_t denominator, uint32_t *n, uint32_t *d) {
  // A missing or zero rate becomes 15 per second.
  if (numerator == 0 || denominator == 0) {
    *n = 15, *d = 1;
    return;
  }
  const uint64_t g = std::gcd(numerator, denominator);
  numerator /= g, denominator /= g;
  // Halving both sides roughly keeps the ratio while bringing them within 31 bits. A side that
  // reaches 0 is put back to 1, so the result is never zero.
  while (numerator > 0x7FFFFFFF || denominator > 0x7FFFFFFF) {
    numerator >>= 1, denominator >>= 1;
    if (numerator == 0) numerator = 1;
    if (denominator == 0) denominator = 1;
  }
  *n = uint32_t(numerator), *d = uint32_t(denominator);
}

void SwitchRate(int32_t n, uint32_t d, uint32_t *numerator, uint32_t *denominator) {
  // A negative quotient is a duration per frame: milliseconds down to -1500, 1/100000 s below
  // that. So -40/1 gives 1000/40 and -4000/1 gives 100000/4000, both 25/1.
  const int64_t q = d ? int64_t(n) / int64_t(d) : 0;
  const uint64_t an = uint64_t(n < 0 ? -int64_t(n) : int64_t(n));
  if (d != 0 && q < 0) {
    NormaliseRate(uint64_t(d) * (q < -1500 ? 100000 : 1000), an, numerator, denominator);
    return;
  }
  *numerator = uint32_t(n), *denominator = d;
}

uint32_t SwitchFlags(uint32_t v, int32_t semicolon) {
  uint32_t flags = 0;
  // The decimal places are peeled off from the top: 1203 sets 0x100 and leaves 203, which sets
  // 0x8000 and leaves 3, giving 0x8103.
  if (v >= 1000) flags |= 0x100, v %= 1000;
  if (v >= 200) {
    flags |= 0x8000, v %= 200;
  } else if (v >= 100) {
    flags |= 0x4000, v -= 100;
  }
  flags |= v & 7;
  if (semicolon >= 0) {
    if ((semicolon & 7) == 1) flags |= 0x800;
    if ((semicolon & 7) == 2) flags |= 0x1000;
    if (semicolon & 8) flags |= 0x2000;
  }
  return flags;
}

void DurationRate(int32_t duration, uint32_t *n, uint32_t *d) {
  // Negative durations are in 1/100000 s, others in milliseconds, so -4000 and 40 both give 25/1.
  // Zero comes out as 15/1.
  if (duration < 0) {
    NormaliseRate(100000, uint64_t(-int64_t(duration)), n, d);
  } else {
    NormaliseRate(1000, uint64_t(duration), n, d);
  }
}

// Takes a 1-based inclusive range and returns a 0-based start and a length of at least 1. First 5
// and last 0 (to the end) of 100 frames give 4 and 96; a last before first gives a single frame.
FrameRange ApplyRange(uint32_t first, uint32_t last, uint32_t count) {
  count = std::max<uint32_t>(count, 1);
  if (first == 0) first = 1;
  if (last == 0) last = 0xFFFFFF;
  first = std::min(first, count);
  last = std::max(std::min(last, count), first);
  return {first - 1, last - first + 1};
}

// Computes a * b * c / (d * e), rounded down; a zero divisor gives 0 and a result too large for 64
// bits is capped.
uint64_t Scale3(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e) {
  const unsigned __int128 divisor = (unsigned __int128)d * e;
  if (divisor == 0) return 0;
  const unsigned __int128 q = (unsigned __int128)a * b * c / divisor;
  return q > UINT64_MAX ? UINT64_MAX : uint64_t(q);
}

uint64_t ScaledSide(int32_t code, uint32_t source) {
  // With a source of 640, -1500 gives 320 and -2 gives 1280; codes from -2 to -1000 are whole
  // multiples.
  if (code < -1000) return uint64_t{source} * uint64_t(-int64_t(code) - 1000) / 1000;
  if (code <= -2) return uint64_t{source} * uint64_t(-int64_t(code));
  return code < 0 ? uint64_t(-1) : uint64_t(code);  // -1 stays "keep the aspect"
}

bool ScaledSize(int32_t width_code, int32_t height_code, uint32_t sw, uint32_t sh, uint32_t flags,
                uint32_t *width, uint32_t *height) {
  constexpr uint64_t kKeep = uint64_t(-1);
  uint64_t w = ScaledSide(width_code, sw), h = ScaledSide(height_code, sh);
  if (w == kKeep && h == kKeep) {
    w = sw, h = sh;
  } else if (w == kKeep) {
    // The kept side follows the other's scale: a 640 by 480 source with height 240 gets width 320.
    // A height of 0 means the source's own, so the width is the source's too.
    w = h == 0 ? sw : Scale3(sw, h, 1, sh, 1);
  } else if (h == kKeep) {
    h = w == 0 ? sh : Scale3(sh, w, 1, sw, 1);
  }
  if (w == 0) w = sw;
  if (h == 0) h = sh;
  // Halving follows the aspect step, so it affects one side alone; a side of 1 would become 0 and
  // is raised back to 1.
  if (flags & 0x400) w /= 2;
  if (flags & 0x200) h /= 2;
  w = std::max<uint64_t>(w, 1), h = std::max<uint64_t>(h, 1);
  // The outputs are written only when the size is accepted.
  if (!ImageSizeOk(w, h)) return false;
  *width = uint32_t(w), *height = uint32_t(h);
  return true;
}

Placement PlaceWindow(int32_t x, uint32_t w, uint32_t W) {
  // Summed in 64 bits, since x + w can exceed 32. A window wholly inside the source keeps the
  // starting values.
  const int64_t end = int64_t(x) + w;
  Placement p{std::max(x, 0), 0, 0, w};
  if (x < 0) {
    if (end < 0) {
      p.offset = -int32_t(W), p.border = 0, p.copied = 0;
    } else if (end > W) {
      // The window covers the whole source and more: x = -10, w = 100, W = 50 leaves 10 before it,
      // copies 50 and has a border of 40.
      p.offset = x, p.border = uint32_t(end - W), p.copied = W;
    } else {
      p.offset = x, p.border = 0, p.copied = uint32_t(end);
    }
  } else if (end > W) {
    if (uint32_t(x) > W) {
      p.border = W, p.copied = 0;
    } else {
      // The window overruns the far edge only: x = 20, w = 50, W = 60 copies 40 and leaves a
      // border of 10.
      p.border = uint32_t(end - W), p.copied = W - uint32_t(x);
    }
  }
  return p;
}

}  // namespace kyr::media
