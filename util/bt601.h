// BT.601 YUV (studio range) to blue, green, red, in 16.16 fixed point: the
// one conversion the movie readers share.
#pragma once

#include <cstdint>

namespace kyr {

inline uint8_t ClampByte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The chroma terms of a pixel pair, computed once for both pixels.
struct Bt601Chroma {
  int red, green, blue;
  Bt601Chroma(int u, int v)
      : red(104597 * (v - 128) + 32768),
        green(-25675 * (u - 128) - 53279 * (v - 128) + 32768),
        blue(132201 * (u - 128) + 32768) {}
};

inline void Bt601ToBgr(int y, const Bt601Chroma &c, uint8_t *bgr) {
  const int l = (y - 16) * 76309;
  bgr[0] = ClampByte((l + c.blue) >> 16);
  bgr[1] = ClampByte((l + c.green) >> 16);
  bgr[2] = ClampByte((l + c.red) >> 16);
}

}  // namespace kyr
