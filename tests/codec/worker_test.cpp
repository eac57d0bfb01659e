/*
 * Checks the worker's rules mostly by single steps: a worker made without a thread runs a pass
 * only when the test calls VexoWorkerRunTasks, so the order of runs is exact. Scripted tasks join
 * with AddTo, write their names to a log as they run, and are taken off with
 * VexoWorkerRemoveTasks. That call's last argument decides whether an emptied worker is stopped
 * too; after a stop the worker must not be touched again.
 */
#include "codec/service/worker.h"
#include "support/script_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using kyrtest::ScriptTask;

TEST(Worker, PeriodFromRate) {
  // The period is 1000 divided by the rate without its sign, rounded down: 1000 / 13 gives 76.
  // Rate 5000 would give 0 and is raised to 1, and rate 0 counts as 1. INT32_MIN is listed because
  // its positive value does not fit in an int32_t.
  const struct {
    int32_t rate;
    uint32_t period;
  } rows[] = {{5, 200}, {-13, 76}, {1, 1000}, {-1000, 1}, {5000, 1}, {0, 1000}, {INT32_MIN, 1}};
  for (const auto &row : rows) EXPECT_EQ(kyr::WorkerPeriod(row.rate), row.period) << row.rate;
  VexoWorker *w = VexoWorkerCreate(-13);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->period, 76u);
  EXPECT_EQ(w->state.load(), kWorkerCreated);
  VexoWorkerStop(w);  // never resumed: the waiting thread still ends
}

struct TaskSetup {
  char name;
  uint32_t priority;
  int runs;
  bool progresses;
};

struct PassCase {
  const char *what;
  std::vector<TaskSetup> tasks;  // in the order they are added
  const char *order;        // run order of one pass
};

void PrintTo(const PassCase &c, std::ostream *os) { *os << c.what; }

class ManualPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(ManualPass, RunOrder) {
  const PassCase &c = GetParam();
  VexoWorker *w = kyr::WorkerCreateWithoutThread(5);
  ASSERT_NE(w, nullptr);
  std::string log;
  std::vector<std::unique_ptr<ScriptTask>> tasks;
  for (const TaskSetup &s : c.tasks) {
    auto t = std::make_unique<ScriptTask>();
    t->name = s.name;
    t->priority = s.priority;
    t->runs_left = s.runs;
    t->progresses = s.progresses;
    t->log = &log;
    ASSERT_EQ(t->AddTo(w), 1);
    tasks.push_back(std::move(t));
  }
  EXPECT_EQ(w->task_count.load(), tasks.size());
  VexoWorkerRunTasks(w);
  for (auto &t : tasks) EXPECT_LT(t->asks, ScriptTask::kRunawayAsks) << t->name;
  EXPECT_EQ(log, c.order);
  // With stop_empty 0 the worker outlives its last task, so its count and list can still be read
  // below.
  for (auto &t : tasks) VexoWorkerRemoveTasks(nullptr, w, &t->task, nullptr, 0);
  EXPECT_EQ(w->task_count.load(), 0u);
  EXPECT_EQ(w->tasks.load(), nullptr);
  VexoWorkerStop(w);
}

