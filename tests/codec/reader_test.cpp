#include "codec/reader/reader.h"
#include "codec/service/sleep.h"
#include "codec/service/worker.h"
#include "kyrcommon.h"
#include "support/fake_timer.h"
#include "support/pattern_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kChunk = VEXO_READ_CHUNK;
using kyrtest::PatternFile;
using kyrtest::PatternMismatch;

// A reader on a pattern file, with the fake clock moved by the throttle's
// sleeps.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { kyr::ServiceSetSleep(&FakeSleep, this); }
  void TearDown() override {
    if (opened_) r_.Close(&r_);
    kyr::ServiceSetSleep(nullptr, nullptr);
    kyrfree(ring_);
  }
  static void FakeSleep(uint32_t ms, void *self) {
    auto *t = static_cast<ReaderTest *>(self);
    t->clock_.Advance(ms);
    t->slept_ += ms;
  }

  void Open(uint64_t size) {
    file_ = std::make_unique<PatternFile>(size);
    ASSERT_TRUE(file_->ok());
    ASSERT_EQ(VexoReaderOpen(&r_, file_->path(), 0), 1);
    opened_ = true;
  }
  // Ring of `chunks` whole chunks plus some slack that is never used.
  void Ring(uint32_t chunks, uint64_t movie_size, uint32_t speed = 0) {
    ring_bytes_ = chunks * kChunk + 100;
    ring_ = static_cast<uint8_t *>(kyrmalloc(ring_bytes_));
    ASSERT_NE(ring_, nullptr);
    EXPECT_EQ(r_.SetBuffer(&r_, ring_, ring_bytes_, movie_size, speed), 0);  // no hooks: 0
    EXPECT_EQ(r_.ring_capacity, chunks * kChunk);
  }
  int FillRing() {
    int chunks = 0;
    while (r_.Idle(&r_) > 0) ++chunks;
    return chunks;
  }
  // Reads a frame and checks it is the movie's bytes at `at`.
  void ExpectFrame(int64_t offset, uint32_t bytes, uint64_t at) {
    std::vector<uint8_t> out(bytes);
    ASSERT_EQ(r_.ReadFrame(&r_, 1, offset, out.data(), bytes), bytes);
    EXPECT_EQ(PatternMismatch(out.data(), bytes, at), -1) << "frame at " << at;
  }

  kyrtest::FakeTimer clock_;
  uint32_t slept_ = 0;
  VexoReader r_{};
  bool opened_ = false;
  std::unique_ptr<PatternFile> file_;
  uint8_t *ring_ = nullptr;
  uint32_t ring_bytes_ = 0;
};

TEST(Reader, BufferSizeRoundsUpToWholeChunks) {
  VexoReader r{};
  PatternFile f(10);
  ASSERT_EQ(VexoReaderOpen(&r, f.path(), 0), 1);
  const struct {
    uint32_t wanted, answer;
  } rows[] = {{0, 0},         {1, kChunk},      {kChunk, kChunk}, {kChunk + 1, 2 * kChunk},
              {UINT32_MAX, UINT32_MAX / kChunk * kChunk}};
  for (const auto &row : rows) EXPECT_EQ(r.BufferSize(&r, row.wanted), row.answer) << row.wanted;
  r.Close(&r);
}

TEST(Reader, OpenFailures) {
  VexoReader r{};
  EXPECT_EQ(VexoReaderOpen(&r, "/nonexistent/kyr/movie.vxo", 0), 0);
  EXPECT_EQ(VexoReaderOpen(&r, nullptr, 0), 0);
  EXPECT_EQ(VexoReaderOpen(&r, reinterpret_cast<const void *>(intptr_t{-1}), VEXO_OPEN_FILE_HANDLE), 0);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);  // frames are read by offset: a pipe will not do
  EXPECT_EQ(VexoReaderOpen(&r, reinterpret_cast<const void *>(intptr_t{pipe_ends[0]}), VEXO_OPEN_FILE_HANDLE), 0);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

// Names and handles of what is not a regular file are refused, and opening
// them never blocks (a FIFO with no writer would wait for one for ever).
TEST(Reader, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
  const std::string fifo = ::testing::TempDir() + "/reader_fifo_" + std::to_string(getpid());
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  VexoReader r{};
  for (const std::string &name : {fifo, std::string("/dev/null"), ::testing::TempDir()}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(VexoReaderOpen(&r, name.c_str(), 0), 0);
  }
  const int zero = open("/dev/zero", O_RDONLY);  // seekable, but a device
  ASSERT_GE(zero, 0);
  EXPECT_EQ(VexoReaderOpen(&r, reinterpret_cast<const void *>(intptr_t{zero}), VEXO_OPEN_FILE_HANDLE), 0);
  close(zero);
  std::remove(fifo.c_str());
}

