// Reading AVI files made by the RIFF builder: the index forms and the scan
// without one, 'rec ' and 'AVIX' lists, palette changes, every picture
// coding against its model, sound at any position, and damaged copies.
#include "avi_harness.h"

#include "support/qt_builder.h"

#include <jpeglib.h>

#include <cmath>
#include <stdexcept>

namespace kyrtest {
namespace {

// Plan of a picture stream. Only the format, the chunks and the chunk kind are set here; the rest,
// such as the rate of 15 that the first test expects, stays at the plan's defaults. The
// run-length, YUV and Motion JPEG tests pass "dc" for the kind.
AviStreamPlan Video(Bytes format, std::vector<Bytes> chunks, const char *kind = "db") {
  AviStreamPlan s;
  s.format = std::move(format);
  s.chunks = std::move(chunks);
  s.kind = kind;
  return s;
}

// Plan of a PCM stream at 8000 Hz whose unit is one block of channels * bits / 8 bytes. Rate over
// scale has to give samples a second: for two channels of 16 bits the block is 4 bytes, the rate
// 32000 and the scale 4, hence 8000.
AviStreamPlan Sound(uint16_t channels, uint16_t bits, std::vector<Bytes> chunks) {
  AviStreamPlan s;
  s.type = "auds";
  // The count form is needed to get four zero bytes; a string made from a literal of zeros would
  // stop at the first and be empty.
  s.handler = std::string(4, '\0');
  s.rate = 8000 * channels * bits / 8;
  s.scale = channels * bits / 8;
  s.sample_size = channels * bits / 8u;
  s.format = PcmFormat(channels, 8000, bits);
  s.kind = "wb";
  s.chunks = std::move(chunks);
  return s;
}

// The frame number is the pattern's seed, so that a frame handed back in place of another can be
// told apart.
std::vector<Bytes> Frames24(uint32_t w, uint32_t h, uint32_t n) {
  std::vector<Bytes> f;
  for (uint32_t i = 0; i < n; ++i) f.push_back(PatternRows(w, h, 24, i));
  return f;
}

// Bytes climbing by 7 and wrapping at 256: Ramp(4, 1) is 1, 8, 15, 22. The seed sets the first
// byte, which gives neighbouring sound chunks different contents.
Bytes Ramp(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + seed);
  return b;
}

// One movie is laid out in eight ways, and the reader has to give the same answers for each. Only
// the layout fields of the plan change between cases, so a failure points at the way chunks are
// found, not at the decoding.
TEST_F(AviTest, UncompressedFramesThroughEveryIndexForm) {
  struct Case {
    const char *name;
    AviIndex index;
    bool rec;
    size_t avix;
  } cases[] = {{"relative", AviIndex::kRelative, false, 0}, {"absolute", AviIndex::kAbsolute, false, 0},
               {"none", AviIndex::kNone, false, 0},         {"damaged", AviIndex::kDamaged, false, 0},
               {"rec", AviIndex::kRelative, true, 0},       {"rec unindexed", AviIndex::kNone, true, 0},
               {"avix", AviIndex::kRelative, false, 3},      {"avix unindexed", AviIndex::kNone, true, 2}};
  // A width of 7 gives rows of 21 bytes padded to 24, so a reader that forgot the padding would
  // shift the rows after the first.
  const std::vector<Bytes> frames = Frames24(7, 5, 5);
  // The chunks differ in size, 670 bytes together, or 335 samples of 2 bytes. A position worked
  // out from a fixed chunk size would therefore miss.
  std::vector<Bytes> sound = {Ramp(300, 1), Ramp(200, 2), Ramp(100, 3), Ramp(50, 4), Ramp(20, 5)};
  Bytes all_sound;
  for (const Bytes &c : sound) all_sound.insert(all_sound.end(), c.begin(), c.end());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AviFilePlan plan;
    plan.streams = {Video(BitmapFormat(7, 5, 24, BI_RGB), frames), Sound(1, 16, sound)};
    plan.index = c.index;
    plan.rec_lists = c.rec;
    plan.avix_from_round = c.avix;
    const std::string path = Write(BuildAvi(plan));
    OpenStream v(path, streamtypeVIDEO);
    ASSERT_EQ(v.result, AVIERR_OK);
    const AVISTREAMINFOA info = v.Info();
    EXPECT_EQ(info.dwLength, 5u);
    EXPECT_EQ(info.dwRate, 15u);
    // An empty frame rectangle comes from the format.
    EXPECT_EQ(info.rcFrame.right, 7);
    EXPECT_EQ(info.rcFrame.bottom, 5);
    ASSERT_TRUE(v.OpenFrames());
    // Forward through the movie first, then back twice, so frames are also found when the reader
    // does not come from the one before.
    for (int32_t f : {0, 1, 2, 3, 4, 2, 0}) {
      const Bytes bitmap = v.Frame(f);
      EXPECT_EQ(HeaderOf(bitmap).biBitCount, 24);
      EXPECT_EQ(RowsOf(bitmap), frames[size_t(f)]) << "frame " << f;
    }
    // Position 5 is one past the last of five frames and has to give no picture, not the last one
    // again.
    EXPECT_TRUE(v.Frame(5).empty());
    OpenStream a(path, streamtypeAUDIO);
    ASSERT_EQ(a.result, AVIERR_OK);
    EXPECT_EQ(a.Info().dwLength, all_sound.size() / 2);
    // One read takes in the five chunks, so the reader has to join them without a gap.
    EXPECT_EQ(a.Sound(0, 335, 2), all_sound);
  }
}

