// Picture processing through GFileGet: every step in order against a
// per-pixel model, the blend-only de-interlace through a half-height
// intermediate, resamplers made only when their sizes change, and when the
// halftone pre-pass runs.
#include "kyrgfile.h"
#include "media/graphics/gfile_internal.h"
#include "media/resampler/resampler.h"
#include "platform/imaging/imaging.h"
#include "support/media_builders.h"
#include "util/kyrfile_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using kyrtest::MediaBytes;

class GFileProcessing : public kyrtest::KYRFileTest {
 protected:
  // A 24-bit BMP of 0x00RRGGBB pixels, top row first.
  std::string WriteBmp(const std::string &name, uint32_t w, uint32_t h, const std::vector<uint32_t> &pixels) {
    ImageDescriptor im{};
    EXPECT_EQ(allocimage(&im, int32_t(w), int32_t(h), 24), 0);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // The bits are stored bottom row first, so row 0 of `pixels` goes to the last row of the
        // image. `rowbytes` is used for the step because a row can be longer than its 3 * w bytes
        // of pixels.
        uint8_t *d = im.bits + (h - 1 - y) * uint64_t(im.rowbytes) + 3 * x;
        const uint32_t v = pixels[y * w + x];
        d[0] = uint8_t(v), d[1] = uint8_t(v >> 8), d[2] = uint8_t(v >> 16);
      }
    EXPECT_EQ(writebmp(Path(name).c_str(), &im, 0), 0);
    freeimage(&im);
    return Path(name);
  }
  std::string WriteRaw(const std::string &name, uint32_t frames, uint32_t w, uint32_t h) {
    MediaBytes palette(768), b = kyrtest::RawHeader(frames, w, h, -40);
    for (uint32_t i = 0; i < 768; ++i) palette[i] = uint8_t(i * 7 / 3);
    kyrtest::RawPalette(b, palette);
    for (uint32_t f = 0; f < frames; ++f) {
      MediaBytes px(w * h);
      for (uint32_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 5 + f);
      kyrtest::RawPixels(b, px);
    }
    kyrtest::WriteWholeFile(Path(name), b);
    return Path(name);
  }
  static GFile *Open(const std::string &name, uint32_t flags, int32_t width_code = 0, uint32_t last = 0,
                     uint32_t halftone = 0) {
    return GFileOpen(name.c_str(), flags, 0, 0, 0, 0, width_code, 0, 0, 0, 0, 0, 0, last, 65536, 0, 256, 0, 0,
                     halftone, nullptr, nullptr, nullptr);
  }
  static uint32_t Pixel(GFile *g, uint32_t x, uint32_t y) {
    uint32_t v;
    // The buffer is a byte array, so the four bytes are copied out instead of being read through a
    // cast pointer.
    std::memcpy(&v, g->output_buffer + uint64_t{y} * g->pitch + 4 * x, 4);
    return v;
  }
};

// Channel 0 is shifted down by 16, channel 1 by 8 and channel 2 by 0.
uint32_t Ch(uint32_t p, int i) { return p >> (16 - 8 * i) & 255; }  // red, green, blue
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

