// The FLIC reader on hand-built files: header fields and timing, every
// sub-chunk type, the ring, going to a frame, and damaged sizes.
#include "kyrflic.h"
#include "media/flic/flic.h"
#include "support/media_builders.h"
#include "util/kyrfile_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using kyrtest::FlicChunk;
using kyrtest::FlicFields;
using kyrtest::FlicFile;
using kyrtest::FlicFrame;
using kyrtest::FlicPaletteData;
using kyrtest::MediaBytes;

class FlicRead : public kyrtest::KYRFileTest {
 protected:
  KYRFlic *Open(const MediaBytes &bytes, const std::string &name = "a.flc") {
    kyrtest::WriteWholeFile(Path(name), bytes);
    KYRFlic *f = KYRFlicOpen(Path(name).c_str());
    opened_.push_back(f);
    return f;
  }
  void TearDown() override {
    for (KYRFlic *f : opened_) KYRFlicClose(f);
    KYRFileTest::TearDown();
  }
  // The buffer after one more frame, starting from a fill byte.
  std::vector<uint8_t> Buffer(const KYRFlic *f, uint8_t fill = 0xEE) const {
    return std::vector<uint8_t>(size_t{f->pitch} * f->rows, fill);
  }
  std::vector<KYRFlic *> opened_;
};

// A 4 x 2 FLC (pitch 4, rows 4) of one frame made of these sub-chunks.
MediaBytes OneFrame(const std::vector<MediaBytes> &chunks, FlicFields fields = {}) {
  fields.frames = 1;
  return FlicFile(fields, {FlicFrame(chunks)});
}

TEST_F(FlicRead, HeaderTimingTable) {
  struct Case {
    uint32_t magic, speed;
    int32_t precise, duration;
  } cases[] = {
      {0xAF12, 0, 0, -20000},            // no speed: 200 ms
      {0xAF12, 30001, 0, -20000},        // beyond 30 s: 200 ms
      {0xAF12, 66, -6667, -6667},        // the precise field agrees with the speed
      {0xAF12, 67, -6667, -6700},        // and here it does not
      {0xAF12, 40, 4000, -4000},         // a positive precise field is not used
      {0xAF11, 5, 0, -7142},             // FLI: 1/70 s
      {0xAF11, 0, 0, -20000},
      {0xAF11, 0x10005, 0, -7142},       // only the low 16 bits
      {0xAF11, 0xFFFF, 0, -93621428},    // 65535 x 100000 passes 32 bits
  };
  for (const Case &c : cases) {
    FlicFields fields;
    fields.magic = c.magic, fields.speed = c.speed, fields.precise = c.precise;
    KYRFlic *f = Open(OneFrame({}, fields));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frame_duration, c.duration) << std::hex << c.magic << std::dec << " speed " << c.speed;
  }
}

TEST_F(FlicRead, RecordFieldsAndNames) {
  FlicFields fields;
  fields.width = 321, fields.height = 3, fields.frames = 1;
  MediaBytes bytes = OneFrame({}, fields);
  kyrtest::WriteWholeFile(Path("anim.fli"), bytes);
  KYRFlic *f = KYRFlicOpen(Path("anim").c_str());  // no .flc: the .fli is found
  ASSERT_NE(f, nullptr);
  opened_.push_back(f);
  EXPECT_EQ(f->file_size, bytes.size());
  EXPECT_EQ(f->pitch, 324u);
  EXPECT_EQ(f->rows, 4u);
  EXPECT_EQ(f->width, 321u);
  EXPECT_EQ(f->height, 3u);
  EXPECT_EQ(f->frame1_offset, 128u);
  char name[KYRFILE_MAX_NAME + 1];
  EXPECT_STREQ(KYRFlicGetName(f, name), Path("anim.fli").c_str());
  EXPECT_STREQ(name, Path("anim.fli").c_str());
  EXPECT_EQ(KYRFlicGetPalette(f), f->palette);

  kyrtest::WriteWholeFile(Path("anim.flc"), bytes);
  KYRFlic *g = KYRFlicOpen(Path("anim").c_str());  // .flc first
  ASSERT_NE(g, nullptr);
  opened_.push_back(g);
  EXPECT_STREQ(KYRFlicGetName(g, nullptr), Path("anim.flc").c_str());
  EXPECT_EQ(KYRFlicOpen(Path("anim.dat").c_str()), nullptr);
}