// Covers what the stream and file calls report besides pictures: sizes asked for with small or
// null buffers, partial info records, names and the file's own record. The plan has two frames,
// the second an empty chunk.
TEST_F(AviTest, StreamCallsReportSizes) {
  AviFilePlan plan;
  plan.streams = {Video(BitmapFormat(4, 2, 8, BI_RGB, Colours(0)), {PatternRows(4, 2, 8, 0), {}})};
  plan.streams[0].frame = {0, 0, 0, 0};
  const std::string path = Write(BuildAvi(plan));
  OpenStream v(path, streamtypeVIDEO);
  ASSERT_EQ(v.result, AVIERR_OK);
  // The format's whole size, however small the buffer.
  uint8_t small[8];
  // The size goes in as the room in the buffer, 8, and comes back as what the format needs: a
  // 40-byte header and 256 colours of 4 bytes, 1064 in all.
  int32_t size = sizeof small;
  EXPECT_EQ(AVIStreamReadFormat(v.stream, 0, small, &size), AVIERR_OK);
  EXPECT_EQ(size, 40 + 1024);
  // A null buffer reports the frame's bytes.
  int32_t bytes = -1, samples = -1;
  EXPECT_EQ(AVIStreamRead(v.stream, 0, 1, nullptr, 0, &bytes, &samples), AVIERR_OK);
  // Four pixels of one byte make a row of 4 with no padding, and two rows make 8. The empty second
  // chunk reports 0 below and is still a successful read.
  EXPECT_EQ(bytes, 8);
  EXPECT_EQ(AVIStreamRead(v.stream, 1, 1, nullptr, 0, &bytes, &samples), AVIERR_OK);
  EXPECT_EQ(bytes, 0);
  // Half of the frame's 8 bytes. A frame cannot be handed over in part, so the read has to fail.
  uint8_t one[4];
  EXPECT_EQ(AVIStreamRead(v.stream, 0, 1, one, sizeof one, &bytes, &samples), AVIERR_BUFFERTOOSMALL);
  // The info record is 140 bytes; a shorter request gets its start.
  AVISTREAMINFOA info{};
  // Eight bytes hold just the two leading codes, type and handler. The rate lies further on and
  // must keep the zero that the initialiser gave it, which shows that nothing was written past the
  // requested size.
  EXPECT_EQ(AVIStreamInfoA(v.stream, &info, 8), AVIERR_OK);
  EXPECT_EQ(info.fccType, streamtypeVIDEO);
  EXPECT_EQ(info.dwRate, 0u);
  // The empty second chunk repeats the first frame, colours and all.
  ASSERT_TRUE(v.OpenFrames());
  const Bytes first = v.Frame(0);
  EXPECT_EQ(HeaderOf(first).biClrUsed, 256u);
  EXPECT_EQ(ColoursOf(first), Colours(0));
  EXPECT_EQ(v.Frame(1), first);
  // Stream names, an empty one too.
  for (const char *name : {"", "Video", "a name longer than the sixty-three characters the record has room for"}) {
    AviFilePlan named = plan;
    named.streams[0].named = true;
    named.streams[0].name = name;
    OpenStream n(Write(BuildAvi(named)), streamtypeVIDEO);
    ASSERT_EQ(n.result, AVIERR_OK);
    // The record's name field has 64 characters, the last kept for the terminator. The long name
    // here has 69, so its end is cut off and the field still reads as a proper string.
    EXPECT_EQ(std::string(n.Info().szName), std::string(name).substr(0, 63));
  }
  // The file's own record.
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  AVIFILEINFOA fi{};
  EXPECT_EQ(AVIFileInfoA(file, &fi, sizeof fi), AVIERR_OK);
  EXPECT_EQ(fi.dwStreams, 1u);
  // The file's length counts the empty chunk as a frame as well.
  EXPECT_EQ(fi.dwLength, 2u);
  PAVISTREAM none = nullptr;
  // The plan has no sound stream, so asking for the first one finds nothing. The file handle stays
  // good after this and its release below, being the last, returns 0.
  EXPECT_EQ(AVIFileGetStream(file, &none, streamtypeAUDIO, 0), AVIERR_NODATA);
  EXPECT_EQ(AVIFileRelease(file), 0u);
}

TEST_F(AviTest, PaletteChangesFromTheirFrameOn) {
  AviStreamPlan s = Video(BitmapFormat(4, 2, 8, BI_RGB, Colours(0)),
                          {PatternRows(4, 2, 8, 0), PatternRows(4, 2, 8, 1), PatternRows(4, 2, 8, 2)});
  // Each change gives the frame it starts at, the first colour entry it replaces and the new
  // colours as red, green, blue. The first replaces entries 10 and 11 from frame 1 on, the second
  // entry 255 from frame 2 on.
  s.palette_changes = {{1, 10, {{1, 2, 3}, {4, 5, 6}}}, {2, 255, {{7, 8, 9}}}};
  for (AviIndex index : {AviIndex::kRelative, AviIndex::kNone}) {
    AviFilePlan plan;
    plan.streams = {s};
    plan.index = index;
    OpenStream v(Write(BuildAvi(plan)), streamtypeVIDEO);
    ASSERT_TRUE(v.OpenFrames());
    Bytes at1 = Colours(0), at2;
    // Colour tables hold 4 bytes an entry in the order blue, green, red, so entry 10 starts at
    // byte 40 and the colour 1, 2, 3 appears there as 3, 2, 1. Entry 11 follows at byte 44.
    at1[40] = 3, at1[41] = 2, at1[42] = 1, at1[44] = 6, at1[45] = 5, at1[46] = 4;
    at2 = at1;
    // Changes add up: frame 2 keeps the entries changed at frame 1 and gains entry 255, at byte
    // 255 * 4 = 1020.
    at2[1020] = 9, at2[1021] = 8, at2[1022] = 7;
    // Frame 2 is asked for first, so both changes have to be applied although frame 1 was not
    // shown yet. Going back to 0 afterwards has to restore the format's own colours.
    for (int32_t f : {2, 0, 1, 2, 1, 0}) {
      const Bytes colours = ColoursOf(v.Frame(f));
      EXPECT_EQ(colours, f == 0 ? Colours(0) : f == 1 ? at1 : at2) << "frame " << f;
    }
    EXPECT_EQ(v.Info().dwLength, 3u);  // palette chunks are not frames
  }
}