TEST(Reader, DescriptorAtAnOffsetIsTheCallersAndStaysOpen) {
  PatternFile f(50000, 777);
  const int fd = open(f.path(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 777, SEEK_SET), 777);
  VexoReader r{};
  ASSERT_EQ(VexoReaderOpen(&r, reinterpret_cast<const void *>(intptr_t{fd}), VEXO_OPEN_FILE_HANDLE), 1);
  EXPECT_EQ(r.base, 777u);
  EXPECT_EQ(r.callers_handle, 1);
  std::vector<uint8_t> out(100);
  EXPECT_EQ(r.ReadAt(&r, 0, out.data(), 100), 100u);
  EXPECT_EQ(PatternMismatch(out.data(), 100, 0), -1);
  EXPECT_EQ(r.ReadAt(&r, -1, out.data(), 100), 100u);  // continues
  EXPECT_EQ(PatternMismatch(out.data(), 100, 100), -1);
  EXPECT_EQ(r.ReadAt(&r, 40000, out.data(), 100), 100u);
  EXPECT_EQ(PatternMismatch(out.data(), 100, 40000), -1);
  EXPECT_EQ(r.logical_position, 40100u);
  r.Close(&r);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);  // not closed by the reader
  close(fd);
}

TEST_F(ReaderTest, SequentialFramesComeFromTheRingAndEveryByteIsReadOnce) {
  const uint64_t size = 200000;
  Open(size);
  Ring(4, size);
  EXPECT_EQ(r_.readable, 4 * kChunk);
  EXPECT_EQ(FillRing(), 4);
  EXPECT_EQ(r_.fill, 4 * kChunk);
  EXPECT_EQ(r_.highest_fill, 4 * kChunk);
  EXPECT_EQ(r_.bytes_read, 4u * kChunk);
  // Twelve frames of 5000 bytes lie wholly in the ring: no file read.
  for (uint64_t at = 0; at < 60000; at += 5000) ExpectFrame(-1, 5000, at);
  EXPECT_EQ(r_.bytes_read, 4u * kChunk);
  EXPECT_EQ(r_.fill, 4 * kChunk - 60000);
  // The rest with the ring topped up between frames, by explicit offsets.
  for (uint64_t at = 60000; at < size; at += 5000) {
    FillRing();
    ExpectFrame(static_cast<int64_t>(at), 5000, at);
  }
  EXPECT_EQ(r_.bytes_read, size);
  EXPECT_EQ(r_.error, 0);
}

TEST_F(ReaderTest, SkipInsideTheRingReadsNoFile) {
  Open(200000);
  Ring(4, 200000);
  FillRing();
  ExpectFrame(0, 1000, 0);
  ExpectFrame(30000, 1000, 30000);
  EXPECT_EQ(r_.bytes_read, 4u * kChunk);
  EXPECT_EQ(r_.logical_position, 31000u);
  EXPECT_EQ(r_.fill, 4 * kChunk - 31000);
  EXPECT_EQ(r_.free_bytes, 31000u);
}

TEST_F(ReaderTest, SeeksOutsideTheRingEmptyIt) {
  Open(200000);
  Ring(4, 200000);
  FillRing();
  ExpectFrame(-1, 10000, 0);
  // Backward: the ring is dropped and the file read at the target.
  ExpectFrame(100, 500, 100);
  EXPECT_EQ(r_.fill, 0u);
  EXPECT_EQ(r_.bytes_read, 4u * kChunk + 500);
  // Forward past the buffered data.
  FillRing();
  const uint64_t before = r_.bytes_read;
  ExpectFrame(150000, 3000, 150000);
  EXPECT_EQ(r_.bytes_read, before + 3000);
  EXPECT_EQ(r_.file_position, 153000u);
  // And the ring refills from there.
  EXPECT_EQ(FillRing(), 2);  // 153000 + 2 chunks; what is left is under a chunk
  ExpectFrame(-1, 2 * kChunk, 153000);
}

