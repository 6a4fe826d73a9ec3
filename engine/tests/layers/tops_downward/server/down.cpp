// Includes from below pass.
#include "manager/api/vyrapi.h"
#include "platform/registry.h"
