#include "player/logo/logo_data.h"

// The logo generator writes vexo_logo.inc (the movie's bytes as a list of
// numbers) into the build tree when the logo is switched on.
#if __has_include("vexo_logo.inc")
const uint8_t kVexoLogo[] = {
#include "vexo_logo.inc"
};
const size_t kVexoLogoBytes = sizeof kVexoLogo;
#else
const uint8_t kVexoLogo[1] = {0};
const size_t kVexoLogoBytes = 0;
#endif
