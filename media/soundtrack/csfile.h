// The sound-track writer's inner steps, for its own file and the tests.
#pragma once

#include "kyroutput.h"

#include <cstdint>

// Up to `want` bytes (whole frames) of PCM into a buffer already holding
// the fill pattern: lead-in, source, looping, silence and repetition.
uint32_t CSFileReadSource(CSFile *csfile, uint8_t *buffer, uint32_t want);
// The DPCM stream of 8-bit mono or stereo frames; false when a tree could
// not be coded.
bool CSFileEncode8(CSFile *csfile, const uint8_t *pcm, uint32_t units);