// Uncompressed depths: what each becomes.
TEST_F(AviTest, UncompressedDepthsAndBitFields) {
  // Nine pixels spill over a byte boundary at 1 bit and end in half a byte at 4 bits. Three rows,
  // an odd number, have a middle one that stays in place when the picture is turned over.
  const uint32_t w = 9, h = 3;
  struct Case {
    const char *name;
    uint16_t bits;
    uint32_t compression;
    // What follows the 40-byte header in the format: the colour table for depths up to 8, the
    // three masks for bit fields, otherwise nothing.
    Bytes after;
    bool top_down;
  };
  // The masks as three 32-bit values, low byte first: 0xF800 becomes 00 F8 00 00.
  auto masks = [](uint32_t r, uint32_t g, uint32_t b) {
    Bytes m;
    for (uint32_t v : {r, g, b})
      for (int i = 0; i < 4; ++i) m.push_back(uint8_t(v >> (8 * i)));
    return m;
  };
  const Case cases[] = {{"1-bit", 1, BI_RGB, Colours(1, 2), false},
                        {"4-bit", 4, BI_RGB, Colours(2, 16), false},
                        {"8-bit", 8, BI_RGB, Colours(3), false},
                        {"555", 16, BI_RGB, {}, false},
                        {"565", 16, BI_BITFIELDS, masks(0xF800, 0x7E0, 0x1F), false},
                        {"24 top-down", 24, BI_RGB, {}, true},
                        {"32", 32, BI_RGB, {}, false},
                        {"32 fields", 32, BI_BITFIELDS, masks(0xFF, 0xFF00, 0xFF0000), false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes rows = PatternRows(w, h, c.bits, 5);
    AviFilePlan plan;
    plan.streams = {Video(BitmapFormat(int32_t(w), c.top_down ? -int32_t(h) : int32_t(h), c.bits, c.compression, c.after),
                          {rows})};
    OpenStream v(Write(BuildAvi(plan)), streamtypeVIDEO);
    ASSERT_TRUE(v.OpenFrames());
    const Bytes bitmap = v.Frame(0);
    const BITMAPINFOHEADER out = HeaderOf(bitmap);
    const Bytes got = RowsOf(bitmap);
    // Rows are rounded up to 32 bits. Nine pixels take 40 / 32 * 4 = 4 bytes at 1 bit and 247 / 32
    // * 4 = 28 at 24 bits, the divisions rounding down.
    const size_t in_row = (w * c.bits + 31) / 32 * 4;
    const size_t out_row = (w * out.biBitCount + 31) / 32 * 4;
    // Has to hold before the loops below, which index the output by this row size. An assertion
    // stops the test here instead of letting them read past the end.
    ASSERT_EQ(got.size(), out_row * h);
    EXPECT_EQ(out.biHeight, int32_t(h));
    for (uint32_t y = 0; y < h; ++y) {
      // Output is bottom-up, as the positive height above demands. For a top-down source the rows
      // are taken in reverse: output row 0 is source row 2.
      const uint8_t *s = &rows[(c.top_down ? h - 1 - y : y) * in_row];
      const uint8_t *o = &got[y * out_row];
      for (uint32_t x = 0; x < w; ++x) {
        uint32_t p;
        switch (c.bits) {
          case 1:
            EXPECT_EQ(out.biBitCount, 8);
            // The leftmost pixel is the highest bit of its byte. Pixel 8 is thus bit 7 of the
            // second byte. Each bit becomes a whole byte in the output.
            EXPECT_EQ(o[x], (s[x / 8] >> (7 - x % 8)) & 1);
            break;
          case 4:
            EXPECT_EQ(out.biBitCount, 4);
            // Two pixels share a byte, so whole bytes are compared, and each one twice except the
            // last, whose low half is unused.
            EXPECT_EQ(o[x / 2], s[x / 2]);
            break;
          case 16:
            p = uint32_t(s[2 * x]) | uint32_t(s[2 * x + 1]) << 8;
            if (c.compression == BI_RGB) {
              EXPECT_EQ(out.biBitCount, 16);
              EXPECT_EQ(uint32_t(o[2 * x]) | uint32_t(o[2 * x + 1]) << 8, p);
            } else {
              EXPECT_EQ(out.biBitCount, 24);
              // Five bits are stretched to the full range of a byte, rounding down: 31 gives 255
              // and 16 gives 131. The six bits of green below go by 63 instead, so 32 gives 129.
              // The output order is blue, green, red.
              EXPECT_EQ(o[3 * x], (p & 31) * 255 / 31);
              EXPECT_EQ(o[3 * x + 1], ((p >> 5) & 63) * 255 / 63);
              EXPECT_EQ(o[3 * x + 2], (p >> 11) * 255 / 31);
            }
            break;
          case 32:
            if (c.compression == BI_RGB) {
              EXPECT_EQ(std::memcmp(o + 4 * x, s + 4 * x, 4), 0);
            } else {  // red in the low byte
              EXPECT_EQ(out.biBitCount, 24);
              // The masks put red in byte 0 and blue in byte 2 of the source, while the output has
              // blue first, so the two change places.
              EXPECT_EQ(o[3 * x], s[4 * x + 2]);
              EXPECT_EQ(o[3 * x + 2], s[4 * x]);
            }
            break;
          default:
            EXPECT_EQ(std::memcmp(o, s, in_row), 0);
            // The memcmp has covered the whole row, padding included, so the pixel loop is ended
            // here. This branch serves the 8-bit and 24-bit cases.
            x = w;
        }
      }
    }
    if (c.bits <= 8) {
      // Goes by the output's depth, not the source's: the 1-bit picture comes out at 8 bits with
      // 256 entries, of which only the first two, given in the format, are compared below.
      EXPECT_EQ(out.biClrUsed, 1u << out.biBitCount);
      const Bytes colours = ColoursOf(bitmap);
      EXPECT_EQ(Bytes(colours.begin(), colours.begin() + ptrdiff_t(c.after.size())), c.after);
    }
  }
}

// RLE8 and RLE4: a key frame, then deltas that skip pixels; any order of
// access shows what playing in order shows.
TEST_F(AviTest, RunLengthDeltasFromTheLastKeyFrame) {
  const Bytes key8 = {4, 1, 4, 2, 0, 0, 8, 3, 0, 1};  // two rows of 8: 1111 2222 / 33333333
  const Bytes delta8 = {0, 2, 2, 1, 2, 9, 0, 1};      // skip to (2, 1), paint two 9s
  // A run of 8 pixels alternates the two halves of 0x12, giving 1 2 1 2 and so on. After the end
  // of the line, 0, 4 brings four literal pixels, 3 4 5 6. The rest of that row is not painted and
  // is expected to be 0.
  const Bytes key4 = {8, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 1};
  // Skips one pixel to the right and none up, then paints three 7s, so the row 1 2 1 2 becomes 1 7
  // 7 7.
  const Bytes delta4 = {0, 2, 1, 0, 3, 0x77, 0, 1};
  struct Case {
    const char *name;
    uint32_t compression;
    uint16_t bits;
    Bytes key, delta;
    // The rows after frames 0, 1 and 2, bottom row first. Painting the same delta again changes
    // nothing, so the last two are equal.
    Bytes expect[3];
  } cases[] = {{"rle8", BI_RLE8, 8, key8, delta8,
                {{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3},
                 {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 9, 9, 3, 3, 3, 3},
                 {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 9, 9, 3, 3, 3, 3}}},
               {"rle4", BI_RLE4, 4, key4, delta4,
                {{1, 2, 1, 2, 1, 2, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0},
                 {1, 7, 7, 7, 1, 2, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0},
                 {1, 7, 7, 7, 1, 2, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0}}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AviStreamPlan s = Video(BitmapFormat(8, 2, c.bits, c.compression, Colours(0, 1u << c.bits)),
                            {c.key, c.delta, c.delta, c.key, c.delta}, "dc");
    // Frame 3 is a second key frame. Frame 4 therefore builds on 3 alone, while frame 2 needs 0
    // and 1 played before it.
    s.keys = {true, false, false, true, false};
    for (AviIndex index : {AviIndex::kRelative, AviIndex::kNone}) {
      AviFilePlan plan;
      plan.streams = {s};
      plan.index = index;
      OpenStream v(Write(BuildAvi(plan)), streamtypeVIDEO);
      ASSERT_TRUE(v.OpenFrames());
      // The order jumps over a key frame, from 2 to 4, and goes back behind one, from 3 to 1. In
      // the second case the reader has to start again from frame 0, since a delta painted over a
      // later picture would leave wrong pixels.
      for (int32_t f : {0, 1, 2, 4, 3, 1, 4, 0, 2}) {
        const Bytes bitmap = v.Frame(f);
        // Run-length pictures come out at one byte a pixel, RLE4 ones too.
        EXPECT_EQ(HeaderOf(bitmap).biBitCount, 8);
        const Bytes rows = RowsOf(bitmap);
        // Frames 0 and 3 are the key picture, and frame 4 is that picture with one delta, the same
        // as frame 1.
        const Bytes &want = c.expect[f == 0 || f == 3 ? 0 : f == 4 ? 1 : size_t(f)];
        EXPECT_EQ(rows, want) << "frame " << f;
      }
    }
  }
}

// BT.601 in floating point, the model of the YUV layouts.
void ModelPixel(int y, int u, int v, uint8_t *bgr) {
  const double l = 1.164383 * (y - 16);
  // The value is limited before the conversion to a byte; otherwise a sum such as -5 would wrap
  // round to 251.
  auto clamp = [](double x) { return uint8_t(std::lround(x < 0 ? 0 : x > 255 ? 255 : x)); };
  bgr[2] = clamp(l + 1.596027 * (v - 128));
  bgr[1] = clamp(l - 0.391762 * (u - 128) - 0.812968 * (v - 128));
  bgr[0] = clamp(l + 2.017232 * (u - 128));
}

TEST_F(AviTest, YuvLayoutsAgainstTheModel) {
  // Both sides are odd, so the chroma planes are the halves rounded up, 4 by 3. The last column
  // and the last row then have chroma samples that serve half the usual pixels.
  const uint32_t w = 7, h = 5, cw = 4, ch = 3;
  Bytes luma(w * h), us(cw * ch), vs(cw * ch);
  // The first value is 5, below the black level of 16, and the steps wrap at 256, so results
  // outside 0 to 255 come up and the limiting is exercised too.
  for (size_t i = 0; i < luma.size(); ++i) luma[i] = uint8_t(i * 37 + 5);
  for (size_t i = 0; i < us.size(); ++i) us[i] = uint8_t(i * 53 + 9), vs[i] = uint8_t(250 - i * 29);
  // Packed: the chroma of each row's pixel pairs is that of the plane's row / 2.
  auto packed = [&](bool uyvy) {
    Bytes b;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; x += 2) {
        // The seventh pixel has no partner. Its pair is still written in full, with 0 for a pixel
        // that lies outside the picture.
        const uint8_t y0 = luma[y * w + x], y1 = x + 1 < w ? luma[y * w + x + 1] : 0;
        const uint8_t u = us[y / 2 * cw + x / 2], v = vs[y / 2 * cw + x / 2];
        if (uyvy) b.insert(b.end(), {u, y0, v, y1});
        else b.insert(b.end(), {y0, u, y1, v});
      }
    return b;
  };
  auto planar = [&](bool yv12) {
    // The planes follow one another without row padding: 35 bytes of luma, then 12 and 12 of
    // chroma.
    Bytes b = luma;
    // The two planar codes differ only in the order of the chroma planes: YV12 has V first, I420
    // has U first.
    const Bytes &first = yv12 ? vs : us, &second = yv12 ? us : vs;
    b.insert(b.end(), first.begin(), first.end());
    b.insert(b.end(), second.begin(), second.end());
    return b;
  };
  const struct {
    const char *code;
    Bytes data;
  } cases[] = {{"YUY2", packed(false)}, {"UYVY", packed(true)}, {"I420", planar(false)}, {"YV12", planar(true)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    AviFilePlan plan;
    plan.streams = {Video(BitmapFormat(int32_t(w), int32_t(h), 16, FourCc(c.code)), {c.data}, "dc")};
    OpenStream v(Write(BuildAvi(plan)), streamtypeVIDEO);
    ASSERT_TRUE(v.OpenFrames());
    const Bytes bitmap = v.Frame(0);
    ASSERT_EQ(HeaderOf(bitmap).biBitCount, 24);
    const Bytes rows = RowsOf(bitmap);
    const size_t row = (w * 3 + 3) / 4 * 4;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t want[3];
        // Chroma is taken from the nearest sample without blending: pixel 6, 4 uses entry 2 * 4 +
        // 3 = 11. The comparison below allows a difference of 1, which is room for rounding.
        ModelPixel(luma[y * w + x], us[y / 2 * cw + x / 2], vs[y / 2 * cw + x / 2], want);
        const uint8_t *got = &rows[(h - 1 - y) * row + x * 3];  // bottom-up
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1) << x << "," << y;
      }
  }
}

