// The SSE2 pair routines against a scalar model of the SIMD arithmetic.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/convert/convert.h"
#include "codec/cpu.h"
#include "convert_model.h"

namespace {

using kyr::convert::BlitState;
using kyr::convert::Format;
using kyr::convert::FormatId;

struct Formatted {
  FormatId id;
  int code;  // surface code whose bytes the model writes
  bool alpha;
};
// kFmt16 appears once per bit layout because Run supplies the layout through the code. Code 7 is
// listed twice: without alpha its top four bits must be zero, and with kFmt4444 they carry alpha.
constexpr Formatted kRgbFormats[] = {
    {kyr::convert::kFmt32Bgr, 3, false},  {kyr::convert::kFmt32Rgb, 4, false},
    {kyr::convert::kFmt32Bgra, 5, true},  {kyr::convert::kFmt32Rgba, 6, true},
    {kyr::convert::kFmt24Bgr, 1, false},  {kyr::convert::kFmt24Rgb, 2, false},
    {kyr::convert::kFmt16, 9, false},     {kyr::convert::kFmt16, 10, false},
    {kyr::convert::kFmt16, 11, false},    {kyr::convert::kFmt16, 12, false},
    {kyr::convert::kFmt16, 7, false},     {kyr::convert::kFmt4444, 7, true},
    {kyr::convert::kFmt1555, 8, true},
};

// One call of a pair routine on hand-made rows, with guard bytes after each
// destination row.
struct PairCall {
  std::vector<uint8_t> luma[2], alpha[2], u, v, out[2];
  static constexpr int kGuard = 32;
  int pixels, odd;

  PairCall(int n, int odd_start, uint32_t seed) : pixels(n), odd(odd_start) {
    std::mt19937 rng(seed);
    for (int r = 0; r < 2; ++r) {
      luma[r].resize(n), alpha[r].resize(n);
      for (auto &b : luma[r]) b = static_cast<uint8_t>(rng());
      for (auto &b : alpha[r]) b = static_cast<uint8_t>(rng());
    }
    // The extra sample serves an odd start: for n = 8 the last pixel reads index (7 + 1) / 2 = 4,
    // the fifth sample. Both luma rows share these chroma rows.
    u.resize(n / 2 + 1), v.resize(n / 2 + 1);
    for (auto &b : u) b = static_cast<uint8_t>(rng());
    for (auto &b : v) b = static_cast<uint8_t>(rng());
  }

