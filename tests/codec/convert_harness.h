// Runs one matrix case through the converters and through the model, and
// compares every byte of the guarded destination buffer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "codec/convert/entries.h"
#include "codec/convert/timing.h"
#include "codec/cpu.h"
#include "convert_model.h"

namespace convmodel {

inline std::string Describe(const Case &c) {
  char text[200];
  std::snprintf(text, sizeof text,
                "code %d mode %d grey %d swap %d src %d,%d %dx%d dst %d,%d neg %d mis %d simd %d", c.code,
                c.mode, c.grey, c.swap, c.sx, c.sy, c.w, c.h, c.dx, c.dy, c.negative, c.misalign, c.simd);
  return text;
}

inline ::testing::AssertionResult RunCase(const Frame &f, const Case &c) {
  Target expected = MakeTarget(c);
  Target actual = expected;
  Model(f, c, expected);
  kyr::convert::VexoPlanes planes;
  const bool alpha = c.code >= 5 && c.code <= 8;
  kyr::convert::PackedPlanes(f.luma(), f.pw, f.ph, alpha ? f.alpha.data() : nullptr, &planes);
  uint32_t flags = static_cast<uint32_t>(c.code) | (uint32_t(c.mode) << 28);
  if (c.grey) flags |= 0x20000;
  if (c.swap) flags |= 0x10000;
  if (!c.simd) flags |= kyr::kFlagNoMMX;
  kyr::convert::Init(c.code);
  kyr::convert::ConvertRect(c.code, actual.buffer.data() + actual.origin, actual.pitch, actual.rows,
                            planes, {c.dx, c.dy, c.sx, c.sy, c.w, c.h}, flags);
  for (size_t i = 0; i < expected.buffer.size(); ++i) {
    if (expected.buffer[i] != actual.buffer[i]) {
      const int64_t off = static_cast<int64_t>(i) - static_cast<int64_t>(actual.origin);
      return ::testing::AssertionFailure()
             << Describe(c) << ": byte " << off << " from the origin is " << int(actual.buffer[i])
             << ", want " << int(expected.buffer[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

// Makes the timed choices fixed (lead4, convert once and copy) so that the
// SIMD output is reproducible; restores the processor's counter after.
class FixedChoices {
 public:
  FixedChoices() {
    kyr::convert::SetCycleCounter(&kUnusable);
    kyr::convert::Init(-1);
  }
  ~FixedChoices() { kyr::convert::SetCycleCounter(nullptr); }

 private:
  static uint64_t Zero(void *) { return 0; }
  static constexpr kyr::convert::CycleCounter kUnusable{&Zero, nullptr, false};
};

// Runs every n-th case of the matrix (n = 1: all), plain and SIMD.
inline void RunMatrix(int every, int offset) {
  FixedChoices fixed;
  const Frame frame(48, 48, 1234);
  int64_t index = 0, run = 0;
  int failures = 0;
  ForEachCase([&](Case c) {
    if (index++ % every != offset || failures > 10) return;
    for (bool simd : {false, true}) {
      c.simd = simd;
      ++run;
      auto result = RunCase(frame, c);
      if (!result) {
        ++failures;
        ADD_FAILURE() << result.message();
      }
    }
  });
  EXPECT_GT(run, 0);
}

}  // namespace convmodel