TEST_F(ReaderTest, TailPastTheRingComesStraightFromTheFile) {
  const uint64_t size = 3 * kChunk + 10000;
  Open(size);
  Ring(8, size);
  EXPECT_EQ(FillRing(), 3);  // the last 10000 bytes never go into the ring
  EXPECT_EQ(r_.readable, r_.fill);
  ExpectFrame(0, static_cast<uint32_t>(size), 0);
  EXPECT_EQ(r_.bytes_read, size);
  EXPECT_EQ(r_.fill, 0u);
}

TEST_F(ReaderTest, FrameLargerThanTheRingSpansRingAndFile) {
  Open(200000);
  Ring(2, 200000);
  FillRing();
  ExpectFrame(-1, 50000, 0);
  EXPECT_EQ(r_.bytes_read, 50000u);
  ExpectFrame(-1, 70000, 50000);  // the ring is empty now: all from the file
  EXPECT_EQ(r_.bytes_read, 120000u);
}

TEST_F(ReaderTest, NoRingReadsEverythingFromTheFile) {
  Open(40000);
  Ring(0, 40000);
  EXPECT_EQ(r_.Idle(&r_), 0);
  ExpectFrame(0, 40000, 0);
  EXPECT_EQ(r_.bytes_read, 40000u);
}

struct ShortReadCase {
  const char *what;
  bool through_ring;
};
void PrintTo(const ShortReadCase &c, std::ostream *os) { *os << c.what; }

class ShortRead : public ReaderTest, public ::testing::WithParamInterface<ShortReadCase> {};

TEST_P(ShortRead, ErrorSticksAndTheReadTaskRestsForGood) {
  // The file holds 40000 bytes of a movie said to be 100000.
  Open(40000);
  Ring(8, 100000);
  EXPECT_EQ(kyr::ReaderTaskPriority(&r_.read_task, 2), UINT32_MAX);  // empty ring: most urgent
  if (GetParam().through_ring) {
    EXPECT_EQ(r_.Idle(&r_), int32_t(kChunk));
    EXPECT_EQ(r_.Idle(&r_), int32_t(kChunk));
    EXPECT_EQ(r_.Idle(&r_), 0);  // 7232 of 16384
  } else {
    std::vector<uint8_t> out(60000);
    EXPECT_EQ(r_.ReadFrame(&r_, 1, 0, out.data(), 60000), 40000u);
    EXPECT_EQ(PatternMismatch(out.data(), 40000, 0), -1);
  }
  EXPECT_EQ(r_.error, 1);
  EXPECT_EQ(r_.Idle(&r_), 0);
  std::vector<uint8_t> out(100);
  EXPECT_EQ(r_.ReadFrame(&r_, 1, 0, out.data(), 100), 0u);
  EXPECT_EQ(kyr::ReaderTaskPriority(&r_.read_task, 3), 0u);
}

INSTANTIATE_TEST_SUITE_P(Reader, ShortRead,
                         ::testing::Values(ShortReadCase{"ring read", true}, ShortReadCase{"frame read", false}),
                         [](const auto &info) { return info.param.through_ring ? "Ring" : "Frame"; });

TEST_F(ReaderTest, ThrottleAt16KPerSecondMakesEveryChunkTakeASecond) {
  Open(200000);
  Ring(4, 200000, 16384);
  const uint32_t t0 = KYRTimerRead();
  EXPECT_EQ(r_.Idle(&r_), int32_t(kChunk));
  EXPECT_GE(KYRTimerRead() - t0, 1000u);
  EXPECT_LT(KYRTimerRead() - t0, 1000u + kyr::kThrottleStepMs);
  EXPECT_EQ(r_.Idle(&r_), int32_t(kChunk));
  EXPECT_GE(KYRTimerRead() - t0, 2000u);
  EXPECT_GE(r_.device_time, 2000u);
  EXPECT_GE(r_.idle_read_time, 2000u);
  EXPECT_EQ(r_.background_read_time, 0u);
  // While the core decodes, ring reads count as background time.
  kyr::ReaderSetDecoding(&r_, true);
  EXPECT_EQ(r_.Idle(&r_), int32_t(kChunk));
  EXPECT_GE(r_.background_read_time, 1000u);
  // Frame reads from the file are throttled too.
  kyr::ReaderSetDecoding(&r_, false);
  const uint32_t t1 = KYRTimerRead();
  ExpectFrame(100000, 8192, 100000);
  EXPECT_GE(KYRTimerRead() - t1, 500u);
  EXPECT_GE(r_.frame_read_time, 500u);
}

