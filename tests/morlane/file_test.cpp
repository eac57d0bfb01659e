// The file layer: stepping and wraps, seeking, palette codes and the
// palette-changed rule, destinations that do not fit, damaged headers,
// damaged frames and truncated files, and the diagnostics.
#include "morla_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

using kyrtest::MorlaFilePlan;
using kyrtest::MorlaFramePlan;
using kyrtest::MorlaRun;

// The tests plan small clips, have kyrtest::WriteMorla turn them into file bytes plus a model of
// the expected frames, then open those bytes and drive the handle through the Morla calls. What
// the handle shows after a step (current frame, frame size, palette, pixels, sound) is compared
// with the model. The handle carries the playing state, so order matters: a buffer is set before a
// frame is decoded, and stepping or seeking decides what the next decode gives. Damage is made by
// altering a finished file or by planning bad chunks, and the diagnostics are checked on the
// output of child processes.
constexpr uint32_t kW = 16, kH = 16;

// Frames whose every block is written (no skips), so a frame looks the same
// whatever came before it; frame i's palette chunk is absolute when present.
MorlaFilePlan Clip(uint32_t frames, bool loop, std::optional<uint32_t> raw_total = std::nullopt) {
  // The seed depends on the arguments alone, so asking twice gives the same clip, while (3, false)
  // and (3, true) get seeds 6 and 7 and differ.
  std::mt19937 rng(frames * 2 + loop);
  MorlaFilePlan s;
  s.width = kW, s.height = kH;
  s.flags = loop ? MORLA_FLAG_LOOP_FRAME : 0;
  s.raw_total = raw_total;
  // The loop frame is one more frame after the counted ones: 3 frames with loop make frames 0 to
  // 3, while the opened header still reports 3.
  for (uint32_t i = 0; i < frames + loop; ++i) {
    MorlaFramePlan f;
    // Frame 0 always brings a palette. Odd frames bring none, which lets PaletteCodes put its own
    // chunk into frame 1.
    if (i % 2 == 0) f.palette = kyrtest::NewPalette(i);
    // A 16 by 16 frame has 4 * 4 = 16 blocks to cover. The zero weight keeps skip runs out; with
    // skips, a fresh buffer would show its fill where the model has pixels of an earlier frame.
    f.runs = kyrtest::RandomRuns(rng, kW / 4 * (kH / 4), {2, 2, 0, 1}, false);
    s.frames.push_back(std::move(f));
  }
  return s;
}

class FileTest : public kyrtest::MorlaFileTest {
 protected:
  // The 8-bit image of the current frame in a fresh buffer.
  std::vector<uint8_t> Decoded(Morla *m) {
    // The 0xEE fill makes pixels the decoder did not touch visible. Each call sets its own buffer
    // before decoding, because the buffer of an earlier call may be gone by now.
    std::vector<uint8_t> buffer(kW * kH, 0xEE);
    MorlaSetBuffer(m, 0, 0, kW, kH, buffer.data(), 0);
    MorlaDecodeFrame(m);
    return buffer;
  }
  static std::vector<uint8_t> Image(const kyrtest::MorlaModelFrame &f) {
    return std::vector<uint8_t>(f.index.begin(), f.index.end());
  }
};

