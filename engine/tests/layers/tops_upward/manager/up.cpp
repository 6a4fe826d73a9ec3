// A manager library file that reaches up into the tools: the check must refuse it.
#include "base/util/lock.h"
#include "tools/dictasm.h"
