// Random animations written and read back: every frame and palette comes
// back exactly, 2 exactly on the frames that changed the palette, the ring
// returns to frame 1, and going to a frame works both ways.
#include "kyrflic.h"
#include "media/flic/flic.h"
#include "util/kyrfile_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

struct Animation {
  uint32_t width, height;
  std::vector<Bytes> frames;
  std::vector<Bytes> palettes;      // as passed: empty for none
  std::vector<Bytes> palette_after; // the reader's palette after each frame
  std::vector<bool> changes;        // a palette chunk was due
};

// Frames of several kinds: repeats, small changes, runs, noise; palettes
// given again unchanged, partly changed, or not at all.
Animation MakeAnimation(uint32_t width, uint32_t height, uint32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  Animation a{width, height, {}, {}, {}, {}};
  Bytes frame(size_t{width} * height), palette(768), current(768, 0);
  for (auto &b : frame) b = static_cast<uint8_t>(below(4));
  for (auto &b : palette) b = static_cast<uint8_t>(rng());
  for (uint32_t i = 0; i < count; ++i) {
    switch (i == 0 ? 0 : below(5)) {
      case 0:  // blocks of one colour
        for (int k = 0; k < 6; ++k) {
          const uint32_t x0 = below(width), y0 = below(height), w = 1 + below(width - x0), h = 1 + below(height - y0);
          const uint8_t v = static_cast<uint8_t>(rng());
          for (uint32_t y = y0; y < y0 + h; ++y) std::memset(&frame[size_t{y} * width + x0], v, w);
        }
        break;
      case 1:  // the same frame again
        break;
      case 2:  // scattered pixels
        for (uint32_t k = 0; k < 1 + width * height / 50; ++k) frame[below(width * height)] = static_cast<uint8_t>(rng());
        break;
      case 3:  // noise over a band of rows
        for (uint32_t y = below(height), end = std::min(height, y + 1 + below(8)); y < end; ++y)
          for (uint32_t x = 0; x < width; ++x) frame[size_t{y} * width + x] = static_cast<uint8_t>(rng());
        break;
      default:  // noise everywhere
        for (auto &b : frame) b = static_cast<uint8_t>(rng());
        break;
    }
    Bytes given;
    const uint32_t palette_kind = i == 0 ? 0 : below(3);
    if (palette_kind == 1) {  // a few runs of colours change
      for (int k = 0; k < 3; ++k) {
        const uint32_t start = below(256), n = 1 + below(std::min(20u, 256 - start));
        for (uint32_t c = start * 3; c < (start + n) * 3; ++c) palette[c] = static_cast<uint8_t>(rng());
      }
    }
    if (palette_kind != 2) given = palette;
    const bool change = !given.empty() && (i == 0 || given != current);
    if (change) current = given;
    a.frames.push_back(frame);
    a.palettes.push_back(given);
    a.palette_after.push_back(current);
    a.changes.push_back(change);
  }
  return a;
}

Bytes Picture(const KYRFlic *f, const Bytes &buffer) {
  Bytes out;
  for (uint32_t y = 0; y < f->height; ++y)
    out.insert(out.end(), buffer.begin() + size_t{y} * f->pitch, buffer.begin() + size_t{y} * f->pitch + f->width);
  return out;
}

class FlicRoundTrip : public kyrtest::KYRFileTest, public ::testing::WithParamInterface<std::pair<uint32_t, uint32_t>> {};

