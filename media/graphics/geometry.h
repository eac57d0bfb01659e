// The graphics input's arithmetic that needs no file: switch values to
// codes, the frame range, the scaled size, the window placement and the
// rates. Everything is done in 64 bits (128 for three-factor products), so
// no value wraps and nothing divides by 0.
#pragma once

#include <cstdint>

namespace kyr::media {

// A size switch (n, d) to its code: -1 keeps the aspect ratio, below -1000
// a fraction of the source, -2 .. -1000 a multiple, else pixels. d = 0
// gives 0.
int32_t SizeCode(int32_t n, int32_t d);

// A rate switch: a negative value is a frame duration (down to -1500 in
// milliseconds, below in 1/100000 s) turned into frames per second; the
// result is reduced and fits 31 bits.
void SwitchRate(int32_t n, uint32_t d, uint32_t *numerator, uint32_t *denominator);

// The flag word from /Z and /; (semicolon < 0: not asked).
uint32_t SwitchFlags(uint32_t z, int32_t semicolon);

// Reduced, halved until both fit 31 bits; a zero word gives 15/1.
void NormaliseRate(uint64_t numerator, uint64_t denominator, uint32_t *n, uint32_t *d);
// Frames per second from a frame duration code: below 0, 100000 / -code;
// else 1000 / code.
void DurationRate(int32_t duration, uint32_t *n, uint32_t *d);

struct FrameRange {
  uint32_t skip;    // first - 1
  uint32_t frames;  // last - first + 1
};
// first 0 is 1, last 0 the end; both held to 1 <= first <= last <= count.
FrameRange ApplyRange(uint32_t first, uint32_t last, uint32_t count);

// One side of the scaled size from its code (step 8's first rule only).
uint64_t ScaledSide(int32_t code, uint32_t source);
// The scaled size; false when it is not a size the suite accepts.
bool ScaledSize(int32_t width_code, int32_t height_code, uint32_t source_width, uint32_t source_height,
                uint32_t flags, uint32_t *width, uint32_t *height);

// Where the window of width w at x meets a scaled frame of width W.
struct Placement {
  int32_t clipped;       // x, or 0 when x is negative
  int32_t offset;        // left (or top) offset: the destination moves by -offset
  uint32_t border;       // right (or bottom) border
  uint32_t copied;       // pixels copied per row (or rows)
};
Placement PlaceWindow(int32_t x, uint32_t w, uint32_t W);

// a x b x c / (d x e), unsigned; 0 when the divisor is 0.
uint64_t Scale3(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e);

}  // namespace kyr::media