// The library's own decoding of a JPEG into blue, green, red rows.
Bytes LibraryBgr(const Bytes &jpeg, uint32_t *w, uint32_t *h) {
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  // The standard error handler ends the process on a fatal error, so this helper suits only the
  // pictures these tests encode themselves.
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&c, TRUE);
  // Must come after the header is read, which sets the default colour space, and before
  // decompression starts.
  c.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&c);
  *w = c.output_width, *h = c.output_height;
  // Rows are top-down and packed, without padding. They can be compared directly with bitmap rows
  // only where width * 3 is a multiple of 4.
  Bytes out(size_t(*w) * 3 * *h);
  // Each call advances output_scanline, which also gives the place of the next row. The lines have
  // to be read to the end before the finish call.
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = &out[size_t(c.output_scanline) * *w * 3];
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}

// The JPEG without its Huffman tables, as many Motion JPEG cameras write it.
Bytes WithoutTables(const Bytes &jpeg) {
  Bytes out = {0xFF, 0xD8};
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    const uint8_t marker = jpeg[at + 1];
    // The length is stored high byte first and counts its own two bytes but not the marker. A
    // length of 31 therefore moves the walk on by 33.
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    // After the start of scan comes coded data that has no segment lengths, so the walk stops here
    // and the remainder is copied whole below.
    if (marker == 0xDA) break;
    if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + ptrdiff_t(at), jpeg.begin() + ptrdiff_t(at + 2 + length));
    at += 2 + length;
  }
  out.insert(out.end(), jpeg.begin() + ptrdiff_t(at), jpeg.end());
  return out;
}

