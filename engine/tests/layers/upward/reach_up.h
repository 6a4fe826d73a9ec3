// A base-layer file that reaches up into main: the layer check must refuse it.
#include "engine/shell/base/settings.h"
#include "engine/shell/main/engine.h"
