/*
 * Finds by measurement which of two equivalent routine variants is faster, and keeps the choice
 * per format. A conversion copies the votes with LoadVotes, restarts or ages them with RowsStart
 * and AlignStart, feeds timings to RowsVote and AlignVote, and writes them back with StoreVotes.
 * Timings come in pairs, a reference and then its rival, and each pair moves a counter one step
 * until it runs off either end. The lock guards just the shared array.
 */
#include "codec/convert/timing.h"

#include "codec/convert/copy_choice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <sys/prctl.h>
#include <x86intrin.h>
#endif

namespace kyr::convert {
namespace {

// Must be a power of two, since format ids are masked with kFormatSlots - 1.
constexpr int kFormatSlots = 16;

uint64_t SteadyNanoseconds(void *) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

#if defined(__x86_64__) || defined(__i386__)
uint64_t ReadTsc(void *) { return __rdtsc(); }

// The time-stamp counter is usable when the processor has it and the process
// has not been barred from it (a barred RDTSC would fault).
bool TscUsable() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(d & (1u << 4))) return false;
#ifdef PR_GET_TSC
  int mode = 0;
  if (prctl(PR_GET_TSC, &mode, 0, 0, 0) == 0 && mode != PR_TSC_ENABLE) return false;
#endif
  return true;
}
#endif

CycleCounter MakeProcessorCounter() {
#if defined(__x86_64__) || defined(__i386__)
  if (TscUsable()) return CycleCounter{&ReadTsc, nullptr, true};
#endif
  return CycleCounter{&SteadyNanoseconds, nullptr, true};
}

std::atomic<const CycleCounter *> g_counter{nullptr};
std::atomic<int> g_probe{0};

std::mutex g_votes_lock;
FormatVotes g_votes[kFormatSlots];

// Alignment words need their midpoint of 16 here because AlignStart leaves an unsettled word
// alone; with 0 votes the first lead2 win would settle it. Row words can keep their defaults, as
// RowsStart resets them.
FormatVotes FreshVotes() {
  FormatVotes v;
  for (VoteState &a : v.align) a = VoteState{false, false, 16, 0};
  return v;
}

struct VotesInit {
  VotesInit() {
    for (FormatVotes &v : g_votes) v = FreshVotes();
  }
} g_votes_init;

// Clamps instead of wrapping, so that a very long time cannot pass for a short one.
uint32_t Saturate32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

void Age(VoteState &vote, uint32_t rows) {
  vote.value = Saturate32(uint64_t{vote.value} + rows);
}

}  // namespace

const CycleCounter &ProcessorCycleCounter() {
  static const CycleCounter counter = MakeProcessorCounter();
  return counter;
}

const CycleCounter &CurrentCycleCounter() {
  const CycleCounter *c = g_counter.load(std::memory_order_acquire);
  return c ? *c : ProcessorCycleCounter();
}

void SetCycleCounter(const CycleCounter *counter) {
  g_counter.store(counter, std::memory_order_release);
  // Cleared after the counter is stored, so a thread that reads this 0 also sees the new counter.
  g_probe.store(0, std::memory_order_release);
  ResetVotes();
  ResetCopyCosts();  // figures in the old counter's units
}

int CycleCounterState() { return g_probe.load(std::memory_order_acquire); }

void ProbeCycleCounter() {
  if (g_probe.load(std::memory_order_acquire) != 0) return;
  // The processor's counter was checked when it was made (TscUsable);
  // an installed one says itself whether it can be used.
  const CycleCounter &c = CurrentCycleCounter();
  const int answer = (c.usable && c.read) ? 1 : -1;
  int expected = 0;
  // If two threads probe at once, the first answer stands.
  g_probe.compare_exchange_strong(expected, answer, std::memory_order_acq_rel);
}

bool RowsStart(VoteState &vote, uint32_t rows) {
  if (!vote.settled || vote.value >= kRemeasureRows) {
    // An unsettled measurement never carries over: it starts again here.
    vote = VoteState{false, true, 32, 0};
    return true;
  }
  Age(vote, rows);
  return false;
}

// Call this only while measuring: settled is not checked here, and a settled word's value is an
// age, not a time.
bool RowsVote(VoteState &vote, uint64_t cycles) {
  if (vote.variant) {  // convert twice was timed: the reference
    vote.value = Saturate32(cycles);
    vote.variant = false;
    return false;
  }
  // A tie counts for converting twice. From 32, straight copy wins reach 0 after 32 pairs and
  // settle on the 33rd; straight losses reach 63 after 31 and settle on the 32nd.
  const bool copy_won = cycles < vote.value;
  if (copy_won && vote.votes == 0) {
    vote = VoteState{true, true, 0, 0};
    return true;
  }
  if (!copy_won && vote.votes == 63) {
    vote = VoteState{true, false, 0, 0};
    return true;
  }
  vote.votes = static_cast<uint8_t>(copy_won ? vote.votes - 1 : vote.votes + 1);
  vote.variant = true;
  vote.value = 0;
  return false;
}

void AlignStart(VoteState &vote, uint32_t rows) {
  if (!vote.settled) return;  // an unsettled measurement goes on across conversions
  if (vote.value >= kRemeasureRows) {
    vote = VoteState{false, false, 16, 0};
    return;
  }
  Age(vote, rows);
}

void AlignVote(VoteState &vote, uint64_t cycles) {
  if (vote.settled) return;
  if (!vote.variant) {  // a lead4 pair was timed: the reference
    vote.value = Saturate32(cycles);
    vote.variant = true;
    return;
  }
  // From the start at 16, 17 straight lead2 wins or 16 straight lead4 wins settle the vote.
  const bool lead2_won = cycles < vote.value;
  if (lead2_won && vote.votes == 0) {
    vote = VoteState{true, true, 0, 0};
    return;
  }
  if (!lead2_won && vote.votes == 31) {
    vote = VoteState{true, false, 0, 0};
    return;
  }
  vote.votes = static_cast<uint8_t>(lead2_won ? vote.votes - 1 : vote.votes + 1);
  vote.variant = false;
  vote.value = 0;
}

FormatVotes LoadVotes(int format_id) {
  std::lock_guard<std::mutex> lock(g_votes_lock);
  return g_votes[format_id & (kFormatSlots - 1)];
}

// Replaces one index only, so results stored under other indexes survive; for the same index the
// last store wins.
void StoreVotes(int format_id, int index, const VoteState &rows, const VoteState &align) {
  std::lock_guard<std::mutex> lock(g_votes_lock);
  FormatVotes &v = g_votes[format_id & (kFormatSlots - 1)];
  v.rows[index & 7] = rows;
  v.align[index & 7] = align;
}

void ResetVotes() {
  std::lock_guard<std::mutex> lock(g_votes_lock);
  for (FormatVotes &v : g_votes) v = FreshVotes();
}

}  // namespace kyr::convert