// Gentle slopes in each colour, stored red first as the encoder takes them. Different seeds make
// the fields of the interlaced picture differ from each other.
Bytes RgbPicture(uint32_t w, uint32_t h, uint32_t seed) {
  Bytes b;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      b.insert(b.end(), {uint8_t(x * 8 + seed), uint8_t(y * 8), uint8_t((x + y) * 4 + seed)});
  return b;
}

TEST_F(AviTest, MotionJpegFramesFieldsAndMissingTables) {
  const uint32_t w = 32, h = 16;
  const Bytes whole = EncodeJpegRgb(RgbPicture(w, h, 0), w, h, 90);
  const Bytes top = EncodeJpegRgb(RgbPicture(w, h / 2, 40), w, h / 2, 90);
  const Bytes bottom = EncodeJpegRgb(RgbPicture(w, h / 2, 80), w, h / 2, 90);
  // Makes sure that tables were in fact removed; otherwise frame 1 would be a plain copy of frame
  // 0 and prove nothing.
  ASSERT_LT(WithoutTables(whole).size(), whole.size());
  // Two complete JPEGs back to back in one chunk. Each is 8 rows high while the format says 16,
  // which marks them as fields.
  Bytes two = top;
  two.insert(two.end(), bottom.begin(), bottom.end());
  AviFilePlan plan;
  plan.streams = {Video(BitmapFormat(int32_t(w), int32_t(h), 24, FourCc("MJPG")), {whole, WithoutTables(whole), two, top},
                        "dc")};
  OpenStream v(Write(BuildAvi(plan)), streamtypeVIDEO);
  ASSERT_TRUE(v.OpenFrames());
  uint32_t lw, lh;
  const Bytes library = LibraryBgr(whole, &lw, &lh);
  // 32 * 3 = 96 is a multiple of 4, so bitmap rows have no padding and match the library's rows
  // byte for byte.
  const size_t row = w * 3;
  // Row y counted from the top. The bitmap is bottom-up, so y = 0 is the stored row 15.
  auto top_row = [&](const Bytes &rows, uint32_t y) { return Bytes(&rows[(h - 1 - y) * row], &rows[(h - y) * row]); };
  for (int32_t f : {0, 1}) {
    const Bytes rows = RowsOf(v.Frame(f));
    ASSERT_EQ(rows.size(), row * h);
    for (uint32_t y = 0; y < h; ++y)
      EXPECT_EQ(top_row(rows, y), Bytes(&library[y * row], &library[(y + 1) * row])) << "frame " << f << " row " << y;
  }
  // Two fields: the first on the even rows from the top, the second on the odd.
  const Bytes first = LibraryBgr(top, &lw, &lh), second = LibraryBgr(bottom, &lw, &lh);
  const Bytes fields = RowsOf(v.Frame(2));
  const Bytes single = RowsOf(v.Frame(3));
  for (uint32_t y = 0; y < h; ++y) {
    // Row 5 is odd and so comes from the second field, whose row 5 / 2 = 2 it is.
    const Bytes &src = y % 2 ? second : first;
    const Bytes want(&src[y / 2 * row], &src[(y / 2 + 1) * row]);
    EXPECT_EQ(top_row(fields, y), want) << "row " << y;
    // One field alone is shown on both rows of each pair.
    EXPECT_EQ(top_row(single, y), Bytes(&first[y / 2 * row], &first[(y / 2 + 1) * row])) << "row " << y;
  }
}

