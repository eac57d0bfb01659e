// A fixed sample of the differential matrix, for every build.
#include "convert_harness.h"

#include <vector>

namespace {

// Runs cases 17, 228, 439 and so on, each plain and SIMD. 211 is prime, so the stride doesn't fall
// in step with shorter inner loops.
TEST(ConvertDiff, SampleOfTheMatrixMatchesTheModel) { convmodel::RunMatrix(211, 17); }

TEST(ConvertDiff, EveryCodeAndModeOnAWideRectangle) {
  convmodel::FixedChoices fixed;
  const convmodel::Frame frame(48, 48, 99);
  for (int code = 0; code <= 15; ++code)
    for (int mode = 0; mode < 8; ++mode)
      for (int flags = 0; flags < 4; ++flags)
        for (bool simd : {false, true}) {
          // One counter drives several fields: bit 0 sets grey and the negative pitch, bit 1 the
          // swap, and the whole value is the misalignment.
          convmodel::Case c{code, mode, (flags & 1) != 0, (flags & 2) != 0, 3, 5, 37, 9, 1, 3,
                            (flags & 1) != 0, flags, simd};
          EXPECT_TRUE(convmodel::RunCase(frame, c));
        }
}

}  // namespace

namespace {

// Rectangles that end on the planes' last column and row, with planes in
// buffers of exactly their size: no routine reads past a plane.
TEST(ConvertDiff, RectanglesAtThePlaneEdgesStayInside) {
  convmodel::FixedChoices fixed;
  // Neither side is a multiple of 16, and the chroma planes come out odd, 17x11. The start columns
  // and rows below go up to the last one, leaving a rectangle of one pixel.
  const int pw = 34, ph = 22;
  std::vector<uint8_t> luma(pw * ph), chroma1(pw * ph / 4), chroma2(pw * ph / 4), alpha(pw * ph);
  for (size_t i = 0; i < luma.size(); ++i) luma[i] = alpha[i] = static_cast<uint8_t>(i * 13);
  for (size_t i = 0; i < chroma1.size(); ++i) chroma1[i] = static_cast<uint8_t>(i * 7), chroma2[i] = static_cast<uint8_t>(i * 5);
  kyr::convert::VexoPlanes planes;
  planes.luma = luma.data(), planes.luma_pitch = pw, planes.width = pw, planes.height = ph;
  planes.chroma1 = chroma1.data(), planes.chroma2 = chroma2.data(), planes.chroma_pitch = pw / 2;
  planes.chroma_width = pw / 2, planes.chroma_height = ph / 2;
  planes.alpha = alpha.data(), planes.alpha_pitch = pw;
  // Doubling needs 68x44 pixels, which fit the 80x50 target at 4 bytes each. The second half
  // leaves room for the chroma planes that code 15 writes after the luma.
  std::vector<uint8_t> out(4 * 80 * 50 * 2);
  for (int code = 1; code <= 15; ++code)
    for (int mode = 0; mode < 8; ++mode)
      for (int sx : {0, 1, 16, 17, 30, 33})
        for (int sy : {0, 1, 20, 21})
          for (uint32_t simd : {0u, uint32_t(kyr::kFlagNoMMX)}) {
            kyr::convert::Init(code);
            kyr::convert::ConvertRect(code, out.data(), 4 * 80, 50, planes, {0, 0, sx, sy, pw - sx, ph - sy},
                                      uint32_t(code) | simd | (uint32_t(mode) << 28));
          }
  SUCCEED();
}

}  // namespace