TEST_F(FlicRead, RefusedHeaders) {
  MediaBytes good = OneFrame({});
  MediaBytes bad_magic = good;
  bad_magic[4] = 0x13;
  FlicFields no_width;
  no_width.width = 0;
  FlicFields too_large;
  too_large.width = 20000, too_large.height = 20000;
  for (const MediaBytes &bytes : {MediaBytes(good.begin(), good.begin() + 127), bad_magic, OneFrame({}, no_width),
                                  OneFrame({}, too_large)})
    EXPECT_EQ(Open(bytes), nullptr);
  EXPECT_EQ(KYRFlicOpen(nullptr), nullptr);
  EXPECT_EQ(KYRFlicGetNext(nullptr, nullptr), 0);
  EXPECT_EQ(KYRFlicGoto(nullptr, 1, nullptr), 0);
  EXPECT_EQ(KYRFlicGetName(nullptr, nullptr), nullptr);
  KYRFlicClose(nullptr);
}

TEST_F(FlicRead, WidthNotAMultipleOfFourClearsThePaddingAndTheRowsBelow) {
  FlicFields fields;
  fields.width = 321, fields.height = 3;
  KYRFlic *f = Open(OneFrame({FlicChunk(16, MediaBytes(321 * 3, 9))}, fields));
  ASSERT_NE(f, nullptr);
  auto buffer = Buffer(f);
  EXPECT_EQ(KYRFlicGetNext(f, buffer.data()), 1);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 324; ++x)
      ASSERT_EQ(buffer[y * 324 + x], y < 3 && x < 321 ? 9 : 0) << x << "," << y;
}

