/* vexomake: the Vexo encoder library. Includable from C. */
#ifndef VEXOMAKE_H
#define VEXOMAKE_H

#include "kyrcommon.h"

#endif