TEST_F(AviTest, SoundAtAnyPosition) {
  // In samples of 4 bytes the chunks hold 10, 1, 0, 25 and 2, together 38. The empty one in the
  // middle must neither end a read nor shift the positions after it.
  std::vector<Bytes> chunks = {Ramp(40, 0), Ramp(4, 1), {}, Ramp(100, 2), Ramp(8, 3)};
  Bytes all;
  for (const Bytes &c : chunks) all.insert(all.end(), c.begin(), c.end());
  AviFilePlan plan;
  plan.streams = {Sound(2, 16, chunks)};
  // The stream begins at position 10, so its first sample is read at 10 and its end is 48.
  plan.streams[0].start = 10;
  OpenStream a(Write(BuildAvi(plan)), streamtypeAUDIO);
  ASSERT_EQ(a.result, AVIERR_OK);
  EXPECT_EQ(a.Info().dwLength, 38u);
  // Counted from the start: 9 is the last sample of the first chunk, 10 the only one of the
  // second, 11 the first behind the empty chunk, and 37 the very last.
  for (int32_t first : {0, 1, 9, 10, 11, 20, 37}) {
    for (int32_t n : {1, 3, 12, 40}) {
      const Bytes got = a.Sound(10 + first, n, 4);
      // A read past the end is shortened, not refused: 3 samples from 37 give bytes 148 to 152, a
      // single sample.
      const size_t from = size_t(first) * 4, to = std::min(all.size(), from + size_t(n) * 4);
      EXPECT_EQ(got, Bytes(all.begin() + ptrdiff_t(from), all.begin() + ptrdiff_t(to))) << first << "+" << n;
    }
  }
  int32_t bytes = 0, samples = 0;
  EXPECT_EQ(AVIStreamRead(a.stream, 10, 1000, nullptr, 0, &bytes, &samples), AVIERR_OK);
  EXPECT_EQ(bytes, 38 * 4);
  EXPECT_EQ(samples, 38);
  // At the end itself the read succeeds with nothing, so a caller can read until it gets 0
  // samples.
  EXPECT_EQ(AVIStreamRead(a.stream, 48, 10, nullptr, 0, &bytes, &samples), AVIERR_OK);
  EXPECT_EQ(samples, 0);
  // One byte short of a single sample.
  uint8_t small[3];
  EXPECT_EQ(AVIStreamRead(a.stream, 10, 1, small, 3, &bytes, &samples), AVIERR_BUFFERTOOSMALL);
  EXPECT_FALSE(a.OpenFrames());  // sound has no pictures
}