TEST_F(FileTest, SteppingRunsThroughTheFramesAndWraps) {
  struct Case {
    uint32_t frames;
    bool loop;
    uint32_t raw_total;
    std::vector<uint32_t> order;  // current frame after each advance, from the open
  };
  // With a loop frame the wrap goes to frame 1, not 0, since the loop frame takes the place of
  // frame 0: 0, 1, 2, 3, 1. With a single frame the loop frame, number 1, follows itself. The
  // total of 20000 repeats the orders with a file too large to be read whole.
  const Case cases[] = {
      {1, false, 0, {0, 0, 0}},
      {3, false, 0, {0, 1, 2, 0, 1, 2, 0}},
      {3, true, 0, {0, 1, 2, 3, 1, 2, 3, 1}},
      {1, true, 0, {0, 1, 1, 1}},
      {3, false, 20000, {0, 1, 2, 0, 1, 2, 0}},
      {3, true, 20000, {0, 1, 2, 3, 1, 2, 3, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + (c.loop ? " with loop frame" : "") + " total " + std::to_string(c.raw_total));
    // A total of 0 in the table means that the writer gets no total to fill up to.
    const auto w = kyrtest::WriteMorla(Clip(c.frames, c.loop, c.raw_total ? std::optional(c.raw_total) : std::nullopt));
    Morla *m = Open(w.bytes);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(File(m).whole_file, c.raw_total == 0);
    EXPECT_EQ(m->header.frames, c.frames);
    for (size_t i = 0; i < c.order.size(); ++i) {
      const uint32_t f = c.order[i];
      // The check comes before the advance, so the first entry of the order is the state right
      // after the open. It is fatal because f indexes the model below.
      ASSERT_EQ(m->current_frame, f) << "step " << i;
      EXPECT_EQ(m->frame_bytes, w.frame_bytes[f].size());
      EXPECT_EQ(Decoded(m), Image(w.frames[f])) << "step " << i;
      MorlaAdvanceFrame(m);
    }
    MorlaClose(m);
  }
}

// The read buffer is the request rounded up to 4096, at least 8192; files
// whose raw total is at most 5/4 of it are read whole.
TEST_F(FileTest, ReadBufferSizeChoosesTheMode) {
  struct Case {
    uint32_t request, total;
    bool whole;
  };
  // The totals sit on both sides of the switch. For the smallest buffer 8192 * 5 / 4 is 10240, yet
  // 10241 is still read whole and 10242 is not, which fits comparing total * 4 / 5 rounded down:
  // 8192 against 8193. A request of 10000 becomes 12288 and moves the last whole total to 15361.
  const Case cases[] = {{0, 10241, true},    {0, 10242, false},    {8192, 10242, false},
                        {10000, 15361, true}, {10000, 15362, false}, {1u << 20, 200000, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.request) + " / " + std::to_string(c.total));
    const auto w = kyrtest::WriteMorla(Clip(3, false, c.total));
    Morla *m = Open(w.bytes, false, 0, c.request);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(File(m).whole_file, c.whole);
    // A file read whole keeps no descriptor; a buffered one needs it for later reads.
    EXPECT_EQ(File(m).fd < 0, c.whole);
    // Four rounds over three frames include the wrap, so buffered reading must also find its way
    // back to frame 0.
    for (int i = 0; i < 4; ++i, MorlaAdvanceFrame(m)) EXPECT_EQ(Decoded(m), Image(w.frames[i % 3]));
    MorlaClose(m);
  }
}

TEST_F(FileTest, OneFrameFileReportsItsPaletteOnceUntilGoingBackToTheStart) {
  const auto w = kyrtest::WriteMorla(Clip(1, false));
  Morla *m = Open(w.bytes);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->palette_changed, 1u);
  Decoded(m);
  MorlaAdvanceFrame(m);  // the wrap seeks frame 0 again: already reported
  EXPECT_EQ(m->current_frame, 0u);
  EXPECT_EQ(m->palette_changed, 0u);
  // Only the change flag stays down; all 256 entries of three bytes still hold frame 0's palette.
  EXPECT_EQ(0, std::memcmp(m->palette, w.frames[0].palette.data(), 768));
  MorlaClose(m);

  // Going to the first frame forgets the report, as after the open.
  const auto w3 = kyrtest::WriteMorla(Clip(3, false));
  m = Open(w3.bytes);
  Decoded(m);
  // Frame 3 counted from one is index 2, so the next call is a real move back to the start and not
  // a seek to the current frame.
  MorlaGotoFrame(m, 3);
  Decoded(m);
  MorlaGotoFrame(m, 1);
  EXPECT_EQ(m->current_frame, 0u);
  EXPECT_EQ(m->palette_changed, 1u);
  MorlaClose(m);
}

