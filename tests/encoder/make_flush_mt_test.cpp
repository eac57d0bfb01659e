// VexoMakeFlush from a second thread while frames are coded and written.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "encoder/make/make_encoder.h"
#include "include/vexomake.h"
#include "tests/encoder/make_clip.h"
#include "tests/encoder/make_files.h"

using namespace maketest;

namespace {

// Calls VexoMakeFlush from a second thread, first against a running encode and then against a lock
// held on purpose. The first test reads the temporary file after each flush and parses what its
// header describes, so a header that runs ahead of the frame data fails. Both tests join their
// threads before closing, so no flush meets a closing handle.
TEST(MakeFlushThreads, FlushesNeverSeeHalfAFrame) {
  ScratchFolder dir;
  const uint32_t w = 48, h = 32, frames = 60;
  SoundSource s;
  VexoMakeTrack t{1, 22050, 16, 2, 40, reinterpret_cast<uintptr_t>(&s), SawCallback};
  VexoMakeHandle *hd = VexoMake((dir / "f.vxo").c_str(), int32_t(w * 4), w, h, frames, 4, 0, 30, 1, 1, &t, 4, nullptr);
  ASSERT_NE(hd, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> flushed{0};
  std::thread flusher([&] {
    while (!done.load()) {
      if (VexoMakeFlush(hd)) ++flushed;
      // Whatever the file says at this moment describes whole frames.
      const auto bytes = ReadAll(dir / "f.vxo.tmp");
      const uint32_t size = Word(bytes, 4);
      // The file may grow or change during the read, so a copy with no frames yet, or shorter than
      // its header says, is passed over.
      if (Word(bytes, 8) && uint64_t(size) + 8 <= bytes.size()) {
        ParsedMovie m = ParseMovie(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(size + 8)));
        EXPECT_EQ(m.records.size(), m.frames);
      }
    }
  });
  for (uint32_t n = 0; n < frames; ++n) {
    const auto px = Picture(w, h, n);
    VexoMakePutVideo(hd, 1500, 50000, n == 0, px.data());
  }
  done = true;
  flusher.join();
  // A flush may give up while a frame is being written, so only the successful ones are counted
  // and one is enough.
  EXPECT_GT(flushed.load(), 0);
  ASSERT_GT(VexoMakeClose(hd, 0), 0u);
  EXPECT_EQ(ParseMovie(ReadAll(dir / "f.vxo")).frames, frames);
}

TEST(MakeFlushThreads, FlushGivesUpWhileTheFileIsBusy) {
  ScratchFolder dir;
  VexoMakeHandle *hd = VexoMake((dir / "g.vxo").c_str(), 32, 8, 8, 3, 0, 0, 30, 1, 0, nullptr, 2, nullptr);
  ASSERT_NE(hd, nullptr);
  int32_t answer = -1;
  {
    std::lock_guard busy(kyr::MakeOutputLock(hd));  // as a frame being written holds it
    std::thread flusher([&] { answer = VexoMakeFlush(hd); });
    // Joining inside the scope keeps the lock held for the whole attempt; a flush that waited for
    // it would hang here.
    flusher.join();
  }
  EXPECT_EQ(answer, 0);
  std::thread again([&] { answer = VexoMakeFlush(hd); });
  again.join();
  EXPECT_EQ(answer, 1);
  // No frame was put in, yet the close must still answer a size.
  EXPECT_GT(VexoMakeClose(hd, 0), 0u);
}

}  // namespace
