// The block handlers: the fast decoder against the slow reference (both
// readers, writer files and random data), and the cases that pin single
// rules down (pattern bits, full-row order, runs at the frame's end, the
// "MRL4" modes, skip-only frames).
#include "morla_fixture.h"
#include "morlane/frame.h"
#include "support/morla_reference.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using kyr::MorlaReader;
using kyrtest::MorlaFilePlan;
using kyrtest::MorlaRun;

// The first half decodes whole files with the plain and the 64-bit reader and compares pixels and
// change maps with a slow reference decoder, frame by frame. The second half builds single frames
// from hand-made runs, decodes them through the public calls and checks exact pixels, each pinning
// down one rule. The last test looks at the destination descriptor alone: when it is reused, when
// it grows, and which steps it holds. Frames build on the buffer's earlier content, so buffers
// that are compared must start equal and see the same frames in the same order.
constexpr MorlaReader kReaders[] = {MorlaReader::kPlain, MorlaReader::kMMX};

class FrameTest : public kyrtest::MorlaFileTest {
 protected:
  // Every frame of the file decoded by both readers into 8-bit buffers and
  // by the reference; all three must agree, change maps too.
  void AgreeOnEveryFrame(const std::vector<uint8_t> &bytes) {
    Morla *m = Open(bytes);
    ASSERT_NE(m, nullptr);
    kyr::MorlaFile &f = File(m);
    // The coded height is used, not the header's, which is already doubled for doubled and
    // interlaced files.
    const uint32_t w = m->header.width, h = f.CodedHeight();
    std::vector<uint8_t> image(size_t{w} * h, 0x11);
    // Both fast buffers start as copies of the reference image, because skipped blocks keep what
    // was there before.
    std::vector<std::vector<uint8_t>> fast(2, image);
    // Null pointers make MorlaBuildDestination allocate. These descriptors belong to the test and
    // not to the file, so they are freed here.
    kyr::MorlaDestination *dest[2] = {};
    for (int r = 0; r < 2; ++r) {
      const kyr::MorlaPlacement p{0, 0, w, h, fast[r].data(), 0, w, h, false, false, m->header.magic == kyrtest::kMRL4};
      ASSERT_TRUE(kyr::MorlaBuildDestination(&dest[r], p));
    }
    for (uint32_t i = 0; i < m->header.frames; ++i, MorlaAdvanceFrame(m)) {
      SCOPED_TRACE("frame " + std::to_string(i));
      ASSERT_NE(f.video, nullptr);
      // The reference draws into `image` in place, so it carries the earlier frames along just as
      // the fast buffers do.
      const auto changes = kyrtest::MorlaReference(*f.trees, f.video, f.video_size)
                               .Frame(image, w, h, m->header.magic == kyrtest::kMRL4);
      for (int r = 0; r < 2; ++r) {
        MorlaDecompressFrame(f.video, f.video_size, f.trees, dest[r], kReaders[r]);
        // Fatal, since later frames draw over this one and would only repeat the same difference.
        ASSERT_EQ(fast[r], image) << (r ? "64-bit" : "plain") << " reader";
        EXPECT_EQ(std::vector<uint8_t>(dest[r]->change_map, dest[r]->change_map + changes.size()), changes);
      }
    }
    for (auto *d : dest) kyrfree(d);
    MorlaClose(m);
  }
};

MorlaFilePlan RandomClip(uint32_t seed, bool mrl4, uint32_t w, uint32_t h, int frames) {
  std::mt19937 rng(seed);
  MorlaFilePlan s;
  s.magic = mrl4 ? kyrtest::kMRL4 : kyrtest::kMRL2;
  s.width = w, s.height = h;
  for (int i = 0; i < frames; ++i) {
    kyrtest::MorlaFramePlan f;
    // The first two weights are at least 1 and the last two may be 0, so some frames leave out one
    // or two kinds of run.
    const std::array<int, 4> weight = {1 + static_cast<int>(rng() % 4), 1 + static_cast<int>(rng() % 4),
                                       static_cast<int>(rng() % 3), static_cast<int>(rng() % 2)};
    f.runs = kyrtest::RandomRuns(rng, w / 4 * (h / 4), weight, mrl4, 1 + rng() % 256);
    s.frames.push_back(std::move(f));
  }
  return s;
}