TEST_F(FileTest, GotoFrameCountsFromOneAndStopsAtTheLast) {
  struct Case {
    uint32_t go;
    uint32_t current;
  };
  // Both 0 and 1 mean the first frame. Anything above 5 ends at index 4, also with a loop frame,
  // so index 5 can be reached by stepping only.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {4, 3}, {5, 4}, {6, 4}, {1000, 4}, {0xFFFFFFFF, 4}};
  for (uint32_t total : {0u, 20000u})
    for (bool loop : {false, true})
      for (const Case &c : cases) {
        SCOPED_TRACE("goto " + std::to_string(c.go) + " total " + std::to_string(total) + (loop ? " loop" : ""));
        const auto w = kyrtest::WriteMorla(Clip(5, loop, total ? std::optional(total) : std::nullopt));
        Morla *m = Open(w.bytes);
        ASSERT_NE(m, nullptr);
        // Two steps put the file on frame 2, which is not among the targets, so each case is a
        // true seek: back to 0 or 1, or forward to 3 or 4.
        MorlaAdvanceFrame(m);
        MorlaAdvanceFrame(m);
        MorlaGotoFrame(m, c.go);
        EXPECT_EQ(m->current_frame, c.current);
        EXPECT_EQ(m->frame_bytes, w.frame_bytes[c.current].size());
        EXPECT_EQ(Decoded(m), Image(w.frames[c.current]));
        // Stepping goes on from there.
        MorlaAdvanceFrame(m);
        // From index 4 the next frame is the loop frame, index 5, if there is one, and index 0
        // otherwise. From a lower index it is simply the following one.
        const uint32_t next = c.current + 1 < 5 ? c.current + 1 : loop ? 5 : 0;
        EXPECT_EQ(m->current_frame, next);
        EXPECT_EQ(Decoded(m), Image(w.frames[next]));
        MorlaClose(m);
      }
}

TEST_F(FileTest, GoingToTheCurrentFrameDoesNothing) {
  const auto w = kyrtest::WriteMorla(Clip(3, false));
  Morla *m = Open(w.bytes);
  Decoded(m);  // frame 0's change is reported
  // The value 9 serves as a marker. The 6-bit expansion cannot give it (2 becomes 8, 3 becomes
  // 12), so parsing frame 0's palette again would be noticed.
  std::memset(m->palette, 9, 768);
  MorlaGotoFrame(m, 1);
  MorlaGotoFrame(m, 0);
  EXPECT_EQ(m->palette[0], 9);  // no seek, no parse
  MorlaClose(m);
}

