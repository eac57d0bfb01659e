// Scripted VexoTasks for worker tests: each reports a fixed priority while it
// has runs left and writes its name into a shared log when it runs.
#pragma once

#include "codec/service/worker.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kyrtest {

struct ScriptTask {
  VexoTask task{};  // first member: the callbacks find the script from it
  char name = '?';
  uint32_t priority = 0;
  int runs_left = 0;
  bool progresses = true;  // false: a run that never gets anything done
  std::string *log = nullptr;
  std::atomic<int> runs{0};
  int asks = 0;
  uint32_t last_pass_seen = 0;

  // A pass that keeps asking a task is spinning: past this many asks the
  // task goes quiet, so the fault shows as a failed check, not a hang.
  static constexpr int kRunawayAsks = 1000;

  static ScriptTask *Of(VexoTask *t) { return reinterpret_cast<ScriptTask *>(t); }

  static uint32_t Priority(VexoTask *t, uint32_t pass) {
    ScriptTask *s = Of(t);
    s->last_pass_seen = pass;
    if (++s->asks > kRunawayAsks) return 0;
    return s->runs_left > 0 ? s->priority : 0;
  }
  static int32_t Run(VexoTask *t, uint32_t) {
    ScriptTask *s = Of(t);
    if (s->log) s->log->push_back(s->name);
    s->runs.fetch_add(1);
    if (!s->progresses) return 0;
    --s->runs_left;
    return 1;
  }
  int32_t AddTo(VexoWorker *w) { return VexoWorkerAddTask(&task, Priority, Run, w); }
};

}  // namespace kyrtest