// In the unsigned case a signed comparison would see A as the most negative and C as -1, and give
// BCA instead of CAB. In AAAB, A is asked again after each run and beats B, 9 to 5, until its
// three runs are used up.
INSTANTIATE_TEST_SUITE_P(
    Worker, ManualPass,
    ::testing::Values(
        PassCase{"falling priority, zero never runs", {{'A', 5, 1, true}, {'B', 9, 1, true}, {'C', 0, 1, true}}, "BA"},
        PassCase{"ties go to the earlier added", {{'A', 7, 1, true}, {'B', 7, 1, true}, {'C', 7, 1, true}}, "ABC"},
        PassCase{"unsigned comparison",
                 {{'A', 0x80000000u, 1, true}, {'B', 0x7FFFFFFFu, 1, true}, {'C', 0xFFFFFFFFu, 1, true}},
                 "CAB"},
        PassCase{"asked again after every run", {{'A', 9, 3, true}, {'B', 5, 1, true}}, "AAAB"},
        PassCase{"an urgent task that never progresses runs once", {{'A', 0xFFFFFFFFu, 1, false}, {'B', 5, 2, true}},
                 "ABB"},
        PassCase{"nothing to do", {{'A', 0, 1, true}}, ""}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

// Numbers from 2 up never equal the last_pass of 0 in a fresh task, so a once-per-pass rule does
// not take a new task for one that has already run.
TEST(Worker, PassNumbersCountFromTwo) {
  VexoWorker *w = kyr::WorkerCreateWithoutThread(5);
  ScriptTask t;
  t.priority = 1;
  t.runs_left = 100;
  t.AddTo(w);
  VexoWorkerRunTasks(w);
  EXPECT_EQ(t.last_pass_seen, 2u);
  VexoWorkerRunTasks(w);
  EXPECT_EQ(t.last_pass_seen, 3u);
  VexoWorkerRemoveTasks(nullptr, w, &t.task, nullptr, 0);
  VexoWorkerStop(w);
}

TEST(Worker, NoPassWhilePausedOrQuitting) {
  VexoWorker *w = kyr::WorkerCreateWithoutThread(5);
  std::string log;
  ScriptTask t;
  t.name = 'A';
  t.priority = 1;
  t.runs_left = 5;
  t.log = &log;
  t.AddTo(w);
  VexoWorkerPause(w, nullptr);
  EXPECT_EQ(w->state.load(), kWorkerPaused);
  VexoWorkerRunTasks(w);
  EXPECT_EQ(log, "");
  VexoWorkerResume(w);
  // The paused pass used none of the five runs; cutting them to one makes the expected log a
  // single A.
  t.runs_left = 1;
  VexoWorkerRunTasks(w);
  EXPECT_EQ(log, "A");
  VexoWorkerRemoveTasks(nullptr, w, &t.task, nullptr, 0);
  VexoWorkerStop(w);
}

TEST(Worker, RemoveTasksResultBitsAndLocks) {
  // Table: which workers end up empty, and the bits that say they were freed.
  const struct {
    bool read_keeps_another, sound_keeps_another;
    int32_t stop_empty;
    uint32_t bits;
  } rows[] = {
      {false, false, 1, kRemovedReadWorkerStopped | kRemovedSoundWorkerStopped},
      {true, false, 1, kRemovedSoundWorkerStopped},
      {false, true, 1, kRemovedReadWorkerStopped},
      {true, true, 1, 0},
      {false, false, 0, 0},
  };
  for (const auto &row : rows) {
    VexoWorker *read = VexoWorkerCreate(5);
    VexoWorker *sound = VexoWorkerCreate(-13);
    VexoWorkerResume(read);
    VexoWorkerResume(sound);
    ScriptTask read_task, sound_task, other_read, other_sound;
    read_task.AddTo(read);
    sound_task.AddTo(sound);
    if (row.read_keeps_another) other_read.AddTo(read);
    if (row.sound_keeps_another) other_sound.AddTo(sound);
    ASSERT_NE(read_task.task.lock, nullptr);
    // Mind the order of arguments: the sound worker comes before the read worker, but the read
    // task comes before the sound task.
    const uint32_t bits = VexoWorkerRemoveTasks(sound, read, &read_task.task, &sound_task.task, row.stop_empty);
    EXPECT_EQ(bits, row.bits);
    EXPECT_EQ(read_task.task.lock, nullptr);
    EXPECT_EQ(sound_task.task.lock, nullptr);
    // The bit is tested before the worker is used, because a worker reported as stopped no longer
    // exists.
    if (!(bits & kRemovedReadWorkerStopped)) {
      EXPECT_EQ(read->state.load(), kWorkerRunning);
      // In the last row the other task never joined; removing a task that the worker does not hold
      // changes nothing, so no extra case is needed.
      VexoWorkerRemoveTasks(nullptr, read, &other_read.task, nullptr, 0);
      VexoWorkerStop(read);
    }
    if (!(bits & kRemovedSoundWorkerStopped)) {
      EXPECT_EQ(sound->state.load(), kWorkerRunning);
      VexoWorkerRemoveTasks(sound, nullptr, nullptr, &other_sound.task, 0);
      VexoWorkerStop(sound);
    }
  }
}

TEST(Worker, RemovingATaskTheWorkerDoesNotHoldChangesNothing) {
  VexoWorker *w = kyr::WorkerCreateWithoutThread(5);
  ScriptTask held, stranger;
  held.AddTo(w);
  // Stopping empty workers is allowed here, yet the answer is 0 because the held task stays.
  EXPECT_EQ(VexoWorkerRemoveTasks(nullptr, w, &stranger.task, nullptr, 1), 0u);
  EXPECT_EQ(w->task_count.load(), 1u);
  EXPECT_EQ(VexoWorkerRemoveTasks(nullptr, w, &held.task, nullptr, 1), kRemovedReadWorkerStopped);
}

TEST(Worker, RemoveTasksTouchesOnlyTheWorkersGiven) {
  VexoWorker *w = kyr::WorkerCreateWithoutThread(5);
  ScriptTask reading, sounding;
  reading.AddTo(w);
  sounding.AddTo(w);
  // No sound worker given: the sound task stays where it is.
  EXPECT_EQ(VexoWorkerRemoveTasks(nullptr, w, &reading.task, &sounding.task, 1), 0u);
  EXPECT_EQ(w->task_count.load(), 1u);
  EXPECT_NE(sounding.task.lock, nullptr);
  // One worker given as both: both names are stopped.
  reading.AddTo(w);
  // The sound task is still on the worker from before, so this call takes off both. Only one
  // worker stops, but it is reported under both roles.
  EXPECT_EQ(VexoWorkerRemoveTasks(w, w, &reading.task, &sounding.task, 1),
            kRemovedReadWorkerStopped | kRemovedSoundWorkerStopped);
  EXPECT_EQ(sounding.task.lock, nullptr);
}

TEST(TaskLock, RecursiveForTheOwnerAndOptional) {
  VexoWorker *w = kyr::WorkerCreateWithoutThread(5);
  ScriptTask a, b;
  VexoTask no_lock{};
  EXPECT_EQ(VexoTaskTryLock(&no_lock), 1);  // no lock: nothing to wait for
  VexoTaskLock(&no_lock);
  VexoTaskUnlock(&no_lock);
  a.AddTo(w);
  b.AddTo(w);
  VexoLockPair(&a.task, &b.task);
  EXPECT_EQ(VexoTaskTryLock(&a.task), 1);  // the owner may take it again
  // Locks are counted: the first unlock undoes the try, the second the pair call.
  VexoTaskUnlock(&a.task);
  VexoTaskUnlock(&a.task);
  VexoTaskUnlock(&b.task);
  VexoLockPair(&a.task, &a.task);  // one task twice: unlocked twice
  VexoTaskUnlock(&a.task);
  VexoTaskUnlock(&a.task);
  // The task without a lock is skipped, so only the other one has to be unlocked.
  VexoLockPair(&no_lock, &b.task);
  VexoTaskUnlock(&b.task);
  VexoWorkerRemoveTasks(nullptr, w, &a.task, nullptr, 0);
  // Removing the last task with stop_empty 1 also ends the worker, so no separate stop follows.
  VexoWorkerRemoveTasks(nullptr, w, &b.task, nullptr, 1);
}

}  // namespace
