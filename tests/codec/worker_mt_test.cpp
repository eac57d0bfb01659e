/*
 * Checks workers and task locks with several threads in play: passing over locks held elsewhere,
 * sharing one worker between movies, removing or pausing around a running task, and locking two
 * tasks in opposite orders. A task gets its lock by joining a worker, which then asks its priority
 * function and calls its run function. VexoWorkerRemoveTasks takes the task off again and can stop
 * a worker left empty. Callbacks defined here report through atomics because they run on the
 * worker's thread. A task has to be removed before its memory goes away.
 */
#include "codec/service/shared_workers.h"
#include "codec/service/worker.h"
#include "support/script_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using kyrtest::ScriptTask;

// Waits (up to a generous limit, so a fault fails instead of hanging) until
// the condition holds.
bool Eventually(const std::function<bool()> &condition) {
  // 20000 sleeps of at least 1 ms make the limit 20 seconds or more.
  for (int i = 0; i < 20000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// Holds the locks of some tasks on a thread of its own for as long as it lives.
class LockHolder {
 public:
  // Returns only once the thread holds every lock, so a pass started afterwards is sure to find
  // them taken. It takes a second thread because task locks are recursive: held by the test's own
  // thread, they would not stop a pass run on that thread. The thread is started in the body
  // because the mutex, condition and flags are declared after thread_ and do not exist yet in its
  // initializer.
  explicit LockHolder(std::vector<VexoTask *> tasks) : tasks_(std::move(tasks)) {
    thread_ = std::thread([this] {
      for (VexoTask *t : tasks_) VexoTaskLock(t);
      std::unique_lock<std::mutex> g(m_);
      held_ = true;
      cv_.notify_all();
      cv_.wait(g, [this] { return done_; });
      for (VexoTask *t : tasks_) VexoTaskUnlock(t);
    });
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] { return held_; });
  }
  // The flag is set under the mutex so that the holder cannot miss the wake-up between testing it
  // and going to sleep. The holder itself unlocks, as the owner must, and the join means all locks
  // are free when this returns.
  ~LockHolder() {
    {
      std::lock_guard<std::mutex> g(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::vector<VexoTask *> tasks_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false, done_ = false;
};

struct HeldSpec {
  char name;
  uint32_t priority;
  int runs;
  bool held;  // locked by another thread during the pass
};

struct HeldCase {
  const char *what;
  std::vector<HeldSpec> tasks;
  const char *order;
};

void PrintTo(const HeldCase &c, std::ostream *os) { *os << c.what; }

class HeldLockPass : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldLockPass, RunOrder) {
  const HeldCase &c = GetParam();
  VexoWorker *w = kyr::WorkerCreateWithoutThread(5);
  std::string log;
  // Held by pointer so that a task keeps its address while the vector grows; the worker and the
  // held list both point into it.
  std::vector<std::unique_ptr<ScriptTask>> tasks;
  std::vector<VexoTask *> held;
  for (const HeldSpec &s : c.tasks) {
    auto t = std::make_unique<ScriptTask>();
    t->name = s.name;
    t->priority = s.priority;
    t->runs_left = s.runs;
    t->log = &log;
    t->AddTo(w);
    if (s.held) held.push_back(&t->task);
    tasks.push_back(std::move(t));
  }
  {
    LockHolder holder(held);
    VexoWorkerRunTasks(w);  // must end although held tasks still want to run
  }
  // The run order alone would not show a pass that keeps asking tasks it cannot lock; the bound on
  // asks does.
  for (auto &t : tasks) EXPECT_LT(t->asks, ScriptTask::kRunawayAsks) << t->name;
  EXPECT_EQ(log, c.order) << c.what;
  for (auto &t : tasks) VexoWorkerRemoveTasks(nullptr, w, &t->task, nullptr, 0);
  VexoWorkerStop(w);
}

// The held tasks have priorities 100 to 115 and 'Z' has 1, so 'Z' is the seventeenth candidate and
// is not reached.
std::vector<HeldSpec> SixteenHeldThenOneFree() {
  std::vector<HeldSpec> v;
  for (uint32_t i = 0; i < 16; ++i) v.push_back({char('a' + i), 100 + i, 1, true});
  v.push_back({'Z', 1, 1, false});
  return v;
}

// In the first case A is the most urgent at 9 but held, so C runs at 7 and then B at 5.
INSTANTIATE_TEST_SUITE_P(
    Worker, HeldLockPass,
    ::testing::Values(HeldCase{"a held task is passed over for the next free one",
                               {{'A', 9, 1, true}, {'B', 5, 1, false}, {'C', 7, 1, false}},
                               "CB"},
                      HeldCase{"every lock held: the pass ends", {{'A', 9, 3, true}, {'B', 5, 3, true}}, ""},
                      HeldCase{"only the sixteen most urgent are tried", SixteenHeldThenOneFree(), ""},
                      HeldCase{"fifteen held leave room for the next",
                               [] {
                                 // Without 'a' there are fifteen held tasks, which makes 'Z' the
                                 // sixteenth candidate and the last one still tried.
                                 auto v = SixteenHeldThenOneFree();
                                 v.erase(v.begin());
                                 return v;
                               }(),
                               "Z"}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

// The sound task's rule: nothing more once it ran in this pass.
uint32_t OncePerPass(VexoTask *t, uint32_t pass) { return t->last_pass == pass ? 0 : 0xFFFFFFFFu - t->last_pass; }
// One counter for each task: the template index of CountRun picks the slot, as a run function is
// handed only the task and the pass number.
std::atomic<int> g_runs[4];
template <int I>
int32_t CountRun(VexoTask *t, uint32_t pass) {
  // Makes OncePerPass answer 0 for the rest of this pass. In later passes a smaller last_pass
  // gives a higher priority, so the task that has waited longest goes first.
  t->last_pass = pass;
  g_runs[I].fetch_add(1);
  return 1;
}

TEST(SharedWorkers, LifecycleWithTwoMovies) {
  using kyr::SharedWorker;
  using kyr::SharedWorkerKind;
  ASSERT_EQ(SharedWorker(SharedWorkerKind::kSound), nullptr);
  VexoTask movie1{}, movie2{};
  VexoWorker *w = kyr::SharedWorkerJoin(SharedWorkerKind::kSound, &movie1, OncePerPass, CountRun<0>);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->period, 76u);
  EXPECT_EQ(kyr::SharedWorkerJoin(SharedWorkerKind::kSound, &movie2, OncePerPass, CountRun<1>), w);
  EXPECT_EQ(w->task_count.load(), 2u);
  const std::thread::id thread = w->thread_id;
  ASSERT_TRUE(Eventually([] { return g_runs[0] > 0 && g_runs[1] > 0; }));

  // Closing the first movie keeps the worker and its thread serving the second.
  EXPECT_EQ(kyr::SharedWorkersLeave(nullptr, &movie1), 0u);
  EXPECT_EQ(SharedWorker(SharedWorkerKind::kSound), w);
  EXPECT_EQ(w->thread_id, thread);
  EXPECT_EQ(movie1.lock, nullptr);
  // The count is already above zero, so only growth from here proves that the second movie is
  // still served.
  const int before = g_runs[1];
  EXPECT_TRUE(Eventually([&] { return g_runs[1] > before; }));

  // Closing the last one joins the thread and forgets the worker.
  EXPECT_EQ(kyr::SharedWorkersLeave(nullptr, &movie2), kRemovedSoundWorkerStopped);
  EXPECT_EQ(SharedWorker(SharedWorkerKind::kSound), nullptr);

  // A later open makes a new one.
  VexoTask movie3{};
  VexoWorker *again = kyr::SharedWorkerJoin(SharedWorkerKind::kSound, &movie3, OncePerPass, CountRun<2>);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(SharedWorker(SharedWorkerKind::kSound), again);
  EXPECT_TRUE(Eventually([] { return g_runs[2] > 0; }));

  // Both kinds at once: one close stops both.
  VexoTask reading{};
  VexoWorker *read = kyr::SharedWorkerJoin(SharedWorkerKind::kRead, &reading, OncePerPass, CountRun<3>);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->period, 200u);
  EXPECT_EQ(kyr::SharedWorkersLeave(&reading, &movie3), kRemovedReadWorkerStopped | kRemovedSoundWorkerStopped);
  EXPECT_EQ(SharedWorker(SharedWorkerKind::kSound), nullptr);
  EXPECT_EQ(SharedWorker(SharedWorkerKind::kRead), nullptr);
}

// A task whose run blocks until the test has started removing it.
struct BlockingTask {
  // Has to stay the first member: Of() turns a pointer to the task into a pointer to the whole
  // struct.
  VexoTask task{};
  std::atomic<bool> entered{false}, remover_started{false}, remover_done{false}, done_seen_in_run{false};
  std::atomic<bool> still_linked_in_run{false};
  VexoWorker *worker = nullptr;

  static BlockingTask *Of(VexoTask *t) { return reinterpret_cast<BlockingTask *>(t); }
  // Answers 0 once the run has begun, so the task runs only once.
  static uint32_t Priority(VexoTask *t, uint32_t) { return Of(t)->entered ? 0 : 1; }
  static int32_t Run(VexoTask *t, uint32_t) {
    BlockingTask *b = Of(t);
    b->entered = true;
    while (!b->remover_started) std::this_thread::yield();
    // Give a wrong removal every chance to finish under our feet.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // True here would mean that the removal returned while this run was still going on.
    b->done_seen_in_run = b->remover_done.load();
    bool linked = false;
    // The task must still be in the worker's list during its own run; unlinking has to wait for
    // the pass.
    for (VexoTask *x = b->worker->tasks.load(); x; x = x->next) linked |= x == t;
    b->still_linked_in_run = linked;
    return 1;
  }
};

TEST(WorkerThreads, RemovalWaitsForTheRunningPass) {
  for (int32_t stop_empty : {0, 1}) {
    VexoWorker *w = VexoWorkerCreate(1000);
    ASSERT_NE(w, nullptr);
    auto b = std::make_unique<BlockingTask>();
    b->worker = w;
    VexoWorkerAddTask(&b->task, BlockingTask::Priority, BlockingTask::Run, w);
    VexoWorkerResume(w);
    // The removal may start only when the run is under way, otherwise the task could be gone
    // before it ever ran.
    ASSERT_TRUE(Eventually([&] { return b->entered.load(); }));
    uint32_t bits = 0;
    // The flag is raised before the call, not after it: the run waits for the flag and the removal
    // waits for the run, so the other order would hang. The join below also makes the plain
    // variable bits readable here.
    std::thread remover([&] {
      b->remover_started = true;
      bits = VexoWorkerRemoveTasks(nullptr, w, &b->task, nullptr, stop_empty);
      b->remover_done = true;
    });
    remover.join();
    EXPECT_FALSE(b->done_seen_in_run);
    EXPECT_TRUE(b->still_linked_in_run);
    EXPECT_EQ(b->task.lock, nullptr);
    EXPECT_EQ(bits, stop_empty ? kRemovedReadWorkerStopped : 0u);
    // With stop_empty 0 the worker outlives its last task and is stopped here; with 1 the removal
    // has already ended it.
    if (!stop_empty) VexoWorkerStop(w);
    b.reset();  // freed only now that nothing can use it
  }
}

TEST(WorkerThreads, PauseOnOneThreadResumeOnAnother) {
  VexoWorker *w = VexoWorkerCreate(1000);
  std::atomic<bool> paused{false};
  std::atomic<int> runs_while_paused{0};
  struct Counting {
    VexoTask task{};
    std::atomic<bool> *paused;
    std::atomic<int> *bad;
    std::atomic<int> runs{0};
  } c;
  // The flag is raised only after VexoWorkerPause returns and dropped before the resume. A run
  // that sees it set therefore proves that a pass was still going, or had started, during the
  // pause.
  c.paused = &paused;
  c.bad = &runs_while_paused;
  VexoWorkerAddTask(
      &c.task, [](VexoTask *t, uint32_t pass) -> uint32_t { return t->last_pass == pass ? 0 : 1; },
      [](VexoTask *t, uint32_t pass) -> int32_t {
        auto *self = reinterpret_cast<Counting *>(t);
        t->last_pass = pass;
        if (*self->paused) self->bad->fetch_add(1);
        self->runs.fetch_add(1);
        return 1;
      },
      w);
  VexoWorkerResume(w);
  for (int round = 0; round < 20; ++round) {
    const int before = c.runs;
    ASSERT_TRUE(Eventually([&] { return c.runs > before; }));
    VexoWorkerPause(w, nullptr);
    paused = true;
    // Three periods of a worker at rate 1000, time enough for a wrongly started pass to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    paused = false;
    // A new thread resumes each time, so a pause must not be tied to the thread that asked for it.
    std::thread([w] { VexoWorkerResume(w); }).join();
  }
  EXPECT_EQ(runs_while_paused.load(), 0);
  EXPECT_EQ(VexoWorkerRemoveTasks(nullptr, w, &c.task, nullptr, 1), kRemovedReadWorkerStopped);
}

TEST(WorkerThreads, TasksComeAndGoWhileTwoWorkersRun) {
  VexoWorker *read = VexoWorkerCreate(1000);
  // The sign of the rate does not change the period: -1000 gives 1 ms, as 1000 does.
  VexoWorker *sound = VexoWorkerCreate(-1000);
  VexoWorkerResume(read);
  VexoWorkerResume(sound);
  struct Movie {
    ScriptTask reading, sounding;
  };
  std::vector<std::unique_ptr<Movie>> open;
  for (int i = 0; i < 150; ++i) {
    auto m = std::make_unique<Movie>();
    m->reading.priority = m->sounding.priority = 1 + i % 3;
    m->reading.runs_left = m->sounding.runs_left = 1 << 30;
    m->reading.AddTo(read);
    m->sounding.AddTo(sound);
    open.push_back(std::move(m));
    if (i % 3 == 2) {  // close an older movie
      Movie &old = *open[static_cast<size_t>(i) % open.size()];
      // Both tasks leave their workers before erase frees the movie. Stopping empty workers is
      // allowed, but other movies are still open, so the answer is 0.
      EXPECT_EQ(VexoWorkerRemoveTasks(sound, read, &old.reading.task, &old.sounding.task, 1), 0u);
      open.erase(open.begin() + static_cast<long>(static_cast<size_t>(i) % open.size()));
    }
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One movie is left over so that the final removal alone empties both workers and reports both
  // bits.
  while (open.size() > 1) {
    EXPECT_EQ(VexoWorkerRemoveTasks(sound, read, &open.back()->reading.task, &open.back()->sounding.task, 1), 0u);
    open.pop_back();
  }
  EXPECT_EQ(VexoWorkerRemoveTasks(sound, read, &open[0]->reading.task, &open[0]->sounding.task, 1),
            kRemovedReadWorkerStopped | kRemovedSoundWorkerStopped);
}

// Nothing is compared: the test passes by returning, which needs both threads to end, one from a
// pause and one still waiting for its first resume.
TEST(WorkerThreads, StopPairEndsBothIncludingANeverStartedOne) {
  VexoWorker *a = VexoWorkerCreate(1000);
  VexoWorker *b = VexoWorkerCreate(-13);  // never resumed
  VexoWorkerResume(a);
  VexoWorkerPause(a, b);  // a paused worker ends too
  VexoWorkerStopPair(a, b);
}

TEST(TaskLockThreads, LockPairInOppositeOrdersNeverDeadlocks) {
  VexoWorker *w = kyr::WorkerCreateWithoutThread(5);
  ScriptTask a, b;
  // Joining the worker gives the tasks their locks; without them the pair call would have nothing
  // to take.
  a.AddTo(w);
  b.AddTo(w);
  int shared = 0;  // guarded by both locks
  auto hammer = [&](VexoTask *first, VexoTask *second) {
    for (int i = 0; i < 3000; ++i) {
      // The threads name the tasks in opposite orders. Locking simply in argument order could
      // leave each thread holding one lock and waiting for the other.
      VexoLockPair(first, second);
      ++shared;
      VexoTaskUnlock(first);
      VexoTaskUnlock(second);
    }
  };
  std::thread t1(hammer, &a.task, &b.task);
  std::thread t2(hammer, &b.task, &a.task);
  t1.join();
  t2.join();
  // The counter is a plain int, so 2 x 3000 comes out whole only if the locks keep the threads
  // apart.
  EXPECT_EQ(shared, 6000);
  VexoWorkerRemoveTasks(nullptr, w, &a.task, nullptr, 0);
  VexoWorkerRemoveTasks(nullptr, w, &b.task, nullptr, 1);
}

}  // namespace
