/* kyrutil: the suite's utility and media library. Includable from C. */
#ifndef KYRUTIL_H
#define KYRUTIL_H

#include "kyrcommon.h"
#include "kyrfile.h"
#include "kyrimage.h"
#include "kyrstatus.h"
#include "kyrstring.h"
#include "kyrqt.h"
#include "kyrhuff.h"
#include "kyrsound.h"
#include "kyrflic.h"
#include "kyrgfile.h"

#endif