// Palette codes on top of frame 0's palette, entry by entry.
TEST_F(FileTest, PaletteCodes) {
  // One expectation about one entry after the chunk was applied: either equal to an entry of the
  // palette before it, or equal to a given colour.
  struct Want {
    int entry;
    int old_entry;            // >= 0: the old palette's entry
    std::array<int, 3> rgb{};  // else this colour
  };
  struct Case {
    const char *name;
    // The whole chunk with its length byte in front, which counts units of four bytes and includes
    // itself: 2 stands for 8 bytes.
    std::vector<uint8_t> chunk;
    std::vector<Want> want;
  };
  using kyrtest::PaletteChunk;
  // A code with the top bit set keeps (code & 0x7F) + 1 entries: 0xFF keeps 128. A code from 0x40
  // to 0x7F copies (code & 0x3F) + 1 entries from the old index in the next byte: 0x43, 10 fills 0
  // to 3 from 10 to 13. Anything lower starts a new colour of three 6-bit values, 16 giving 65. In
  // the copy case 0x40, 0 fills entry 5 with the old entry 0, although entry 0 has been replaced
  // by then.
  const Case cases[] = {
      {"6-bit expansion, high bits ignored", PaletteChunk({0, 16, 63, 0x3F, 0x7F, 0xC1, 0xFF, 0xFF}),
       {{0, -1, {0, 65, 255}}, {1, -1, {255, 255, 4}}, {2, 2}, {255, 255}}},
      {"keep runs end at 255", PaletteChunk({0xFF, 0xFE, 1, 2, 3, 4, 5, 6}), {{0, 0}, {254, 254}, {255, -1, {4, 8, 12}}}},
      {"copies read the old palette", PaletteChunk({0x43, 10, 1, 2, 3, 0x40, 0, 0xFF, 0xFF}),
       {{0, 10}, {3, 13}, {4, -1, {4, 8, 12}}, {5, 0}, {6, 6}}},
      {"a copy from 250 stops at 255, the position moves by the run", PaletteChunk({0x49, 250, 1, 2, 3, 0xFF, 0xFF}),
       {{0, 250}, {5, 255}, {6, 6}, {9, 9}, {10, -1, {4, 8, 12}}, {11, 11}}},
      {"codes stop at the chunk's end", {2, 0x81, 7, 7, 7, 0x80, 0x80, 0x40},
       {{1, 1}, {2, -1, {28, 28, 28}}, {5, 5}, {200, 200}}},
      {"a new entry cut by the chunk's end", {1, 0x81, 7, 7}, {{2, 2}, {3, 3}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MorlaFilePlan s = Clip(2, false);
    s.frames[1].palette = c.chunk;
    Morla *m = Open(kyrtest::WriteMorla(s).bytes);
    ASSERT_NE(m, nullptr);
    // The old palette must be saved before the step, since the step rewrites m->palette in place.
    std::array<uint8_t, 768> old;
    std::memcpy(old.data(), m->palette, 768);
    MorlaAdvanceFrame(m);
    // The flag goes up because the frame has a chunk, even in the last case, where the cut leaves
    // nothing changed.
    EXPECT_EQ(m->palette_changed, 1u);
    for (const Want &w : c.want)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(m->palette[3 * w.entry + k], w.old_entry >= 0 ? old[3 * w.old_entry + k] : w.rgb[k])
            << "entry " << w.entry << " component " << k;
    MorlaClose(m);
  }
}

TEST_F(FileTest, SixteenBitTablesOfWhite) {
  uint8_t white[768];
  std::memset(white, 255, sizeof white);
  uint16_t table[256];
  MorlaPaletteTo565(table, white);
  // White fills all 16 bits in 565 but only 15 in 555, where the top bit stays clear. The two
  // checks look at opposite ends of the table.
  EXPECT_EQ(table[0], 0xFFFF);
  MorlaPaletteTo555(table, white);
  EXPECT_EQ(table[255], 0x7FFF);
  EXPECT_EQ(MorlaChangeMapSize(640, 480), 640u * 480 / 256 + 32);
}

TEST_F(FileTest, DestinationsThatDoNotFitAreRefused) {
  const auto w = kyrtest::WriteMorla(Clip(1, false));
  struct Case {
    uint32_t left, top, pitch, height, type;
    bool ok;
  };
  // The pitch is in bytes, so 16 pixels need 32 of them in 565 and 31 are refused. A left or top
  // of 0xFFFFFFF0 plus 16 wraps to 0 in 32 bits and must not pass as a fit. The last case fits
  // exactly: 2 + 16 = 18 and 3 + 16 = 19.
  const Case cases[] = {
      {0, 0, kW, kH, 0, true},
      {1, 0, kW, kH, 0, false},
      {0, 1, kW, kH, 0, false},
      {0, 0, kW - 1, kH, 0, false},
      {0, 0, kW, kH - 1, 0, false},
      {0, 0, 2 * kW - 1, kH, MORLA_BUFFER_565, false},
      {0, 0, 2 * kW, kH, MORLA_BUFFER_565, true},
      {0, 0, 2 * kW, kH, 0x40000000, false},
      {0xFFFFFFF0u, 0, kW, kH, 0, false},
      {0, 0xFFFFFFF0u, kW, kH, 1, false},
      {2, 3, kW + 2, kH + 3, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top) + " pitch " + std::to_string(c.pitch));
    Morla *m = Open(w.bytes);
    // Holds the largest accepted case, 32 * 16 = 512 bytes in 565, with room left over: it has 32
    // * 19 = 608.
    std::vector<uint8_t> buffer(2 * kW * (kH + 3), 0xEE);
    MorlaSetBuffer(m, 0, 0, kW, kH, buffer.data(), 0);  // a working one first: a refusal drops it
    MorlaSetBuffer(m, c.left, c.top, c.pitch, c.height, buffer.data(), c.type);
    EXPECT_EQ(File(m).destination != nullptr, c.ok);
    if (!c.ok) {
      // With no destination left the decode must write nothing, not even into the buffer that was
      // accepted before.
      MorlaDecodeFrame(m);
      EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0xEE));
    }
    MorlaSetBuffer(m, 0, 0, 0, 0, nullptr, 0);
    EXPECT_EQ(File(m).destination, nullptr);
    MorlaClose(m);
  }
}