TEST_F(GFileProcessing, EveryStepInOrder) {
  // With an odd height the last row, 8, is an even line. Each odd row, 1 to 7, then has a kept row
  // both above and below to be averaged from.
  const uint32_t w = 12, h = 9;
  // A fixed seed gives the same pixels in every run, so a failure can be repeated.
  std::mt19937 rng(8);
  std::vector<uint32_t> src(w * h);
  for (uint32_t &p : src) p = rng() & 0xFFFFFF;
  src[20] = Rgb(30, 40, 12);  // dark enough for the clamp after gamma
  GFile *g = Open(WriteBmp("steps.bmp", w, h, src), GFILE_EVEN_LINES);
  ASSERT_NE(g, nullptr);
  const float gamma = 1.6f;
  const uint32_t black = 20, contrast = 20, brightness = 150;
  ASSERT_EQ(GFileGet(g, 1, 0, contrast, brightness, gamma, black), 1);

  // De-interlace (even lines of an odd height), then each channel's
  // corrections, then the median.
  std::vector<uint32_t> f(w * h);
  for (uint32_t y = 0; y < h; y += 2)
    for (uint32_t x = 0; x < w; ++x) f[y * w + x] = src[y * w + x];
  for (uint32_t y = 1; y < h; y += 2)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t v = 0;
      // Each channel is averaged by itself and rounded down: 10 and 13 give 11. Averaging packed
      // pixels would let the carry of one channel run into the next.
      for (int i = 0; i < 3; ++i) v = v << 8 | (Ch(f[(y - 1) * w + x], i) + Ch(f[(y + 1) * w + x], i)) >> 1;
      f[y * w + x] = v;
    }
  for (uint32_t &p : f) {
    uint32_t c[3];
    for (int i = 0; i < 3; ++i) {
      // The final comparison is exact, so this model has to stay in `float` and round at the same
      // points as the code it checks. A gamma above 1 darkens here: 128 becomes about 85.
      const float v = 255.0f * std::pow(float(Ch(p, i)) * (1.0f / 255.0f), gamma);
      c[i] = uint32_t(std::round(std::clamp(v, 0.0f, 255.0f)));
    }
    // A pixel turns black when all three channels are at or below 20. One brighter channel keeps
    // the whole pixel, its dark channels included.
    if (c[0] <= black && c[1] <= black && c[2] <= black) c[0] = c[1] = c[2] = 0;
    for (uint32_t &v : c) {
      // The ends are cut first, because `v - contrast` is unsigned and would wrap for a small `v`.
      // In between, 20 to 235 is stretched to 0 to 255: 100 gives 80 * 255 / 215 = 94.
      v = v >= 255 - contrast ? 255 : v <= contrast ? 0 : (v - contrast) * 255 / (255 - 2 * contrast);
      // Brightness is a percentage applied after the stretch: 94 becomes 141, while 255 would be
      // 382 and is held at 255.
      v = std::min(255u, v * brightness / 100);
    }
    p = Rgb(c[0], c[1], c[2]);
  }
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t expect = f[y * w + x];
      // The median needs all eight neighbours, so pixels on the border keep their corrected value.
      if (x > 0 && y > 0 && x + 1 < w && y + 1 < h) {
        expect = 0;
        for (int i = 0; i < 3; ++i) {
          std::vector<uint32_t> nine;
          for (uint32_t yy = y - 1; yy <= y + 1; ++yy)
            for (uint32_t xx = x - 1; xx <= x + 1; ++xx) nine.push_back(Ch(f[yy * w + xx], i));
          // Position 4 of nine sorted values is the middle one. Channels are taken separately, so
          // the result may be a colour that none of the nine pixels has.
          std::nth_element(nine.begin(), nine.begin() + 4, nine.end());
          expect = expect << 8 | nine[4];
        }
      }
      ASSERT_EQ(Pixel(g, x, y), expect) << x << "," << y;
    }
  EXPECT_EQ(g->resamplers[0], nullptr);  // same size, no smoothing
  EXPECT_EQ(g->resamplers[1], nullptr);
  GFileClose(g);
}

TEST_F(GFileProcessing, BlendAloneGoesThroughAHalfHeightFrame) {
  const uint32_t w = 8, h = 6;
  std::vector<uint32_t> src(w * h);
  for (uint32_t i = 0; i < src.size(); ++i) src[i] = Rgb(i * 5, 255 - i * 3, (i * 37) & 255);
  GFile *g = Open(WriteBmp("blend.bmp", w, h, src), GFILE_BLEND_FIELDS);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
  auto *first = static_cast<kyr::media::Resampler *>(g->resamplers[0]);
  auto *second = static_cast<kyr::media::Resampler *>(g->resamplers[1]);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Six rows shrink to three, which mixes the two fields, and grow back to six. The pair is needed
  // even though input and output have the same size.
  EXPECT_EQ(kyr::media::ResamplerSrcHeight(first), h);
  EXPECT_EQ(kyr::media::ResamplerDstHeight(first), h / 2);
  EXPECT_EQ(kyr::media::ResamplerSrcHeight(second), h / 2);
  EXPECT_EQ(kyr::media::ResamplerDstHeight(second), h);

  std::vector<uint32_t> half(w * h / 2), back(w * h);
  // Copies `count` pixels of four bytes, starting at pixel `first` of the row. It captures
  // nothing, so it converts to the plain function pointer a resampler takes.
  auto fetch = [](const void *, const uint8_t *row, uint32_t first, uint32_t count, uint32_t *out) {
    std::memcpy(out, row + 4 * first, 4 * count);
  };
  // The expected picture is made with the very resamplers `g` holds, so the test checks the route
  // through the half-height frame and not the filter itself. They belong to `g` and must be used
  // before it is closed.
  kyr::media::ResamplerRun(first, reinterpret_cast<uint8_t *>(half.data()), 4 * w,
                           reinterpret_cast<const uint8_t *>(src.data()), 4 * w, fetch, nullptr);
  kyr::media::ResamplerRun(second, reinterpret_cast<uint8_t *>(back.data()), 4 * w,
                           reinterpret_cast<const uint8_t *>(half.data()), 4 * w, fetch, nullptr);
  // The top byte is masked off in the expected pixel, since the output is compared as 0x00RRGGBB.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(Pixel(g, x, y), back[y * w + x] & 0xFFFFFF) << x << "," << y;
  GFileClose(g);
}

