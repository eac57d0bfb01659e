/*
 * Holds one worker pointer per kind and changes it only under a single lock. Joining creates and
 * resumes a worker when its pointer is null, then adds the task. Leaving hands the removal to
 * VexoWorkerRemoveTasks and clears the pointer of a worker which that call stopped and freed.
 */
#include "codec/service/shared_workers.h"

#include <mutex>

namespace kyr {
namespace {

// Opens and closes come from one thread; the lock only keeps the two
// pointers consistent should that rule ever be broken.
struct SharedWorkers {
  std::mutex lock;
  VexoWorker *sound = nullptr;
  VexoWorker *read = nullptr;
};

SharedWorkers &Shared() {
  // Never deleted, so the lock stays usable while static objects are destroyed at exit.
  static SharedWorkers *shared = new SharedWorkers;
  return *shared;
}

VexoWorker *&Slot(SharedWorkers &s, SharedWorkerKind kind) {
  return kind == SharedWorkerKind::kSound ? s.sound : s.read;
}

}  // namespace

VexoWorker *SharedWorker(SharedWorkerKind kind) {
  SharedWorkers &s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  return Slot(s, kind);
}

VexoWorker *SharedWorkerJoin(SharedWorkerKind kind, VexoTask *task, VexoTaskPriorityFn priority,
                             VexoTaskRunFn run) {
  SharedWorkers &s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  VexoWorker *&worker = Slot(s, kind);
  if (!worker) {
    worker = VexoWorkerCreate(kind == SharedWorkerKind::kSound ? kSoundWorkerRate : kReadWorkerRate);
    if (!worker) return nullptr;
    VexoWorkerResume(worker);
  }
  if (VexoWorkerAddTask(task, priority, run, worker)) return worker;
  if (worker->task_count.load() == 0) {  // made for this task alone
    VexoWorkerStop(worker);
    worker = nullptr;
  }
  return nullptr;
}

uint32_t SharedWorkersLeave(VexoTask *read_task, VexoTask *sound_task) {
  SharedWorkers &s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  VexoWorker *sound = sound_task ? s.sound : nullptr;
  VexoWorker *read = read_task ? s.read : nullptr;
  if (!sound && !read) return 0;
  // The lock stays held while this waits for running passes and joins threads, so a task callback
  // that took it would deadlock.
  const uint32_t stopped = VexoWorkerRemoveTasks(sound, read, read_task, sound_task, 1);
  if (stopped & kRemovedReadWorkerStopped) s.read = nullptr;
  if (stopped & kRemovedSoundWorkerStopped) s.sound = nullptr;
  return stopped;
}

}  // namespace kyr
