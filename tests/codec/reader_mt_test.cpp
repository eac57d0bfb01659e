/*
 * Checks a reader's frame reads while a worker thread fills the same ring, along with lock
 * contention, read errors and shutdown. BackgroundReader opens a pattern file, gives the reader a
 * ring, starts background reading and adds the read task to a worker of its own; the last test
 * uses the shared read worker instead. Frames are compared with the pattern at their file
 * position, so stale or misplaced ring data shows. Where timing matters, tests poll with
 * Eventually or pause the worker.
 */
#include "codec/reader/reader.h"
#include "codec/service/shared_workers.h"
#include "codec/service/worker.h"
#include "kyrcommon.h"
#include "support/pattern_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kChunk = VEXO_READ_CHUNK;
using kyrtest::PatternFile;
using kyrtest::PatternMismatch;

// Gives up after 20000 waits of at least a millisecond, so after 20 seconds or more, with one last
// look at the condition.
bool Eventually(const std::function<bool()> &condition) {
  for (int i = 0; i < 20000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// A reader with a ring whose read task a worker of 1 ms period services.
struct BackgroundReader {
  explicit BackgroundReader(uint64_t file_size, uint64_t movie_size, uint32_t chunks) : file(file_size) {
    ring_bytes = chunks * kChunk;
    ring = static_cast<uint8_t *>(kyrmalloc(ring_bytes));
    ok = file.ok() && ring && VexoReaderOpen(&r, file.path(), 0) == 1;
    if (!ok) return;
    r.SetBuffer(&r, ring, ring_bytes, movie_size, 0);
    kyr::ReaderStartBackground(&r, false);
    worker = VexoWorkerCreate(1000);
    ok = worker && VexoWorkerAddTask(&r.read_task, kyr::ReaderTaskPriority, kyr::ReaderTaskRun, worker);
    VexoWorkerResume(worker);
  }
  ~BackgroundReader() {
    if (worker) {
      // The task has to leave the worker before the reader is closed and the ring freed, since the
      // worker may still be filling that ring.
      EXPECT_EQ(VexoWorkerRemoveTasks(nullptr, worker, &r.read_task, nullptr, 1), kRemovedReadWorkerStopped);
    }
    if (r.Close) r.Close(&r);
    kyrfree(ring);
  }
  PatternFile file;
  VexoReader r{};
  uint8_t *ring = nullptr;
  uint32_t ring_bytes = 0;
  VexoWorker *worker = nullptr;
  bool ok = false;
};

TEST(ReaderThreads, FramesStayRightWhileTheWorkerFillsTheRing) {
  const uint64_t size = 3 << 20;
  BackgroundReader b(size, size, 8);
  ASSERT_TRUE(b.ok);
  VexoReader &r = b.r;
  std::vector<uint8_t> out(40000);
  uint64_t at = 0;
  int frame = 0;
  int bad = 0;
  while (at < size) {
    const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(700 + (frame * 7919) % 30000, size - at));
    int64_t offset = -1;
    // An offset of -1 means that the frame follows on from the last one; a seek in either
    // direction passes the new position.
    if (frame % 41 == 40 && at > 50000) at -= 50000, offset = static_cast<int64_t>(at);  // seek back
    if (frame % 29 == 28) at += 3000, offset = static_cast<int64_t>(at);               // skip ahead
    if (at >= size) break;
    // Worked out again because a skip may have moved at closer to the end of the file.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, size - at));
    if (r.ReadFrame(&r, frame, offset, out.data(), n) != n) ++bad;
    if (PatternMismatch(out.data(), n, at) != -1) ++bad;
    if (frame % 5 == 0) r.Idle(&r);  // the core's own idle steps compete with the worker
    at += n;
    ++frame;
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(r.error, 0);
  EXPECT_GT(kyr::ReaderFill(&r) + r.highest_fill, 0u);
}

TEST(ReaderThreads, IdleAnswersMinusOneWhileAnotherThreadHoldsTheLock) {
  BackgroundReader b(200000, 200000, 4);
  ASSERT_TRUE(b.ok);
  VexoWorkerPause(b.worker, nullptr);  // keep the worker out of it
  std::mutex m;
  std::condition_variable cv;
  bool held = false, done = false;
  std::thread holder([&] {
    VexoTaskLock(&b.r.read_task);
    std::unique_lock<std::mutex> g(m);
    held = true;
    cv.notify_all();
    // Waiting gives up m but not the task lock, so the main thread can go on and call Idle while
    // that lock is held here.
    cv.wait(g, [&] { return done; });
    VexoTaskUnlock(&b.r.read_task);
  });
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return held; });
  }
  EXPECT_EQ(b.r.Idle(&b.r), -1);
  {
    std::lock_guard<std::mutex> g(m);
    done = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_NE(b.r.Idle(&b.r), -1);
  VexoWorkerResume(b.worker);
}

TEST(ReaderThreads, CloseAfterAReadErrorDoesNotHang) {
  // The movie is said to be far longer than the file: the worker's ring
  // reads run into the end and fail.
  BackgroundReader b(100000, 10 << 20, 16);
  ASSERT_TRUE(b.ok);
  ASSERT_TRUE(Eventually([&] { return kyr::ReaderFailed(&b.r); }));
  EXPECT_EQ(kyr::ReaderTaskPriority(&b.r.read_task, 0), 0u);
  // The destructor's removal must come back.
}

TEST(ReaderThreads, SharedReadWorkerFillsTheRing) {
  PatternFile file(300000);
  ASSERT_TRUE(file.ok());
  VexoReader r{};
  ASSERT_EQ(VexoReaderOpen(&r, file.path(), 0), 1);
  auto *ring = static_cast<uint8_t *>(kyrmalloc(4 * kChunk));
  r.SetBuffer(&r, ring, 4 * kChunk, 300000, 0);
  // The shared worker exists only while it is in use: none before the start, one after it, and
  // none again once the last task has left.
  ASSERT_EQ(kyr::SharedWorker(kyr::SharedWorkerKind::kRead), nullptr);
  ASSERT_TRUE(kyr::ReaderStartBackground(&r, true));
  EXPECT_NE(kyr::SharedWorker(kyr::SharedWorkerKind::kRead), nullptr);
  EXPECT_TRUE(Eventually([&] { return kyr::ReaderFill(&r) == 4 * kChunk; }));
  std::vector<uint8_t> out(100000);
  EXPECT_EQ(r.ReadFrame(&r, 1, 0, out.data(), 100000), 100000u);
  EXPECT_EQ(PatternMismatch(out.data(), 100000, 0), -1);
  // Comes before Close and kyrfree for the same reason as in the destructor of BackgroundReader.
  EXPECT_EQ(kyr::SharedWorkersLeave(&r.read_task, nullptr), kRemovedReadWorkerStopped);
  EXPECT_EQ(kyr::SharedWorker(kyr::SharedWorkerKind::kRead), nullptr);
  r.Close(&r);
  kyrfree(ring);
}

}  // namespace
