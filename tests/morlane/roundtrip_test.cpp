// Whole files from the test writer, read back through every kind of
// destination, shape, orientation, magic, reading mode and source: each
// frame must equal the writer's model, bytes outside the image untouched,
// change maps exact.
#include "morla_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using kyrtest::MorlaFilePlan;
using kyrtest::MorlaPlace;

// kCoded counts the stored rows, which the doubled and interlaced shapes show as 64. 48 by 32
// pixels make 12 by 8, so 96, blocks.
constexpr uint32_t kWidth = 48, kCoded = 32;

MorlaFilePlan RoundTripCase(bool mrl4, uint32_t shape_flags, uint32_t raw_total) {
  // The seed leaves out raw_total, so the files for totals 10241 and 10242 carry the same random
  // runs.
  std::mt19937 rng(20 + shape_flags + mrl4);
  MorlaFilePlan s;
  s.magic = mrl4 ? kyrtest::kMRL4 : kyrtest::kMRL2;
  s.width = kWidth;
  s.height = kCoded;
  s.flags = shape_flags;
  s.formats[0] = 22050;  // raw 8-bit mono
  s.raw_total = raw_total;
  const uint64_t blocks = kWidth / 4 * (kCoded / 4);
  const std::array<std::array<int, 4>, 5> weights = {{{3, 3, 1, 2}, {1, 1, 8, 1}, {1, 8, 1, 0}, {0, 0, 0, 1}, {2, 2, 2, 2}}};
  for (int i = 0; i < 5; ++i) {
    kyrtest::MorlaFramePlan f;
    // Frames 1, 3 and 4 bring no palette chunk, so the palette check also covers frames without a
    // new one.
    if (i == 0) f.palette = kyrtest::NewPalette(1);
    if (i == 2) f.palette = kyrtest::PaletteChunk({0x85, 0x43, 10, 0x05, 0x3F, 0x10, 0xFF, 0xC0});
    if (i % 2 == 0) f.sound[0] = kyrtest::MakeRawChunk(std::vector<uint8_t>(37 + i, static_cast<uint8_t>(i)));
    // Frame 3 is a single run far longer than the frame, so decoding has to stop at the last
    // block.
    if (i == 3) {
      kyrtest::MorlaRun fill;
      fill.type = kyrtest::kFillRun;
      fill.run_index = 63;  // 2048 blocks on a frame of 96
      fill.colour = 77;
      f.runs.push_back(fill);
    } else {
      f.runs = kyrtest::RandomRuns(rng, blocks, weights[i], mrl4);
    }
    s.frames.push_back(std::move(f));
  }
  return s;
}

struct Case {
  uint32_t type;
  uint32_t shape;  // header flags: 0, doubled, interlaced, both (neither)
  bool bottom_up;
  bool mrl4;
  uint32_t raw_total;
  bool descriptor;

  std::string Name() const {
    return "type " + std::to_string(type >> 30) + " shape " + std::to_string(shape) + (bottom_up ? " bottom-up" : "") +
           (mrl4 ? " MRL4" : " MRL2") + " total " + std::to_string(raw_total) + (descriptor ? " descriptor" : " name");
  }
};

class RoundTripTest : public kyrtest::MorlaFileTest {};

TEST_F(RoundTripTest, EveryFrameEqualsTheModel) {
  // The product is 3 * 4 * 2 * 2 * 2 * 2 = 192 cases, half of them through a descriptor.
  std::vector<Case> cases;
  for (uint32_t type : {0u, MORLA_BUFFER_555, MORLA_BUFFER_565})
    for (uint32_t shape : {0u, MORLA_FLAG_DOUBLED, MORLA_FLAG_INTERLACED, MORLA_FLAG_DOUBLED | MORLA_FLAG_INTERLACED})
      for (bool bottom_up : {false, true})
        for (bool mrl4 : {false, true})
          for (uint32_t total : {10241u, 10242u})
            for (bool descriptor : {false, true}) cases.push_back({type, shape, bottom_up, mrl4, total, descriptor});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name());
    const auto written = kyrtest::WriteMorla(RoundTripCase(c.mrl4, c.shape, c.raw_total));
    // 5000 is not a multiple of 4096, so through a descriptor the movie starts off a read
    // boundary.
    Morla *m = Open(written.bytes, c.descriptor, c.descriptor ? 5000 : 0);
    ASSERT_NE(m, nullptr);
    // The two totals lie one byte apart on either side of the switch between reading modes.
    EXPECT_EQ(File(m).whole_file, c.raw_total == 10241);
    MorlaPlace p;
    // Equality, not a mask test: with both flags set neither holds, and the height stays 32.
    p.doubled = c.shape == MORLA_FLAG_DOUBLED;
    p.interlaced = c.shape == MORLA_FLAG_INTERLACED;
    const uint32_t displayed = p.doubled || p.interlaced ? 2 * kCoded : kCoded;
    EXPECT_EQ(m->header.height, displayed);
    p.type = c.type | (c.bottom_up ? MORLA_BUFFER_BOTTOM_UP : 0);
    // Bottom-up cases also get margins: at 16 bits the pitch is (3 + 48) * 2 + 6 = 108 bytes, and
    // a 32-row image needs 2 + 32 + 3 = 37 rows.
    if (c.bottom_up) p.left = 3, p.top = 2;
    p.pitch = (p.left + kWidth) * p.Bpp() + (c.bottom_up ? 6 : 0);
    p.height = p.top + displayed + (c.bottom_up ? 3 : 0);
    // Both start with the same filler, so comparing whole buffers also catches a write into the
    // margins.
    std::vector<uint8_t> buffer(size_t{p.pitch} * p.height, 0xA5), expected = buffer;
    MorlaSetBuffer(m, p.left, p.top, p.pitch, p.height, buffer.data(), p.type);
    ASSERT_NE(File(m).destination, nullptr);
    for (size_t i = 0; i < written.frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      ASSERT_EQ(m->current_frame, i);
      EXPECT_EQ(m->frame_bytes, written.frame_bytes[i].size());
      MorlaDecodeFrame(m);
      kyrtest::ModelInto(expected, written.frames[i], kWidth, kCoded, p);
      ASSERT_EQ(buffer, expected);
      EXPECT_EQ(ChangeMap(m, written.frames[i].changes.size()), written.frames[i].changes);
      EXPECT_EQ(0, std::memcmp(m->palette, written.frames[i].palette.data(), 768));
      MorlaAdvanceFrame(m);
      if (c.descriptor && !File(m).whole_file) {
        // After the first alignment read every read starts on a 4096-byte boundary.
        const off_t at = lseek(fds_.back(), 0, SEEK_CUR);
        // The second condition allows for a last read cut short by the end of the file.
        EXPECT_TRUE(at % 4096 == 0 || static_cast<size_t>(at) == 5000 + written.bytes.size()) << at;
      }
    }
    // The descriptor stays open until TearDown, so 96 of them gather in fds_ by the end of the
    // test.
    MorlaClose(m);
  }
}

}  // namespace