// Header words patched into a good file.
void Patch32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  // The words are little-endian: 0x12345678 puts 0x78 at `at`. All four bytes must already exist,
  // as the vector is not grown.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST_F(FileTest, DamagedHeadersAreRefused) {
  const auto good = kyrtest::WriteMorla(Clip(3, false)).bytes;
  const size_t n_at = 104;  // the size words
  struct Case {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> damage;
  };
  // Sizes past the limit are still multiples of 4, so that only the limit can refuse them; 8196
  // passes it once doubled to 16392. The count of 2^32 - 1 plus a loop frame wraps to 0 in 32
  // bits. In the truncated cases 15 is the tables' size, five bytes for each of three frames, so
  // the tree block begins at 104 + 15 = 119.
  const Case cases[] = {
      {"magic", [](auto &b) { b[3] = '3'; }},
      {"no frames", [](auto &b) { Patch32(b, 12, 0); }},
      {"a frame count past the file", [](auto &b) { Patch32(b, 12, 100000); }},
      {"a frame count of 2^32 - 1 with a loop frame", [](auto &b) { Patch32(b, 12, 0xFFFFFFFF), Patch32(b, 20, 1); }},
      {"width 0", [](auto &b) { Patch32(b, 4, 0); }},
      {"width not a multiple of 4", [](auto &b) { Patch32(b, 4, 18); }},
      {"height not a multiple of 4", [](auto &b) { Patch32(b, 8, 14); }},
      {"height 0", [](auto &b) { Patch32(b, 8, 0); }},
      {"width past the pixel limit", [](auto &b) { Patch32(b, 4, 16388); }},
      {"doubled height past the pixel limit", [](auto &b) { Patch32(b, 8, 8196), Patch32(b, 20, 4); }},
      {"interlaced height past the pixel limit", [](auto &b) { Patch32(b, 8, 8200), Patch32(b, 20, 2); }},
      {"tree block past the file", [](auto &b) { Patch32(b, 52, 0x7FFFFFFF); }},
      {"tree block of 2^32 - 1", [](auto &b) { Patch32(b, 52, 0xFFFFFFFF); }},
      {"tree size too small", [](auto &b) { Patch32(b, 56, 8); }},
      {"tree size too large", [](auto &b) { Patch32(b, 64, 0x7FFFFFFC); }},
      {"frame size past the frames", [n_at](auto &b) { Patch32(b, n_at + 4, 0xFFFFFFF0); }},
      {"truncated header", [](auto &b) { b.resize(60); }},
      {"truncated tables", [](auto &b) { b.resize(110); }},
      {"truncated tree block", [](auto &b) { b.resize(104 + 15 + 2); }},
      {"damaged tree block", [](auto &b) { std::memset(b.data() + 104 + 15, 0xFF, 8); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so damage does not add up.
    std::vector<uint8_t> b = good;
    c.damage(b);
    for (bool descriptor : {false, true}) {
      Morla *m = Open(b, descriptor, descriptor ? 7 : 0);
      EXPECT_EQ(m, nullptr);
      // The handle is null when the test passes, so this also requires closing null to be
      // harmless.
      MorlaClose(m);
    }
  }
  EXPECT_EQ(MorlaOpen(nullptr, 0, 0), nullptr);
  EXPECT_EQ(MorlaOpen(Path("missing").c_str(), 0, 0), nullptr);
  // With the descriptor flag the pointer argument carries a number instead of a path; this one is
  // expected not to be open.
  EXPECT_EQ(MorlaOpen(reinterpret_cast<void *>(intptr_t{987654}), MORLA_OPEN_DESCRIPTOR, 0), nullptr);
}

// A frame whose chunks break its bounds: it and the rest of it are absent.
TEST_F(FileTest, DamagedFramesHaveNoVideoAndNoSoundFromTheDamageOn) {
  struct Case {
    const char *name;
    std::optional<std::vector<uint8_t>> palette;
    std::vector<uint8_t> track0, track1;
    bool video, sound0, sound1;
  };
  const std::vector<uint8_t> raw = kyrtest::MakeRawChunk({1, 2, 3, 4});
  const std::vector<uint8_t> dpcm = kyrtest::ChunkFromBytes(4, {0, 0, 0, 0});
  // The chunks lie in the order palette, track 0, track 1, video, and damage takes away its own
  // chunk and whatever follows. A bad palette therefore costs everything, while a bad track 1
  // leaves track 0 audible. A sound chunk starts with a length that counts its own four bytes: {0,
  // 0, 1, 0} claims 65536, far past the frame.
  const Case cases[] = {
      {"good", std::nullopt, raw, dpcm, true, true, true},
      {"palette length 0", std::vector<uint8_t>{0, 1, 2, 3}, raw, dpcm, false, false, false},
      {"palette past the frame", std::vector<uint8_t>{255, 1, 2, 3}, raw, dpcm, false, false, false},
      {"raw chunk under 4", std::nullopt, {2, 0, 0, 0}, dpcm, false, false, false},
      {"compressed chunk under 8", std::nullopt, raw, {4, 0, 0, 0}, false, true, false},
      {"compressed chunk past the frame", std::nullopt, raw, {0, 0, 1, 0}, false, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MorlaFilePlan s = Clip(1, false);
    s.formats[0] = 11025;
    // The top bit marks track 1 as compressed, which raises the smallest valid chunk from 4 bytes
    // to 8.
    s.formats[1] = 0x80000000u | 11025;
    s.frames[0].palette = c.palette;
    s.frames[0].sound[0] = c.track0;
    s.frames[0].sound[1] = c.track1;
    Morla *m = Open(kyrtest::WriteMorla(s).bytes);
    // Damage inside a frame does not stop the open; it shows only in what the frame delivers.
    ASSERT_NE(m, nullptr);
    std::vector<uint8_t> buffer(kW * kH, 0xEE);
    MorlaSetBuffer(m, 0, 0, kW, kH, buffer.data(), 0);
    MorlaDecodeFrame(m);
    EXPECT_EQ(buffer != std::vector<uint8_t>(buffer.size(), 0xEE), c.video);
    uint8_t out[64];
    EXPECT_EQ(MorlaGetTrackAudio(m, out, MORLA_TRACK_BIT(0), sizeof out) != 0, c.sound0);
    EXPECT_EQ(MorlaGetTrackAudio(m, out, MORLA_TRACK_BIT(1), sizeof out) != 0, c.sound1);
    MorlaClose(m);
  }
}

// Files shorter than their frames: the frames that are there play, and the
// first missing one stops everything when it becomes current.
TEST_F(FileTest, TruncatedFilesPlayWhatTheyHold) {
  for (uint32_t total : {0u, 30000u}) {
    SCOPED_TRACE(total ? "buffered" : "whole file");
    MorlaFilePlan s = Clip(4, false, total ? std::optional(total) : std::nullopt);
    const auto w = kyrtest::WriteMorla(s);
    std::vector<uint8_t> b = w.bytes;
    // Cut in the middle of frame 2 (the frames' sizes are known).
    size_t frame2 = b.size();
    // Walks back from the end of the file over the last two frames to find where frame 2 starts.
    for (size_t i = 2; i < w.frame_bytes.size(); ++i) frame2 -= w.frame_bytes[i].size();
    // The frame sizes checked at the open: the file holds frame 2's start only.
    b.resize(frame2 + 4);
    // Sizes must stay inside the bytes after frame 0 to open at all.
    Morla *m = Open(b);
    if (!m) {
      // Frame 3 (padded to the total) may be larger than what is left; the
      // whole-file case must open.
      EXPECT_NE(total, 0u);
      continue;
    }
    EXPECT_EQ(Decoded(m), Image(w.frames[0]));
    MorlaAdvanceFrame(m);
    EXPECT_EQ(Decoded(m), Image(w.frames[1]));
    MorlaAdvanceFrame(m);
    // The failure is noted by the step onto frame 2, before any decode.
    EXPECT_TRUE(File(m).read_failed);
    std::vector<uint8_t> before = Decoded(m);
    EXPECT_EQ(before, std::vector<uint8_t>(before.size(), 0xEE));
    uint8_t out[8];
    EXPECT_EQ(MorlaGetTrackAudio(m, out, MORLA_TRACK_BIT(0), 8), 0u);
    MorlaAdvanceFrame(m);  // only counts now
    EXPECT_EQ(m->current_frame, 3u);
    MorlaGotoFrame(m, 1);  // does nothing
    EXPECT_EQ(m->current_frame, 3u);
    MorlaClose(m);
  }
}

TEST_F(FileTest, BufferedTruncatedFileSetsTheReadFailure) {
  MorlaFilePlan s = Clip(4, false, 30000);
  const auto w = kyrtest::WriteMorla(s);
  std::vector<uint8_t> b = w.bytes;
  b.resize(b.size() - 100);  // inside the last, padded frame
  Morla *m = Open(b, true, 3);
  ASSERT_NE(m, nullptr);
  // The bytes are cut but the planned total of 30000 is not, so the file is still opened in
  // buffered mode.
  EXPECT_FALSE(File(m).whole_file);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Decoded(m), Image(w.frames[i]));
    MorlaAdvanceFrame(m);
  }
  // The third step lands on frame 3, the cut one; the three frames before it decoded normally.
  EXPECT_TRUE(File(m).read_failed);
  MorlaClose(m);
}

