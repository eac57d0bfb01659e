// The timed choice between two routine variants that give the same pixels:
// the cycle counter, and the two vote state machines (the alignment lead of
// the whole-rectangle driver, and the height doubling of modes 1 and 4).
#pragma once

#include <cstdint>

namespace kyr::convert {

// A cycle counter; usable = false makes the converters take fixed choices.
struct CycleCounter {
  uint64_t (*read)(void *ctx);
  void *ctx;
  bool usable;
};

// The processor's time-stamp counter (or the steady clock where it has none).
const CycleCounter &ProcessorCycleCounter();

// Test hook: installs another counter (null: the processor's again), forgets
// the probe, every vote and the frame copy's cost figures. Not for use while
// a conversion runs.
void SetCycleCounter(const CycleCounter *counter);

// The counter in force and the probe's answer: 0 not probed yet, 1 usable,
// -1 unusable. ProbeCycleCounter runs the probe when it has not run.
const CycleCounter &CurrentCycleCounter();
int CycleCounterState();
void ProbeCycleCounter();

// One vote word. While measuring, `variant` says which variant the next
// timed span uses and `value` holds the reference time of the other one (in
// cycles, saturated); once settled, `variant` is the winner and `value` the
// age in converted rows.
struct VoteState {
  bool settled = false;
  bool variant = false;  // height doubling: convert once and copy; alignment: lead2
  uint8_t votes = 0;
  uint32_t value = 0;
};

// Rows after which a settled choice is measured again.
constexpr uint32_t kRemeasureRows = 2048;

// Height doubling. RowsStart is called at set-up: answers true when a
// measurement starts (the vote is then reset), false when the settled variant
// stays (and ages by rows).
bool RowsStart(VoteState &vote, uint32_t rows);
// One timed body call of the variant that `vote.variant` names (true:
// convert twice was timed, this is the reference). Answers true when the
// vote settled.
bool RowsVote(VoteState &vote, uint64_t cycles);
// Which variant to time next while measuring: true = convert twice.
inline bool RowsTimingTwice(const VoteState &vote) { return vote.variant; }

// Alignment lead. AlignStart at every whole-rectangle conversion: a stale
// settled choice (or a fresh word) starts over; a settled one ages.
void AlignStart(VoteState &vote, uint32_t rows);
// A timed row pair with the lead that `vote.variant` names.
void AlignVote(VoteState &vote, uint64_t cycles);

// The sixteen votes of one descriptor: index = wide x 4 + grey x 2 + simd.
struct FormatVotes {
  VoteState rows[8];
  VoteState align[8];
};
inline int VoteIndex(bool wide, bool grey, bool simd) {
  return (wide ? 4 : 0) + (grey ? 2 : 0) + (simd ? 1 : 0);
}

// The process-wide votes sit under a lock: a conversion takes a copy at its
// start and puts back the two words it used at its end.
FormatVotes LoadVotes(int format_id);
void StoreVotes(int format_id, int index, const VoteState &rows, const VoteState &align);

// Test hook: every vote back to its start value.
void ResetVotes();

}  // namespace kyr::convert
