// The end logo: a one-frame Vexo movie held in the player's own data.
#pragma once

#include <cstddef>
#include <cstdint>

// Zero bytes when the player was built without its logo.
extern const uint8_t kVexoLogo[];
extern const size_t kVexoLogoBytes;
