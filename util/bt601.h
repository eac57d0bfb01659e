// BT.601 YUV (studio range) to blue, green, red, in 16.16 fixed point: the
// one conversion the movie readers share. The products come from tables
// made at compile time, so a pixel costs three additions and lookups.
#pragma once

#include <cstdint>

namespace kyr {

struct Bt601Tables {
  int luma[256], red_v[256], green_u[256], green_v[256], blue_u[256];
  uint8_t clamp[1024];  // a value of -384..639 at index value + 384
};

inline constexpr Bt601Tables kBt601 = [] {
  Bt601Tables t{};
  for (int i = 0; i < 256; ++i) {
    t.luma[i] = (i - 16) * 76309;
    t.red_v[i] = 104597 * (i - 128) + 32768;  // the rounding rides along
    t.green_u[i] = -25675 * (i - 128) + 32768;
    t.green_v[i] = -53279 * (i - 128);
    t.blue_u[i] = 132201 * (i - 128) + 32768;
  }
  for (int i = 0; i < 1024; ++i) t.clamp[i] = uint8_t(i < 384 ? 0 : i > 384 + 255 ? 255 : i - 384);
  return t;
}();

// The chroma terms of a pixel pair, computed once for both pixels.
struct Bt601Chroma {
  int red, green, blue;
  Bt601Chroma(uint8_t u, uint8_t v)
      : red(kBt601.red_v[v]), green(kBt601.green_u[u] + kBt601.green_v[v]), blue(kBt601.blue_u[u]) {}
};

inline void Bt601ToBgr(uint8_t y, const Bt601Chroma &c, uint8_t *bgr) {
  const int l = kBt601.luma[y];
  bgr[0] = kBt601.clamp[((l + c.blue) >> 16) + 384];
  bgr[1] = kBt601.clamp[((l + c.green) >> 16) + 384];
  bgr[2] = kBt601.clamp[((l + c.red) >> 16) + 384];
}

}  // namespace kyr
