// Pixel values and byte orders of every layout, through the entry points.
#include <gtest/gtest.h>

#include <vector>

#include "codec/convert/timing.h"
#include "codec/cpu.h"
#include "convert_harness.h"
#include "vexoblit.h"

namespace {

// A 16x16 plane set of one colour, with an alpha plane.
struct Flat {
  std::vector<uint8_t> planes = std::vector<uint8_t>(16 * 16 * 3 / 2);
  std::vector<uint8_t> alpha = std::vector<uint8_t>(16 * 16);
  Flat(int y, int u, int v, int a = 0) {
    std::fill(planes.begin(), planes.begin() + 256, y);
    std::fill(planes.begin() + 256, planes.begin() + 320, v);  // first chroma plane: V
    std::fill(planes.begin() + 320, planes.end(), u);
    std::fill(alpha.begin(), alpha.end(), a);
  }
};

// Converts a 16x2 rectangle of the frame and answers the first pixel's bytes.
std::vector<uint8_t> FirstPixel(int code, const Flat &f, uint32_t extra_flags, bool with_alpha) {
  std::vector<uint8_t> out(128 * 4 + 64, 0xEE);  // room for the doubling modes
  kyr::convert::VexoPlanes planes;
  kyr::convert::PackedPlanes(f.planes.data(), 16, 16, with_alpha ? f.alpha.data() : nullptr, &planes);
  kyr::convert::Init(code);
  // 64-byte aligned, so that the SIMD body covers every pixel (no lead).
  uint8_t *dst = out.data() + (64 - reinterpret_cast<uintptr_t>(out.data()) % 64) % 64;
  kyr::convert::ConvertRect(code, dst, 128, 4, planes, {0, 0, 0, 0, 16, 2}, uint32_t(code) | extra_flags);
  const int bpp = convmodel::BytesPerPixel(code);
  return std::vector<uint8_t>(dst, dst + bpp);
}

using Bytes = std::vector<uint8_t>;

TEST(ConvertLayout, PackingSpotValuesForEveryCode) {
  convmodel::FixedChoices fixed;
  // y 200, u 200, v 60 gives R, G, B = 106, 241, 255; alpha 0x9F.
  const Flat f(200, 200, 60, 0x9F);
  struct Row {
    int code;
    bool alpha;
    Bytes want;
  };
  const Row rows[] = {
      {1, false, {0xFF, 0xF1, 0x6A}},        {2, false, {0x6A, 0xF1, 0xFF}},
      {3, false, {0xFF, 0xF1, 0x6A, 0x00}},  {4, false, {0x6A, 0xF1, 0xFF, 0x00}},
      {5, true, {0xFF, 0xF1, 0x6A, 0x9F}},   {6, true, {0x6A, 0xF1, 0xFF, 0x9F}},
      {5, false, {0xFF, 0xF1, 0x6A, 0x00}},  {6, false, {0x6A, 0xF1, 0xFF, 0x00}},
      {7, true, {0xFF, 0x96}},               {7, false, {0xFF, 0x06}},
      {8, true, {0xDF, 0xB7}},               {8, false, {0xDF, 0x37}},
      {9, false, {0xDF, 0x37}},              {10, false, {0x9F, 0x6F}},
      {11, false, {0xBF, 0x6F}},             {12, false, {0x3F, 0x6F}},
  };
  for (const Row &r : rows)
    for (uint32_t simd : {kyr::kFlagNoMMX, 0u})
      EXPECT_EQ(FirstPixel(r.code, f, simd, r.alpha), r.want) << "code " << r.code << " alpha " << r.alpha;
}

TEST(ConvertLayout, ColourSpotValues) {
  convmodel::FixedChoices fixed;
  struct Row {
    int y, u, v;
    Bytes plain, simd;  // B, G, R
  };
  const Row rows[] = {
      {235, 128, 128, {254, 254, 254}, {254, 254, 254}}, {240, 128, 128, {254, 254, 254}, {255, 255, 255}},
      {255, 128, 128, {254, 254, 254}, {255, 255, 255}}, {16, 128, 128, {0, 0, 0}, {0, 0, 0}},
      {10, 128, 128, {0, 0, 0}, {0, 0, 0}},              {16, 0, 128, {0, 50, 0}, {0, 50, 0}},
      {81, 90, 240, {0, 0, 253}, {0, 0, 253}},           {145, 54, 34, {1, 254, 0}, {1, 254, 0}},
      {41, 240, 110, {254, 0, 1}, {254, 0, 1}},          {200, 200, 60, {255, 241, 106}, {255, 241, 106}},
  };
  for (const Row &r : rows) {
    const Flat f(r.y, r.u, r.v);
    EXPECT_EQ(FirstPixel(1, f, kyr::kFlagNoMMX, false), r.plain) << r.y << "," << r.u << "," << r.v;
    EXPECT_EQ(FirstPixel(1, f, 0, false), r.simd) << r.y << "," << r.u << "," << r.v;
  }
}

TEST(ConvertLayout, GreySpotValues) {
  convmodel::FixedChoices fixed;
  struct Row {
    int y, plain, simd;
  };
  for (const Row &r : {Row{235, 255, 254}, Row{89, 85, 84}, Row{162, 170, 169}, Row{234, 253, 253}, Row{16, 0, 0}}) {
    const Flat f(r.y, 0, 255);
    EXPECT_EQ(FirstPixel(3, f, kyr::kFlagNoMMX | 0x20000, false), (Bytes{uint8_t(r.plain), uint8_t(r.plain), uint8_t(r.plain), 0}));
    EXPECT_EQ(FirstPixel(3, f, 0x20000, false), (Bytes{uint8_t(r.simd), uint8_t(r.simd), uint8_t(r.simd), 0}));
  }
  // 16-bit SIMD grey: 6-bit fields keep their low bits 0; 5-bit fields
  // differ from the plain g >> 3 at y = 229 only.
  const Flat white(235, 0, 0), y229(229, 0, 0);
  EXPECT_EQ(FirstPixel(10, white, kyr::kFlagNoMMX | 0x20000, false), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(FirstPixel(10, white, 0x20000, false), (Bytes{0xDF, 0xFF}));  // green 62
  EXPECT_EQ(FirstPixel(9, y229, kyr::kFlagNoMMX | 0x20000, false), (Bytes{0xFF, 0x7F}));  // 31 each
  EXPECT_EQ(FirstPixel(9, y229, 0x20000, false), (Bytes{0xDE, 0x7B}));  // 30 each
}

TEST(ConvertLayout, FieldsAndAlphaBits) {
  convmodel::FixedChoices fixed;
  // Red 255 and green 254 in 565 (y 255 plain gives 254 grey-ish colour;
  // take v 255 for red).
  const Flat red(255, 128, 255);  // R = clamp(254 + 202) = 255, G = 254 - 103 = 151
  const Bytes p = FirstPixel(10, red, kyr::kFlagNoMMX, false);
  EXPECT_EQ((p[1] << 8 | p[0]) >> 11, 31);
  const Flat grey(255, 128, 128);  // every channel 254
  const Bytes g = FirstPixel(10, grey, kyr::kFlagNoMMX, false);
  EXPECT_EQ(((g[1] << 8 | g[0]) >> 5) & 63, 63);
  EXPECT_EQ(FirstPixel(8, Flat(16, 128, 128, 127), 0, true)[1] & 0x80, 0);
  EXPECT_EQ(FirstPixel(8, Flat(16, 128, 128, 128), 0, true)[1] & 0x80, 0x80);
  EXPECT_EQ(FirstPixel(7, Flat(16, 128, 128, 0x9F), 0, true)[1] >> 4, 9);
  for (int a : {0, 255})
    for (int mode = 0; mode < 8; ++mode)
      EXPECT_EQ(FirstPixel(5, Flat(100, 100, 100, a), uint32_t(mode) << 28, true)[3], a);
}

TEST(ConvertLayout, SwapOnBgrGivesTheRgbLayout) {
  convmodel::FixedChoices fixed;
  const Flat f(81, 90, 240);
  for (uint32_t simd : {kyr::kFlagNoMMX, 0u}) {
    EXPECT_EQ(FirstPixel(3, f, simd | 0x10000, false), FirstPixel(4, f, simd, false));
    EXPECT_EQ(FirstPixel(1, f, simd | 0x10000, false), FirstPixel(2, f, simd, false));
  }
}

// A frame whose samples name their place: luma x + 16 y, V 0x40 + cx,
// U 0xC0 + cx.
std::vector<uint8_t> Named() {
  std::vector<uint8_t> p(16 * 16 * 3 / 2);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) p[y * 16 + x] = static_cast<uint8_t>(x + 16 * y);
  for (int i = 0; i < 64; ++i) p[256 + i] = static_cast<uint8_t>(0x40 + i), p[320 + i] = static_cast<uint8_t>(0xC0 + i);
  return p;
}

Bytes PackedRow(void (*entry)(void *, int32_t, int32_t, int32_t, const uint8_t *, int32_t, int32_t, int32_t,
                              int32_t, int32_t, int32_t, uint32_t),
                int code, int dx, int sx, int w, uint32_t flags, size_t bytes = 8) {
  const auto planes = Named();
  Bytes out(64, 0xEE);
  YUV_init(code);
  entry(out.data(), dx, 0, 64, planes.data(), sx, 0, w, 1, 16, 16, uint32_t(code) | flags);
  return Bytes(out.begin(), out.begin() + bytes);
}

TEST(ConvertLayout, PackedYuvByteOrders) {
  EXPECT_EQ(PackedRow(YUV_blit_YUY2, 13, 0, 0, 4, 0), (Bytes{0, 0xC0, 1, 0x40, 2, 0xC1, 3, 0x41}));
  EXPECT_EQ(PackedRow(YUV_blit_YUY2, 13, 0, 0, 4, 0x10000), (Bytes{0, 0x40, 1, 0xC0, 2, 0x41, 3, 0xC1}));
  EXPECT_EQ(PackedRow(YUV_blit_YUY2, 13, 0, 0, 4, 0x20000), (Bytes{0, 0x80, 1, 0x80, 2, 0x80, 3, 0x80}));
  EXPECT_EQ(PackedRow(YUV_blit_UYVY, 14, 0, 0, 4, 0), (Bytes{0xC0, 0, 0x40, 1, 0xC1, 2, 0x41, 3}));
  EXPECT_EQ(PackedRow(YUV_blit_UYVY, 14, 0, 0, 4, 0x20000), (Bytes{0x80, 0, 0x80, 1, 0x80, 2, 0x80, 3}));
  EXPECT_EQ(PackedRow(YUV_blit_UYVY, 14, 0, 0, 4, 0x10000), (Bytes{0x40, 0, 0xC0, 1, 0x41, 2, 0xC1, 3}));
  // Double width: each luma sample twice, the chroma of its 2x2 block.
  EXPECT_EQ(PackedRow(YUV_blit_YUY2, 13, 0, 0, 2, 3u << 28),
            (Bytes{0, 0xC0, 0, 0x40, 1, 0xC0, 1, 0x40}));
}

TEST(ConvertLayout, PackedYuvKeepsThePairGrid) {
  // Destination x 1, source x 0: the destination x becomes 2, the width loses
  // a pixel and then is rounded down to even.
  EXPECT_EQ(PackedRow(YUV_blit_YUY2, 13, 1, 0, 5, 0, 12),
            (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0, 0xC0, 1, 0x40, 2, 0xC1, 3, 0x41}));
  // Source x 3, destination x 0: the source x becomes 4.
  EXPECT_EQ(PackedRow(YUV_blit_YUY2, 13, 0, 3, 5, 0, 12),
            (Bytes{4, 0xC2, 5, 0x42, 6, 0xC3, 7, 0x43, 0xEE, 0xEE, 0xEE, 0xEE}));
  // A destination 2 bytes off a 4-byte boundary keeps the caller's pairs.
  const auto planes = Named();
  alignas(16) uint8_t out[80];
  std::memset(out, 0xEE, sizeof out);
  YUV_init(13);
  YUV_blit_YUY2(out + 2, 0, 0, 64, planes.data(), 0, 0, 4, 1, 16, 16, 13);
  EXPECT_EQ(Bytes(out, out + 10), (Bytes{0xEE, 0xEE, 0, 0xC0, 1, 0x40, 2, 0xC1, 3, 0x41}));
}

