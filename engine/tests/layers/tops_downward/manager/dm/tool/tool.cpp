// The maintenance tool ranks with the tools.
#include "tools/dictasm_notation.h"