TEST_F(FrameTest, FastDecoderAgreesWithTheReferenceOnWriterFiles) {
  for (uint32_t seed = 1; seed <= 6; ++seed)
    for (bool mrl4 : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (mrl4 ? " MRL4" : ""));
      // The sizes vary with the seed and stay multiples of 4: seed 1 gives 24 by 8, seed 5 gives
      // 12 by 24.
      AgreeOnEveryFrame(kyrtest::WriteMorla(RandomClip(seed, mrl4, 4 * (1 + seed * 5 % 23), 4 * (1 + seed % 7), 4)).bytes);
    }
}

// The trees of a writer file with frames of random bytes: codes of every
// length, escapes and runs in any order.
TEST_F(FrameTest, FastDecoderAgreesWithTheReferenceOnRandomData) {
  for (uint32_t seed = 1; seed <= 8; ++seed)
    for (bool mrl4 : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (mrl4 ? " MRL4" : ""));
      MorlaFilePlan s = RandomClip(seed, mrl4, 64, 32, 3);
      std::mt19937 rng(seed * 77);
      // Frames with runs (for the trees) come first; random ones follow.
      for (int i = 0; i < 4; ++i) {
        kyrtest::MorlaFramePlan f;
        // The length is 0 to 599 bytes for 128 blocks, so data can run out early, and the decoders
        // must then agree on the rest of the frame too.
        std::vector<uint8_t> junk(rng() % 600);
        for (auto &b : junk) b = static_cast<uint8_t>(rng());
        f.video = junk;
        s.frames.push_back(f);
      }
      AgreeOnEveryFrame(kyrtest::WriteMorla(s).bytes);
    }
}

// One frame of the given runs into a fresh 8-bit buffer of 0xEE.
struct OneFrame {
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> changes;
};

class HandlerTest : public kyrtest::MorlaFileTest {
 protected:
  // Writes the runs as a file of one frame and decodes it through the public calls. The change map
  // is checked here against the writer's, so every test using this covers it without asking. If
  // the open fails the result is empty, and the caller's pixel comparison fails too.
  OneFrame Decode(std::vector<MorlaRun> runs, uint32_t w, uint32_t h, bool mrl4 = false) {
    MorlaFilePlan s;
    s.magic = mrl4 ? kyrtest::kMRL4 : kyrtest::kMRL2;
    s.width = w, s.height = h;
    s.frames.resize(1);
    s.frames[0].runs = std::move(runs);
    const auto written = kyrtest::WriteMorla(s);
    Morla *m = Open(written.bytes);
    EXPECT_NE(m, nullptr);
    OneFrame out;
    if (!m) return out;
    out.pixels.assign(size_t{w} * h, 0xEE);
    MorlaSetBuffer(m, 0, 0, w, h, out.pixels.data(), 0);
    MorlaDecodeFrame(m);
    out.changes = ChangeMap(m, written.frames[0].changes.size());
    EXPECT_EQ(out.changes, written.frames[0].changes);
    MorlaClose(m);
    return out;
  }
  // The index selects a run length and is not the length: 0 stands for one block, 1 for two, and
  // 63 for at least the 256 blocks of a 64 by 64 frame.
  static MorlaRun Run(uint32_t type, uint32_t index, std::vector<uint32_t> values = {}, uint32_t colour = 0, int mode = 0) {
    MorlaRun r;
    r.type = type, r.run_index = index, r.values = std::move(values), r.colour = colour, r.mode = mode;
    return r;
  }
};

TEST_F(HandlerTest, PatternBitZeroIsTheTopLeftPixel) {
  // In 0x0705 the high byte 7 colours the set pattern bits and the low byte 5 the clear ones.
  // Pattern 0x0001 sets bit 0 alone.
  const OneFrame f = Decode({Run(kyrtest::kPatternRun, 0, {0x0705, 0x0001})}, 4, 4);
  std::vector<uint8_t> want(16, 5);
  want[0] = 7;
  EXPECT_EQ(f.pixels, want);
}