TEST(ConvertLayout, Yv12PlaneOrder) {
  const auto planes = Named();
  auto copy = [&](int dx, int dy, int sx, int sy, int w, int h, uint32_t flags) {
    Bytes out(8 * 4 * 3 / 2, 0xEE);  // pitch 8, height 4
    YUV_blit_YV12(out.data(), dx, dy, 8, 4, planes.data(), sx, sy, w, h, 16, 16, 15 | flags);
    return out;
  };
  const Bytes plain = copy(0, 0, 0, 0, 4, 2, 0);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 4), (Bytes{0, 1, 2, 3}));
  EXPECT_EQ(Bytes(plain.begin() + 8, plain.begin() + 12), (Bytes{16, 17, 18, 19}));
  EXPECT_EQ(plain[32], 0x40);  // first chroma plane after the luma: V
  EXPECT_EQ(plain[33], 0x41);
  EXPECT_EQ(plain[40], 0xC0);  // then U
  const Bytes swapped = copy(0, 0, 0, 0, 4, 2, 0x10000);
  EXPECT_EQ(swapped[32], 0xC0);
  EXPECT_EQ(swapped[40], 0x40);
  const Bytes grey = copy(0, 0, 0, 0, 4, 2, 0x20000);
  EXPECT_EQ((Bytes{grey[32], grey[33], grey[34], grey[40], grey[41], grey[42]}),
            (Bytes{0x80, 0x80, 0xEE, 0x80, 0x80, 0xEE}));
  // Odd source y, even destination y: rows from source y + 1, one shorter,
  // rounded down to even.
  const Bytes odd = copy(0, 0, 0, 1, 2, 3, 0);
  EXPECT_EQ((Bytes{odd[0], odd[1], odd[8], odd[16]}), (Bytes{32, 33, 48, 0xEE}));
  EXPECT_EQ(odd[32], 0x40 + 8);  // chroma row 1
  // Negative pitch is refused.
  Bytes out(48, 0xEE);
  YUV_blit_YV12(out.data() + 40, 0, 0, -8, 4, planes.data(), 0, 0, 4, 2, 16, 16, 15);
  EXPECT_EQ(out, Bytes(48, 0xEE));
}

