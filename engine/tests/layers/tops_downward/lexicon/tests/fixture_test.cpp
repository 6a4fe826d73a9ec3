// Tests may write their fixtures with the tools.
#include "tools/dictasm.h"
