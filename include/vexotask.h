/* VexoTask: one piece of background work that a Vexo service thread runs
   for an open movie. Includable from C. */
#ifndef VEXOTASK_H
#define VEXOTASK_H

#include "kyrcommon.h"

KYR_BEGIN_C

typedef struct VexoTask VexoTask;

/* How urgent the task is in pass `pass`, compared as unsigned numbers; 0 means
   nothing to do. Asked again after every run inside a pass. */
typedef uint32_t (*VexoTaskPriorityFn)(VexoTask *task, uint32_t pass);
/* Runs the task once under its lock. Answers nonzero when it did some work;
   a task that did nothing is not asked again for the rest of the pass. */
typedef int32_t (*VexoTaskRunFn)(VexoTask *task, uint32_t pass);

struct VexoTask {
  VexoTask *next;              /* in the worker's list, newest first */
  void *lock;                  /* the task lock, made when the task is added */
  VexoTask *next_by_priority;  /* the order of the pass being run */
  uint32_t last_priority;
  VexoTaskPriorityFn priority;
  VexoTaskRunFn run;
  uint32_t last_pass;          /* kept by the task's callbacks: the pass it last ran in */
  uint32_t idle_pass;          /* kept by the worker: the pass in which a run did nothing */
};

KYR_END_C

#endif