TEST_F(FlicRead, PaletteChunksOfBothComponentSizes) {
  MediaBytes eight = FlicPaletteData({{10, {1, 2, 3, 4, 5, 6}}, {1, {7, 8, 9}}});
  MediaBytes six = FlicPaletteData({{0, {63, 32, 65}}, {253, {1, 1, 1, 2, 2, 2, 3, 3, 3}}});  // past 256 not written
  KYRFlic *f = Open(FlicFile({.frames = 2}, {FlicFrame({FlicChunk(4, eight)}), FlicFrame({FlicChunk(11, six)})}));
  ASSERT_NE(f, nullptr);
  auto buffer = Buffer(f);
  EXPECT_EQ(KYRFlicGetNext(f, buffer.data()), 2);
  const uint8_t *pal = f->palette;
  EXPECT_EQ(MediaBytes(pal + 30, pal + 36), (MediaBytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(MediaBytes(pal + 39, pal + 42), (MediaBytes{7, 8, 9}));  // colour 13 after skipping 12
  EXPECT_EQ(pal[29], 0);
  EXPECT_EQ(KYRFlicGetNext(f, buffer.data()), 2);
  EXPECT_EQ(MediaBytes(pal, pal + 3), (MediaBytes{255, 130, 4}));  // v x 4 + v / 16, v modulo 64
  EXPECT_EQ(MediaBytes(pal + 254 * 3, pal + 256 * 3), (MediaBytes{4, 4, 4, 8, 8, 8}));
}

TEST_F(FlicRead, ByteRunBlackAndLiteralFrames) {
  // Byte run rows: a count byte, then repeats (positive) and literals (negative).
  MediaBytes run = {0, 2, 7, 0xFE, 1, 2, /**/ 0, 4, 5};
  KYRFlic *f = Open(FlicFile({.frames = 3}, {FlicFrame({FlicChunk(15, run)}), FlicFrame({FlicChunk(13, {})}),
                                            FlicFrame({FlicChunk(16, {1, 2, 3, 4, 5, 6, 7, 8})})}));
  ASSERT_NE(f, nullptr);
  auto buffer = Buffer(f);
  EXPECT_EQ(KYRFlicGetNext(f, buffer.data()), 1);
  EXPECT_EQ(MediaBytes(buffer.begin(), buffer.begin() + 8), (MediaBytes{7, 7, 1, 2, 5, 5, 5, 5}));
  EXPECT_EQ(KYRFlicGetNext(f, buffer.data()), 1);
  EXPECT_EQ(MediaBytes(buffer.begin(), buffer.begin() + 8), MediaBytes(8, 0));
  EXPECT_EQ(KYRFlicGetNext(f, buffer.data()), 1);
  EXPECT_EQ(MediaBytes(buffer.begin(), buffer.begin() + 8), (MediaBytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(FlicRead, ByteDeltaSkipsLinesAndColumns) {
  FlicFields fields;
  fields.width = 8, fields.height = 3;
  // Skip 1 line, 2 lines: line 1 has a literal at column 1 and a repeat at
  // column 5; line 2 has no packets.
  MediaBytes lc = {1, 0, 2, 0, 2, 1, 2, 0xA, 0xB, 2, 0xFD, 0xC, 0};
  KYRFlic *f = Open(OneFrame({FlicChunk(12, lc)}, fields));
  ASSERT_NE(f, nullptr);
  auto buffer = Buffer(f);
  KYRFlicGetNext(f, buffer.data());
  EXPECT_EQ(MediaBytes(buffer.begin(), buffer.begin() + 24),
            (MediaBytes{0, 0, 0, 0, 0, 0, 0, 0, /**/ 0, 0xA, 0xB, 0, 0, 0xC, 0xC, 0xC, /**/ 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(FlicRead, WordDeltaSkipsWritesTheLastByteAndCopiesWords) {
  FlicFields fields;
  fields.width = 7, fields.height = 4;
  MediaBytes ss2;
  kyrtest::PutLE16(ss2, 2);       // two lines
  kyrtest::PutLE16(ss2, 0xFFFF);  // skip one line
  kyrtest::PutLE16(ss2, 0x8042);  // last byte of line 1 is 0x42
  kyrtest::PutLE16(ss2, 2);       // two packets
  ss2.insert(ss2.end(), {0, 1, 0x11, 0x22, /**/ 2, 0xFF, 0x33, 0x44});
  kyrtest::PutLE16(ss2, 0xFFFF);  // skip line 2
  kyrtest::PutLE16(ss2, 1);
  ss2.insert(ss2.end(), {4, 0xFE, 0x55, 0x66});  // a repeat that runs past the width is cut
  KYRFlic *f = Open(OneFrame({FlicChunk(7, ss2)}, fields));
  ASSERT_NE(f, nullptr);
  auto buffer = Buffer(f);
  KYRFlicGetNext(f, buffer.data());
  EXPECT_EQ(MediaBytes(buffer.begin() + 8, buffer.begin() + 15), (MediaBytes{0x11, 0x22, 0, 0, 0x33, 0x44, 0x42}));
  EXPECT_EQ(MediaBytes(buffer.begin() + 24, buffer.begin() + 32), (MediaBytes{0, 0, 0, 0, 0x55, 0x66, 0x55, 0}));
  EXPECT_EQ(MediaBytes(buffer.begin(), buffer.begin() + 8), MediaBytes(8, 0));
}

TEST_F(FlicRead, OtherChunksAreSkipped) {
  // A prefix chunk before frame 1, and an unknown sub-chunk before a palette.
  MediaBytes prefix(40, 0);
  prefix[0] = 40;
  prefix[4] = 0x00, prefix[5] = 0xF1;
  MediaBytes frames = prefix;
  kyrtest::Append(frames, FlicFrame({FlicChunk(99, {1, 2, 3}), FlicChunk(4, FlicPaletteData({{0, {9, 9, 9}}}))}));
  MediaBytes bytes = FlicFile({.frames = 1}, {frames});
  KYRFlic *f = Open(bytes);
  ASSERT_NE(f, nullptr);
  auto buffer = Buffer(f);
  EXPECT_EQ(KYRFlicGetNext(f, buffer.data()), 2);
  EXPECT_EQ(f->palette[0], 9);
}

TEST_F(FlicRead, FrameOneOffsetBelowTheHeaderOrPastTheEndIsTakenAs128) {
  for (uint32_t offset : {0u, 127u, 100000u}) {
    FlicFields fields;
    fields.frame1 = offset;
    KYRFlic *f = Open(OneFrame({FlicChunk(16, MediaBytes(8, 3))}, fields));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frame1_offset, 128u);
    auto buffer = Buffer(f);
    KYRFlicGetNext(f, buffer.data());
    EXPECT_EQ(buffer[0], 3);
  }
}

// Frame sizes that cannot be right: the frame is counted and leaves the
// buffer as it was, and nothing of the claimed size is allocated.
uint32_t g_largest_request = 0;
void *CountingAlloc(uint32_t bytes) {
  if (bytes > g_largest_request) g_largest_request = bytes;
  return nullptr;
}

TEST_F(FlicRead, FrameSizesBelowTheHeaderOrPastTheFileAreUnreadableFrames) {
  MediaBytes good = FlicFrame({FlicChunk(16, MediaBytes(8, 5))});
  MediaBytes tiny = good, huge = good;
  tiny[0] = 15;
  huge[0] = 0xF0, huge[1] = 0xFF, huge[2] = 0xFF, huge[3] = 0x7F;
  for (const MediaBytes &bad : {tiny, huge}) {
    KYRFlic *f = Open(FlicFile({.frames = 2}, {good, bad}));
    ASSERT_NE(f, nullptr);
    auto buffer = Buffer(f);
    KYRFlicGetNext(f, buffer.data());
    auto before = buffer;
    g_largest_request = 0;
    KYRSetMemory(CountingAlloc, nullptr);
    EXPECT_EQ(KYRFlicGetNext(f, buffer.data()), 1);
    KYRSetMemory(nullptr, nullptr);
    EXPECT_LT(g_largest_request, 1u << 20);
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(f->frames_decoded, 2u);
    // The ring goes on: frame 1 again.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    KYRFlicGetNext(f, buffer.data());
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(f->frames_decoded, 1u);
  }
}

TEST_F(FlicRead, SubChunkSizesBelowSixOrPastTheFrameEndTheFrame) {
  MediaBytes fill = FlicChunk(16, MediaBytes(8, 5)), later = FlicChunk(13, {});
  MediaBytes short_chunk = {5, 0, 0, 0, 13, 0}, long_chunk = {200, 0, 0, 0, 13, 0};
  for (const MediaBytes &bad : {short_chunk, long_chunk}) {
    KYRFlic *f = Open(OneFrame({fill, bad, later}));
    ASSERT_NE(f, nullptr);
    auto buffer = Buffer(f);
    KYRFlicGetNext(f, buffer.data());
    EXPECT_EQ(buffer[0], 5) << "the black chunks after the bad one are not decoded";
  }
}

TEST_F(FlicRead, ATruncatedFrameIsCountedAndChangesNothing) {
  MediaBytes bytes = FlicFile({.frames = 2}, {FlicFrame({FlicChunk(16, MediaBytes(8, 5))}),
                                             FlicFrame({FlicChunk(16, MediaBytes(8, 6))})});
  bytes.resize(bytes.size() - 3);
  KYRFlic *f = Open(bytes);
  ASSERT_NE(f, nullptr);
  auto buffer = Buffer(f);
  KYRFlicGetNext(f, buffer.data());
  EXPECT_EQ(KYRFlicGetNext(f, buffer.data()), 1);
  EXPECT_EQ(buffer[0], 5);
  // And past the end of the file altogether: still counted.
  MediaBytes header_only = FlicFile({.frames = 3}, {});
  KYRFlic *g = Open(header_only, "b.flc");
  ASSERT_NE(g, nullptr);
  auto other = Buffer(g);
  EXPECT_EQ(KYRFlicGoto(g, 3, other.data()), 1);
  EXPECT_EQ(g->frames_decoded, 3u);
}

TEST_F(FlicRead, TheRingAndGoingToAFrame) {
  // Frame k fills pixel k - 1 with k; frame 2 also changes colour 0.
  std::vector<MediaBytes> frames;
  for (uint8_t k = 1; k <= 4; ++k) {
    MediaBytes lc = {0, 0, 1, 0, 1, static_cast<uint8_t>(k - 1), 1, k};
    std::vector<MediaBytes> chunks = {FlicChunk(12, lc)};
    if (k == 2) chunks.push_back(FlicChunk(4, FlicPaletteData({{0, {k, k, k}}})));
    frames.push_back(FlicFrame(chunks));
  }
  KYRFlic *f = Open(FlicFile({.frames = 4}, frames));
  ASSERT_NE(f, nullptr);
  auto buffer = Buffer(f);
  auto prefix = [&] { return MediaBytes(buffer.begin(), buffer.begin() + 4); };
  EXPECT_EQ(KYRFlicGoto(f, 3, buffer.data()), 2);  // frame 2's palette on the way
  EXPECT_EQ(prefix(), (MediaBytes{1, 2, 3, 0}));
  EXPECT_EQ(KYRFlicGoto(f, 3, buffer.data()), 1);
  EXPECT_EQ(KYRFlicGoto(f, 99, buffer.data()), 1);  // capped at frame 4
  EXPECT_EQ(prefix(), (MediaBytes{1, 2, 3, 4}));
  EXPECT_EQ(KYRFlicGoto(f, 1, buffer.data()), 1);  // backwards: from the start
  EXPECT_EQ(prefix(), (MediaBytes{1, 0, 0, 0}));
  EXPECT_EQ(KYRFlicGoto(f, 4, buffer.data()), 2);
  EXPECT_EQ(KYRFlicGetNext(f, buffer.data()), 1);  // past the last: frame 1 on a cleared buffer
  EXPECT_EQ(prefix(), (MediaBytes{1, 0, 0, 0}));
  EXPECT_EQ(f->frames_decoded, 1u);
  EXPECT_EQ(KYRFlicGoto(f, 0, buffer.data()), 1);  // only rewinds
  EXPECT_EQ(f->frames_decoded, 0u);
  EXPECT_EQ(prefix(), (MediaBytes{1, 0, 0, 0}));
  EXPECT_EQ(KYRFlicGetNext(f, buffer.data()), 1);
  EXPECT_EQ(prefix(), (MediaBytes{1, 0, 0, 0}));
}

}  // namespace
