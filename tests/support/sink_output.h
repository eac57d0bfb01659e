// A sound output that is always ready and throws away what it is given:
// for tests that need sound tracks open but do not look at the sound.
#pragma once

#include "vexo.h"

namespace kyrtest {

VexoSoundOpener SinkProvider(uintptr_t value);

}  // namespace kyrtest
