// What the AVI tests share: files in the temporary folder removed at the
// end, and frames and sound read through the file interface.
#pragma once

#include "platform/avi/avi.h"
#include "support/avi_builder.h"
#include "support/movie_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kyrtest {

using namespace kyr::avi;
using Bytes = std::vector<uint8_t>;

class AviTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string &p : paths_) std::remove(p.c_str());
  }
  std::string Write(const Bytes &bytes) {
    paths_.push_back(WriteTempFile(bytes, "avi" + std::to_string(paths_.size()) + ".avi"));
    return paths_.back();
  }
  std::string NewPath() {
    paths_.push_back(WriteTempFile({}, "avi" + std::to_string(paths_.size()) + ".avi"));
    return paths_.back();
  }
  std::vector<std::string> paths_;
};

// A stream of a file, released at the end.
struct OpenStream {
  OpenStream(const std::string &path, uint32_t type, int32_t number = 0) {
    result = AVIStreamOpenFromFileA(&stream, path.c_str(), type, number, OF_READ, nullptr);
  }
  ~OpenStream() {
    if (frames) AVIStreamGetFrameClose(frames);
    if (stream) AVIStreamRelease(stream);
  }
  AVISTREAMINFOA Info() const {
    AVISTREAMINFOA info{};
    EXPECT_EQ(AVIStreamInfoA(stream, &info, sizeof info), AVIERR_OK);
    return info;
  }
  bool OpenFrames() {
    frames = AVIStreamGetFrameOpen(stream, nullptr);
    return frames != nullptr;
  }
  // The frame's bitmap: header, colours and rows; empty when there is none.
  Bytes Frame(int32_t position) {
    auto *b = static_cast<const uint8_t *>(AVIStreamGetFrame(frames, position));
    if (!b) return {};
    BITMAPINFOHEADER h;
    std::memcpy(&h, b, sizeof h);
    return Bytes(b, b + 40 + h.biClrUsed * 4 + h.biSizeImage);
  }
  // The sound's bytes from `start` on, `samples` of them.
  Bytes Sound(int32_t start, int32_t samples, int32_t block) {
    Bytes out(size_t(samples) * size_t(block));
    int32_t bytes = 0, got = 0;
    EXPECT_EQ(AVIStreamRead(stream, start, samples, out.data(), int32_t(out.size()), &bytes, &got), AVIERR_OK);
    out.resize(size_t(bytes));
    return out;
  }
  PAVISTREAM stream = nullptr;
  PGETFRAME frames = nullptr;
  HRESULT result;
};

inline BITMAPINFOHEADER HeaderOf(const Bytes &bitmap) {
  BITMAPINFOHEADER h{};
  if (bitmap.size() >= 40) std::memcpy(&h, bitmap.data(), 40);
  return h;
}
// The rows of a bitmap (past header and colours).
inline Bytes RowsOf(const Bytes &bitmap) {
  const BITMAPINFOHEADER h = HeaderOf(bitmap);
  return Bytes(bitmap.begin() + 40 + h.biClrUsed * 4, bitmap.end());
}
inline Bytes ColoursOf(const Bytes &bitmap) {
  const BITMAPINFOHEADER h = HeaderOf(bitmap);
  return Bytes(bitmap.begin() + 40, bitmap.begin() + 40 + h.biClrUsed * 4);
}

// Rows of bits-per-pixel pixels, each row padded to 4 bytes, bottom row
// first, from a pattern of the seed.
inline Bytes PatternRows(uint32_t w, uint32_t h, uint32_t bits, uint32_t seed) {
  const size_t row = (size_t(w) * bits + 31) / 32 * 4;
  Bytes b(row * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (size_t i = 0; i < (size_t(w) * bits + 7) / 8; ++i) b[y * row + i] = uint8_t(seed * 31 + y * 7 + i * 13);
  return b;
}

// 256 colours (blue, green, red, 0) from a seed.
inline Bytes Colours(uint32_t seed, size_t count = 256) {
  Bytes b;
  for (size_t i = 0; i < count; ++i) b.insert(b.end(), {uint8_t(i + seed), uint8_t(i * 3), uint8_t(255 - i), 0});
  return b;
}

}  // namespace kyrtest
