#include "engine/tests/rules_testutil.h"
