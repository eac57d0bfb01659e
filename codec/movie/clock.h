// The frame clock's pieces that the frame copy shares.
#pragma once

#include "vexo.h"

#include <cstddef>
#include <cstdint>

namespace kyr {

// How many milliseconds the next frame is late at `now`; *late says whether
// it is due at all.
uint32_t FrameLateness(Vexo *v, uint32_t now, bool *late);

// Updates the slowest-frame records from the decode start time.
void NoteFrameTime(Vexo *v, uint32_t now);

// Runs one read-ahead step when the ring is under `threshold_percent` full
// and nobody else reads; gives up the time slice when the reader is busy.
void ServiceReadAhead(Vexo *v, uint32_t threshold_percent);

// Adds the time since the last decode ended to the copy total and notes the
// frame time (what every statistics call does first).
void SettleFrameTimes(Vexo *v, uint32_t now);

// Decodes the current frame's planes into plane set `target`.
void DecodeFramePlanes(Vexo *v, uint32_t target, bool key);

}  // namespace kyr
