/*
 * Services a linked list of tasks from a periodic thread, running in each pass the most urgent
 * task whose lock it can get, again and again. The worker's mutex and condition variable order the
 * changes of state, wake and in_pass, but the pass itself runs without the mutex. Removal pauses
 * the workers before it unlinks tasks, and a worker's memory is freed only after its thread has
 * been joined. A task's own recursive lock is made on adding, unless it has one, and destroyed on
 * removal.
 */
#include "codec/service/worker.h"

#include "kyrcommon.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>

namespace {

using TaskLock = std::recursive_mutex;

TaskLock *LockOf(VexoTask *task) { return task ? static_cast<TaskLock *>(task->lock) : nullptr; }

// Below-normal priority is a nicer value for this thread alone (Linux keeps
// niceness per thread). Best effort: a refusal changes nothing.
void LowerThreadPriority() {
  const pid_t tid = gettid();
  // getpriority can validly answer -1, so only errno, cleared beforehand, tells a failure.
  errno = 0;
  const int nice_now = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_now + 2);
}

void WorkerThread(VexoWorker *w, bool below_normal) {
  if (below_normal) LowerThreadPriority();
  std::unique_lock<std::mutex> guard(w->lock);
  // No pass starts before the first resume, which comes after VexoWorkerCreate has returned;
  // thread_id is therefore set before VexoWorkerPause can compare it inside a callback.
  w->changed.wait(guard, [w] { return w->state.load() != kWorkerCreated; });
  const auto period = std::chrono::milliseconds(w->period);
  for (;;) {
    // State changes notify the same condition, but only wake, which SignalQuitting sets, cuts the
    // period short; then the thread ends.
    if (w->changed.wait_for(guard, period, [w] { return w->wake; })) return;
    const int32_t state = w->state.load();
    if (state == kWorkerQuitting) return;
    if (state == kWorkerRunning && w->tasks.load(std::memory_order_acquire)) {
      // Set under the same lock hold that read the state, so a pause either sees this pass and
      // waits for it or has its new state seen here first.
      w->in_pass = true;
      guard.unlock();
      VexoWorkerRunTasks(w);
      guard.lock();
      w->in_pass = false;
      w->changed.notify_all();
    }
  }
}

VexoWorker *NewWorker(int32_t rate) {
  void *memory = kyrmalloc(sizeof(VexoWorker));
  if (!memory) return nullptr;
  // Built in kyrmalloc memory, so it must go through FreeWorker, not delete.
  auto *w = new (memory) VexoWorker;
  w->period = kyr::WorkerPeriod(rate);
  return w;
}

void FreeWorker(VexoWorker *w) {
  w->~VexoWorker();
  kyrfree(w);
}

// Sets the wake event and state quitting; a paused or never-started thread
// wakes up to end.
void SignalQuitting(VexoWorker *w) {
  std::lock_guard<std::mutex> guard(w->lock);
  w->wake = true;
  w->state.store(kWorkerQuitting);
  w->changed.notify_all();
}

void JoinAndFree(VexoWorker *w) {
  if (w->thread.joinable()) w->thread.join();
  FreeWorker(w);
}

// Unlinks the task when the (paused) worker holds it.
bool Unlink(VexoWorker *w, VexoTask *task) {
  if (!w || !task) return false;
  VexoTask *head = w->tasks.load(std::memory_order_acquire);
  if (head == task) {
    w->tasks.store(task->next, std::memory_order_release);
  } else {
    VexoTask *t = head;
    while (t && t->next != task) t = t->next;
    // A task this worker does not hold answers false, and the removal then leaves that task's lock
    // alone.
    if (!t) return false;
    t->next = task->next;
  }
  task->next = nullptr;
  w->task_count.fetch_sub(1);
  return true;
}

void CloseTaskLock(VexoTask *task) {
  TaskLock *lock = LockOf(task);
  if (!lock) return;
  // With a null lock, later lock calls on the task do nothing and a try succeeds.
  task->lock = nullptr;
  lock->~TaskLock();
  kyrfree(lock);
}

