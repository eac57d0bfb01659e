// GFileCommandLine: the shared input switches, read in their fixed order.
#include "kyrgfile.h"
#include "kyrstring.h"
#include "media/graphics/geometry.h"

#include <cstring>
#include <string>

using namespace kyr::media;

namespace {

template <typename T>
void Store(T *out, T value) {
  // Null outputs are skipped, so a caller can ask for one half of a rate.
  if (out) *out = value;
}

void ReadSize(char *line, int32_t letter, int32_t *code) {
  if (!code) return;
  int32_t n;
  uint32_t d;
  // The defaults 0 and 0 make SizeCode answer 0, which ScaledSize takes as the source's own side.
  GetSwitchFractional(line, letter, &n, &d, 0, 0);
  *code = SizeCode(n, int32_t(d));
}

void ReadRate(char *line, int32_t letter, uint32_t *numerator, uint32_t *denominator) {
  // Either output may be null, but both halves are still worked out, since SwitchRate needs the
  // pair. Without the switch the result is 0 and 0, left for the caller to interpret.
  if (!numerator && !denominator) return;
  int32_t n;
  uint32_t d;
  GetSwitchFractional(line, letter, &n, &d, 0, 0);
  uint32_t rn, rd;
  SwitchRate(n, d, &rn, &rd);
  Store(numerator, rn);
  Store(denominator, rd);
}

}  // namespace

// Each output is optional, and a null one leaves its switch unread. Where a switch is absent the
// output receives the default given here, so the caller's earlier value is not kept.
KYR_API void GFileCommandLine(char *line, uint32_t *flags, uint32_t *read_rate_numerator,
                              uint32_t *read_rate_denominator, uint32_t *output_rate_numerator,
                              uint32_t *output_rate_denominator, uint32_t *denoise, uint32_t *smoothing,
                              uint32_t *contrast, uint32_t *brightness, float *gamma, uint32_t *black_clamp,
                              int32_t *width_code, int32_t *height_code, int32_t *window_x, int32_t *window_y,
                              uint32_t *window_width, uint32_t *window_height, uint32_t *first_frame,
                              uint32_t *last_frame, uint32_t *frames_per_palette, uint32_t *first_palette_index,
                              uint32_t *palette_colours, uint32_t *palette_rotation, uint8_t *system_colours,
                              uint8_t *halftone, char *palette_file) {
  if (!line) return;
  // The value is cast to the output's own type: a negative number wraps in an unsigned output, and
  // the byte outputs keep the low 8 bits.
  auto num = [line](auto *out, int32_t letter, int32_t def) {
    if (out) *out = static_cast<std::remove_pointer_t<decltype(out)>>(GetSwitchNum(line, letter, def));
  };
  num(first_frame, 'S', 0);
  num(last_frame, 'E', 0);
  num(window_x, 'X', 0);
  num(window_y, 'Y', 0);
  num(window_width, 'W', 0);
  num(window_height, 'H', 0);
  ReadSize(line, '(', width_code);
  ReadSize(line, ')', height_code);
  num(smoothing, ':', 0);
  num(contrast, '{', 0);
  num(black_clamp, '}', 0);
  num(brightness, '[', 100);
  num(denoise, '~', 0);
  if (gamma) {
    int32_t n;
    uint32_t d;
    // Defaults to 1/1, a gamma of 1. A value of 11/5 (2.2) is stored as 5/11, about 0.4545.
    GetSwitchFractional(line, ']', &n, &d, 1, 1);
    // The written value is the exponent's reciprocal; 0 would divide by 0.
    *gamma = n == 0 ? 1.0f : float(double(d) / double(n));
  }
  if (flags) {
    const uint32_t z = uint32_t(GetSwitchNum(line, 'Z', 0));
    // SwitchFlags ignores a negative value here; clearing the sign bit makes sure it is applied.
    const int32_t semicolon = GetSwitchNum(line, ';', 0);
    *flags = SwitchFlags(z, semicolon & 0x7FFFFFFF);
  }
  // Stays 256 when the caller does not ask for the colour count, which then forces the first index
  // to 0.
  uint32_t count = 256;
  if (palette_colours) {
    count = uint32_t(GetSwitchNum(line, 'Q', 256));
    // A negative count wraps to a large unsigned one and so becomes 256 as well.
    if (count == 0 || count > 256) count = 256;
    *palette_colours = count;
  }
  if (first_palette_index) {
    // The default centres the range: 236 colours start at 10 and may start at 20 at the latest. A
    // negative index wraps and is cut to that same upper limit.
    uint32_t index = uint32_t(GetSwitchNum(line, 'I', int32_t((256 - count) / 2)));
    if (index > 256 - count) index = 256 - count;
    *first_palette_index = index;
  }
  if (frames_per_palette) {
    // The default -1 wraps to the largest unsigned value, so an absent switch, 0 and anything too
    // large all end as 65536.
    uint32_t u = uint32_t(GetSwitchNum(line, 'U', -1));
    if (u == 0 || u > 65536) u = 65536;
    *frames_per_palette = u;
  }
  ReadRate(line, 'F', read_rate_numerator, read_rate_denominator);
  ReadRate(line, 'A', output_rate_numerator, output_rate_denominator);
  num(palette_rotation, '$', 0);
  num(halftone, 'T', 0);
  num(system_colours, 'D', 0);
  if (palette_file) {
    // As long as the whole line plus a terminator, so any value taken from it fits.
    std::string value(std::strlen(line) + 1, '\0');
    GetSwitchStr(line, '&', value.data(), "");
    // The caller's array must hold 128 bytes. A longer name is cut to 127, and strncpy then writes
    // no terminator, hence the next line.
    std::strncpy(palette_file, value.c_str(), 127);
    palette_file[127] = 0;
  }
}