TEST_F(HandlerTest, FullRowReadsSecondPairFirst) {
  // Each row takes two values. The first, 0x0201, fills pixels 2 and 3 with 1, 2 (low byte first);
  // the second, 0x0403, fills pixels 0 and 1 with 3, 4.
  const OneFrame f = Decode({Run(kyrtest::kFullRun, 0, {0x0201, 0x0403, 0x0201, 0x0403, 0x0201, 0x0403, 0x0201, 0x0403})}, 4, 4);
  EXPECT_EQ(std::vector<uint8_t>(f.pixels.begin(), f.pixels.begin() + 4), (std::vector<uint8_t>{3, 4, 1, 2}));
}

TEST_F(HandlerTest, LongFillRunStopsAtTheFrameEnd) {
  const OneFrame f = Decode({Run(kyrtest::kFillRun, 63, {}, 9)}, 20, 12);
  EXPECT_EQ(f.pixels, std::vector<uint8_t>(20 * 12, 9));
  // The 5 * 3 = 15 blocks share one map byte, as a byte stands for up to 16 blocks.
  EXPECT_EQ(f.changes, std::vector<uint8_t>(1, 1));
}

TEST_F(HandlerTest, RunsContinueAcrossBlockRows) {
  // 3 blocks across: fill 2, skip 2 (the row's end and the next row's
  // start), fill 2.
  const OneFrame f = Decode({Run(kyrtest::kFillRun, 1, {}, 1), Run(kyrtest::kSkipRun, 1), Run(kyrtest::kFillRun, 1, {}, 2)}, 12, 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 12; ++x) {
      // Blocks are numbered along the rows, three to a row: 0 and 1 are filled with 1, 2 and 3 are
      // skipped across the row's end, 4 and 5 are filled with 2.
      const uint32_t block = y / 4 * 3 + x / 4;
      const uint8_t want = block < 2 ? 1 : block < 4 ? 0xEE : 2;
      ASSERT_EQ(f.pixels[y * 12 + x], want) << x << "," << y;
    }
}

TEST_F(HandlerTest, SkipOnlyFrameLeavesTheBufferAndClearsTheMap) {
  const OneFrame f = Decode({Run(kyrtest::kSkipRun, 63)}, 64, 64);
  EXPECT_EQ(f.pixels, std::vector<uint8_t>(64 * 64, 0xEE));
  // 256 blocks at 16 to a byte make 16 map bytes, all clear because nothing was drawn.
  EXPECT_EQ(f.changes, std::vector<uint8_t>(16, 0));
}

TEST_F(HandlerTest, QuadrantModeReadsOnePairPerBlockAndNoMoreModeBits) {
  // Two quadrant blocks, then an ordinary full block in a run of its own.
  const OneFrame f = Decode({Run(kyrtest::kFullRun, 1, {0x0201, 0x0403, 0x0605, 0x0807}, 0, kyrtest::kFullQuadrants),
                             Run(kyrtest::kFullRun, 0, std::vector<uint32_t>(8, 0x0909), 0, kyrtest::kFullRows)},
                            12, 4, true);
  // The first value of a block colours its upper quadrants and the second its lower ones, low byte
  // on the left: 0x0201 gives 1, 1, 2, 2 on top. The 9s would come out wrong if the second
  // quadrant block had taken mode bits of its own.
  const uint8_t row0[12] = {1, 1, 2, 2, 5, 5, 6, 6, 9, 9, 9, 9};
  const uint8_t row3[12] = {3, 3, 4, 4, 7, 7, 8, 8, 9, 9, 9, 9};
  EXPECT_EQ(std::vector<uint8_t>(f.pixels.begin(), f.pixels.begin() + 12), std::vector<uint8_t>(row0, row0 + 12));
  EXPECT_EQ(std::vector<uint8_t>(f.pixels.begin() + 36, f.pixels.begin() + 48), std::vector<uint8_t>(row3, row3 + 12));
}

