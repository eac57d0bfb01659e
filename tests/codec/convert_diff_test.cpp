// A fixed sample of the differential matrix, for every build.
#include "convert_harness.h"

namespace {

TEST(ConvertDiff, SampleOfTheMatrixMatchesTheModel) { convmodel::RunMatrix(211, 17); }

TEST(ConvertDiff, EveryCodeAndModeOnAWideRectangle) {
  convmodel::FixedChoices fixed;
  const convmodel::Frame frame(48, 48, 99);
  for (int code = 0; code <= 15; ++code)
    for (int mode = 0; mode < 8; ++mode)
      for (int flags = 0; flags < 4; ++flags)
        for (bool simd : {false, true}) {
          convmodel::Case c{code, mode, (flags & 1) != 0, (flags & 2) != 0, 3, 5, 37, 9, 1, 3,
                            (flags & 1) != 0, flags, simd};
          EXPECT_TRUE(convmodel::RunCase(frame, c));
        }
}

}  // namespace
