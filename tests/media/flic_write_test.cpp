// The FLC writer: the bytes it writes for the documented cases, its choice
// of image chunk, its limits and how it reports failures.
#include "kyrflic.h"
#include "media/flic/flic.h"
#include "support/media_builders.h"
#include "util/kyrfile_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

namespace {

using kyrtest::FlicChunk;
using kyrtest::FlicFields;
using kyrtest::FlicFrame;
using kyrtest::FlicPaletteData;
using kyrtest::MediaBytes;

// The shift binds tighter than the or, so the byte at `at` is the low one: 0xFA 0xF1 reads as
// 0xF1FA. Neither helper checks the length, so the caller must know that the file reaches that
// far.
uint32_t LE16(const MediaBytes &b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t LE32(const MediaBytes &b, size_t at) { return LE16(b, at) | LE16(b, at + 2) << 16; }

// The sub-chunk types of every frame of a written file, ring frame included.
std::vector<std::vector<uint32_t>> ChunkTypes(const MediaBytes &file) {
  std::vector<std::vector<uint32_t>> frames;
  // The walk starts behind the 128-byte header and steps by the size in the first four bytes of
  // each frame. A frame without chunks still adds an empty row, so the rows line up with the
  // frames.
  for (size_t at = 128; at + 16 <= file.size(); at += LE32(file, at)) {
    EXPECT_EQ(LE16(file, at + 4), 0xF1FAu);
    std::vector<uint32_t> types;
    size_t chunk = at + 16;
    // The 16-bit count at +6 bounds this inner walk. A chunk starts with its own 32-bit size,
    // which leads to the next one, and holds its type at +4.
    for (uint32_t i = 0; i < LE16(file, at + 6); ++i, chunk += LE32(file, chunk)) types.push_back(LE16(file, chunk + 4));
    frames.push_back(types);
    // A size of zero would leave `at` where it is and visit the same frame forever.
    if (LE32(file, at) == 0) break;
  }
  return frames;
}

MediaBytes GreyPalette() {
  MediaBytes p(768);
  // Three bytes in a row share one value, so colour 10 is bytes 30 to 32, each of them 10.
  for (int i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>(i / 3);
  return p;
}

// Neighbouring pixels always differ, so runs never pay.
MediaBytes Busy(uint32_t width, uint32_t height, uint32_t seed) {
  MediaBytes f(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) f[size_t{y} * width + x] = static_cast<uint8_t>((x * 7 + y * 13 + seed * 29) % 251);
  // One step to the right adds 7 modulo 251. Raising the seed by one adds 29 to every pixel modulo
  // 251, so two such pictures agree nowhere and a delta between them saves nothing.
  return f;
}

using FlicWrite = kyrtest::KYRFileTest;

TEST_F(FlicWrite, TwoEqualClassicFramesWithTheSamePaletteTwice) {
  const std::string path = Path("two.flc");
  KYROFlic *o = KYROFlicCreate(path.c_str(), 320, 200, -6667);
  ASSERT_NE(o, nullptr);
  MediaBytes frame(320 * 200, 7), palette = GreyPalette();
  EXPECT_TRUE(KYROFlicPutNext(o, frame.data(), palette.data()));
  // Neither the picture nor the palette changes, so the expected second frame is a bare frame
  // header without chunks.
  EXPECT_TRUE(KYROFlicPutNext(o, frame.data(), palette.data()));
  const uint32_t size = KYROFlicClose(o);

  // Each row: its count byte, then runs of 127, 127 and 66 sevens.
  MediaBytes run;
  // 127 + 127 + 66 = 320, the full width; a run length stops at 127 here. The count byte is
  // expected as 0 although the row has three runs.
  for (int y = 0; y < 200; ++y) run.insert(run.end(), {0, 127, 7, 127, 7, 66, 7});
  MediaBytes frame1 = FlicFrame({FlicChunk(4, FlicPaletteData({{0, palette}})), FlicChunk(15, run)});
  FlicFields fields;
  // A negative duration is in hundredths of a millisecond: 6667 of them are 66.67 ms. The speed
  // field takes the whole 66 and the precise field keeps the value that the cut would lose.
  fields.frames = 2, fields.width = 320, fields.height = 200, fields.speed = 66, fields.precise = -6667;
  MediaBytes want = kyrtest::FlicFile(fields, {frame1, FlicFrame({}), FlicFrame({})});
  want[38] = 6, want[40] = 5;  // aspect
  // Byte 84 holds the offset of the second frame, which follows the header and frame 1 directly. A
  // looping player returns there after the ring frame, which is why three frames are stored while
  // the header counts two. The copy takes the host's byte order, so it expects a little-endian
  // host.
  const uint32_t frame2 = static_cast<uint32_t>(128 + frame1.size());
  std::memcpy(want.data() + 84, &frame2, 4);

  EXPECT_EQ(size, want.size());
  EXPECT_EQ(kyrtest::ReadWholeFile(path), want);

  KYRFlic *f = KYRFlicOpen(path.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->frame_duration, -6667);
  EXPECT_EQ(f->frames, 2u);
  KYRFlicClose(f);
}

TEST_F(FlicWrite, DurationsInBothForms) {
  struct Case {
    int32_t duration;
    uint32_t speed;
    int32_t precise, read_back;
  } cases[] = {{-6667, 66, -6667, -6667}, {-5000, 50, 0, -5000}, {40, 40, 0, -4000}, {0, 0, 0, -20000}};
  for (const Case &c : cases) {
    const std::string path = Path("d.flc");
    KYROFlic *o = KYROFlicCreate(path.c_str(), 4, 2, c.duration);
    ASSERT_NE(o, nullptr);
    KYROFlicClose(o);
    MediaBytes bytes = kyrtest::ReadWholeFile(path);
    EXPECT_EQ(LE32(bytes, 16), c.speed);
    EXPECT_EQ(static_cast<int32_t>(LE32(bytes, 26)), c.precise);
    EXPECT_EQ(LE16(bytes, 38), 1u);
    KYRFlic *f = KYRFlicOpen(path.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frame_duration, c.read_back) << c.duration;
    KYRFlicClose(f);
  }
}

TEST_F(FlicWrite, APaletteChangeOfColoursTenToTwelveIsOnePacket) {
  const std::string path = Path("pal.flc");
  KYROFlic *o = KYROFlicCreate(path.c_str(), 4, 2, 100);
  ASSERT_NE(o, nullptr);
  MediaBytes frame(8, 1), palette = GreyPalette();
  KYROFlicPutNext(o, frame.data(), palette.data());
  // Bytes 30 to 38 are colours 10, 11 and 12. They become 230 to 238 where they were 10 to 12, so
  // each byte really changes and the packet cannot be shorter.
  for (int i = 30; i < 39; ++i) palette[i] = static_cast<uint8_t>(200 + i);
  KYROFlicPutNext(o, frame.data(), palette.data());
  KYROFlicClose(o);
  MediaBytes bytes = kyrtest::ReadWholeFile(path);
  const size_t second = 128 + LE32(bytes, 128);
  MediaBytes colours(palette.begin() + 30, palette.begin() + 39);
  MediaBytes want = FlicFrame({FlicChunk(4, FlicPaletteData({{10, colours}}))});
  // The picture is the same, so no image chunk follows the palette. The comparison stops at the
  // length of the wanted frame because the ring frame comes after it.
  EXPECT_EQ(MediaBytes(bytes.begin() + second, bytes.begin() + second + want.size()), want);
}

TEST_F(FlicWrite, TheImageChunkChosenPerFrame) {
  struct Case {
    uint32_t width, height;
    bool busy_first, busy_second;
    // One row for each stored frame: the first, the second, then the ring frame that leads from
    // the last picture back to the first.
    std::vector<std::vector<uint32_t>> types;
  } cases[] = {
      // A few pixels change: the byte delta at 320 x 200, the word delta elsewhere.
      {320, 200, false, false, {{4, 15}, {12}, {12}}},
      {64, 8, false, false, {{4, 15}, {7}, {7}}},
      // No runs at all: stored as it is; a whole new busy picture too.
      {64, 8, true, false, {{4, 16}, {7}, {7}}},
      {64, 8, true, true, {{4, 16}, {16}, {16}}},
  };
  for (const Case &c : cases) {
    const std::string path = Path("c.flc");
    KYROFlic *o = KYROFlicCreate(path.c_str(), c.width, c.height, 100);
    ASSERT_NE(o, nullptr);
    MediaBytes first = c.busy_first ? Busy(c.width, c.height, 1) : MediaBytes(size_t{c.width} * c.height, 3);
    MediaBytes second = c.busy_second ? Busy(c.width, c.height, 2) : first;
    // Row 1, column 5 and row 3, column 9 change; an exclusive or with a nonzero value cannot
    // leave a pixel as it was. The ring frame undoes the same two pixels, so its expected type
    // equals that of the second frame.
    if (!c.busy_second) second[c.width + 5] ^= 0x55, second[3 * c.width + 9] ^= 0x55;
    MediaBytes palette = GreyPalette();
    ASSERT_TRUE(KYROFlicPutNext(o, first.data(), palette.data()));
    ASSERT_TRUE(KYROFlicPutNext(o, second.data(), nullptr));
    KYROFlicClose(o);
    EXPECT_EQ(ChunkTypes(kyrtest::ReadWholeFile(path)), c.types) << c.width << " busy " << c.busy_first << c.busy_second;
  }
}

TEST_F(FlicWrite, RefusedSizesAndNames) {
  // An odd width, a zero on either side, and sides that a 16-bit header field cannot hold. In the
  // last pair both sides would fit such a field, but the product is 268,468,224 pixels, just over
  // 2^28.
  const std::pair<uint32_t, uint32_t> sizes[] = {{321, 2}, {0, 2}, {2, 0}, {65536, 1}, {2, 65536}, {16384, 16386}};
  for (auto [w, h] : sizes) EXPECT_EQ(KYROFlicCreate(Path("r.flc").c_str(), w, h, 100), nullptr) << w << "x" << h;
  EXPECT_EQ(KYROFlicCreate(nullptr, 4, 2, 100), nullptr);
  EXPECT_EQ(KYROFlicCreate(Path("no/such/folder.flc").c_str(), 4, 2, 100), nullptr);
  // The name has no extension, so the file is expected on disk as movie.flc.
  KYROFlic *o = KYROFlicCreate(Path("movie").c_str(), 4, 2, 100);
  ASSERT_NE(o, nullptr);
  EXPECT_FALSE(KYROFlicPutNext(o, nullptr, nullptr));
  KYROFlicClose(o);
  EXPECT_EQ(access(Path("movie.flc").c_str(), F_OK), 0);
  EXPECT_EQ(KYROFlicPutNext(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(KYROFlicClose(nullptr), 0u);
}

TEST_F(FlicWrite, ClosingWithoutAFrameWritesNoRingFrame) {
  const std::string path = Path("empty.flc");
  KYROFlic *o = KYROFlicCreate(path.c_str(), 4, 2, 100);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(KYROFlicClose(o), 128u);
  MediaBytes bytes = kyrtest::ReadWholeFile(path);
  ASSERT_EQ(bytes.size(), 128u);
  EXPECT_EQ(LE32(bytes, 0), 128u);
  EXPECT_EQ(LE16(bytes, 6), 0u);
  EXPECT_EQ(LE32(bytes, 84), 0u);
}

TEST_F(FlicWrite, CloseAnswersZeroWhenTheFileCannotTakeIt) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string path = Path("full.flc");
  // Writes to /dev/full fail for lack of space. The link gives the device a name that already ends
  // in .flc, because a name without an extension would get one added and miss the device.
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  KYROFlic *o = KYROFlicCreate(path.c_str(), 4, 2, 100);
  ASSERT_NE(o, nullptr);
  MediaBytes frame(8, 1);
  KYROFlicPutNext(o, frame.data(), nullptr);  // still in the buffer
  EXPECT_EQ(KYROFlicClose(o), 0u);
}

TEST_F(FlicWrite, NoFramePastWhatTheHeaderCounts) {
  const std::string path = Path("many.flc");
  KYROFlic *o = KYROFlicCreate(path.c_str(), 2, 2, 100);
  ASSERT_NE(o, nullptr);
  MediaBytes frame = {1, 2, 3, 4};
  // 65535 is the largest value of the 16-bit frame count at offset 6. That last frame must still
  // go in without an error; the next one sets `error` and leaves the count alone.
  for (uint32_t i = 0; i < 65535; ++i) ASSERT_TRUE(KYROFlicPutNext(o, frame.data(), nullptr)) << i;
  EXPECT_EQ(o->error, 0);
  EXPECT_FALSE(KYROFlicPutNext(o, frame.data(), nullptr));
  EXPECT_EQ(o->error, 1);
  EXPECT_EQ(o->frames, 65535u);
  const uint32_t size = KYROFlicClose(o);
  MediaBytes bytes = kyrtest::ReadWholeFile(path);
  EXPECT_EQ(size, bytes.size());
  EXPECT_EQ(LE16(bytes, 6), 65535u);
}

TEST_F(FlicWrite, NoBytePastWhatTheHeaderCanAddress) {
  const std::string path = Path("big.flc");
  KYROFlic *o = KYROFlicCreate(path.c_str(), 64, 8, 100);
  ASSERT_NE(o, nullptr);
  // The size field has 32 bits, so reaching the real limit would take a file of gigabytes; 4000
  // bytes bring the same check within a few frames.
  kyr::flic::OFlicSetByteLimit(o, 4000);
  uint32_t written = 0;
  for (uint32_t i = 0; i < 20; ++i) {
    // A busy picture is stored whole: 16 bytes of frame header, 6 of chunk header and 512 pixels
    // make 534. About seven of them fit into 4000 bytes, well between the bounds of 2 and 20
    // below.
    MediaBytes frame = Busy(64, 8, i);
    if (!KYROFlicPutNext(o, frame.data(), nullptr)) break;
    ++written;
  }
  EXPECT_EQ(o->error, 1);
  EXPECT_GT(written, 2u);
  EXPECT_LT(written, 20u);
  const uint32_t size = KYROFlicClose(o);
  EXPECT_GT(size, 0u);
  // Whatever closing adds to the file has to fit under the limit too, so room for it must be left
  // while frames are still being accepted.
  EXPECT_LE(size, 4000u);
  KYRFlic *f = KYRFlicOpen(path.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->frames, written);
  MediaBytes buffer(64 * 8);
  // The frames accepted before the refusal must all be intact. The buffer is carried from call to
  // call, since a frame may store no more than its changes against the one before.
  for (uint32_t i = 0; i < written; ++i) {
    KYRFlicGetNext(f, buffer.data());
    EXPECT_EQ(buffer, Busy(64, 8, i)) << i;
  }
  KYRFlicClose(f);
}

}  // namespace