TEST_F(HandlerTest, RowPairModeRepeatsRowsZeroAndTwo) {
  // The first two values make rows 0 and 1, the last two rows 2 and 3, and within a row the second
  // value is again on the left.
  const OneFrame f = Decode({Run(kyrtest::kFullRun, 0, {0x0201, 0x0403, 0x0605, 0x0807}, 0, kyrtest::kFullRowPairs)}, 4, 4, true);
  EXPECT_EQ(f.pixels, (std::vector<uint8_t>{3, 4, 1, 2, 3, 4, 1, 2, 7, 8, 5, 6, 7, 8, 5, 6}));
}

TEST_F(HandlerTest, DoubledAndInterlacedFramesOfCodedHeight120) {
  for (uint32_t shape : {MORLA_FLAG_DOUBLED, MORLA_FLAG_INTERLACED}) {
    MorlaFilePlan s;
    s.width = 8, s.height = 120, s.flags = shape;
    s.frames.resize(1);
    // 2 * 30 = 60 coded blocks, which this one run covers; the 240 lines come from the placement.
    s.frames[0].runs = {Run(kyrtest::kFillRun, 63, {}, 3)};
    Morla *m = Open(kyrtest::WriteMorla(s).bytes);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->header.height, 240u);
    std::vector<uint8_t> buffer(8 * 240, 0xEE);
    MorlaSetBuffer(m, 0, 0, 8, 240, buffer.data(), MORLA_BUFFER_BOTTOM_UP);
    MorlaDecodeFrame(m);
    for (uint32_t row = 0; row < 240; ++row) {
      // Bottom-up: the image's row 0 is the buffer's last.
      const uint32_t image_row = 239 - row;
      // A doubled frame fills each line pair, while an interlaced one writes the even image rows
      // and leaves the odd ones as they were.
      const bool written = shape == MORLA_FLAG_DOUBLED || image_row % 2 == 0;
      ASSERT_EQ(buffer[row * 8], written ? 3 : 0xEE) << "row " << row;
    }
    MorlaClose(m);
  }
}

// A descriptor large enough is kept; a larger one replaces it and takes the
// colour table along.
TEST(DestinationTest, KeptOrReplacedWithTheColourTable) {
  std::vector<uint8_t> buffer(2 * 64 * 64);
  kyr::MorlaPlacement p{0, 0, 2 * 16, 16, buffer.data(), MORLA_BUFFER_555, 16, 16, false, false, false};
  kyr::MorlaDestination *d = nullptr;
  ASSERT_TRUE(kyr::MorlaBuildDestination(&d, p));
  for (int i = 0; i < 256; ++i) d->ColourTable()[i] = static_cast<uint16_t>(i * 3);
  p.width = 64, p.coded_height = 64, p.pitch = 2 * 64, p.height = 64;
  ASSERT_TRUE(kyr::MorlaBuildDestination(&d, p));
  EXPECT_EQ(d->bytes, kyr::MorlaDestinationBytes(64, 64, true));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(d->ColourTable()[i], i * 3);
  kyr::MorlaDestination *large = d;
  // Only the frame shrinks; the pitch stays 128 and the height 64, so the bottom-up start is row
  // 63. The smaller need must keep the same allocation.
  p.width = 16, p.coded_height = 16, p.type = MORLA_BUFFER_565 | MORLA_BUFFER_BOTTOM_UP;
  ASSERT_TRUE(kyr::MorlaBuildDestination(&d, p));
  EXPECT_EQ(d, large);
  EXPECT_EQ(d->pixel_mode, 0xC0);
  EXPECT_EQ(d->first_block, buffer.data() + 63 * 2 * 64);
  EXPECT_EQ(d->row_step, -2 * 64);
  // With a row step of -128 this is three row steps less the 8 bytes of four 16-bit pixels, -392.
  // The next line is four row steps less the 32 bytes of a 16-pixel row, -544.
  EXPECT_EQ(d->back_step, -3 * 2 * 64 - 8);
  EXPECT_EQ(d->next_band, -4 * 2 * 64 - 32);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(d->ColourTable()[i], i * 3);
  kyrfree(d);
}

}  // namespace
