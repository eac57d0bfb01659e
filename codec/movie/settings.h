// The process-wide one-shot settings of the next open, and VexoLastError.
#pragma once

#include "vexo.h"

#include <cstdint>

namespace kyr {

struct OpenSettings {
  int32_t rate_numerator, rate_denominator;  // numerator -1: none
  int32_t read_size;                         // -1: none
  int32_t read_speed;                        // -1: none
  VexoReaderConstructor reader;
  uint32_t track_ids[8];
  uint32_t track_count;
};

// The settings as they stand; the open consumes them through these.
OpenSettings &PendingOpenSettings();
void ResetTrackList();
void SetLastError(const char *text);

}  // namespace kyr
