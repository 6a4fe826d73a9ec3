// The manager's core reaching up into the exports above it: the check must refuse it.
#include "manager/api/road.h"
#include "manager/core/regkey.h"