TEST(ConvertLayout, BadArgumentsWriteNothing) {
  const auto planes = Named();
  const std::vector<uint8_t> alpha(256, 7);
  Bytes out(4096, 0xEE);
  uint8_t *d = out.data() + 2048;
  YUV_init(3);
  struct Call {
    const uint8_t *luma;
    int dx, dy, sx, sy, w, h, pw, ph;
  };
  const Call calls[] = {
      {nullptr, 0, 0, 0, 0, 4, 4, 16, 16},  {planes.data(), 0, 0, 0, 0, 0, 4, 16, 16},
      {planes.data(), 0, 0, 0, 0, 4, 0, 16, 16}, {planes.data(), 0, 0, 0, 0, -4, 4, 16, 16},
      {planes.data(), 0, 0, -2, 0, 4, 4, 16, 16}, {planes.data(), 0, 0, 0, -1, 4, 4, 16, 16},
      {planes.data(), 0, 0, 14, 0, 4, 4, 16, 16}, {planes.data(), 0, 0, 0, 13, 4, 4, 16, 16},
      {planes.data(), -1, 0, 0, 0, 4, 4, 16, 16}, {planes.data(), 0, -1, 0, 0, 4, 4, 16, 16},
      {planes.data(), 0, 0, 0, 0, 4, 4, 15, 16},  {planes.data(), 0, 0, 0, 0, 4, 4, 16, -16},
      {planes.data(), 0, 0, 0x7FFFFFF0, 0, 0x20, 4, 16, 16},
  };
  for (const Call &c : calls) {
    for (int mode : {0, 4, 6}) {
      const uint32_t flags = 3 | (uint32_t(mode) << 28);
      YUV_blit_32bpp(d, c.dx, c.dy, 64, c.luma, c.sx, c.sy, c.w, c.h, c.pw, c.ph, flags);
      YUV_blit_32abpp(d, c.dx, c.dy, 64, c.luma, c.sx, c.sy, c.w, c.h, c.pw, c.ph, alpha.data(), flags);
      YUV_blit_YUY2(d, c.dx, c.dy, 64, c.luma, c.sx, c.sy, c.w, c.h, c.pw, c.ph, 13 | flags);
      YUV_blit_YV12(d, c.dx, c.dy, 64, 8, c.luma, c.sx, c.sy, c.w, c.h, c.pw, c.ph, 15);
      ASSERT_EQ(out, Bytes(4096, 0xEE)) << c.dx << " " << c.dy << " " << c.sx << " " << c.sy << " " << c.w << " " << c.h << " " << c.pw << " " << c.ph << " mode " << mode;
    }
  }
  YUV_blit_32bpp(nullptr, 0, 0, 64, planes.data(), 0, 0, 4, 4, 16, 16, 3);
  YUV_blit_32abpp(d, 0, 0, 64, planes.data(), 0, 0, 4, 4, 16, 16, nullptr, 5);  // alpha entry without alpha
  YUV_blit_32bpp(d, 0, 0, 64, planes.data(), 0, 0, 4, 1, 16, 16, 3 | (6u << 28));  // mode 6 of one row
  EXPECT_EQ(out, Bytes(4096, 0xEE));
}

TEST(ConvertLayout, SixteenBitLayoutFollowsEveryInitCode) {
  convmodel::FixedChoices fixed;
  const Flat f(200, 200, 60);
  auto convert16 = [&] {
    Bytes out(256, 0);
    YUV_blit_16bpp(out.data(), 0, 0, 64, f.planes.data(), 0, 0, 2, 2, 16, 16, kyr::kFlagNoMMX);
    return Bytes(out.begin(), out.begin() + 2);
  };
  YUV_init(10);
  const Bytes b565 = convert16();
  YUV_init(3);  // not a 16-bit code: recorded all the same
  YUV_init(10);
  EXPECT_EQ(convert16(), b565);
  YUV_init(9);
  EXPECT_EQ(convert16(), (Bytes{0xDF, 0x37}));
  YUV_init(-1);  // keeps the layout
  EXPECT_EQ(convert16(), (Bytes{0xDF, 0x37}));
}

}  // namespace
