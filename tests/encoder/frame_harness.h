// A small encoding around the frame compressor: synthetic scenes, their
// planes, and a check of every coded plane against the decoder.
#pragma once

#include "encoder/frame.h"
#include "encoder/writer/writer.h"
#include "encoder_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace enctest {

// Paints synthetic pictures and runs them through VexoEncCompressFrame, owning the buffers it
// reads and writes. A test fills the planes with one picture, codes it, then passes the returned
// bits to the check, which decodes them from the previous reconstruction. Models and
// reconstructions carry over between frames, so a sequence stays on one coder. The check reads
// state.current, so it must run before the next frame is coded.
enum Scene { kPan, kSprites, kNoise, kCut, kFade };

// Luma-like test picture of frame t of a scene (values over the whole range).
inline uint8_t ScenePixel(Scene scene, int t, uint32_t x, uint32_t y, uint32_t salt) {
  // The sum runs from about 18 to 268, the top including the 30 of the 16-pixel checkerboard, so
  // the result needs the clamp at the end.
  auto texture = [&](int px, int py) {
    return static_cast<int>(128 + 70 * std::sin(px * 0.11) * std::cos(py * 0.07) +
                            40 * std::sin((px + py) * 0.31) + ((px / 16 + py / 16) % 2) * 30);
  };
  int v = 0;
  switch (scene) {
    case kPan:
      v = texture(static_cast<int>(x) + 3 * t, static_cast<int>(y) + t);
      break;
    case kSprites: {
      v = texture(static_cast<int>(x), static_cast<int>(y)) / 2 + 40;
      for (int s = 0; s < 3; ++s) {
        // Each sprite has its own speed: for s = 1 at t = 2 the corner is (20 + 37 + 20, 10 + 23 +
        // 6) = (77, 39). Where sprites overlap, the later one wins.
        const int sx = (20 + 37 * s + 5 * t * (s + 1)) % 200, sy = (10 + 23 * s + 3 * t) % 120;
        if (int(x) >= sx && int(x) < sx + 24 && int(y) >= sy && int(y) < sy + 20) v = 220 - 60 * s;
      }
      break;
    }
    case kNoise: {
      // Mixing in t leaves no likeness between frames to predict from, and salt, the plane index,
      // makes the planes differ.
      uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (static_cast<uint32_t>(t) * 83492791u) ^ salt;
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      v = static_cast<int>(h >> 24);
      break;
    }
    case kCut:
      // Frames 0 and 1 are the same still picture; from frame 2 on it is inverted with its axes
      // swapped.
      v = t < 2 ? texture(static_cast<int>(x), static_cast<int>(y))
                : 255 - texture(static_cast<int>(y) * 2, static_cast<int>(x));
      break;
    case kFade:
      v = texture(static_cast<int>(x), static_cast<int>(y)) * (6 - t) / 6;
      break;
  }
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// The state keeps raw pointers into these vectors and to the worker pool, so the vectors must not
// be resized once the constructor has run.
struct FrameCoder {
  kyr::VexoEncFrameState state;
  std::vector<uint8_t> planes[4], recon[4][2], out[4];
  std::unique_ptr<kyr::VexoEncWorkers> workers;
  uint32_t w[4] = {}, h[4] = {};

  FrameCoder(uint32_t width, uint32_t height, bool grey, bool alpha, int threads = 1,
             uint32_t flags = 0) {
    auto &s = state;
    // Planes are rounded up to multiples of 8: 100 by 70 gives luma 104 by 72, and chroma, halved
    // first to 50 by 35, 56 by 40.
    s.luma_width = (width + 7) & ~7u;
    s.luma_height = (height + 7) & ~7u;
    s.chroma_width = ((width + 1) / 2 + 7) & ~7u;
    s.chroma_height = ((height + 1) / 2 + 7) & ~7u;
    s.grey = grey;
    s.alpha = alpha;
    s.flags = flags;
    for (int k = 0; k < 4; ++k) {
      w[k] = k == 0 || k == 3 ? s.luma_width : s.chroma_width;
      h[k] = k == 0 || k == 3 ? s.luma_height : s.chroma_height;
      planes[k].assign(size_t(w[k]) * h[k], 0);
      recon[k][0].assign(planes[k].size(), 0);
      recon[k][1].assign(planes[k].size(), 0);
      out[k].assign(kyr::VexoEncPlaneBound(w[k], h[k]), 0);
      s.source[k] = planes[k].data();
      s.reconstruction[k][0] = recon[k][0].data();
      s.reconstruction[k][1] = recon[k][1].data();
      s.output[k] = out[k].data();
      s.output_capacity[k] = out[k].size();
      kyr::VexoMakeRateModelDefaults(s.models[k], k);
    }
    workers = std::make_unique<kyr::VexoEncWorkers>(threads);
    s.workers = workers.get();
  }

  void Fill(Scene scene, int t) {
    for (int k = 0; k < 4; ++k)
      for (uint32_t y = 0; y < h[k]; ++y)
        for (uint32_t x = 0; x < w[k]; ++x) {
          // Chroma samples every second position, so it shows the same scene at half size.
          const uint32_t sx = k == 1 || k == 2 ? 2 * x : x, sy = k == 1 || k == 2 ? 2 * y : y;
          uint8_t v = ScenePixel(scene, t, sx, sy, static_cast<uint32_t>(k));
          // Plane 1 keeps a third of the contrast around 128: 200 becomes 152.
          if (k == 1) v = static_cast<uint8_t>(128 + (v - 128) / 3);
          if (k == 2) v = static_cast<uint8_t>(255 - v);
          // Alpha gets flat opaque and clear areas, with in-between values only from 60 to 128.
          if (k == 3) v = static_cast<uint8_t>(v > 128 ? 255 : v < 60 ? 0 : v);
          planes[k][size_t(y) * w[k] + x] = v;
        }
  }

  // Codes one frame; answers the planes' bitstreams.
  std::vector<std::vector<uint8_t>> Code(bool key, uint32_t budget, uint32_t sizes[4],
                                         uint32_t errors[4]) {
    state.key = key;
    for (auto &m : state.models) VexoMakeUpdateRateModel(m);
    EXPECT_EQ(VexoEncCompressFrame(state, budget, sizes, errors), 1);
    std::vector<std::vector<uint8_t>> bits(4);
    // Copied out because the next frame writes into the same output buffers.
    for (int k = 0; k < 4; ++k) bits[k].assign(out[k].begin(), out[k].begin() + sizes[k]);
    return bits;
  }

  bool Has(int k) const { return k == 0 || (k < 3 && !state.grey) || (k == 3 && state.alpha); }

  // Every coded plane decodes, from the previous reconstruction, to the new
  // one and ends where the writer said.
  void ExpectDecodes(const std::vector<std::vector<uint8_t>> &bits) {
    // The two reconstruction buffers alternate, so the one not current is what this frame was
    // predicted from.
    const int now = state.current, before = now ^ 1;
    for (int k = 0; k < 4; ++k) {
      if (!Has(k)) {
        EXPECT_TRUE(bits[k].empty());
        continue;
      }
      const Decoded d = DecodePlane(bits[k], recon[k][before], w[k], h[k], k == 1 || k == 2 ? 2 : 1);
      ASSERT_TRUE(d.result.ok);
      EXPECT_FALSE(d.result.overrun) << "plane " << k;
      EXPECT_EQ(d.result.end, bits[k].size()) << "plane " << k;
      ASSERT_TRUE(d.plane == recon[k][now]) << "plane " << k;
    }
  }
};

// Identical planes answer 99, since the formula would divide by zero; a mean squared error of 1
// gives about 48.1 dB. Both planes must have the same size.
inline double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
  if (se == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

}  // namespace enctest
