/*
 * Decodes one row of a fill and a skip block to check the written pixels, the kept ones and the
 * change map.
 */
#include "plane_harness.h"
#include "support/plane_writer.h"

#include <gtest/gtest.h>

namespace {

TEST(PlaneSmoke, FillAndSkip) {
  kyrtest::PlaneWriter w(16);
  w.BeginRow();
  w.Fill(200);
  w.Skip();
  kyrtest::PlaneHarness h(16, 8);
  const auto r = h.Decode(w.Finish());
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.overrun);
  EXPECT_EQ(h.At(0, 0), 200);
  EXPECT_EQ(h.At(7, 7), 200);
  EXPECT_EQ(h.At(8, 0), 0x55);
  EXPECT_EQ(h.map[0], 1);
}

}  // namespace
