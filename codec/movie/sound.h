// Sound feeding between a movie's per-track rings and its sound outputs.
#pragma once

#include "vexo.h"
#include "vexotask.h"

#include <cstdint>

namespace kyr {

// Opens every listed track on the installed output; drops the ones that
// cannot be played.
void OpenSoundTracks(Vexo *v);
void CloseSoundTracks(Vexo *v);

// Decodes the current frame's sound packets into the rings (under the sound
// task's lock).
void DecodeFrameSound(Vexo *v);

// Moves ring bytes into the outputs while they are ready (only when the sound
// task's lock is free).
void FeedSound(Vexo *v);

uint32_t SoundTaskPriority(VexoTask *task, uint32_t pass);
int32_t SoundTaskRun(VexoTask *task, uint32_t pass);

// Tests: forgets the installed provider and the count of opened tracks.
void ResetSoundProvider();

}  // namespace kyr

// Puts silence ahead of the ring's data up to the prefill.
void VexoPadSilence(VexoSoundOutput *out);
void VexoFeedSound(Vexo *vexo);
void VexoStartClock(Vexo *vexo);
