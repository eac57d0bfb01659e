// The service threads' short sleeps, injectable so that tests can drive a
// fake clock through them.
#pragma once

#include <cstdint>

namespace kyr {

using SleepFunc = void (*)(uint32_t ms, void *ctx);

// Sleeps about ms milliseconds through the installed hook.
void ServiceSleep(uint32_t ms);

// Installs a hook (null restores the real sleep). Tests only.
void ServiceSetSleep(SleepFunc fn, void *ctx);

}  // namespace kyr
