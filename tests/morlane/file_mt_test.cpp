// Two open files stepped, decoded and sounded on two threads at once: every
// record keeps its own state, so each thread sees exactly its file's model.
#include "morla_fixture.h"
#include "support/morla_sound.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace {

// Plays two files on two threads, checking each frame's pixels and sound against a model. The
// files differ in magic, sound track, way of reading and pixel type, so state shared by mistake is
// likely to show. Both are written and opened on the main thread, which joins the players before
// it reads their ok flags and closes the records.
class FileThreadsTest : public kyrtest::MorlaFileTest {};

TEST_F(FileThreadsTest, TwoRecordsOnTwoThreads) {
  struct Clip {
    kyrtest::MorlaWritten written;
    std::vector<std::vector<uint8_t>> pcm;
    Morla *m = nullptr;
    bool ok = true;
  };
  Clip clips[2];
  for (uint32_t c = 0; c < 2; ++c) {
    std::mt19937 rng(c + 40);
    kyrtest::MorlaFilePlan s;
    s.magic = c ? kyrtest::kMRL4 : kyrtest::kMRL2;
    s.width = 64, s.height = 48;
    s.formats[c] = 0x80000000u | 11025;
    if (c == 0) s.raw_total = 30000;  // buffered reading
    for (int i = 0; i < 12; ++i) {
      kyrtest::MorlaFramePlan f;
      if (i % 4 == 0) f.palette = kyrtest::NewPalette(c * 10 + i);
      std::vector<uint8_t> pcm(200 + rng() % 100);
      for (auto &b : pcm) b = static_cast<uint8_t>(rng() % 16 + 100);
      f.sound[c] = kyrtest::MakeDpcmChunk(false, false, pcm);
      clips[c].pcm.push_back(pcm);
      // The 64 by 48 picture has 16 * 12 = 192 blocks of 4 by 4 pixels.
      f.runs = kyrtest::RandomRuns(rng, 16 * 12, {3, 3, 1, 1}, c == 1);
      s.frames.push_back(std::move(f));
    }
    clips[c].written = kyrtest::WriteMorla(s);
    clips[c].m = Open(clips[c].written.bytes, c == 1, c ? 300 : 0, c ? 1u << 20 : 4096);
    ASSERT_NE(clips[c].m, nullptr);
    EXPECT_EQ(File(clips[c].m).whole_file, c == 1);
  }
  auto play = [](Clip &clip, uint32_t track, uint32_t type) {
    Morla *m = clip.m;
    kyrtest::MorlaPlace p;
    // The type has to be set before the pitch, which is worked out from p.Bpp().
    p.type = type, p.pitch = 64 * p.Bpp(), p.height = 48;
    std::vector<uint8_t> buffer(size_t{p.pitch} * p.height, 0x33), expected = buffer;
    MorlaSetBuffer(m, 0, 0, p.pitch, p.height, buffer.data(), type);
    for (int pass = 0; pass < 20; ++pass) {
      MorlaGotoFrame(m, 1);
      std::fill(buffer.begin(), buffer.end(), 0x33);
      // The model draws each frame over the ones before it, so both pictures must restart from the
      // same fill in every pass.
      expected = buffer;
      for (size_t i = 0; i < clip.written.frames.size(); ++i, MorlaAdvanceFrame(m)) {
        MorlaDecodeFrame(m);
        kyrtest::ModelInto(expected, clip.written.frames[i], 64, 48, p);
        std::vector<uint8_t> sound(400, 0);
        const uint32_t n = MorlaGetTrackAudio(m, sound.data(), MORLA_TRACK_BIT(track), 400);
        // Clips hold 200 to 299 bytes a frame, so 400 is room enough, and resizing to n makes the
        // comparison cover the length too.
        sound.resize(n);
        if (buffer != expected || sound != clip.pcm[i]) clip.ok = false;
      }
    }
  };
  std::thread a(play, std::ref(clips[0]), 0, MORLA_BUFFER_565);
  std::thread b(play, std::ref(clips[1]), 1, 0u);
  a.join();
  b.join();
  for (Clip &c : clips) {
    EXPECT_TRUE(c.ok);
    MorlaClose(c.m);
  }
}

}  // namespace