uint32_t g_allocations = 0;
void *CountingAlloc(uint32_t) {
  ++g_allocations;
  return nullptr;  // the C heap serves it
}

TEST_F(GFileProcessing, ResamplersAreMadeOnlyWhenTheirSizesChange) {
  GFile *g = Open(WriteRaw("sizes.raw", 8, 16, 8), 0);
  ASSERT_NE(g, nullptr);
  // The counter is reset and the hook installed for the one call, then taken out again, so
  // allocations made by the test itself are not counted.
  auto get = [&](uint32_t smoothing) {
    g_allocations = 0;
    KYRSetMemory(CountingAlloc, nullptr);
    const uint8_t ok = GFileGet(g, 0, smoothing, 0, 100, 1.0f, 0);
    KYRSetMemory(nullptr, nullptr);
    EXPECT_EQ(ok, 1);
    return g_allocations;
  };
  get(0);
  EXPECT_EQ(g->resamplers[0], nullptr);
  // The call before this one may allocate buffers for the first frame. From then on a plain frame
  // must need no memory.
  EXPECT_EQ(get(0), 0u);
  EXPECT_GT(get(6400), 0u);  // 12 columns across and back
  ASSERT_NE(g->resamplers[0], nullptr);
  ASSERT_NE(g->resamplers[1], nullptr);
  // The first resampler goes from 16 columns down to 12, and the second brings them back to 16.
  EXPECT_EQ(kyr::media::ResamplerDstWidth(static_cast<kyr::media::Resampler *>(g->resamplers[0])), 12u);
  EXPECT_EQ(get(6400), 0u);  // the same sizes: both kept
  // The smoothing word has two halves of 16 bits. Filling the upper one as well changes the sizes,
  // so the kept pair no longer fits.
  EXPECT_GT(get(6400 | 6400u << 16), 0u);  // new sizes
  // Switching smoothing off drops both resamplers, which costs no allocation.
  EXPECT_EQ(get(0), 0u);
  EXPECT_EQ(g->resamplers[0], nullptr);
  EXPECT_EQ(g->resamplers[1], nullptr);
  GFileClose(g);
}

TEST_F(GFileProcessing, HalftoneRunsByItselfOnlyFromTenFrames) {
  // Raw frames scaled to twice the width become 32-bit: deep enough.
  for (uint32_t frames : {9u, 10u}) {
    GFile *g = Open(WriteRaw("ht.raw", frames, 16, 8), 2, 32);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
    // The pre-pass leaves a 24-bit frame and the plain route a 32-bit one, so the depth tells
    // whether it ran. Nine and ten frames are the two sides of the threshold.
    EXPECT_EQ(g->current_depth, frames >= 10 ? 24u : 32u) << frames;
    GFileClose(g);
  }
  std::vector<uint32_t> src(10 * 6);
  for (uint32_t i = 0; i < src.size(); ++i) src[i] = Rgb(100 + i % 3, 90, 80 + i % 5);
  const std::string still = WriteBmp("ht.bmp", 10, 6, src);
  for (uint32_t halftone : {0u, 1u}) {
    GFile *g = Open(still, 2, 0, 0, halftone);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
    // Halftoned: a 24-bit frame of the window, top row first.
    EXPECT_EQ(kyr::media::Private(g).source_pitch, halftone ? 30 : -36) << halftone;  // the kit image is a column wider
    GFileClose(g);
  }
}

}  // namespace
