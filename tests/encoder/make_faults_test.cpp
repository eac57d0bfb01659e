// The encoder under failure: allocations that fail at every step, a disk
// that fills, and a process killed mid-encode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <dlfcn.h>

#include <atomic>

#include "codec/container/vexo_container.h"
#include "include/vexomake.h"
#include "tests/encoder/make_clip.h"
#include "tests/encoder/make_files.h"

using namespace maketest;

namespace {

// Makes the encoder fail in three ways, by a refused allocation, a file size limit and a kill, and
// checks what is left on disk. A failed encode must leave the file already at the target as it
// was; the first two must also remove the temporary and report an error, while a killed one leaves
// a temporary that is whole as far as its header says. The allocator hook and the status callback
// have no user argument, so they work through globals. The last checks pin the library's exports
// and the layout of the handle.
std::atomic<int64_t> g_allocations_left{-1};
int g_ready_fd = -1;
// Fails one allocation, then steps aside: from 2, two calls pass, the third finds 0, fails and
// leaves -1, which switches the countdown off. Null already means the C heap, so failure needs its
// own value.
void *FailingAlloc(uint32_t) {
  if (g_allocations_left.load() >= 0 && g_allocations_left.fetch_sub(1) <= 0) return KYR_ALLOC_FAIL;
  return nullptr;  // the C heap
}

// Encodes 6 frames with one track; answers the close result.
uint64_t SmallEncode(const std::string &target, StatusLog &log) {
  // RecordStatus writes through this pointer, so it is set before VexoMake, which may already
  // report, and cleared before the caller's log can go away.
  g_status = &log;
  SoundSource s;
  VexoMakeTrack t{1, 22050, 16, 2, 30, reinterpret_cast<uintptr_t>(&s), SawCallback};
  VexoMakeHandle *h = VexoMake(target.c_str(), 24 * 4, 24, 16, 6, 3, 1000, 30, 1, 1, &t, 3, RecordStatus);
  uint64_t size = 0;
  // A failed open answers 0, just like a failed close, so callers have one value to test.
  if (h) {
    for (uint32_t n = 0; n < 6; ++n) {
      const auto px = Picture(24, 16, n);
      // The result is not looked at; the close that follows tells whether the movie was made.
      VexoMakePutVideo(h, 2000, 100000, n == 0, px.data());
    }
    size = VexoMakeClose(h, 0);
  }
  g_status = nullptr;
  return size;
}

TEST(MakeFaults, AllocationFailureAtEveryStep) {
  ScratchFolder dir;
  WriteAll(dir / "t.vxo", {5, 5, 5});
  int failures = 0;
  bool untouched = false;  // a run in which no allocation failed: every step was tried
  for (int64_t n = 0; n < 1000 && !untouched; ++n) {
    StatusLog log;
    g_allocations_left = n;
    // The hook is in place only during the encode, so the checks below run on the normal heap.
    KYRSetMemory(FailingAlloc, nullptr);
    const uint64_t size = SmallEncode(dir / "t.vxo", log);
    KYRSetMemory(nullptr, nullptr);
    // A failure leaves -1, so a count of 0 or more means that the encode had all its allocations.
    // The exchange also disarms the countdown.
    untouched = g_allocations_left.exchange(-1) >= 0;
    EXPECT_FALSE(Exists(dir / "t.vxo.tmp")) << n;
    // An allocation may fail and the encode still succeed, but then all 6 frames must be there.
    // The placeholder is put back for the next round.
    if (size) {
      EXPECT_EQ(ParseMovie(ReadAll(dir / "t.vxo")).frames, 6u) << n;
      WriteAll(dir / "t.vxo", {5, 5, 5});
    } else {
      EXPECT_EQ(ReadAll(dir / "t.vxo"), (std::vector<uint8_t>{5, 5, 5})) << n;
      EXPECT_FALSE(log.Errors().empty()) << n;
      ++failures;
    }
  }
  EXPECT_TRUE(untouched);
  EXPECT_GE(failures, 3);  // the file, the record, the track's coder
}

// Runs body in a forked child and answers the raw wait status. Flushing first keeps buffered
// output from being printed by both processes, and _exit skips destructors, so the child does not
// delete the parent's scratch folder.
template <typename F>
int InChild(F body) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(MakeFaults, FullDiskLeavesTheTargetAndReports) {
  ScratchFolder sizing;
  StatusLog sizing_log;
  // An unlimited run measures the file, so the limits can stop the same encode early, partway, or
  // one byte short.
  const uint64_t full = SmallEncode(sizing / "t.vxo", sizing_log);
  ASSERT_GT(full, 200u);
  for (rlim_t limit : {rlim_t(100), rlim_t(full / 3), rlim_t(full - 1)}) {
    ScratchFolder dir;
    WriteAll(dir / "t.vxo", {5, 5, 5});
    const int status = InChild([&] {
      // By default this signal would kill the child at the limit; ignored, it lets the write fail
      // with an error as on a full disk. The lowered limit stays with the child.
      signal(SIGXFSZ, SIG_IGN);
      rlimit r{limit, limit};
      setrlimit(RLIMIT_FSIZE, &r);
      StatusLog log;
      const uint64_t size = SmallEncode(dir / "t.vxo", log);
      const auto errors = log.Errors();
      const bool reported = !errors.empty() && (errors.back() == "Error writing the Vexo file." ||
                                                errors.back().rfind("Couldn't create", 0) == 0);
      // A test failure recorded in the child would not reach the parent, so the verdict travels as
      // the exit code.
      _exit(size == 0 && reported ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << limit;
    EXPECT_EQ(ReadAll(dir / "t.vxo"), (std::vector<uint8_t>{5, 5, 5})) << limit;
    EXPECT_FALSE(Exists(dir / "t.vxo.tmp")) << limit;
  }
}

TEST(MakeFaults, KilledEncodeLeavesTheOldTargetAndAPlayableTemporary) {
  ScratchFolder dir;
  const std::vector<uint8_t> old(777, 0x33);
  WriteAll(dir / "t.vxo", old);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const uint32_t w = 200, h = 200, frames = 40;
  const pid_t pid = fork();
  if (pid == 0) {
    // At the report for frame 25 the callback sends one byte and then sleeps, so the parent's kill
    // always lands at the same point, with 15 of the 40 frames still to come.
    struct Stop {
      static int32_t At(int32_t type, void *handle, const char *) {
        if (type == 1 && handle && static_cast<VexoMakeHandle *>(handle)->report_frame == 25) {
          char c = 1;
          (void)!write(g_ready_fd, &c, 1);
          pause();  // the parent kills us here
        }
        return 0;
      }
    };
    g_ready_fd = ready[1];
    SoundSource s;
    VexoMakeTrack t{1, 44100, 16, 2, 40, reinterpret_cast<uintptr_t>(&s), SawCallback};
    VexoMakeHandle *hd = VexoMake((dir / "t.vxo").c_str(), int32_t(w * 4), w, h, frames, 5, 0, 30, 1, 1, &t, 2, Stop::At);
    for (uint32_t n = 0; hd && n < frames; ++n) {
      const auto px = Picture(w, h, n);
      VexoMakePutVideo(hd, 60000, 100000, n == 0, px.data());
    }
    _exit(3);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // SIGKILL can't be caught, so no cleanup in the child gets to run.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadAll(dir / "t.vxo"), old);

  // The temporary holds more than its header says; what it says is whole.
  const auto tmp = ReadAll(dir / "t.vxo.tmp");
  const uint32_t said_size = Word(tmp, 4), said_frames = Word(tmp, 8);
  // The encode was never closed, so a count of 2 or more shows that the header is brought up to
  // date along the way.
  ASSERT_GE(said_frames, 2u);
  ASSERT_LE(uint64_t(said_size) + 8, tmp.size());
  // Cutting the bytes to the size in the header, which leaves out the first 8, lets the strict
  // whole-file checks apply.
  ParsedMovie whole = ParseMovie(std::vector<uint8_t>(tmp.begin(), tmp.begin() + long(said_size + 8)), true);
  EXPECT_EQ(whole.records.size(), said_frames);
  // The decoder's own checks agree.
  const kyr::VexoHeader hd = kyr::ParseVexoHeader(tmp.data());
  EXPECT_EQ(kyr::CheckVexoHeader(hd, tmp.size()), nullptr);
  uint32_t playable = 0;
  EXPECT_EQ(kyr::CheckVexoIndex(hd, whole.index.data(), tmp.size(), &playable), nullptr);
  EXPECT_EQ(playable, said_frames);
}

TEST(MakeExports, LibraryExportsTheEncoderCalls) {
  // RTLD_NOW resolves the library's functions at load, so a missing one already fails here.
  void *lib = dlopen(KYR_MAKE_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char *name : {"VexoMake", "VexoMakePutVideo", "VexoMakeFlush", "VexoMakeClose", "VexoMakeSetMaxCPUs",
                           "VexoMix", "KYRSetMemory", "kyrmalloc", "kyrfree", "KYRTimerRead"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  EXPECT_EQ(dlsym(lib, "VexoMakeWriteAudio"), nullptr);
  dlclose(lib);
}

// The status callbacks read report_frame straight from the handle, so a moved field must break the
// build rather than its readers.
static_assert(offsetof(VexoMakeHandle, error) == 0);
static_assert(offsetof(VexoMakeHandle, total_frames) == 4);
static_assert(offsetof(VexoMakeHandle, frames_written) == 8);
static_assert(offsetof(VexoMakeHandle, output_size) == 12);
static_assert(offsetof(VexoMakeHandle, report_frame) == 16);

}  // namespace
