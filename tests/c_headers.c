/* Every public header must compile as C. Built as part of the tests. */
#include "kyrcommon.h"
#include "kyrstatus.h"
#include "kyrstring.h"
#include "kyrutil.h"
#include "vexomake.h"
#include "vexo.h"
#include "vexostats.h"

int kyr_c_headers_compile(void) { return 0; }