TEST_F(ReaderTest, ThrottleArithmetic) {
  Open(10);
  const struct {
    uint32_t speed, bytes, read_took;
    int32_t balance_before;
    uint32_t sleeps;
    int32_t balance_after;
  } rows[] = {
      {16384, 16384, 0, 0, 1000, 0},
      {16384, 16384, 1500, 0, 0, -500},  // a slow read earns credit...
      {16384, 16384, 0, -500, 500, 0},   // ...that the next one uses up
      {16384, 16384, 200, 0, 800, 0},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 1000, 0},  // bytes x 1000 needs 64 bits
      {4000000, 1000, 0, 0, 0, 0},
      {1000, 0, 50, 0, 0, -50},
  };
  for (const auto &row : rows) {
    r_.speed = row.speed;
    r_.throttle_balance = row.balance_before;
    const uint32_t start = KYRTimerRead();
    clock_.Advance(row.read_took);
    slept_ = 0;
    VexoReaderThrottle(&r_, row.bytes, start);
    EXPECT_EQ(slept_, row.sleeps) << row.speed << " " << row.bytes;
    EXPECT_EQ(r_.throttle_balance, row.balance_after) << row.speed << " " << row.bytes;
  }
}

TEST_F(ReaderTest, ThrottleEndsWhenTheClockStandsStill) {
  Open(10);
  kyr::ServiceSetSleep([](uint32_t, void *) {}, nullptr);  // sleeps that take no time
  r_.speed = 1000;
  VexoReaderThrottle(&r_, 1000, KYRTimerRead());
  EXPECT_EQ(r_.throttle_balance, 1000);  // still owed
}

// A program asked to end does not wait for the simulated device.
TEST_F(ReaderTest, StoppedThrottlingNeverWaits) {
  Open(10);
  r_.speed = 1000;
  kyr::ReaderStopThrottling(true);
  VexoReaderThrottle(&r_, 1000, KYRTimerRead());
  EXPECT_EQ(slept_, 0u);
  kyr::ReaderStopThrottling(false);
  VexoReaderThrottle(&r_, 1000, KYRTimerRead());
  EXPECT_EQ(slept_, 1000u);
}

TEST_F(ReaderTest, ReadTaskPriorities) {
  const uint64_t size = 400000;
  Open(size);
  Ring(4, size);
  VexoTask &task = r_.read_task;
  // (fill + 1) x 100 / (readable + 1) under 50 is urgent: the emptier the more.
  EXPECT_EQ(kyr::ReaderTaskPriority(&task, 2), UINT32_MAX);
  r_.Idle(&r_);  // 25%
  EXPECT_EQ(kyr::ReaderTaskPriority(&task, 2), UINT32_MAX - 25);
  r_.Idle(&r_);  // 50%: the longest waiting first, once per pass
  EXPECT_EQ(kyr::ReaderTaskPriority(&task, 2), 0x80000000u);
  task.last_pass = 7;
  EXPECT_EQ(kyr::ReaderTaskPriority(&task, 7), 0u);
  EXPECT_EQ(kyr::ReaderTaskPriority(&task, 8), 0x80000000u - 7);
}

TEST_F(ReaderTest, ReadTaskInSingleSteppedPasses) {
  const uint64_t size = 400000;
  Open(size);
  Ring(4, size);
  VexoWorker *w = kyr::WorkerCreateWithoutThread(5);
  kyr::ReaderStartBackground(&r_, false);
  ASSERT_EQ(VexoWorkerAddTask(&r_.read_task, kyr::ReaderTaskPriority, kyr::ReaderTaskRun, w), 1);
  // Urgent until half full, then once per pass; a full ring ends the pass.
  const uint32_t fills[] = {2 * kChunk, 3 * kChunk, 4 * kChunk, 4 * kChunk};
  for (uint32_t fill : fills) {
    VexoWorkerRunTasks(w);
    EXPECT_EQ(r_.fill, fill);
  }
  // The caller holding the task lock may still run a step itself: the
  // lock is recursive, as when the worker's Idle tries it again.
  ExpectFrame(-1, kChunk, 0);
  VexoTaskLock(&r_.read_task);
  EXPECT_EQ(r_.Idle(&r_), int32_t(kChunk));
  VexoTaskUnlock(&r_.read_task);
  EXPECT_EQ(VexoWorkerRemoveTasks(nullptr, w, &r_.read_task, nullptr, 1), kRemovedReadWorkerStopped);
}

}  // namespace