TEST_P(FlicRoundTrip, FramesAndPalettesComeBackExactly) {
  const auto [width, height] = GetParam();
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const Animation a = MakeAnimation(width, height, 24, seed * 1000 + width);
    const std::string path = Path("rt.flc");
    KYROFlic *o = KYROFlicCreate(path.c_str(), width, height, -6667);
    ASSERT_NE(o, nullptr);
    for (size_t i = 0; i < a.frames.size(); ++i)
      ASSERT_TRUE(KYROFlicPutNext(o, a.frames[i].data(), a.palettes[i].empty() ? nullptr : a.palettes[i].data()));
    ASSERT_GT(KYROFlicClose(o), 128u);

    KYRFlic *f = KYRFlicOpen(path.c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->frames, a.frames.size());
    EXPECT_EQ(f->width, width);
    EXPECT_EQ(f->height, height);
    Bytes buffer(size_t{f->pitch} * f->rows, 0xEE);
    auto palette = [&] { return Bytes(f->palette, f->palette + 768); };
    for (size_t i = 0; i < a.frames.size(); ++i) {
      EXPECT_EQ(KYRFlicGetNext(f, buffer.data()), a.changes[i] ? 2 : 1) << "frame " << i + 1;
      ASSERT_EQ(Picture(f, buffer), a.frames[i]) << "frame " << i + 1 << " seed " << seed;
      ASSERT_EQ(palette(), a.palette_after[i]) << "frame " << i + 1;
    }
    // The ring: frame 1 again, whole.
    EXPECT_EQ(KYRFlicGetNext(f, buffer.data()), 2);
    EXPECT_EQ(Picture(f, buffer), a.frames[0]);
    EXPECT_EQ(f->frames_decoded, 1u);

    // Forwards and backwards, each time with the palette of that frame.
    std::mt19937 rng(seed);
    uint32_t at = 1;
    for (int k = 0; k < 12; ++k) {
      const uint32_t n = 1 + rng() % a.frames.size();
      bool changed = false;
      for (uint32_t j = n <= at ? 1 : at + 1; j <= n; ++j) changed = changed || a.changes[j - 1];
      if (n == at) changed = false;
      EXPECT_EQ(KYRFlicGoto(f, n, buffer.data()), changed ? 2 : 1) << at << " -> " << n;
      ASSERT_EQ(Picture(f, buffer), a.frames[n - 1]) << at << " -> " << n;
      ASSERT_EQ(palette(), a.palette_after[n - 1]);
      at = n;
    }
    KYRFlicClose(f);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlicRoundTrip,
                         ::testing::Values(std::make_pair(320u, 200u), std::make_pair(322u, 101u),
                                           std::make_pair(2u, 2u)));

// The encoders against the decoders on rows of every shape: runs longer than
// a packet, long unchanged stretches, changes at the very ends.
TEST(FlicChunks, EncodersDecodeBackForEveryKindOfRow) {
  std::mt19937 rng(7);
  for (uint32_t width : {2u, 4u, 6u, 254u, 256u, 320u, 600u}) {
    const uint32_t height = 5;
    for (int trial = 0; trial < 40; ++trial) {
      Bytes previous(width * height), frame;
      for (auto &b : previous) b = static_cast<uint8_t>(rng() % 3);
      frame = previous;
      for (uint32_t k = 0, n = 1 + rng() % (width * height); k < n; ++k) {
        const uint32_t at = rng() % (width * height), len = 1 + rng() % 300;
        const uint8_t v = static_cast<uint8_t>(rng() % 5);
        for (uint32_t j = at; j < std::min(width * height, at + len); ++j) frame[j] = trial % 2 ? v : static_cast<uint8_t>(rng());
      }
      const uint32_t limit = 4 * width * height + 64;
      Bytes out(limit);
      using namespace kyr::flic;
      Bytes decoded = previous;
      uint32_t n = OFlicEncodeSS2(previous.data(), frame.data(), width, height, out.data(), limit);
      ASSERT_GT(n, 0u);
      FlicDeltaSS2(out.data(), n, decoded.data(), width, width, height);
      ASSERT_EQ(decoded, frame) << "SS2 width " << width << " trial " << trial;
      decoded = previous;
      n = OFlicEncodeLC(previous.data(), frame.data(), width, height, out.data(), limit);
      if (n) {  // more than 255 packets in a row is beyond the byte delta
        FlicDeltaLC(out.data(), n, decoded.data(), width, width, height);
        ASSERT_EQ(decoded, frame) << "LC width " << width << " trial " << trial;
      }
      decoded.assign(decoded.size(), 0xEE);
      n = OFlicEncodeRun(frame.data(), width, height, out.data(), limit);
      ASSERT_GT(n, 0u);
      FlicByteRun(out.data(), n, decoded.data(), width, width, height);
      ASSERT_EQ(decoded, frame) << "run width " << width << " trial " << trial;
      // Each gives up rather than reach its limit.
      EXPECT_EQ(OFlicEncodeRun(frame.data(), width, height, out.data(), n), 0u);
    }
  }
}

}  // namespace