// Inserts t into the pass's priority order: in front of the first task
// whose priority it equals or exceeds.
void InsertByPriority(VexoTask **order, VexoTask *t) {
  // Tasks a, b, c with priorities 5, 9, 5 end up as b, c, a: among equals the one inserted last is
  // tried first.
  VexoTask **at = order;
  while (*at && (*at)->last_priority > t->last_priority) at = &(*at)->next_by_priority;
  t->next_by_priority = *at;
  *at = t;
}

}  // namespace

namespace kyr {

uint32_t WorkerPeriod(int32_t rate) {
  // The sign plays no part in the period: -13 gives 1000 / 13 = 76 ms, and 2000 gives 0, raised to
  // 1. Widening first keeps the magnitude of INT32_MIN representable.
  const int64_t magnitude = std::llabs(static_cast<int64_t>(rate));
  if (magnitude == 0) return 1000;
  const int64_t period = 1000 / magnitude;
  return period < 1 ? 1 : static_cast<uint32_t>(period);
}

VexoWorker *WorkerCreateWithoutThread(int32_t rate) {
  VexoWorker *w = NewWorker(rate);
  // The caller drives VexoWorkerRunTasks itself; in any other state a pass would return at its
  // first task.
  if (w) w->state.store(kWorkerRunning);
  return w;
}

}  // namespace kyr

VexoWorker *VexoWorkerCreate(int32_t rate) {
  VexoWorker *w = NewWorker(rate);
  if (!w) return nullptr;
  try {
    w->thread = std::thread(WorkerThread, w, rate < 0);
  } catch (...) {
    FreeWorker(w);
    return nullptr;
  }
  w->thread_id = w->thread.get_id();
  return w;
}

int32_t VexoWorkerAddTask(VexoTask *task, VexoTaskPriorityFn priority, VexoTaskRunFn run, VexoWorker *worker) {
  if (!task || !worker) return 0;
  if (!task->lock) {
    void *memory = kyrmalloc(sizeof(TaskLock));
    if (!memory) return 0;
    task->lock = new (memory) TaskLock;
  }
  task->priority = priority;
  task->run = run;
  task->next_by_priority = nullptr;
  task->last_priority = 0;
  task->idle_pass = 0;
  // Adds come from the one thread that opens and closes movies; the worker
  // thread only reads the head.
  task->next = worker->tasks.load(std::memory_order_acquire);
  // Stored last with release order, so a worker thread that finds the task also sees its lock,
  // callbacks and next link.
  worker->tasks.store(task, std::memory_order_release);
  worker->task_count.fetch_add(1);
  return 1;
}

void VexoWorkerResume(VexoWorker *worker) {
  if (!worker) return;
  std::lock_guard<std::mutex> guard(worker->lock);
  if (worker->state.load() == kWorkerQuitting) return;
  worker->state.store(kWorkerRunning);
  worker->changed.notify_all();
}

void VexoWorkerPause(VexoWorker *worker, VexoWorker *other) {
  VexoWorker *const workers[2] = {worker, other == worker ? nullptr : other};
  // Both are asked first, so the two running passes end side by side.
  for (VexoWorker *w : workers) {
    if (!w) continue;
    std::lock_guard<std::mutex> guard(w->lock);
    // A pass checks the state before each priority call, so it ends early, though a callback
    // already running finishes first. Quitting is final and must not be overwritten.
    if (w->state.load() != kWorkerQuitting) w->state.store(kWorkerPausing);
  }
  for (VexoWorker *w : workers) {
    if (!w) continue;
    std::unique_lock<std::mutex> guard(w->lock);
    // A run callback pausing its own worker must not wait for itself.
    if (std::this_thread::get_id() != w->thread_id) w->changed.wait(guard, [w] { return !w->in_pass; });
    // The lock was dropped since the request, so a resume or quit that came in between is kept.
    if (w->state.load() == kWorkerPausing) w->state.store(kWorkerPaused);
  }
}