TEST_F(AviTest, RefusedCodingsAndSizes) {
  const struct {
    const char *name;
    Bytes format;
  } cases[] = {{"unknown coding", BitmapFormat(8, 8, 24, FourCc("XVID"))},
               {"too wide", BitmapFormat(1 << 20, 2, 24, BI_RGB)},
               {"no height", BitmapFormat(8, 0, 24, BI_RGB)},
               {"24-bit fields", BitmapFormat(8, 8, 24, BI_BITFIELDS, Bytes(12, 0))},
               {"short format", Bytes(20, 0)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    AviFilePlan plan;
    plan.streams = {Video(c.format, {Bytes(64, 0)})};
    OpenStream v(Write(BuildAvi(plan)), streamtypeVIDEO);
    // The stream itself still opens. Only asking for pictures is refused, so a caller can look at
    // the info of a stream that cannot be shown.
    ASSERT_EQ(v.result, AVIERR_OK);
    EXPECT_FALSE(v.OpenFrames());
  }
  EXPECT_NE(OpenStream(Write(Bytes(100, 'x')), streamtypeVIDEO).result, AVIERR_OK);
  EXPECT_NE(OpenStream("/nonexistent/none.avi", streamtypeVIDEO).result, AVIERR_OK);
}

// Short data is a failed frame, not a read past it.
TEST_F(AviTest, ShortFramesFail) {
  // The first chunk has 10 of the 192 bytes that 8 by 8 pixels of 3 bytes need.
  AviFilePlan plan;
  plan.streams = {Video(BitmapFormat(8, 8, 24, BI_RGB), {Bytes(10, 1), PatternRows(8, 8, 24, 1)})};
  OpenStream v(Write(BuildAvi(plan)), streamtypeVIDEO);
  ASSERT_TRUE(v.OpenFrames());
  EXPECT_TRUE(v.Frame(0).empty());
  EXPECT_EQ(RowsOf(v.Frame(1)), PatternRows(8, 8, 24, 1));
  // Asked again after a good frame, the short one must still fail and not pass off the picture
  // left from frame 1.
  EXPECT_TRUE(v.Frame(0).empty());
}

// Every fixture cut short and with bytes spoiled: whatever opens reads
// without a fault.
TEST_F(AviTest, DamagedCopiesNeverFault) {
  std::vector<Bytes> files;
  {
    AviFilePlan plan;
    plan.streams = {Video(BitmapFormat(8, 2, 8, BI_RLE8, Colours(0)), {{4, 1, 0, 0, 8, 3, 0, 1}, {0, 2, 2, 1, 2, 9, 0, 1}},
                          "dc"),
                    Sound(1, 8, {Ramp(30, 1), Ramp(30, 2)})};
    plan.streams[0].palette_changes = {{1, 0, {{1, 2, 3}}}};
    files.push_back(BuildAvi(plan));
    plan.rec_lists = true;
    // The plan is reused, so 'rec ' lists and the continuation also apply to the Motion JPEG and
    // YUY2 files below. The palette change goes when the picture stream is replaced.
    plan.avix_from_round = 1;
    files.push_back(BuildAvi(plan));
    plan.streams[0] = Video(BitmapFormat(32, 16, 24, FourCc("MJPG")),
                            {EncodeJpegRgb(RgbPicture(32, 16, 0), 32, 16, 50)}, "dc");
    files.push_back(BuildAvi(plan));
    plan.streams[0] = Video(BitmapFormat(6, 4, 16, FourCc("YUY2")), {Bytes(48, 100)}, "dc");
    files.push_back(BuildAvi(plan));
  }
  const std::string path = NewPath();
  for (const Bytes &file : files) {
    std::vector<Bytes> copies;
    // The step grows with the position: one byte at a time over the first 16, then 11 at byte 160.
    // The headers are cut at many places without the number of copies growing with the file's full
    // size.
    for (size_t cut = 0; cut < file.size(); cut += 1 + cut / 16) copies.emplace_back(file.begin(), file.begin() + ptrdiff_t(cut));
    for (size_t at = 0; at < file.size(); at += 3) {
      Bytes spoiled = file;
      spoiled[at] ^= uint8_t(0x55 + at);
      // With the next byte at 0xFF, a spoiled size field can turn into a very large number, which
      // tests the reader's bounds.
      if (at + 1 < file.size()) spoiled[at + 1] = 0xFF;
      copies.push_back(spoiled);
    }
    for (const Bytes &copy : copies) {
      WriteBytes(path, copy);
      OpenStream v(path, streamtypeVIDEO);
      if (v.result == AVIERR_OK && v.OpenFrames()) {
        const AVISTREAMINFOA info = v.Info();
        // The answers are dropped on purpose: a failed frame is as good as a picture here.
        // Positions are taken from the stream's own start, which may be spoiled as well.
        for (int32_t f : {0, 1, 0, 2}) AVIStreamGetFrame(v.frames, int32_t(info.dwStart) + f);
      }
      OpenStream a(path, streamtypeAUDIO);
      if (a.result == AVIERR_OK) {
        uint8_t buffer[256];
        int32_t bytes, samples;
        AVIStreamRead(a.stream, 0, 100, buffer, sizeof buffer, &bytes, &samples);
        AVIStreamRead(a.stream, 17, 5, buffer, sizeof buffer, &bytes, &samples);
      }
    }
  }
}

// Offsets past 4 GB: a first list padded out by a sparse JUNK chunk of
// almost 4 GB, then a continuation whose frames lie behind 1 GB more.
TEST_F(AviTest, ContinuationsPastFourGigabytes) {
  const std::vector<Bytes> frames = Frames24(7, 5, 3);
  AviFilePlan plan;
  plan.streams = {Video(BitmapFormat(7, 5, 24, BI_RGB), frames)};
  plan.avix_from_round = 1;
  const Bytes file = BuildAvi(plan);
  auto le32 = [](const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
  auto put32 = [](Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  // The size at byte 4 leaves out the 8 bytes of the chunk's own header, so this is where the
  // first RIFF ends and the continuation starts.
  const size_t first = 8 + le32(&file[4]);
  // The first list with its padding must still fit a 32-bit size, whose limit is 4294967295. Both
  // numbers are even, so no pad byte is needed after the chunks.
  const uint32_t junk1 = 4000000000u, junk2 = 1000000000u;
  Bytes head(file.begin(), file.begin() + ptrdiff_t(first));
  // Takes in the 8-byte JUNK header and its contents. The padding goes at the end of the first
  // RIFF, so what is already in it keeps its place.
  put32(head, 4, uint32_t(first - 8 + 8 + junk1));
  head.insert(head.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
  put32(head, head.size() - 4, junk1);
  Bytes tail(file.begin() + ptrdiff_t(first), file.begin() + ptrdiff_t(first + 12));  // RIFF size AVIX
  // The padding stands between the form type and the rest of the continuation, which pushes the
  // frames in it, not just its header, past 4 GB.
  put32(tail, 4, le32(&file[first + 4]) + 8 + junk2);
  tail.insert(tail.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
  put32(tail, tail.size() - 4, junk2);
  const Bytes movie(file.begin() + ptrdiff_t(first + 12), file.end());
  const std::string path = NewPath();
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Worked out in 64 bits, as the second sum is more than 5000000000. Seeking over the padding
  // leaves holes in the file, so it needs little room where the file system supports them.
  const uint64_t tail_at = head.size() + uint64_t{junk1}, movie_at = tail_at + tail.size() + junk2;
  std::fwrite(head.data(), 1, head.size(), f);
  ASSERT_EQ(fseeko(f, off_t(tail_at), SEEK_SET), 0);
  std::fwrite(tail.data(), 1, tail.size(), f);
  ASSERT_EQ(fseeko(f, off_t(movie_at), SEEK_SET), 0);
  std::fwrite(movie.data(), 1, movie.size(), f);
  ASSERT_EQ(std::fclose(f), 0);
  // Guards the test itself: without this the frames might lie where 32-bit offsets still reach.
  ASSERT_GT(movie_at, uint64_t{1} << 32);
  OpenStream v(path, streamtypeVIDEO);
  ASSERT_EQ(v.result, AVIERR_OK);
  EXPECT_EQ(v.Info().dwLength, 3u);
  ASSERT_TRUE(v.OpenFrames());
  for (int32_t n : {2, 0, 1}) EXPECT_EQ(RowsOf(v.Frame(n)), frames[size_t(n)]) << "frame " << n;
}

// A stream of the tests' making stands in for a file; what it throws
// reaches the caller, whose guard is the boundary.
class FakeStream : public AviStream {
 public:
  // Clears the record first, so the fields not set here read as zero.
  HRESULT Info(AVISTREAMINFOA *info) override {
    *info = {};
    info->fccType = streamtypeVIDEO;
    info->dwRate = 30, info->dwScale = 1, info->dwLength = 2;
    return AVIERR_OK;
  }
  HRESULT ReadFormat(int32_t, void *, int32_t *size) override {
    *size = 0;
    return AVIERR_OK;
  }
  HRESULT Read(int32_t, int32_t, void *, int32_t, int32_t *bytes, int32_t *) override {
    if (bytes) *bytes = 12;
    return AVIERR_OK;
  }
  bool HasFrames() override { return true; }
  // The pointer leads into the bitmap member and is good only as long as this stream lives.
  // Position 1 stands for a picture that cannot be decoded.
  const void *Frame(int32_t position) override {
    if (position == 1) throw std::runtime_error("damaged frame");
    return bitmap.data();
  }
  // A whole packed bitmap: the 40-byte header and 16 bytes of pixels. Two pixels take 6 bytes,
  // padded to 8, times two rows.
  Bytes bitmap = BitmapFormat(2, 2, 24, BI_RGB, Bytes(16, 7));
};

TEST_F(AviTest, FakeStreamsStandInAndTheirExceptionsReachTheCaller) {
  // Returns null for any other name or type, sound included. The setter gives back the opener in
  // force before, which is kept to be put back at the end.
  const FakeStreamOpener before = SetFakeStreamOpener([](const char *name, uint32_t type, int32_t) -> AviStream * {
    return std::string(name) == "fake.avi" && type == streamtypeVIDEO ? new FakeStream : nullptr;
  });
  {
    OpenStream v("fake.avi", streamtypeVIDEO);
    ASSERT_EQ(v.result, AVIERR_OK);
    EXPECT_EQ(v.Info().dwRate, 30u);
    ASSERT_TRUE(v.OpenFrames());
    EXPECT_EQ(HeaderOf(v.Frame(0)).biWidth, 2);
    EXPECT_THROW(AVIStreamGetFrame(v.frames, 1), std::runtime_error);
    int32_t bytes = 0;
    // The sample count is passed as null, which the fake's Read does not touch; the 12 bytes it
    // reports have to arrive unchanged.
    EXPECT_EQ(AVIStreamRead(v.stream, 0, 1, nullptr, 0, &bytes, nullptr), AVIERR_OK);
    EXPECT_EQ(bytes, 12);
  }
  EXPECT_NE(OpenStream("fake.avi", streamtypeAUDIO).result, AVIERR_OK);  // on to the file, which is not there
  // Put back only after the block above has closed its stream. The same name failing next shows
  // that the earlier success came from the opener and not from a file.
  SetFakeStreamOpener(before);
  EXPECT_NE(OpenStream("fake.avi", streamtypeVIDEO).result, AVIERR_OK);
}

}  // namespace
}  // namespace kyrtest
