// The reader's hot paths: frames copied out of the read-ahead ring, chunks
// read into it, and one worker pass over a movie's worth of tasks.
#include "codec/reader/reader.h"
#include "codec/service/worker.h"
#include "kyrcommon.h"
#include "support/pattern_file.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr uint32_t kChunk = VEXO_READ_CHUNK;
constexpr uint32_t kRingChunks = 64;  // 1 MB

struct RingReader {
  RingReader() : file(4u << 20) {
    VexoReaderOpen(&r, file.path(), 0);
    ring = static_cast<uint8_t *>(kyrmalloc(kRingChunks * kChunk));
    r.SetBuffer(&r, ring, kRingChunks * kChunk, 4u << 20, 0);
  }
  // Close comes before the free because the reader was handed the ring; the pattern file, a
  // member, is destroyed only after this body.
  ~RingReader() {
    r.Close(&r);
    kyrfree(ring);
  }
  void Refill() {
    uint8_t none = 0;
    r.ReadAt(&r, 0, &none, 0);  // back to the start: the ring empties
    // Idle does the work, so the body is empty. The loop stops at the first answer of 0 or below.
    while (r.Idle(&r) > 0) {
    }
  }
  kyrtest::PatternFile file;
  VexoReader r{};
  uint8_t *ring = nullptr;
};

void BM_ReadFrameFromRing(benchmark::State &state) {
  RingReader rr;
  const uint32_t frame = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> out(frame);
  for (auto _ : state) {
    state.PauseTiming();
    rr.Refill();
    state.ResumeTiming();
    // Takes whole frames only: with a 1 MB ring and frames of 40000 bytes that is 26 reads,
    // 1040000 bytes, and the byte count below leaves out the same remainder.
    for (uint32_t done = 0; done + frame <= kRingChunks * kChunk; done += frame)
      benchmark::DoNotOptimize(rr.r.ReadFrame(&rr.r, 1, -1, out.data(), frame));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (kRingChunks * kChunk / frame * frame));
}
BENCHMARK(BM_ReadFrameFromRing)->Arg(1000)->Arg(6000)->Arg(40000);

void BM_IdleFillsTheRing(benchmark::State &state) {
  RingReader rr;
  for (auto _ : state) rr.Refill();  // page-cached file: the copy cost of pread
  state.SetBytesProcessed(int64_t(state.iterations()) * kRingChunks * kChunk);
}
BENCHMARK(BM_IdleFillsTheRing);

// Gives 0 to a task already stamped with this pass, else a larger value the lower its last pass:
// last_pass 3 gives 4294967292.
uint32_t OncePerPass(VexoTask *t, uint32_t pass) { return t->last_pass == pass ? 0 : 0xFFFFFFFFu - t->last_pass; }
int32_t Ran(VexoTask *t, uint32_t pass) {
  t->last_pass = pass;
  return 1;
}

void BM_WorkerPass(benchmark::State &state) {
  VexoWorker *w = kyr::WorkerCreateWithoutThread(5);
  // Sized once and not grown afterwards, so the task addresses handed to the worker hold until the
  // tasks are removed below.
  std::vector<VexoTask> tasks(static_cast<size_t>(state.range(0)));
  for (VexoTask &t : tasks) VexoWorkerAddTask(&t, OncePerPass, Ran, w);
  for (auto _ : state) VexoWorkerRunTasks(w);
  for (VexoTask &t : tasks) VexoWorkerRemoveTasks(nullptr, w, &t, nullptr, 0);
  VexoWorkerStop(w);
}
BENCHMARK(BM_WorkerPass)->Arg(2)->Arg(16);

}  // namespace
