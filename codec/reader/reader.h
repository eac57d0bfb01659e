// The default VexoReader over a POSIX file, its read task and its lock hooks.
#pragma once

#include "vexoreader.h"

#include <atomic>
#include <cstdint>

// Default constructor: a file by name, or with VEXO_OPEN_FILE_HANDLE a
// seekable descriptor whose current offset is the movie's first byte (the
// caller keeps it: it is never closed here). Answers 1, or 0 when the file
// cannot be opened.
int32_t VexoReaderOpen(VexoReader *reader, const void *source, uint32_t open_flags);

// After a read of `bytes` that started at start_ms: waits, in short sleeps,
// until the reads have taken as long as the simulated speed says. Time a
// read took beyond its share is credited to later reads; on a worker asked
// to pause or quit the wait ends early and the rest stays owed.
void VexoReaderThrottle(VexoReader *reader, uint32_t bytes, uint32_t start_ms);

namespace kyr {

// Longest single sleep of the throttle.
constexpr uint32_t kThrottleStepMs = 5;

// With true, every throttle wait of the process ends at once from now on
// (a program asked to end must not wait for a simulated slow device);
// false throttles again. Safe to call from a signal handler.
void ReaderStopThrottling(bool stop);

// The read task's callbacks for the read worker.
uint32_t ReaderTaskPriority(VexoTask *task, uint32_t pass);
int32_t ReaderTaskRun(VexoTask *task, uint32_t pass);
VexoReader *ReaderOfTask(VexoTask *task);

// Installs the four lock hooks over the reader's read task; then, with
// background reading, adds the read task to the shared read worker
// (creating it when needed). In that order, so the worker never runs the
// task before its hooks exist. Answers whether the task joined a worker.
bool ReaderStartBackground(VexoReader *reader, bool background);

// Atomic looks at the fields the core shares with the read worker.
inline uint32_t ReaderFill(VexoReader *r) {
  return std::atomic_ref<uint32_t>(r->fill).load(std::memory_order_acquire);
}
inline uint32_t ReaderReadable(VexoReader *r) {
  return std::atomic_ref<uint32_t>(r->readable).load(std::memory_order_acquire);
}
inline bool ReaderFailed(VexoReader *r) { return std::atomic_ref<int32_t>(r->error).load() != 0; }
inline bool ReaderRingReading(VexoReader *r) { return std::atomic_ref<int32_t>(r->ring_reading).load() != 0; }
inline void ReaderSetDecoding(VexoReader *r, bool on) { std::atomic_ref<int32_t>(r->decoding).store(on ? 1 : 0); }

}  // namespace kyr
