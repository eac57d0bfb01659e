// The two service threads that every open movie of the process shares: the
// sound worker feeds the sound outputs, the read worker fills the read-ahead
// rings. Each exists from the first task that needs it to the removal of its
// last task; a later task makes a new one.
#pragma once

#include "codec/service/worker.h"

namespace kyr {

enum class SharedWorkerKind { kSound, kRead };

constexpr int32_t kSoundWorkerRate = -13;  // 76 ms, below-normal priority
constexpr int32_t kReadWorkerRate = 5;     // 200 ms

// The current worker of that kind, or null.
VexoWorker *SharedWorker(SharedWorkerKind kind);

// Get-or-create: adds the task to the shared worker of that kind, creating
// and starting the worker first when there is none. Answers the worker, or
// null when none could be made or the task could not be added; the task is
// then serviced on the caller's thread only.
VexoWorker *SharedWorkerJoin(SharedWorkerKind kind, VexoTask *task, VexoTaskPriorityFn priority,
                             VexoTaskRunFn run);

// Removes a movie's tasks (either may be null: the movie had none) from the
// shared workers, stopping and forgetting a worker whose last task left.
// Answers VexoWorkerRemoveTasks's bits.
uint32_t SharedWorkersLeave(VexoTask *read_task, VexoTask *sound_task);

}  // namespace kyr
