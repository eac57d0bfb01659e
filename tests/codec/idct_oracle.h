// A plain transcription of the inverse transform's arithmetic, the oracle of
// the kernels: 32-bit wrapping made explicit at every step.
#pragma once

#include <cstdint>

namespace kyrtest {

// Keeps the low 32 bits as a signed value, so 2^31 becomes -2^31. The callers add and multiply in
// 64 bits first, because signed overflow in int32_t is undefined in C++.
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// M(c, x): the 32-bit product shifted right arithmetically by 11.
inline int32_t M(int32_t c, int32_t x) { return Wrap(int64_t{c} * x) >> 11; }

// The constants given to M are scaled by 2048, so 2896 multiplies by about 1.414. b2, b3 and b4
// each build on the one before, which fixes their order. When only s[0] is set, all eight outputs
// equal it.
inline void Oracle1D(const int32_t s[8], int32_t out[8]) {
  const int32_t e0 = Wrap(int64_t{s[0]} + s[4]);
  const int32_t e1 = Wrap(int64_t{s[0]} - s[4]);
  const int32_t e2 = Wrap(int64_t{s[2]} + s[6]);
  const int32_t e3 = Wrap(int64_t{M(2896, Wrap(int64_t{s[2]} - s[6]))} - e2);
  const int32_t o4 = Wrap(int64_t{s[3]} + s[5]);
  const int32_t o5 = Wrap(int64_t{s[5]} - s[3]);
  const int32_t o6 = Wrap(int64_t{s[1]} + s[7]);
  const int32_t o7 = Wrap(int64_t{s[1]} - s[7]);
  const int32_t b0 = Wrap(int64_t{o4} + o6);
  const int32_t b1 = M(3784, Wrap(int64_t{o5} + o7));
  const int32_t b2 = Wrap(int64_t{M(-5352, o5)} + b1 - b0);
  const int32_t b3 = Wrap(int64_t{M(2896, Wrap(int64_t{o6} - o4))} - b2);
  const int32_t b4 = Wrap(int64_t{M(2217, o7)} + b3 - b1);
  out[0] = Wrap(int64_t{e0} + e2 + b0);
  out[1] = Wrap(int64_t{e1} + e3 + b2);
  out[2] = Wrap(int64_t{e1} - e3 + b3);
  out[3] = Wrap(int64_t{e0} - e2 - b4);
  out[4] = Wrap(int64_t{e0} - e2 + b4);
  out[5] = Wrap(int64_t{e1} - e3 - b3);
  out[6] = Wrap(int64_t{e1} + e3 - b2);
  out[7] = Wrap(int64_t{e0} + e2 - b0);
}

// The 64 pixels (low 8 bits of each row output) of a block.
inline void OracleIdct(const int16_t coeffs[64], const int32_t quant[64], uint8_t pixels[64]) {
  int32_t mid[64];
  for (int col = 0; col < 8; ++col) {
    int32_t s[8], out[8];
    bool rest_zero = true;
    for (int row = 0; row < 8; ++row) {
      s[row] = Wrap(int64_t{coeffs[row * 8 + col]} * quant[row * 8 + col]) >> 11;
      if (row > 0 && coeffs[row * 8 + col] != 0) rest_zero = false;
    }
    // A shortcut that gives the same as Oracle1D, which also spreads s[0] when the rest is zero.
    if (rest_zero) {
      for (int row = 0; row < 8; ++row) out[row] = s[0];
    } else {
      Oracle1D(s, out);
    }
    for (int row = 0; row < 8; ++row) mid[row * 8 + col] = out[row];
  }
  // The rounding adds 127 and shifts by 8, and the pixel keeps the low byte without clamping:
  // 76800 gives 300, stored as 44.
  for (int row = 0; row < 8; ++row) {
    int32_t out[8];
    Oracle1D(mid + row * 8, out);
    for (int i = 0; i < 8; ++i)
      pixels[row * 8 + i] = static_cast<uint8_t>(Wrap(int64_t{out[i]} + 127) >> 8);
  }
}

}  // namespace kyrtest