uint32_t VexoWorkerRemoveTasks(VexoWorker *sound_worker, VexoWorker *read_worker, VexoTask *read_task,
                               VexoTask *sound_task, int32_t stop_empty) {
  if (sound_worker == read_worker) sound_worker = nullptr;  // one worker holding both tasks
  VexoWorkerPause(read_worker, sound_worker);
  VexoWorker *const sound_home = sound_worker ? sound_worker : read_worker;
  const bool read_removed = Unlink(read_worker, read_task);
  const bool sound_removed = Unlink(sound_home, sound_task);

  // Decided before the stop, which frees the workers and leaves their counts unreadable.
  const bool stop_read = stop_empty && read_worker && read_worker->task_count.load() == 0;
  const bool stop_sound = stop_empty && sound_worker && sound_worker->task_count.load() == 0;
  VexoWorkerStopPair(stop_read ? read_worker : nullptr, stop_sound ? sound_worker : nullptr);
  if (!stop_read) VexoWorkerResume(read_worker);
  if (!stop_sound) VexoWorkerResume(sound_worker);

  // Locks go last, once the tasks are unlinked, since a pass may unlock its task until it has
  // ended.
  if (read_removed) CloseTaskLock(read_task);
  if (sound_removed) CloseTaskLock(sound_task);
  return (stop_read ? kRemovedReadWorkerStopped : 0) | (stop_sound ? kRemovedSoundWorkerStopped : 0);
}

void VexoWorkerStop(VexoWorker *worker) { VexoWorkerStopPair(worker, nullptr); }

// Signals both before joining either, so the two threads wind down together. Both pointers are
// dead afterwards, and neither worker's own thread may call this, as a thread cannot join itself.
void VexoWorkerStopPair(VexoWorker *a, VexoWorker *b) {
  if (b == a) b = nullptr;
  if (a) SignalQuitting(a);
  if (b) SignalQuitting(b);
  if (a) JoinAndFree(a);
  if (b) JoinAndFree(b);
}

// Each round asks the priorities afresh and runs one task, so the work just done can change the
// next choice. The pass ends when no task wants to run, when none of the first kWorkerTryWidth
// tasks can be locked, or when the state leaves running.
void VexoWorkerRunTasks(VexoWorker *worker) {
  if (!worker) return;
  const uint32_t n = worker->pass.fetch_add(1) + 1;
  for (;;) {
    VexoTask *order = nullptr;
    for (VexoTask *t = worker->tasks.load(std::memory_order_acquire); t; t = t->next) {
      if (worker->state.load() != kWorkerRunning) return;
      const bool asleep = t->idle_pass == n || !t->priority;
      t->last_priority = asleep ? 0 : t->priority(t, n);
      if (t->last_priority != 0) InsertByPriority(&order, t);
    }
    if (!order) return;
    VexoTask *chosen = nullptr;
    int tried = 0;
    for (VexoTask *t = order; t && tried < kWorkerTryWidth; t = t->next_by_priority, ++tried) {
      if (VexoTaskTryLock(t)) {
        chosen = t;
        break;
      }
    }
    // Every lock is held elsewhere: asking again at once would only spin;
    // the next pass comes a period later.
    if (!chosen) return;
    const int32_t worked = chosen->run ? chosen->run(chosen, n) : 0;
    VexoTaskUnlock(chosen);
    // Having found nothing to do, the task counts as asleep for the rest of this pass; otherwise
    // its unchanged priority could get it chosen for ever.
    if (!worked) chosen->idle_pass = n;
  }
}

int32_t VexoTaskTryLock(VexoTask *task) {
  TaskLock *lock = LockOf(task);
  return !lock || lock->try_lock() ? 1 : 0;
}

void VexoTaskLock(VexoTask *task) {
  if (TaskLock *lock = LockOf(task)) lock->lock();
}

void VexoTaskUnlock(VexoTask *task) {
  if (TaskLock *lock = LockOf(task)) lock->unlock();
}

void VexoLockPair(VexoTask *a, VexoTask *b) {
  TaskLock *la = LockOf(a);
  TaskLock *lb = LockOf(b);
  if (la && lb && la != lb) {
    // Takes both without deadlock, even when two threads name the tasks in opposite orders.
    std::lock(*la, *lb);
    return;
  }
  // One lock, or the same one twice: each task is unlocked once later.
  if (la) la->lock();
  if (lb) lb->lock();
}
