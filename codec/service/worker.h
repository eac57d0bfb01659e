// Background service threads: a VexoWorker wakes every period and runs a
// pass over its tasks, choosing by the priority each task reports and
// running only tasks whose own lock is free at that moment.
#pragma once

#include "vexotask.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

enum VexoWorkerState : int32_t {
  kWorkerCreated = 0,  // the thread waits to be resumed
  kWorkerRunning = 1,
  kWorkerPaused = 2,
  kWorkerQuitting = 3,
  kWorkerPausing = 4,
};

// Result bits of VexoWorkerRemoveTasks.
constexpr uint32_t kRemovedReadWorkerStopped = 1;
constexpr uint32_t kRemovedSoundWorkerStopped = 2;

// Only this many of the most urgent tasks are tried in one step of a pass.
constexpr int kWorkerTryWidth = 16;

struct VexoWorker {
  std::atomic<int32_t> state{kWorkerCreated};
  uint32_t period = 0;  // ms between passes
  bool wake = false;    // the wake event: set only to end the thread; under `lock`
  std::thread thread;
  std::thread::id thread_id;
  // Guards state changes, `wake` and `in_pass`; never held across calls or
  // during a pass. `changed` announces every change of them.
  std::mutex lock;
  std::condition_variable changed;
  bool in_pass = false;
  // Newest first. A new head is published only once the task is complete,
  // so the thread can walk the list while a task is added; tasks are
  // unlinked only while the worker is paused.
  std::atomic<VexoTask *> tasks{nullptr};
  std::atomic<uint32_t> pass{1};
  std::atomic<uint32_t> task_count{0};
};

// A worker whose thread waits (state created) until VexoWorkerResume. A
// negative rate asks for below-normal thread priority; the period is
// 1000 / abs(rate) ms, at least 1 (rate 0 gives 1000). Null when the memory
// or the thread could not be had.
VexoWorker *VexoWorkerCreate(int32_t rate);

// Creates the task's lock and links the task in. Answers 0 (task not added)
// when the lock could not be allocated.
int32_t VexoWorkerAddTask(VexoTask *task, VexoTaskPriorityFn priority, VexoTaskRunFn run, VexoWorker *worker);

// Running again; a worker that was never started starts now.
void VexoWorkerResume(VexoWorker *worker);

// Paused (state 2) once any running pass has ended; no pass runs until the
// resume. Either argument may be null.
void VexoWorkerPause(VexoWorker *worker, VexoWorker *other);

// Removes a movie's tasks: pauses the workers given (a running pass ends
// first), unlinks the tasks they hold, then, with stop_empty, stops and frees
// every worker left without tasks and resumes the others; finally closes the
// removed tasks' locks. Answers kRemovedReadWorkerStopped and
// kRemovedSoundWorkerStopped for the workers freed; the caller forgets them.
uint32_t VexoWorkerRemoveTasks(VexoWorker *sound_worker, VexoWorker *read_worker, VexoTask *read_task,
                               VexoTask *sound_task, int32_t stop_empty);

// Ends the thread, waits for it and frees the worker. Not from the worker's
// own thread.
void VexoWorkerStop(VexoWorker *worker);
// Stops two workers, waiting for both threads together. Either may be null.
void VexoWorkerStopPair(VexoWorker *a, VexoWorker *b);

// One pass over the task list (what the thread runs every period). Runs only
// in state running.
void VexoWorkerRunTasks(VexoWorker *worker);

// 1 when the task's lock was taken without waiting, or the task has no lock.
int32_t VexoTaskTryLock(VexoTask *task);
// Waits without limit. Recursive for the owning thread.
void VexoTaskLock(VexoTask *task);
void VexoTaskUnlock(VexoTask *task);
// Holds both tasks' locks once it returns, without deadlocking against
// another thread taking them in the other order.
void VexoLockPair(VexoTask *a, VexoTask *b);

namespace kyr {

// A worker in state running without a thread of its own: its passes run
// only when the caller calls VexoWorkerRunTasks. For single-stepped tests.
VexoWorker *WorkerCreateWithoutThread(int32_t rate);

// The period that a rate gives.
uint32_t WorkerPeriod(int32_t rate);

}  // namespace kyr