// Diagnostics need the setting before the first open of the process: each
// case runs in a process of its own.
TEST_F(FileTest, DiagnosticsGoToStandardErrorWithDebugSet) {
  // The threadsafe style starts the test program anew for each child, so no open has happened
  // there before the setting is made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string ini = Path("win.ini");
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // child reads it.
  std::ofstream(ini) << "[Morlane]\nDebug=257\n";
  const std::string good = Save(kyrtest::WriteMorla(Clip(1, false)).bytes);
  std::vector<uint8_t> bad = kyrtest::WriteMorla(Clip(1, false)).bytes;
  Patch32(bad, 12, 0);
  const std::string damaged = Save(bad);
  auto run = [&](const std::string &file) {
    // Must come before the open. The exit code is 0 even when the open fails, so the cases are
    // told apart by the printed text alone.
    setenv("KYR_WIN_INI", ini.c_str(), 1);
    MorlaClose(MorlaOpen(file.c_str(), 0, 0));
    std::exit(0);
  };
  EXPECT_EXIT(run(good), testing::ExitedWithCode(0),
              "MorlaOpen - file: .*\r\nMorlaOpen returned: [0-9]+\r\nMorlaClose: [0-9]+\r\n");
  EXPECT_EXIT(run(damaged), testing::ExitedWithCode(0), "Damaged Morlane file\r\n");
  EXPECT_EXIT(run(Path("nothing")), testing::ExitedWithCode(0), "Couldn't open the Morlane file\r\n");
  std::ofstream(ini) << "[Morlane]\nDebug=2\n";
  // The pattern matches only empty output: this Debug value prints nothing even for a good open
  // and close.
  EXPECT_EXIT(run(good) , testing::ExitedWithCode(0), "^$");
}

}  // namespace