  void Run(kyr::convert::PairFn fn, int out_bytes_per_pixel, int code, bool swap) {
    // The fill is renewed on each run, so bytes left over from an earlier call can't pass for
    // output, and the tail shows stores past the span.
    for (int r = 0; r < 2; ++r) out[r].assign(size_t(pixels) * out_bytes_per_pixel + kGuard, 0xEE);
    BlitState s;
    s.luma0 = luma[0].data(), s.luma1 = luma[1].data();
    s.alpha0 = alpha[0].data(), s.alpha1 = alpha[1].data();
    s.u = u.data(), s.v = v.data();
    s.row_a = out[0].data(), s.row_b = out[1].data();
    s.swap = swap;
    s.tables = &kyr::convert::Tables();
    s.layout16 = &kyr::convert::Layout16For(code);
    // Routines count in units of four pixels, so pixels must be a multiple of 4. They advance the
    // pointers in s, and the checks below require the luma, chroma and first output pointers to
    // stop exactly at the span's end.
    fn(s, pixels / 4);
    EXPECT_EQ(s.luma0, luma[0].data() + pixels);
    EXPECT_EQ(s.u, u.data() + pixels / 2);
    EXPECT_EQ(s.row_a, out[0].data() + size_t(pixels) * out_bytes_per_pixel);
  }
  // Sample of the pixel i of the span (an odd start shares sample 0 with
  // the pixel to its left).
  int Chroma(const std::vector<uint8_t> &c, int i) const { return c[(i + odd) / 2]; }
};

// One call covers all 256 luma values at a fixed chroma pair, so the two loops reach every
// combination of y, u and v, more than 16 million.
TEST(ConvertSimd, ThirtyTwoBitKernelOverEveryLumaAndChroma) {
  if (!kyr::ProcessorHasSIMD()) GTEST_SKIP() << "no SIMD on this processor";
  const auto fn = Format(kyr::convert::kFmt32Bgr).simd[kyr::convert::kColourEven].fn;
  std::vector<uint8_t> luma(256), u(128), v(128), out0(1024), out1(1024);
  for (int y = 0; y < 256; ++y) luma[y] = static_cast<uint8_t>(y);
  int wrong = 0;
  for (int cu = 0; cu < 256 && wrong < 5; ++cu) {
    for (int cv = 0; cv < 256; ++cv) {
      std::fill(u.begin(), u.end(), cu);
      std::fill(v.begin(), v.end(), cv);
      // The state is rebuilt for each call because the routine moves its pointers.
      BlitState s;
      // Both rows read the same luma, so the second output row must equal the first; the memcmp
      // below relies on that.
      s.luma0 = s.luma1 = luma.data();
      s.u = u.data(), s.v = v.data();
      s.row_a = out0.data(), s.row_b = out1.data();
      s.tables = &kyr::convert::Tables();
      fn(s, 64);
      for (int y = 0; y < 256; ++y) {
        const convmodel::Rgb c = convmodel::Colour(convmodel::SimdLuma(y), cu, cv);
        const uint8_t *p = &out0[y * 4];
        if (p[0] != c.b || p[1] != c.g || p[2] != c.r || p[3] != 0 || std::memcmp(p, &out1[y * 4], 4)) {
          ADD_FAILURE() << "y " << y << " u " << cu << " v " << cv << ": " << int(p[0]) << "," << int(p[1])
                        << "," << int(p[2]) << " want " << c.b << "," << c.g << "," << c.r;
          if (++wrong >= 5) break;
        }
      }
    }
  }
}

TEST(ConvertSimd, EveryRgbKernelMatchesTheSimdModel) {
  if (!kyr::ProcessorHasSIMD()) GTEST_SKIP() << "no SIMD on this processor";
  for (const Formatted &f : kRgbFormats) {
    const auto &format = Format(f.id);
    for (int slot = 0; slot < 6; ++slot) {
      const bool grey = slot == kyr::convert::kGrey || slot == kyr::convert::kWideGrey;
      // Relies on the slot order: wide slots come after the narrow ones.
      const bool wide = slot >= kyr::convert::kWideColourEven;
      // An odd start changes only which chroma sample a pixel takes: pixel 0 uses sample 0 alone,
      // then pixels 1 and 2 share sample 1.
      const int odd = (slot == kyr::convert::kColourOdd || slot == kyr::convert::kWideColourOdd) ? 1 : 0;
      const int m = wide ? 2 : 1;
      // Multiples of 8, the model's SIMD grey group, so the whole span is SIMD work and Pixel can
      // be asked for SIMD values throughout.
      for (int n : {8, 16, 24, 40, 64}) {
        for (bool swap : {false, true}) {
          PairCall call(n, odd, 77 + n + slot);
          call.Run(format.simd[slot].fn, format.bytes * m, f.code, swap);
          for (int r = 0; r < 2; ++r) {
            for (int i = 0; i < n; ++i) {
              const auto px = convmodel::Pixel(f.code, f.alpha, grey, swap, true, call.luma[r][i],
                                               call.Chroma(call.u, i), call.Chroma(call.v, i), call.alpha[r][i]);
              // In the wide slots each source pixel must appear twice in a row, with identical
              // bytes.
              for (int w = 0; w < m; ++w)
                ASSERT_EQ(0, std::memcmp(&call.out[r][(i * m + w) * format.bytes], px.b, px.n))
                    << "format " << f.id << " code " << f.code << " slot " << slot << " n " << n << " pixel "
                    << i << " row " << r << " swap " << swap;
            }
            for (int g = 0; g < PairCall::kGuard; ++g)
              ASSERT_EQ(call.out[r][size_t(n) * format.bytes * m + g], 0xEE) << "stored past the span";
          }
        }
      }
    }
  }
}

TEST(ConvertSimd, PackedYuvKernelsMatchThePlainRoutines) {
  for (FormatId id : {kyr::convert::kFmtYuy2, kyr::convert::kFmtUyvy}) {
    const auto &format = Format(id);
    for (int slot = 0; slot < 6; ++slot) {
      const int m = slot >= kyr::convert::kWideColourEven ? 2 : 1;
      for (int n : {4, 8, 12, 16, 28, 48}) {
        for (bool swap : {false, true}) {
          // Equal seeds give both calls the same input, so any difference in output comes from the
          // routines. Rounding plays no part, as these formats only rearrange samples; the lengths
          // include 4, 12 and 28, which are not multiples of 8.
          PairCall simd(n, 0, 5 + n), plain(n, 0, 5 + n);
          simd.Run(format.simd[slot].fn, 2 * m, 0, swap);
          plain.Run(format.plain[slot].fn, 2 * m, 0, swap);
          EXPECT_EQ(simd.out[0], plain.out[0]) << "format " << id << " slot " << slot << " n " << n;
          EXPECT_EQ(simd.out[1], plain.out[1]) << "format " << id << " slot " << slot << " n " << n;
        }
      }
    }
  }
}

TEST(ConvertSimd, ChromaTermsEqualTheTables) {
  // The SIMD path differs from the plain one only in the luma and grey
  // terms: neutral luma (y = 16) isolates the chroma terms.
  if (!kyr::ProcessorHasSIMD()) GTEST_SKIP();
  const auto fn = Format(kyr::convert::kFmt32Bgr).simd[kyr::convert::kColourEven].fn;
  const auto &t = kyr::convert::Tables();
  // The luma code is 144, where PlainLuma and SimdLuma both give 149, so the luma terms agree.
  // That level also leaves room for chroma to move a channel up or down before clamping.
  std::vector<uint8_t> luma(256, 16 + 128), u(128), v(128), out0(1024), out1(1024);
  // This phase covers the even u and odd v values; the second covers odd u and even v, so together
  // each table is checked at all 256 indices. Two phases are needed because 256 pixels hold only
  // 128 chroma samples.
  for (int i = 0; i < 128; ++i) u[i] = static_cast<uint8_t>(2 * i), v[i] = static_cast<uint8_t>(255 - 2 * i);
  for (int phase = 0; phase < 2; ++phase) {
    if (phase) {
      for (int i = 0; i < 128; ++i) u[i] = static_cast<uint8_t>(2 * i + 1), v[i] = static_cast<uint8_t>(254 - 2 * i);
    }
    BlitState s;
    s.luma0 = s.luma1 = luma.data();
    s.u = u.data(), s.v = v.data();
    s.row_a = out0.data(), s.row_b = out1.data();
    s.tables = &t;
    fn(s, 64);
    for (int i = 0; i < 256; ++i) {
      const int l = t.luma[144];
      // Expected values come from the converter's own tables, not from the model, so this ties the
      // SIMD chroma arithmetic to what the plain path looks up.
      EXPECT_EQ(out0[i * 4], t.Clamp(l + t.ub[u[i / 2]]));
      EXPECT_EQ(out0[i * 4 + 1], t.Clamp(l + t.ug[u[i / 2]] + t.vg[v[i / 2]]));
      EXPECT_EQ(out0[i * 4 + 2], t.Clamp(l + t.vr[v[i / 2]]));
    }
  }
}

}  // namespace
